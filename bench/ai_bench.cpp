// Analog-input throughput against baselines measured in the same run:
// - AI_ContVScale against a bare int16-to-double loop over the same samples (16- and 32-bit
//   sample cards, 1 Ki to 16 Mi samples);
// - deliveries (double-buffer transfer, plain and pair-exchanged; wrapped clear) against memcpy
//   of the same bytes;
// - the text-file writer against fprintf per sample, in samples per second.
// The ratios are printed after the benchmarks' own table.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "core/control_codes.h"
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

// ---- Scaling ----

template <class T>
void baselineScale(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  const std::vector<T> raw = rawSamples<T>(n);
  std::vector<double> out(n);
  const double factor = 10.0 / 32768;
  for (auto _ : state) {
    const T* src = raw.data();
    double* dst = out.data();
    for (size_t i = 0; i < n; ++i) dst[i] = static_cast<int16_t>(src[i]) * factor;
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * n));
}

template <class T>
void contVScale(benchmark::State& state, CardType type, uint16_t range) {
  const size_t n = static_cast<size_t>(state.range(0));
  const std::vector<T> raw = rawSamples<T>(n);
  std::vector<double> out(n);
  const CardHandle h = cardOf(type);
  for (auto _ : state) {
    AI_ContVScale(h, range, raw.data(), out.data(), static_cast<int32_t>(n));
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * n));
}

void ScaleBaseline16(benchmark::State& s) {
  baselineScale<uint16_t>(s);
}
void ScaleBaseline32(benchmark::State& s) {
  baselineScale<uint32_t>(s);
}
void ScaleK710_2(benchmark::State& s) {
  contVScale<uint16_t>(s, CARD_K710_2, RANGE_BI_10V);
}
void ScaleK720(benchmark::State& s) {
  contVScale<uint16_t>(s, CARD_K720, RANGE_BI_10V);
}
void ScaleK740_1(benchmark::State& s) {
  contVScale<uint32_t>(s, CARD_K740_1, RANGE_BI_10V);
}
void ScaleK730(benchmark::State& s) {
  contVScale<uint32_t>(s, CARD_K730, RANGE_BI_10V);
}

#define SCALE_SIZES RangeMultiplier(16)->Range(1 << 10, 1 << 24)
BENCHMARK(ScaleBaseline16)->SCALE_SIZES;
BENCHMARK(ScaleK710_2)->SCALE_SIZES;
BENCHMARK(ScaleK720)->SCALE_SIZES;
BENCHMARK(ScaleBaseline32)->SCALE_SIZES;
BENCHMARK(ScaleK740_1)->SCALE_SIZES;
BENCHMARK(ScaleK730)->SCALE_SIZES;

// ---- Delivery ----

constexpr uint32_t kBigBuffer = 64u << 20;  // 64 MiB driver buffer: halves of 32 MiB
constexpr uint32_t kHalfSamples = kBigBuffer / 2 / 2;

void DeliveryMemcpy(benchmark::State& state) {
  std::vector<uint8_t> src(kHalfSamples * 2, 1), dst(kHalfSamples * 2);
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), src.size());
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * src.size()));
}

// A double-buffer transfer of one 32 MiB half.
void transfer(benchmark::State& state, CardType type) {
  const CardHandle h = cardOf(type, kBigBuffer);
  AI_AsyncDblBufferMode(h, 1);
  if (AI_ContReadChannel(h, 0, RANGE_BI_5V, nullptr, 2 * kHalfSamples, 1000, 0) != NO_ERROR) {
    state.SkipWithError("start refused");
    return;
  }
  std::vector<uint16_t> dst(kHalfSamples);
  for (auto _ : state) {
    AI_AsyncDblBufferTransfer(h, dst.data());
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  uint32_t accessed = 0;
  AI_AsyncClear(h, &accessed);
  AI_AsyncDblBufferMode(h, 0);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kHalfSamples * 2));
}

void DeliveryPlain(benchmark::State& s) {
  transfer(s, CARD_K720);
}
void DeliveryPairExchange(benchmark::State& s) {
  transfer(s, CARD_K780_1);
}

// A wrapped clear of a 32 Mi-sample block at an odd position: rotation and pair exchange.
void DeliveryRotatedExchange(benchmark::State& state) {
  const CardHandle h = cardOf(CARD_K780_1, kBigBuffer);
  auto card = sim::find(CARD_K780_1, 0);
  for (const auto& c : sim::installed()) {
    if (c->type() == CARD_K780_1 && c->description().aiCaps.bufferSize == kBigBuffer) card = c;
  }
  sim::AiSim& ai = sim::aiSim(*card);
  const uint32_t count = kHalfSamples;  // the same bytes as the other deliveries
  std::vector<uint16_t> dst(count);
  ai.progressWord = 0x80000000u | 12345;
  for (auto _ : state) {
    state.PauseTiming();
    AI_ContReadChannel(h, 0, RANGE_BI_5V, dst.data(), count, 1000, 2);
    state.ResumeTiming();
    uint32_t accessed = 0;
    AI_AsyncClear(h, &accessed);
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  ai.progressWord.reset();
  card->clearLog();
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * count * 2));
}

BENCHMARK(DeliveryMemcpy)->UseRealTime();
BENCHMARK(DeliveryPlain)->UseRealTime();
BENCHMARK(DeliveryPairExchange)->UseRealTime();
BENCHMARK(DeliveryRotatedExchange)->UseRealTime();

// ---- Text writer ----

constexpr uint32_t kTextSamples = 1u << 20;

std::string tempPath() {
  return "/tmp/orvex_ai_bench_" + std::to_string(::getpid()) + ".txt";
}

// fprintf per sample: the baseline writer. `sink` is the file name written.
void textBaseline(benchmark::State& state, const char* sink) {
  const std::vector<uint16_t> raw = rawSamples<uint16_t>(kTextSamples);
  std::FILE* f = std::fopen(sink, "w");
  for (auto _ : state) {
    for (uint32_t i = 0; i < kTextSamples; ++i)
      std::fprintf(f, i % 4 == 3 ? "%u\n" : "%u ", raw[i]);
  }
  std::fclose(f);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kTextSamples));
}

// The library's writer: double-buffer transfers of 1 Mi 16-bit samples into a file start's
// file, four channels per line.
void textLibrary(benchmark::State& state, const char* sink, CardType type) {
  const CardHandle h = cardOf(type, kBigBuffer);
  AI_AsyncDblBufferMode(h, 1);
  const uint16_t channels[4] = {0, 1, 2, 3};
  const uint16_t ranges[4] = {RANGE_BI_5V, RANGE_BI_5V, RANGE_BI_5V, RANGE_BI_5V};
  if (AI_ContReadMultiChannelsToFile(h, 4, channels, ranges, sink, 0, 2 * kTextSamples, 1000, 0) !=
      NO_ERROR) {
    state.SkipWithError("start refused");
    return;
  }
  for (auto _ : state) AI_AsyncDblBufferTransfer(h, nullptr);
  uint32_t accessed = 0;
  AI_AsyncClear(h, &accessed);
  AI_AsyncDblBufferMode(h, 0);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kTextSamples));
}

void TextBaselineNull(benchmark::State& s) {
  textBaseline(s, "/dev/null");
}
void TextWriterNull(benchmark::State& s) {
  textLibrary(s, "/dev/null", CARD_K720);
}
void TextWriterNullExchange(benchmark::State& s) {
  textLibrary(s, "/dev/null", CARD_K780_1);
}
void TextBaselineFile(benchmark::State& s) {
  textBaseline(s, tempPath().c_str());
}
void TextWriterFile(benchmark::State& s) {
  textLibrary(s, tempPath().c_str(), CARD_K720);
}

BENCHMARK(TextBaselineNull)->UseRealTime();
BENCHMARK(TextWriterNull)->UseRealTime();
BENCHMARK(TextWriterNullExchange)->UseRealTime();
BENCHMARK(TextBaselineFile)->UseRealTime();
BENCHMARK(TextWriterFile)->UseRealTime();

// Collects each run's throughput for the ratio table.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> rate;  // items or bytes per second, by run name

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      const auto items = run.counters.find("items_per_second");
      const auto bytes = run.counters.find("bytes_per_second");
      if (items != run.counters.end()) rate[run.benchmark_name()] = items->second;
      if (bytes != run.counters.end()) rate[run.benchmark_name()] = bytes->second;
    }
  }
};

void ratio(const RatioReporter& r, const std::string& name, const std::string& base, double goal) {
  const auto a = r.rate.find(name), b = r.rate.find(base);
  if (a == r.rate.end() || b == r.rate.end() || b->second == 0) return;
  const double x = a->second / b->second;
  std::printf("%-34s / %-26s %7.2fx  (goal >= %.1fx)%s\n", name.c_str(), base.c_str(), x, goal,
              x >= goal ? "" : "  BELOW GOAL");
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nRatios to the baselines of this run:\n");
  for (const auto& [name, rate] : reporter.rate) {
    if (name.rfind("ScaleK", 0) != 0) continue;
    const std::string size = name.substr(name.find('/'));
    const bool wide = name.rfind("ScaleK730", 0) == 0 || name.rfind("ScaleK740", 0) == 0;
    ratio(reporter, name, (wide ? "ScaleBaseline32" : "ScaleBaseline16") + size, 0.9);
  }
  ratio(reporter, "DeliveryPlain/real_time", "DeliveryMemcpy/real_time", 0.9);
  ratio(reporter, "DeliveryPairExchange/real_time", "DeliveryMemcpy/real_time", 0.9);
  ratio(reporter, "DeliveryRotatedExchange/real_time", "DeliveryMemcpy/real_time", 0.9);
  ratio(reporter, "TextWriterNull/real_time", "TextBaselineNull/real_time", 10);
  ratio(reporter, "TextWriterNullExchange/real_time", "TextBaselineNull/real_time", 10);
  ratio(reporter, "TextWriterFile/real_time", "TextBaselineFile/real_time", 10);
  for (const char* name : {"TextWriterNull/real_time", "TextWriterNullExchange/real_time",
                           "TextWriterFile/real_time"}) {
    if (auto it = reporter.rate.find(name); it != reporter.rate.end()) {
      std::printf("%-34s %8.1f MS/s  (fastest card: 40 MS/s)\n", name, it->second / 1e6);
    }
  }
  std::remove(tempPath().c_str());
  for (CardHandle h = 0; h < 32; ++h) Release_Card(h);
  sim::removeAll();
  benchmark::Shutdown();
  return 0;
}
