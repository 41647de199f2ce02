// What the simulated analog-input driver's acquisition fill costs per sample, against baselines
// measured in the same run, alternately in the same iterations. Each iteration fills the next
// 1 Mi samples of a running four-channel double-buffered acquisition into the driver's buffer:
// - x_memcpy = memcpy of the same bytes (between two buffers of that size) / the fill: the bare
//   cost of moving the samples, the floor of any fill (1.0 = as cheap as a copy);
// - x_per_sample = the former fill (each sample's position, channel and staircase value worked
//   out on its own, then stored byte by byte) / the fill;
// - ns_per_sample: the fill's own time per sample.
// Cases: the staircase of every channel (block copies of its period), and the four signals of
// the main job (sine, square, triangle, noise), on the 16-bit K850 and, pair-exchanged, on the
// K780, and on the 32-bit K740.
// Run with --benchmark_repetitions=11 for the min and median of each ratio.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "orvex-io-sys.h"
#include "sim/ai_fill.h"
#include "sim/analog_input.h"
#include "sim/config.h"
#include "sim/sim.h"

namespace {

using namespace orvex;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kSamples = 1u << 20;  // per fill, and per half of the double buffer

double seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

double minimum(const std::vector<double>& v) {
  return *std::min_element(v.begin(), v.end());
}

// The fill as it was: every sample on its own.
void perSampleFill(sim::SimCard& card, const sim::AiSim& ai, uint32_t width, bool exchange,
                   uint64_t from, uint64_t to) {
  const std::span<uint8_t> buffer = card.buffer(sim::Family::ai);
  const uint64_t half = buffer.size() / width / 2;
  for (uint64_t k = from; k < to; ++k) {
    uint64_t p = k % ai.count;
    if (exchange && (p ^ 1) < ai.count) p ^= 1;
    if (ai.doubleBufferedRun && (k / ai.count) % 2 == 1) p += half;
    const size_t at = p * width;
    if (at + width > buffer.size()) continue;
    const uint32_t raw =
        sim::aiRawSample(card.type(), sim::aiChannelOf(ai, k), sim::aiIndexOf(ai, k));
    for (uint32_t b = 0; b < width; ++b) {
      buffer[at + b] = b < 4 ? static_cast<uint8_t>(raw >> (8 * b)) : 0;
    }
  }
}

const char* kSignals = R"(
[[card.ai]]
channel = 0
signal = "sine"
amplitude = 2
frequency = 1000
[[card.ai]]
channel = 1
signal = "square"
amplitude = 1.5
frequency = 250
[[card.ai]]
channel = 2
signal = "triangle"
amplitude = 1
frequency = 500
[[card.ai]]
channel = 3
signal = "noise"
amplitude = 0.5
offset = 2
)";

void Fill(benchmark::State& state, CardType type, bool signals) {
  const std::string name = sim::cardTypeName(type) + 5;
  std::string config = "[clock]\nmode = \"virtual\"\n[[card]]\ntype = \"" + name + "\"\n" +
                       "[[card.description.ai]]\nbufferSize = " + std::to_string(2 * kSamples * 4) +
                       "\n";
  if (signals) config += kSignals;
  if (auto error = sim::applyConfig(config, "bench")) {
    state.SkipWithError(error->c_str());
    return;
  }
  const StatusCode handle = Register_Card(type, 0);
  if (handle < 0) {
    state.SkipWithError("registration failed");
    return;
  }
  const auto h = static_cast<CardHandle>(handle);
  const uint16_t channels[4] = {0, 1, 2, 3};
  const uint16_t ranges[4] = {RANGE_BI_5V, RANGE_BI_5V, RANGE_BI_5V, RANGE_BI_5V};
  if (type == CARD_K850_1) AI_K850_Config(h, 0x200, 0, 0, 0, 0, 0);
  AI_AsyncDblBufferMode(h, 1);
  if (AI_ContReadMultiChannels(h, 4, channels, ranges, nullptr, 2 * kSamples, 100000, 0) !=
      NO_ERROR) {
    state.SkipWithError("start refused");
    Release_Card(h);
    return;
  }
  sim::SimCard& card = *sim::find(type, 0);
  const sim::AiSim& ai = sim::aiSim(card);
  const bool wide = type == CARD_K740_1;
  const uint32_t width = wide ? 4 : 2;
  std::vector<uint8_t> src(size_t{kSamples} * width, 1), dst(size_t{kSamples} * width);
  Clock::duration copy{}, fill{}, old{};
  uint64_t k = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    std::memcpy(dst.data(), src.data(), dst.size());
    benchmark::ClobberMemory();
    const auto t1 = Clock::now();
    sim::fillAi(card, ai, k, k + kSamples);
    benchmark::ClobberMemory();
    const auto t2 = Clock::now();
    perSampleFill(card, ai, width, type == CARD_K780_1, k, k + kSamples);
    benchmark::ClobberMemory();
    const auto t3 = Clock::now();
    copy += t1 - t0;
    fill += t2 - t1;
    old += t3 - t2;
    k += kSamples;
  }
  const double samples = static_cast<double>(state.iterations()) * kSamples;
  state.counters["x_memcpy"] = seconds(copy) / seconds(fill);
  state.counters["x_per_sample"] = seconds(old) / seconds(fill);
  state.counters["ns_per_sample"] = seconds(fill) * 1e9 / samples;
  uint32_t accessed = 0;
  AI_AsyncClear(h, &accessed);
  Release_Card(h);
  sim::removeAll();
}

#define ORVEX_STATS ->ComputeStatistics("min", minimum)->Unit(benchmark::kMillisecond)
BENCHMARK_CAPTURE(Fill, K850_staircase, CARD_K850_1, false) ORVEX_STATS;
BENCHMARK_CAPTURE(Fill, K850_signals, CARD_K850_1, true) ORVEX_STATS;
BENCHMARK_CAPTURE(Fill, K780_staircase, CARD_K780_1, false) ORVEX_STATS;
BENCHMARK_CAPTURE(Fill, K780_signals, CARD_K780_1, true) ORVEX_STATS;
BENCHMARK_CAPTURE(Fill, K740_staircase, CARD_K740_1, false) ORVEX_STATS;
BENCHMARK_CAPTURE(Fill, K740_signals, CARD_K740_1, true) ORVEX_STATS;

}  // namespace

BENCHMARK_MAIN();
