// The panel's work on each half of a 40 MS/s acquisition (CARD_K850_1, 4 M samples, a tenth of
// a second): the half converted to volts by AI_ContVScale in cache-sized pieces, each piece
// taken by the scope's pass (tools/panel/scope.cpp), against the conversion alone of the whole
// half in one call (what any display of the volts must pay), alternately in the same iterations:
// - core_40MSs: the panel's share of one core at 40 MS/s (its seconds per half / 0.1 s);
// - x_scale: the panel's time / the conversion's (1.0: the pass and the pieces cost nothing).
// One channel, and four entries per scan with every entry shown (strided reads).
// Run with --benchmark_repetitions=11 for the min and median of each figure.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <numeric>
#include <vector>

#include "orvex-io-sys.h"
#include "panel/scope.h"
#include "sim/sim.h"

namespace {

using namespace orvex;
using Clock = std::chrono::steady_clock;
constexpr size_t kHalf = 4'000'000;  // 40 MS/s for 0.1 s
constexpr double kHalfSeconds = 0.1;
constexpr size_t kBuckets = 100;  // as the panel draws

CardHandle card() {
  static const CardHandle h = [] {
    sim::install(CARD_K850_1, 0);
    const StatusCode r = Register_Card(CARD_K850_1, 0);
    if (r < 0) std::abort();
    return static_cast<CardHandle>(r);
  }();
  return h;
}

void ScopePass(benchmark::State& state) {
  const CardHandle h = card();
  const auto entries = static_cast<size_t>(state.range(0));
  const size_t scans = kHalf / entries;
  std::vector<uint16_t> raw(scans * entries);
  for (size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<uint16_t>(i * 2654435761u);
  std::vector<double> whole(raw.size());
  const size_t per = tool::panel::stretchOf(scans, kBuckets);
  std::vector<size_t> shown(entries);
  std::iota(shown.begin(), shown.end(), size_t{0});
  tool::panel::ScopePass pass;
  std::vector<double> piece;
  double panel = 0, scale = 0, check = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    pass.start(scans, entries, shown, per);
    piece.resize(pass.piece() * entries);
    for (size_t done = 0; done < scans;) {
      const size_t n = std::min({pass.piece(), pass.leftInStretch(), scans - done});
      AI_ContVScale(h, RANGE_BI_5V, raw.data() + done * entries, piece.data(),
                    static_cast<int32_t>(n * entries));
      pass.add(piece.data(), n);
      done += n;
    }
    check = pass.finish()[0].mean;
    auto t1 = Clock::now();
    AI_ContVScale(h, RANGE_BI_5V, raw.data(), whole.data(), static_cast<int32_t>(raw.size()));
    benchmark::DoNotOptimize(whole.data());
    auto t2 = Clock::now();
    panel += std::chrono::duration<double>(t1 - t0).count();
    scale += std::chrono::duration<double>(t2 - t1).count();
  }
  // The pass's mean is the mean of the volts the conversion gives (within rounding).
  double mean = 0;
  for (size_t i = 0; i < scans; ++i) mean += whole[i * entries];
  mean /= static_cast<double>(scans);
  if (std::abs(mean - check) > 1e-9) state.SkipWithError("the pass's mean differs");
  const auto n = static_cast<double>(state.iterations());
  state.counters["core_40MSs"] = panel / n / kHalfSeconds;
  state.counters["x_scale"] = panel / scale;
}
BENCHMARK(ScopePass)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
