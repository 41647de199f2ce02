/*
 * Reduces one half of interleaved samples to a low and high per stretch and channel, plus low,
 * high and mean over the half. start() sets the layout and clears the state, add() takes the scans
 * piece by piece, and finish() divides the sums. add() recognises where a stretch begins and ends
 * from seen_ and the piece's length alone, so a piece that crossed a boundary would blend two
 * stretches; the worker limits each piece to leftInStretch().
 */
#include "panel/scope.h"

#include <algorithm>

namespace orvex::tool::panel {

size_t stretchOf(size_t scans, size_t buckets) {
  // Rounds up: 250 scans in 100 buckets give stretches of 3, hence 84 of them; rounding down to 2
  // would give 125. buckets must not be 0.
  return std::max<size_t>(1, (scans + buckets - 1) / buckets);
}

namespace {

// Lowest, highest and sum of n samples `stride` apart. Four independent lanes in named locals
// (registers, not an array the compiler may keep in memory) let the loads, comparisons and adds
// of neighbouring samples overlap; the comparisons are written as the processor's min/max.
struct Run {
  double lo, hi, sum;
};
inline double lower(double x, double lo) {
  return x < lo ? x : lo;
}
inline double higher(double x, double hi) {
  return x > hi ? x : hi;
}
// kStride 0: `runtimeStride` apart; otherwise kStride apart, known to the compiler.
template <size_t kStride>
inline Run run(const double* v, size_t n, size_t runtimeStride) {
  const size_t stride = kStride != 0 ? kStride : runtimeStride;
  // Reads v[0] at once, so n must be at least 1; add() returns early on 0.
  double lo0 = v[0], lo1 = v[0], lo2 = v[0], lo3 = v[0];
  double hi0 = v[0], hi1 = v[0], hi2 = v[0], hi3 = v[0];
  double s0 = 0, s1 = 0, s2 = 0, s3 = 0;
  size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const double a = v[i * stride], b = v[(i + 1) * stride];
    const double c = v[(i + 2) * stride], d = v[(i + 3) * stride];
    lo0 = lower(a, lo0);
    lo1 = lower(b, lo1);
    lo2 = lower(c, lo2);
    lo3 = lower(d, lo3);
    hi0 = higher(a, hi0);
    hi1 = higher(b, hi1);
    hi2 = higher(c, hi2);
    hi3 = higher(d, hi3);
    s0 += a;
    s1 += b;
    s2 += c;
    s3 += d;
  }
  for (; i < n; ++i) {
    const double a = v[i * stride];
    lo0 = lower(a, lo0);
    hi0 = higher(a, hi0);
    s0 += a;
  }
  return {std::min(std::min(lo0, lo1), std::min(lo2, lo3)),
          std::max(std::max(hi0, hi1), std::max(hi2, hi3)), (s0 + s1) + (s2 + s3)};
}

constexpr size_t kPieceSamples = size_t{16} * 1024;  // 128 KiB of volts

}  // namespace

void ScopePass::start(size_t scans, size_t entries, std::vector<size_t> shown, size_t per) {
  scans_ = scans;
  entries_ = std::max<size_t>(entries, 1);
  per_ = std::max<size_t>(per, 1);
  // With 4 entries a piece is 4096 scans unless the stretch is shorter; past 16384 entries the
  // quotient is 0 and becomes 1.
  piece_ = std::clamp<size_t>(kPieceSamples / entries_, 1, per_);
  seen_ = 0;
  shown_ = std::move(shown);
  out_.resize(shown_.size());
  for (ChannelSummary& c : out_) {
    c.points.clear();
    c.points.reserve(2 * ((scans + per_ - 1) / per_));
  }
  sum_.assign(shown_.size(), 0.0);
  lo_.assign(shown_.size(), 0.0);
  hi_.assign(shown_.size(), 0.0);
}

void ScopePass::add(const double* volts, size_t scans) {
  if (scans == 0) return;
  const bool opens = seen_ % per_ == 0;
  // The last stretch may be short: with 250 scans and per_ 3 it holds just scan 249 and closes on
  // the total.
  const bool closes = (seen_ + scans) % per_ == 0 || seen_ + scans == scans_;
  for (size_t k = 0; k < shown_.size(); ++k) {
    const double* first = volts + shown_[k];
    const Run r = entries_ == 1 ? run<1>(first, scans, 1) : run<0>(first, scans, entries_);
    lo_[k] = opens ? r.lo : std::min(lo_[k], r.lo);
    hi_[k] = opens ? r.hi : std::max(hi_[k], r.hi);
    // Not restarted with the stretch, as the mean covers the whole half.
    sum_[k] += r.sum;
    if (closes) {
      ChannelSummary& c = out_[k];
      c.low = c.points.empty() ? lo_[k] : std::min(c.low, lo_[k]);
      c.high = c.points.empty() ? hi_[k] : std::max(c.high, hi_[k]);
      c.points.push_back(lo_[k]);
      if (per_ != 1) c.points.push_back(hi_[k]);
    }
  }
  seen_ += scans;
}

const std::vector<ChannelSummary>& ScopePass::finish() {
  for (size_t k = 0; k < out_.size(); ++k) {
    out_[k].mean = seen_ != 0 ? sum_[k] / static_cast<double>(seen_) : 0;
  }
  return out_;
}

}  // namespace orvex::tool::panel
