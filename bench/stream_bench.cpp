// The 40 MS/s stream: CARD_K850_1, four channels at 40,000,000 samples per second on the
// simulated card in real-time mode, double-buffered into the library's text file, for a set time.
// Reports the halves the card completed by the clock, the halves transferred, the halves lost
// (completed but never transferred: the card overwrote them first; the half in progress at the
// end may count) and those lost after the first transfer, and the process's CPU time as a share
// of one core. No baseline: the goal is absolute (no half lost after the first, at most
// 25 % of a core).
//
//   stream_bench [--seconds S] [--output PATH]    (default 20 s into /tmp, file removed after)
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "orvex-io-sys.h"
#include "sim/analog_input.h"
#include "sim/sim.h"

namespace {

using namespace orvex;

double cpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  auto s = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  return s(u.ru_utime) + s(u.ru_stime);
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 20;
  std::string output = "/tmp/orvex_stream_bench_" + std::to_string(::getpid()) + ".txt";
  bool keep = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
      seconds = std::atof(argv[++i]);
    } else if (std::strcmp(argv[i], "--output") == 0 && i + 1 < argc) {
      output = argv[++i];
      keep = true;
    } else {
      std::fprintf(stderr, "usage: %s [--seconds S] [--output PATH]\n", argv[0]);
      return 2;
    }
  }
  constexpr double kRate = 40e6;
  auto card = sim::install(CARD_K850_1, 0);
  sim::clock().setRealTime(true);
  const StatusCode registered = Register_Card(CARD_K850_1, 0);
  if (registered < 0) return 1;
  const auto h = static_cast<CardHandle>(registered);
  const uint32_t bufferSamples = card->description().aiCaps.bufferSize / 2;
  const uint32_t halfSamples = bufferSamples / 2;
  const double halfSeconds = halfSamples / kRate;
  const uint16_t channels[4] = {0, 1, 2, 3};
  const uint16_t ranges[4] = {RANGE_BI_5V, RANGE_BI_5V, RANGE_BI_5V, RANGE_BI_5V};
  AI_AsyncDblBufferMode(h, 1);
  if (AI_ContReadMultiChannelsToFile(h, 4, channels, ranges, output.c_str(), 0, bufferSamples,
                                     kRate, 0) != NO_ERROR) {
    std::fprintf(stderr, "stream_bench: the start was refused\n");
    return 1;
  }
  const sim::AiSim& ai = sim::aiSim(*card);
  const double cpu0 = cpuSeconds();
  const auto t0 = std::chrono::steady_clock::now();
  auto elapsed = [&] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  };
  uint64_t transferred = 0, lostBeforeFirst = 0;
  while (elapsed() < seconds) {
    uint8_t ready = 0, stopped = 0;
    if (AI_AsyncDblBufferHalfReady(h, &ready, &stopped) != NO_ERROR || stopped != 0) break;
    if (ready == 0) {
      std::this_thread::sleep_for(std::chrono::duration<double>(halfSeconds / 8));
      continue;
    }
    // The card reports its latest half: those it finished before the first report are lost.
    if (transferred == 0) lostBeforeFirst = ai.halvesReported - 1;
    AI_AsyncDblBufferTransfer(h, nullptr);
    ++transferred;
  }
  const double wall = elapsed();
  const double cpu = cpuSeconds() - cpu0;
  uint32_t accessed = 0;
  AI_AsyncClear(h, &accessed);
  AI_AsyncDblBufferMode(h, 0);
  Release_Card(h);
  sim::removeAll();
  if (!keep) std::remove(output.c_str());
  const auto completed = static_cast<uint64_t>(wall / halfSeconds);
  const uint64_t lost = completed > transferred ? completed - transferred : 0;
  const uint64_t lostAfterFirst = lost > lostBeforeFirst ? lost - lostBeforeFirst : 0;
  std::printf(
      "stream: CARD_K850_1, 4 channels at 40 MS/s as text into %s, %.1f s: halves of %u "
      "samples: %llu completed by the clock, %llu transferred, %llu lost (%llu after the "
      "first); CPU %.1f %% of a core\n",
      keep ? output.c_str() : "a file in /tmp", wall, halfSamples,
      static_cast<unsigned long long>(completed), static_cast<unsigned long long>(transferred),
      static_cast<unsigned long long>(lost), static_cast<unsigned long long>(lostAfterFirst),
      100.0 * cpu / wall);
  return 0;
}
