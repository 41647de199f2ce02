// The range codes' full scales: the one fact about a range code that both the library's
// scaling rules and the simulated converters build on. The spans are the catalogue's
// (orvex-io-catalog.h); this is its constexpr reading, for the tables the compiler builds.
#pragma once

#include <cstdint>

#include "orvex-io-catalog.h"

namespace orvex {

// The full scale of a range code in volts (the high end of its span); 0 for codes without one.
constexpr double rangeFullScale(uint16_t range) {
  switch (range) {
#define ORVEX_RANGE_FULL_SCALE(code, low, high) \
  case code:                                    \
    return high;
    ORVEX_RANGE_TABLE(ORVEX_RANGE_FULL_SCALE)
#undef ORVEX_RANGE_FULL_SCALE
    default:
      return 0;
  }
}

}  // namespace orvex
