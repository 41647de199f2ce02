// The card's description for the page: what it has (channels, ranges, outputs and their spans,
// ports, counters, interrupt sources), from the description the driver reported.
#pragma once

#include <vector>

#include "common.h"
#include "panel/json.h"

namespace orvex::tool::panel {

// The volts an analog output's converter spans: its codes 0 .. 2^bits - 1.
struct Span {
  double low = -10, high = 10;
  bool contains(double volts) const { return volts >= low && volts <= high; }
};
std::vector<Span> outputSpans(const Card& card);

// The card's first counter number, as the catalogue gives it for the card's type.
uint16_t firstCounter(const Card& card);

Json describe(const Card& card, const std::vector<Span>& outputs);

}  // namespace orvex::tool::panel
