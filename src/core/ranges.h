// The range codes' full scales: the one fact about a range code that both the library's
// scaling rules and the simulated converters build on.
#pragma once

#include <cstdint>

#include "orvex-io.h"

namespace orvex {

// The full scale of a range code in volts; 0 for codes without one.
constexpr double rangeFullScale(uint16_t range) {
  switch (range) {
    case RANGE_BI_10V:
    case RANGE_UNI_10V:
      return 10;
    case RANGE_BI_5V:
    case RANGE_UNI_5V:
      return 5;
    case RANGE_BI_2V5:
    case RANGE_UNI_2V5:
      return 2.5;
    case RANGE_BI_1V25:
    case RANGE_UNI_1V25:
      return 1.25;
    case RANGE_BI_0V625:
      return 0.625;
    case RANGE_BI_0V5:
      return 0.5;
    case RANGE_BI_0V05:
      return 0.05;
    case RANGE_BI_0V005:
      return 0.005;
    case RANGE_BI_1V:
    case RANGE_UNI_1V:
      return 1;
    case RANGE_BI_0V1:
    case RANGE_UNI_0V1:
      return 0.1;
    case RANGE_BI_0V01:
    case RANGE_UNI_0V01:
      return 0.01;
    default:
      return 0;
  }
}

}  // namespace orvex
