// The scope's pass over one half of the acquisition: each shown channel decimated to the lowest
// and highest value of each stretch of scans (as a scope draws them), and the exact lowest,
// highest and mean value of the half. It runs on every sample the card delivers: it takes the
// half in pieces small enough to stay in the cache between their conversion to volts and the
// pass, keeps its running values in registers and reads each piece once.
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

class ScopePass {
 public:
  // A half of `scans` scans of `entries` entries; `shown` the place in a scan of each channel to
  // summarise; `per` scans make a stretch.
  void start(size_t scans, size_t entries, std::vector<size_t> shown, size_t per);
  // The scans of a piece (whole scans, in order, never across a stretch's end), at most piece().
  void add(const double* volts, size_t scans);
  // Scans in one piece: within a stretch, and about 128 KiB of volts.
  size_t piece() const { return piece_; }
  // Scans still to add before the current stretch ends.
  size_t leftInStretch() const { return per_ - (seen_ % per_); }
  // After every scan was added.
  const std::vector<ChannelSummary>& finish();

 private:
  size_t scans_ = 0, entries_ = 1, per_ = 1, piece_ = 1, seen_ = 0;
  std::vector<size_t> shown_;
  std::vector<ChannelSummary> out_;
  std::vector<double> lo_, hi_, sum_;  // the open stretch's, per channel
};

}  // namespace orvex::tool::panel
