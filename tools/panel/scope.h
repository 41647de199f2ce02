// The scope's pass over one half of the acquisition: each shown channel decimated to the lowest
// and highest value of each stretch of scans (as a scope draws them), and the exact lowest,
// highest and mean value of the half. It runs on every sample the card delivers, so it keeps its
// running values in registers and reads each channel's samples once.
#pragma once

#include <cstddef>
#include <vector>

namespace orvex::tool::panel {

struct ChannelSummary {
  std::vector<double> points;  // lowest, highest of each stretch (one value where a stretch is 1)
  double low = 0, high = 0, mean = 0;
};

// The scans per stretch that give at most `buckets` stretches.
size_t stretchOf(size_t scans, size_t buckets);

// `volts` holds `scans` scans of `entries` entries each; `entry` is the channel's place in a scan.
void summarise(const double* volts, size_t scans, size_t entries, size_t entry, size_t per,
               ChannelSummary& out);

}  // namespace orvex::tool::panel
