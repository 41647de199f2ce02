#include "panel/scope.h"

#include <algorithm>

namespace orvex::tool::panel {

size_t stretchOf(size_t scans, size_t buckets) {
  return std::max<size_t>(1, (scans + buckets - 1) / buckets);
}

namespace {

// Lowest, highest and sum of n samples `stride` apart. Four independent lanes let the loads and
// comparisons of neighbouring samples overlap; the comparisons are written so that the compiler
// may use the processor's min/max instructions.
struct Run {
  double lo, hi, sum;
};
inline Run run(const double* v, size_t n, size_t stride) {
  double lo[4] = {v[0], v[0], v[0], v[0]};
  double hi[4] = {v[0], v[0], v[0], v[0]};
  double sum[4] = {0, 0, 0, 0};
  size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    for (size_t k = 0; k < 4; ++k) {
      const double x = v[(i + k) * stride];
      lo[k] = x < lo[k] ? x : lo[k];
      hi[k] = x > hi[k] ? x : hi[k];
      sum[k] += x;
    }
  }
  for (; i < n; ++i) {
    const double x = v[i * stride];
    lo[0] = x < lo[0] ? x : lo[0];
    hi[0] = x > hi[0] ? x : hi[0];
    sum[0] += x;
  }
  return {std::min(std::min(lo[0], lo[1]), std::min(lo[2], lo[3])),
          std::max(std::max(hi[0], hi[1]), std::max(hi[2], hi[3])),
          (sum[0] + sum[1]) + (sum[2] + sum[3])};
}

}  // namespace

void summarise(const double* volts, size_t scans, size_t entries, size_t entry, size_t per,
               ChannelSummary& out) {
  out.points.clear();
  if (scans == 0 || entries == 0 || per == 0) {
    out.low = out.high = out.mean = 0;
    return;
  }
  out.points.reserve(2 * ((scans + per - 1) / per));
  const double* first = volts + entry;
  double low = first[0], high = first[0], sum = 0;
  for (size_t b = 0; b < scans; b += per) {
    const size_t n = std::min(per, scans - b);
    const Run r = run(first + b * entries, n, entries);
    low = std::min(low, r.lo);
    high = std::max(high, r.hi);
    sum += r.sum;
    out.points.push_back(r.lo);
    if (per != 1) out.points.push_back(r.hi);
  }
  out.low = low;
  out.high = high;
  out.mean = sum / static_cast<double>(scans);
}

}  // namespace orvex::tool::panel
