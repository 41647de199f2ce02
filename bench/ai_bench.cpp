// Analog-input throughput against baselines measured in the same run, alternately in the same
// iterations (x_baseline = the library's throughput / the baseline's):
// - Scale: AI_ContVScale against the same rule as a bare loop built with -O3 -march=native
//   (bench/native), 16- and 32-bit sample cards, 1 Ki to 16 Mi samples;
// - Transfer, WrappedClear: deliveries (double-buffer transfer, plain and pair-exchanged;
//   wrapped clear) against memcpy of the same bytes;
// - PairExchange: the K780 pair-exchanged double-buffer transfer, 1 Ki to 16 Mi samples, against
//   the bare exchange loop built with -O3 -march=native; PairExchangeOwn: the library's exchange
//   alone (without the call, the request check and the simulated platform's address lookup);
// - TextVsFmt: the text-file writer (a double-buffer transfer of 1 Mi samples, the codes the
//   card delivers, into a file start's file on tmpfs) against {fmt}'s format_int with the same
//   separators into a 64 KiB buffer written with fwrite to a second file there;
// - TextVsPrepared: the same writer against write(2) of the very text it writes, prepared in
//   memory beforehand: the limit the file system sets.
// Run with --benchmark_repetitions=11 for the min and median of each ratio.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <unistd.h>

#include "ai/delivery.h"
#include "native/native_loops.h"
#include "orvex-io-sys.h"
#include "sim/analog_input.h"
#include "sim/sim.h"

namespace {

using namespace orvex;
using Clock = std::chrono::steady_clock;

// One registered simulated card per type and buffer size for the whole run.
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

// 32-bit samples of every length of decimal number, both signs.
std::vector<uint32_t> mixedSamples32(size_t n) {
  std::vector<uint32_t> raw(n);
  for (size_t i = 0; i < n; ++i) {
    const auto h = static_cast<int32_t>(static_cast<uint32_t>(i * 2654435761u));
    raw[i] = static_cast<uint32_t>(h >> (i % 31));
  }
  return raw;
}

double seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

void report(benchmark::State& state, double itemsPerRun, Clock::duration base,
            Clock::duration lib) {
  state.counters["x_baseline"] = seconds(base) / seconds(lib);
  state.counters["per_second"] =
      itemsPerRun * static_cast<double>(state.iterations()) / seconds(lib);
}

// Runs the baseline and the library's path alternately in every iteration, so that both see
// the same machine load.
template <class Baseline, class Library>
void interleaved(benchmark::State& state, double itemsPerRun, Baseline baseline, Library library) {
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
  report(state, itemsPerRun, base, lib);
}

double minimum(const std::vector<double>& v) {
  return *std::min_element(v.begin(), v.end());
}

// ---- Scaling ----

// AI_ContVScale on a card against the native loop of the same rule over the same samples.
template <class T>
void Scale(benchmark::State& state, CardType type, uint16_t range, bench::NativeCode code,
           double factor) {
  const size_t n = static_cast<size_t>(state.range(0));
  const std::vector<T> raw = rawSamples<T>(n);
  std::vector<double> out(n), reference(n);
  const CardHandle h = cardOf(type);
  auto native = [&] {
    if constexpr (sizeof(T) == 2) {
      bench::nativeScale16(code, raw.data(), reference.data(), n, factor);
    } else {
      bench::nativeScale32(code, raw.data(), reference.data(), n, factor);
    }
  };
  interleaved(
      state, static_cast<double>(n),
      [&] {
        native();
        benchmark::DoNotOptimize(reference.data());
        benchmark::ClobberMemory();
      },
      [&] {
        AI_ContVScale(h, range, raw.data(), out.data(), static_cast<int32_t>(n));
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
      });
  if (std::memcmp(out.data(), reference.data(), n * sizeof(double)) != 0) {
    state.SkipWithError("the library's volts differ from the native loop's");
  }
}

void Scale16(benchmark::State& s, CardType type, uint16_t range, bench::NativeCode code,
             double factor) {
  Scale<uint16_t>(s, type, range, code, factor);
}
void Scale32(benchmark::State& s, CardType type, uint16_t range, bench::NativeCode code,
             double factor) {
  Scale<uint32_t>(s, type, range, code, factor);
}

#define ORVEX_STATS ->ComputeStatistics("min", minimum)
#define SCALE_SIZES \
  ->RangeMultiplier(32)->Range(1 << 10, 1 << 20)->Arg(1 << 24)->Unit(benchmark::kMicrosecond)
using bench::NativeCode;
BENCHMARK_CAPTURE(Scale16, K710_2, CARD_K710_2, RANGE_BI_10V, NativeCode::signed16, 10.0 / 32768)
SCALE_SIZES ORVEX_STATS;
BENCHMARK_CAPTURE(Scale16, K720, CARD_K720, RANGE_BI_10V, NativeCode::offsetShift4, 10.0 / 2048)
SCALE_SIZES ORVEX_STATS;
BENCHMARK_CAPTURE(Scale16, K780_1, CARD_K780_1, RANGE_UNI_10V, NativeCode::unsignedShift4,
                  10.0 / 4095)
SCALE_SIZES ORVEX_STATS;
BENCHMARK_CAPTURE(Scale32, K740_1, CARD_K740_1, RANGE_BI_10V, NativeCode::signed16, 10.0 / 32768)
SCALE_SIZES ORVEX_STATS;
BENCHMARK_CAPTURE(Scale32, K730, CARD_K730, RANGE_BI_10V, NativeCode::offsetMask12, 10.0 / 2048)
SCALE_SIZES ORVEX_STATS;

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
        std::memcpy(dst.data(), src.data(), size_t{kHalfSamples} * 2);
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
BENCHMARK_CAPTURE(Transfer, plain_K720, CARD_K720)->Unit(benchmark::kMillisecond) ORVEX_STATS;
BENCHMARK_CAPTURE(Transfer, pair_exchange_K780_1, CARD_K780_1)
    ->Unit(benchmark::kMillisecond) ORVEX_STATS;

// Calls of the small sizes timed together, at least 64 Ki samples' worth between two clock
// reads: a read costs tens of nanoseconds on a virtual machine, as much as the exchange of
// 1 Ki samples, and would otherwise pull both contenders' times together.
size_t callsPerTiming(size_t samples) {
  return std::max<size_t>(1, (size_t{1} << 16) / samples);
}

// The K780 pair exchange of a double-buffer transfer, 1 Ki to 16 Mi samples, against the bare
// exchange loop (bench/native) over the same half of the driver's buffer into the same memory.
void PairExchange(benchmark::State& state) {
  const auto n = static_cast<uint32_t>(state.range(0));
  const size_t calls = callsPerTiming(n);
  const CardHandle h = cardOf(CARD_K780_1, kBigBuffer);
  sim::SimCard& card = *bigCard(CARD_K780_1);
  AI_AsyncDblBufferMode(h, 1);
  if (AI_ContReadChannel(h, 0, RANGE_BI_5V, nullptr, 2 * n, 1000, 0) != NO_ERROR) {
    state.SkipWithError("start refused");
    return;
  }
  card.overrideField(code::aiHalfReady, half_ready::halfIndex, 0);
  AI_AsyncDblBufferHalfReady(h, nullptr, nullptr);
  const auto* half = reinterpret_cast<const uint16_t*>(card.buffer(sim::Family::ai).data());
  std::vector<uint16_t> reference(n), dst(n);
  interleaved(
      state, static_cast<double>(n * calls),
      [&] {
        for (size_t c = 0; c < calls; ++c) {
          bench::nativeExchangePairs(half, reference.data(), n);
          benchmark::DoNotOptimize(reference.data());
          benchmark::ClobberMemory();
        }
      },
      [&] {
        for (size_t c = 0; c < calls; ++c) {
          AI_AsyncDblBufferTransfer(h, dst.data());
          benchmark::DoNotOptimize(dst.data());
          benchmark::ClobberMemory();
        }
      });
  if (dst != reference) state.SkipWithError("the exchanged halves differ");
  uint32_t accessed = 0;
  AI_AsyncClear(h, &accessed);
  AI_AsyncDblBufferMode(h, 0);
  card.clearOverride(code::aiHalfReady, half_ready::halfIndex);
  card.clearLog();
}
BENCHMARK(PairExchange)
    ->RangeMultiplier(2)
    ->Range(1 << 10, 1 << 24)
    ->Unit(benchmark::kMicrosecond) ORVEX_STATS;

// The library's own part of the same delivery (its exchange, src/ai/delivery.cpp, compiled in
// with the library's flags) without the call around it: no request check, no lookup of the
// half's address in the simulated platform, no lock.
void PairExchangeOwn(benchmark::State& state) {
  const auto n = static_cast<uint32_t>(state.range(0));
  const size_t calls = callsPerTiming(n);
  const std::vector<uint16_t> half = rawSamples<uint16_t>(n);
  std::vector<uint16_t> reference(n), dst(n);
  const ai::SampleBlock block =
      ai::plainBlock(reinterpret_cast<const uint8_t*>(half.data()), n, 2, true);
  interleaved(
      state, static_cast<double>(n * calls),
      [&] {
        for (size_t c = 0; c < calls; ++c) {
          bench::nativeExchangePairs(half.data(), reference.data(), n);
          benchmark::DoNotOptimize(reference.data());
          benchmark::ClobberMemory();
        }
      },
      [&] {
        for (size_t c = 0; c < calls; ++c) {
          ai::deliver(block, dst.data());
          benchmark::DoNotOptimize(dst.data());
          benchmark::ClobberMemory();
        }
      });
  if (dst != reference) state.SkipWithError("the exchanged halves differ");
}
BENCHMARK(PairExchangeOwn)
    ->RangeMultiplier(2)
    ->Range(1 << 10, 1 << 24)
    ->Unit(benchmark::kMicrosecond) ORVEX_STATS;

// A wrapped clear of 16 Mi samples at an odd position (rotation and pair exchange); the start
// before each clear is outside both timings.
void WrappedClear(benchmark::State& state) {
  const CardHandle h = cardOf(CARD_K780_1, kBigBuffer);
  sim::SimCard& card = *bigCard(CARD_K780_1);
  std::vector<uint16_t> src(kHalfSamples, 1), dst(kHalfSamples);
  card.overrideField(code::aiAsyncClear, async_progress::progress, 0x80000000u | 12345);
  Clock::duration base{}, lib{};
  for (auto _ : state) {
    AI_ContReadChannel(h, 0, RANGE_BI_5V, dst.data(), kHalfSamples, 1000, 2);
    const auto t0 = Clock::now();
    std::memcpy(dst.data(), src.data(), size_t{kHalfSamples} * 2);
    benchmark::ClobberMemory();
    const auto t1 = Clock::now();
    uint32_t accessed = 0;
    AI_AsyncClear(h, &accessed);
    benchmark::ClobberMemory();
    const auto t2 = Clock::now();
    base += t1 - t0;
    lib += t2 - t1;
  }
  card.clearOverride(code::aiAsyncClear, async_progress::progress);
  card.clearLog();
  report(state, kHalfSamples * 2.0, base, lib);
}
BENCHMARK(WrappedClear)->Unit(benchmark::kMillisecond) ORVEX_STATS;

// ---- Text writer ----

constexpr uint32_t kTextSamples = 1u << 20;
constexpr int kChannels = 4;
// The files grow by one block per iteration; both restart after this many.
constexpr int64_t kRunsPerFile = 16;

std::string tempPath(const char* tag) {
  return std::string("/dev/shm/orvex_ai_bench_") + tag + std::to_string(::getpid()) + ".txt";
}

// A file start's double-buffer operation whose halves hold `samples`.
class TextStream {
 public:
  TextStream(CardType type, const std::vector<uint32_t>& samples, size_t width)
      : h_(cardOf(type, kBigBuffer)), path_(tempPath("lib")) {
    auto buffer = bigCard(type)->buffer(sim::Family::ai);
    for (size_t i = 0; i < samples.size(); ++i) {
      std::memcpy(&buffer[i * width], &samples[i], width);
    }
    AI_AsyncDblBufferMode(h_, 1);
    ok_ = restart();
  }
  ~TextStream() {
    stop();
    AI_AsyncDblBufferMode(h_, 0);
    std::remove(path_.c_str());
  }
  TextStream(const TextStream&) = delete;
  TextStream& operator=(const TextStream&) = delete;

  bool ok() const { return ok_; }
  void transfer() { AI_AsyncDblBufferTransfer(h_, nullptr); }
  // A fresh, empty file.
  bool restart() {
    stop();
    const uint16_t channels[kChannels] = {0, 1, 2, 3};
    const uint16_t ranges[kChannels] = {RANGE_BI_5V, RANGE_BI_5V, RANGE_BI_5V, RANGE_BI_5V};
    return AI_ContReadMultiChannelsToFile(h_, kChannels, channels, ranges, path_.c_str(), 0,
                                          2 * kTextSamples, 1000, 0) == NO_ERROR;
  }
  std::string text() const {
    std::string t;
    if (std::FILE* f = std::fopen(path_.c_str(), "rb")) {
      char chunk[1 << 16];
      for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;) t.append(chunk, n);
      std::fclose(f);
    }
    return t;
  }

 private:
  void stop() {
    uint32_t accessed = 0;
    AI_AsyncClear(h_, &accessed);
  }
  CardHandle h_;
  std::string path_;
  bool ok_ = false;
};

// A baseline's file, restarted with the library's.
struct BaseFile {
  std::string path = tempPath("base");
  std::FILE* file = std::fopen(path.c_str(), "w");
  ~BaseFile() {
    std::fclose(file);
    std::remove(path.c_str());
  }
  void restart() {
    std::fclose(file);
    file = std::fopen(path.c_str(), "w");
  }
};

// Times `baseline` and the library's transfer alternately; both files restart (outside the
// timing) every kRunsPerFile iterations so that tmpfs stays small.
template <class Baseline>
void textRun(benchmark::State& state, TextStream& stream, BaseFile& base, Baseline baseline) {
  Clock::duration b{}, l{};
  for (auto _ : state) {
    const auto t0 = Clock::now();
    baseline(base.file);
    const auto t1 = Clock::now();
    stream.transfer();
    const auto t2 = Clock::now();
    b += t1 - t0;
    l += t2 - t1;
    if (state.iterations() % kRunsPerFile == 0) {
      state.PauseTiming();
      stream.restart();
      base.restart();
      state.ResumeTiming();
    }
  }
  report(state, kTextSamples, b, l);
}

// {fmt}'s integer formatting with the library's separators, into a 64 KiB buffer.
template <class T>
void fmtBaseline(const std::vector<uint32_t>& samples, std::FILE* file) {
  static char buffer[64 << 10];
  size_t used = 0;
  for (size_t i = 0; i < samples.size(); ++i) {
    if (used > sizeof buffer - 16) {
      std::fwrite(buffer, 1, used, file);
      used = 0;
    }
    const fmt::format_int number(static_cast<T>(samples[i]));
    std::memcpy(buffer + used, number.data(), number.size());
    used += number.size();
    buffer[used++] = i % kChannels == kChannels - 1 ? '\n' : ' ';
  }
  std::fwrite(buffer, 1, used, file);
}

// What the card's driver delivers for channels 0-3 in turn, from a spread of 12- or 16-bit codes:
// the K720's 12-bit code left-aligned over the channel's low bits, the K730's 12-bit code below
// the channel in the upper half, the K740's 16-bit code sign-extended; with `allLengths`, 32-bit
// samples of every length of decimal number instead.
std::vector<uint32_t> cardSamples(CardType type, bool allLengths = false) {
  if (allLengths) return mixedSamples32(kTextSamples);
  std::vector<uint32_t> raw(kTextSamples);
  for (size_t i = 0; i < raw.size(); ++i) {
    const auto channel = static_cast<uint32_t>(i % kChannels);
    const auto code = static_cast<uint32_t>(i * 2654435761u) >> 12;  // 20 spread bits
    switch (type) {
      case CARD_K720:
        raw[i] = (code & 0xFFF) << 4 | channel;
        break;
      case CARD_K730:
        raw[i] = channel << 16 | (code & 0xFFF);
        break;
      default:  // K740
        raw[i] = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(code)));
        break;
    }
  }
  return raw;
}

void TextVsFmt(benchmark::State& state, CardType type, bool allLengths) {
  const bool wide = type != CARD_K720;
  const std::vector<uint32_t> samples = cardSamples(type, allLengths);
  TextStream stream(type, samples, wide ? 4 : 2);
  if (!stream.ok()) return state.SkipWithError("start refused");
  BaseFile base;
  if (wide) {
    textRun(state, stream, base, [&](std::FILE* f) { fmtBaseline<int32_t>(samples, f); });
  } else {
    textRun(state, stream, base, [&](std::FILE* f) { fmtBaseline<uint32_t>(samples, f); });
  }
}
BENCHMARK_CAPTURE(TextVsFmt, K720_16bit, CARD_K720, false)
    ->Unit(benchmark::kMillisecond) ORVEX_STATS;
BENCHMARK_CAPTURE(TextVsFmt, K740_1_32bit, CARD_K740_1, false)
    ->Unit(benchmark::kMillisecond) ORVEX_STATS;
BENCHMARK_CAPTURE(TextVsFmt, K730_32bit, CARD_K730, false)
    ->Unit(benchmark::kMillisecond) ORVEX_STATS;
BENCHMARK_CAPTURE(TextVsFmt, K730_32bit_all_lengths, CARD_K730, true)
    ->Unit(benchmark::kMillisecond) ORVEX_STATS;

// write(2) of `bytes` at once, as the system takes them.
void writeAll(std::FILE* file, const char* data, size_t bytes) {
  std::fflush(file);
  const int fd = ::fileno(file);
  while (bytes > 0) {
    const ssize_t n = ::write(fd, data, bytes);
    if (n <= 0) return;
    data += n;
    bytes -= static_cast<size_t>(n);
  }
}

void TextVsPrepared(benchmark::State& state, CardType type) {
  const std::vector<uint32_t> samples = cardSamples(type);
  TextStream stream(type, samples, type != CARD_K720 ? 4 : 2);
  if (!stream.ok()) return state.SkipWithError("start refused");
  // The very text of one block, as the library writes it.
  stream.transfer();
  const std::string text = stream.text();
  if (!stream.restart()) return state.SkipWithError("restart refused");
  BaseFile base;
  textRun(state, stream, base, [&](std::FILE* f) { writeAll(f, text.data(), text.size()); });
}
BENCHMARK_CAPTURE(TextVsPrepared, K720_16bit, CARD_K720)->Unit(benchmark::kMillisecond) ORVEX_STATS;
BENCHMARK_CAPTURE(TextVsPrepared, K740_1_32bit, CARD_K740_1)
    ->Unit(benchmark::kMillisecond) ORVEX_STATS;
BENCHMARK_CAPTURE(TextVsPrepared, K730_32bit, CARD_K730)->Unit(benchmark::kMillisecond) ORVEX_STATS;

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  std::printf(
      "x_baseline: the library's throughput over the baseline's, measured alternately in the "
      "same iterations.\nGoals: Scale >= 0.9 (>= 0.95 at 16 Mi), Transfer/WrappedClear >= 0.9, "
      "TextVsFmt >= 2.5 (16- and 32-bit card codes), TextVsPrepared >= 0.75.\n");
  benchmark::RunSpecifiedBenchmarks();
  for (CardHandle h = 0; h < 32; ++h) Release_Card(h);
  sim::removeAll();
  benchmark::Shutdown();
  return 0;
}
