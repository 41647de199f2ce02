// Digital input: the raw data file against a plain fwrite of the same bytes, and the H510
// synchronous delivery against a memcpy of the same bytes. Each benchmark times the library
// call and its baseline in the same iterations, one after the other, and reports
// ratio = baseline time / library time (the goal is at least 0.9). The H510 delivery also reports
// ratio_own, the same without the simulated driver's time for the start's requests (sent to it
// straight in the same iterations): the library's own share.
//
// The simulated driver's start request completes at once without filling its buffer, so what is
// measured is the library's own work: the guard, the requests and the delivery.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "sim/sim.h"

namespace {

using orvex::sim::SimCard;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kBufferBytes = 16u << 20;
constexpr double kRate = 1000.0;

struct Card {
  std::shared_ptr<SimCard> sim;
  CardHandle handle = 0;

  Card() {
    sim = orvex::sim::install(CARD_H510);
    sim->description().diCaps.bufferSize = kBufferBytes;
    sim->on(orvex::code::diStart, [](SimCard&, std::span<uint8_t>) { return true; });
    handle = static_cast<CardHandle>(Register_Card(CARD_H510, 0));
    auto buffer = sim->buffer(orvex::sim::Family::di);
    for (size_t i = 0; i < buffer.size(); ++i) {
      buffer[i] = static_cast<uint8_t>(i * 31 + 7);
    }
  }
  ~Card() {
    Release_Card(handle);
    orvex::sim::removeAll();
  }
};

double seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

double minimum(const std::vector<double>& v) {
  return *std::min_element(v.begin(), v.end());
}

void report(benchmark::State& state, double library, double baseline, size_t bytes) {
  state.counters["ratio"] = baseline / library;
  state.counters["lib_MBps"] =
      static_cast<double>(bytes) * static_cast<double>(state.iterations()) / library / 1e6;
  state.counters["base_MBps"] =
      static_cast<double>(bytes) * static_cast<double>(state.iterations()) / baseline / 1e6;
  state.SetBytesProcessed(static_cast<int64_t>(bytes) * state.iterations());
}

void DiFileVsFwrite(benchmark::State& state) {
  Card card;
  const auto count = static_cast<uint32_t>(state.range(0));
  const size_t bytes = size_t{count} * 4;
  const std::string libraryPath = "/tmp/orvex_bench_di_library.bin";
  const std::string baselinePath = "/tmp/orvex_bench_di_baseline.bin";
  const uint8_t* source = card.sim->buffer(orvex::sim::Family::di).data();
  double library = 0, baseline = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    if (DI_ContReadPortToFile(card.handle, 0, libraryPath.c_str(), 0, count, kRate, MODE_SYNC) !=
        NO_ERROR) {
      state.SkipWithError("file start failed");
      break;
    }
    const auto t1 = Clock::now();
    std::FILE* file = std::fopen(baselinePath.c_str(), "w+b");
    std::fwrite(source, 1, bytes, file);
    std::fclose(file);
    const auto t2 = Clock::now();
    library += seconds(t1 - t0);
    baseline += seconds(t2 - t1);
    state.SetIterationTime(seconds(t1 - t0));
    card.sim->clearLog();
  }
  report(state, library, baseline, bytes);
  std::remove(libraryPath.c_str());
  std::remove(baselinePath.c_str());
}
BENCHMARK(DiFileVsFwrite)
    ->Arg(16 << 10)
    ->Arg(256 << 10)
    ->Arg(4 << 20)
    ->UseManualTime()
    ->ComputeStatistics("min", minimum);

void H510DeliveryVsMemcpy(benchmark::State& state) {
  Card card;
  const auto count = static_cast<uint32_t>(state.range(0));
  const size_t bytes = size_t{count} * 4;
  std::vector<uint8_t> target(bytes), copy(bytes);
  const uint8_t* source = card.sim->buffer(orvex::sim::Family::di).data();
  // The requests of one start exactly as the library sends them, to time the simulated
  // driver's share: sent straight to it, in the same iterations.
  card.sim->clearLog();
  DI_ContReadPort(card.handle, 0, target.data(), count, kRate, MODE_SYNC);
  const std::vector<orvex::sim::LoggedRequest> sent = card.sim->log();
  std::vector<std::vector<uint8_t>> blocks;
  blocks.reserve(sent.size());
  for (const auto& request : sent) blocks.push_back(request.in);
  double library = 0, baseline = 0, driver = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    if (DI_ContReadPort(card.handle, 0, target.data(), count, kRate, MODE_SYNC) != NO_ERROR) {
      state.SkipWithError("memory start failed");
      break;
    }
    benchmark::ClobberMemory();
    const auto t1 = Clock::now();
    std::memcpy(copy.data(), source, bytes);
    benchmark::ClobberMemory();
    const auto t2 = Clock::now();
    for (size_t i = 0; i < sent.size(); ++i) {
      std::copy(sent[i].in.begin(), sent[i].in.end(), blocks[i].begin());
      card.sim->control(sent[i].code, blocks[i].data(), static_cast<uint32_t>(blocks[i].size()));
    }
    benchmark::ClobberMemory();
    const auto t3 = Clock::now();
    // The same restores of the blocks without the driver: not the driver's time.
    for (size_t i = 0; i < sent.size(); ++i) {
      std::copy(sent[i].in.begin(), sent[i].in.end(), blocks[i].begin());
      benchmark::DoNotOptimize(blocks[i].data());
    }
    benchmark::ClobberMemory();
    const auto t4 = Clock::now();
    library += seconds(t1 - t0);
    baseline += seconds(t2 - t1);
    driver += seconds(t3 - t2) - seconds(t4 - t3);
    state.SetIterationTime(seconds(t1 - t0));
    card.sim->clearLog();
  }
  if (std::memcmp(target.data(), copy.data(), bytes) != 0) {
    state.SkipWithError("samples differ");
  }
  report(state, library, baseline, bytes);
  // The same ratio without the time the simulated driver takes for the start's requests.
  state.counters["ratio_own"] = baseline / (library - driver);
  state.counters["driver_ns"] = driver / static_cast<double>(state.iterations()) * 1e9;
}
BENCHMARK(H510DeliveryVsMemcpy)
    ->Arg(16 << 10)
    ->Arg(256 << 10)
    ->Arg(4 << 20)
    ->UseManualTime()
    ->ComputeStatistics("min", minimum);

}  // namespace

BENCHMARK_MAIN();
