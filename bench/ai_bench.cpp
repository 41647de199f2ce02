// Analog-input throughput against baselines measured in the same run:
// - AI_ContVScale against a bare int16-to-double loop over the same samples (16- and 32-bit
//   sample cards, 1 Ki to 16 Mi samples);
// - deliveries (double-buffer transfer, plain and pair-exchanged; wrapped clear) against memcpy
//   of the same bytes;
// - the text-file writer against fprintf per sample, in samples per second.
// Each benchmark times the baseline and the library alternately (x_baseline counter).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <unistd.h>

#include "orvex-io-sys.h"
#include "sim/analog_input.h"
#include "sim/sim.h"

namespace {

using namespace orvex;

// One registered simulated card per type for the whole run.
CardHandle cardOf(CardType type, uint32_t bufferSize = 0) {
  static std::map<std::pair<CardType, uint32_t>, CardHandle> cards;
  const auto key = std::make_pair(type, bufferSize);
  if (auto it = cards.find(key); it != cards.end()) return it->second;
  const uint16_t board = static_cast<uint16_t>(cards.size() + 1);
  auto card = sim::install(type, board);
  if (bufferSize != 0) card->description().aiCaps.bufferSize = bufferSize;
  const StatusCode h = Register_Card(type, board);
  if (h < 0) std::abort();
  cards[key] = static_cast<CardHandle>(h);
  return static_cast<CardHandle>(h);
}

template <class T>
std::vector<T> rawSamples(size_t n) {
  std::vector<T> raw(n);
  for (size_t i = 0; i < n; ++i) raw[i] = static_cast<T>(i * 2654435761u);
  return raw;
}

// Runs the baseline and the library's path alternately in every iteration, so that both see
// the same machine load, and reports the library's throughput as a multiple of the baseline's
// ("x_baseline") and its own rate ("per_second", items or bytes).
template <class Baseline, class Library>
void interleaved(benchmark::State& state, double itemsPerRun, Baseline baseline, Library library) {
  using Clock = std::chrono::steady_clock;
  Clock::duration base{}, lib{};
  for (auto _ : state) {
    const auto t0 = Clock::now();
    baseline();
    const auto t1 = Clock::now();
    library();
    const auto t2 = Clock::now();
    base += t1 - t0;
    lib += t2 - t1;
  }
  const double libSeconds = std::chrono::duration<double>(lib).count();
  state.counters["x_baseline"] = std::chrono::duration<double>(base).count() / libSeconds;
  state.counters["per_second"] = itemsPerRun * static_cast<double>(state.iterations()) / libSeconds;
}

// ---- Scaling ----

// AI_ContVScale on a card against the bare loop over the same samples.
template <class T>
void Scale(benchmark::State& state, CardType type, uint16_t range) {
  const size_t n = static_cast<size_t>(state.range(0));
  const std::vector<T> raw = rawSamples<T>(n);
  std::vector<double> out(n);
  const CardHandle h = cardOf(type);
  const double factor = 10.0 / 32768;
  interleaved(
      state, static_cast<double>(n),
      [&] {
        const T* src = raw.data();
        double* dst = out.data();
        for (size_t i = 0; i < n; ++i) dst[i] = static_cast<int16_t>(src[i]) * factor;
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
      },
      [&] {
        AI_ContVScale(h, range, raw.data(), out.data(), static_cast<int32_t>(n));
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
      });
}

void Scale16(benchmark::State& s, CardType type, uint16_t range) {
  Scale<uint16_t>(s, type, range);
}
void Scale32(benchmark::State& s, CardType type, uint16_t range) {
  Scale<uint32_t>(s, type, range);
}

#define SCALE_SIZES ->RangeMultiplier(16)->Range(1 << 10, 1 << 24)->Unit(benchmark::kMicrosecond)
BENCHMARK_CAPTURE(Scale16, K710_2, CARD_K710_2, RANGE_BI_10V) SCALE_SIZES;
BENCHMARK_CAPTURE(Scale16, K720, CARD_K720, RANGE_BI_10V) SCALE_SIZES;
BENCHMARK_CAPTURE(Scale16, K780_1, CARD_K780_1, RANGE_UNI_10V) SCALE_SIZES;
BENCHMARK_CAPTURE(Scale32, K740_1, CARD_K740_1, RANGE_BI_10V) SCALE_SIZES;
BENCHMARK_CAPTURE(Scale32, K730, CARD_K730, RANGE_BI_10V) SCALE_SIZES;

// ---- Delivery ----

constexpr uint32_t kBigBuffer = 64u << 20;  // 64 MiB driver buffer: halves of 32 MiB
constexpr uint32_t kHalfSamples = kBigBuffer / 2 / 2;

std::shared_ptr<sim::SimCard> bigCard(CardType type) {
  for (const auto& c : sim::installed()) {
    if (c->type() == type && c->description().aiCaps.bufferSize == kBigBuffer) return c;
  }
  return nullptr;
}

// A double-buffer transfer of one 32 MiB half against memcpy of the same bytes.
void Transfer(benchmark::State& state, CardType type) {
  const CardHandle h = cardOf(type, kBigBuffer);
  AI_AsyncDblBufferMode(h, 1);
  if (AI_ContReadChannel(h, 0, RANGE_BI_5V, nullptr, 2 * kHalfSamples, 1000, 0) != NO_ERROR) {
    state.SkipWithError("start refused");
    return;
  }
  std::vector<uint16_t> src(kHalfSamples, 1), dst(kHalfSamples);
  interleaved(
      state, kHalfSamples * 2.0,
      [&] {
        std::memcpy(dst.data(), src.data(), kHalfSamples * 2);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
      },
      [&] {
        AI_AsyncDblBufferTransfer(h, dst.data());
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
      });
  uint32_t accessed = 0;
  AI_AsyncClear(h, &accessed);
  AI_AsyncDblBufferMode(h, 0);
  bigCard(type)->clearLog();
}
BENCHMARK_CAPTURE(Transfer, plain_K720, CARD_K720)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Transfer, pair_exchange_K780_1, CARD_K780_1)->Unit(benchmark::kMillisecond);

// A wrapped clear of 16 Mi samples at an odd position (rotation and pair exchange); the start
// before each clear is outside both timings.
void WrappedClear(benchmark::State& state) {
  const CardHandle h = cardOf(CARD_K780_1, kBigBuffer);
  sim::AiSim& ai = sim::aiSim(*bigCard(CARD_K780_1));
  std::vector<uint16_t> src(kHalfSamples, 1), dst(kHalfSamples);
  ai.progressWord = 0x80000000u | 12345;
  using Clock = std::chrono::steady_clock;
  Clock::duration base{}, lib{};
  for (auto _ : state) {
    AI_ContReadChannel(h, 0, RANGE_BI_5V, dst.data(), kHalfSamples, 1000, 2);
    const auto t0 = Clock::now();
    std::memcpy(dst.data(), src.data(), kHalfSamples * 2);
    benchmark::ClobberMemory();
    const auto t1 = Clock::now();
    uint32_t accessed = 0;
    AI_AsyncClear(h, &accessed);
    benchmark::ClobberMemory();
    const auto t2 = Clock::now();
    base += t1 - t0;
    lib += t2 - t1;
  }
  ai.progressWord.reset();
  bigCard(CARD_K780_1)->clearLog();
  const double libSeconds = std::chrono::duration<double>(lib).count();
  state.counters["x_baseline"] = std::chrono::duration<double>(base).count() / libSeconds;
  state.counters["per_second"] =
      kHalfSamples * 2.0 * static_cast<double>(state.iterations()) / libSeconds;
}
BENCHMARK(WrappedClear)->Unit(benchmark::kMillisecond);

// ---- Text writer ----

constexpr uint32_t kTextSamples = 1u << 20;

std::string tempPath(const char* tag) {
  return std::string("/tmp/orvex_ai_bench_") + tag + std::to_string(::getpid()) + ".txt";
}

// The library's writer (double-buffer transfers of 1 Mi 16-bit samples into a file start's
// file, four channels per line) against fprintf per sample into a second stream of the same
// kind.
void TextWriter(benchmark::State& state, CardType type, bool toDisk) {
  const std::string libPath = toDisk ? tempPath("lib") : "/dev/null";
  const std::string basePath = toDisk ? tempPath("base") : "/dev/null";
  const CardHandle h = cardOf(type, kBigBuffer);
  AI_AsyncDblBufferMode(h, 1);
  const uint16_t channels[4] = {0, 1, 2, 3};
  const uint16_t ranges[4] = {RANGE_BI_5V, RANGE_BI_5V, RANGE_BI_5V, RANGE_BI_5V};
  if (AI_ContReadMultiChannelsToFile(h, 4, channels, ranges, libPath.c_str(), 0, 2 * kTextSamples,
                                     1000, 0) != NO_ERROR) {
    state.SkipWithError("start refused");
    return;
  }
  // Samples of every width of decimal number.
  auto buffer = bigCard(type)->buffer(sim::Family::ai);
  const std::vector<uint16_t> raw = rawSamples<uint16_t>(kTextSamples);
  std::memcpy(buffer.data(), raw.data(), raw.size() * 2);
  std::FILE* f = std::fopen(basePath.c_str(), "w");
  interleaved(
      state, kTextSamples,
      [&] {
        for (uint32_t i = 0; i < kTextSamples; ++i) {
          std::fprintf(f, i % 4 == 3 ? "%u\n" : "%u ", static_cast<unsigned>(raw[i]));
        }
      },
      [&] { AI_AsyncDblBufferTransfer(h, nullptr); });
  std::fclose(f);
  uint32_t accessed = 0;
  AI_AsyncClear(h, &accessed);
  AI_AsyncDblBufferMode(h, 0);
  bigCard(type)->clearLog();
  if (toDisk) {
    std::remove(libPath.c_str());
    std::remove(basePath.c_str());
  }
}
BENCHMARK_CAPTURE(TextWriter, devnull_K720, CARD_K720, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(TextWriter, devnull_pair_exchange_K780_1, CARD_K780_1, false)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(TextWriter, disk_K720, CARD_K720, true)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  std::printf(
      "x_baseline: the library's throughput over the baseline's, measured alternately in the "
      "same iterations.\nGoals: Scale >= 0.9, Transfer/WrappedClear >= 0.9 (memcpy), TextWriter "
      ">= 10 (fprintf) and per_second well above 40M samples/s.\n");
  benchmark::RunSpecifiedBenchmarks();
  for (CardHandle h = 0; h < 32; ++h) Release_Card(h);
  sim::removeAll();
  benchmark::Shutdown();
  return 0;
}
