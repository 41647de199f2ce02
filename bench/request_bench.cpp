// The library's own cost per driver request, against the same request sent straight to the
// simulated driver, measured alternately in the same iterations in batches of kBatch calls:
// - ReadChannel: AI_ReadChannel against SimCard::control with the block it sends
//   (x_direct = the library's time / the direct time: 1 would be no cost of its own);
// - VScale: AI_VScale per call, in nanoseconds (the guard, the range check and the rule).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "orvex-io-sys.h"
#include "sim/sim.h"

namespace {

using namespace orvex;
using Clock = std::chrono::steady_clock;

constexpr int kBatch = 64;

double seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

double minimum(const std::vector<double>& v) {
  return *std::min_element(v.begin(), v.end());
}

struct Card {
  std::shared_ptr<sim::SimCard> sim = sim::install(CARD_K720);
  CardHandle handle = static_cast<CardHandle>(Register_Card(CARD_K720, 0));
  ~Card() {
    Release_Card(handle);
    sim::removeAll();
  }
};

void ReadChannel(benchmark::State& state) {
  Card card;
  uint16_t value = 0;
  if (AI_ReadChannel(card.handle, 3, RANGE_BI_5V, &value) != NO_ERROR) {
    return state.SkipWithError("read refused");
  }
  // The block exactly as the library sent it.
  const std::vector<uint8_t> sent = card.sim->log().back().in;
  std::vector<uint8_t> block(sent.size());
  Clock::duration direct{}, library{};
  for (auto _ : state) {
    const auto t0 = Clock::now();
    for (int i = 0; i < kBatch; ++i) {
      std::copy(sent.begin(), sent.end(), block.begin());
      card.sim->control(code::aiRead, block.data(), static_cast<uint32_t>(block.size()));
      benchmark::DoNotOptimize(block.data());
    }
    const auto t1 = Clock::now();
    for (int i = 0; i < kBatch; ++i) {
      AI_ReadChannel(card.handle, 3, RANGE_BI_5V, &value);
      benchmark::DoNotOptimize(value);
    }
    const auto t2 = Clock::now();
    direct += t1 - t0;
    library += t2 - t1;
    card.sim->clearLog();
  }
  const double calls = static_cast<double>(state.iterations()) * kBatch;
  state.counters["x_direct"] = seconds(library) / seconds(direct);
  state.counters["lib_ns"] = seconds(library) / calls * 1e9;
  state.counters["direct_ns"] = seconds(direct) / calls * 1e9;
}
BENCHMARK(ReadChannel)->ComputeStatistics("min", minimum);

void VScale(benchmark::State& state) {
  Card card;
  double volts = 0;
  Clock::duration library{};
  uint32_t raw = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    for (int i = 0; i < kBatch; ++i) {
      AI_VScale(card.handle, RANGE_BI_5V, raw++, &volts);
      benchmark::DoNotOptimize(volts);
    }
    library += Clock::now() - t0;
  }
  state.counters["lib_ns"] =
      seconds(library) / (static_cast<double>(state.iterations()) * kBatch) * 1e9;
}
BENCHMARK(VScale)->ComputeStatistics("min", minimum);

}  // namespace

BENCHMARK_MAIN();
