// The x64 DLL's H560 starts with the caller's buffer above 4 GiB (through a bounce block below
// 4 GiB) against the same starts with a buffer below 4 GiB (handed to the driver itself),
// measured alternately in the same rounds over the stand-in driver and its in-process host
// (ratio = throughput with the high buffer / throughput with the low one):
//   - DI_ContReadPort, synchronous, 64 KiB of 32-bit samples (one copy in and one out);
//   - DO_PGStart of a 16 MiB pattern, then DO_PGStop (one copy in; the bounce block is the
//     card's from the first start on).
// Beside each: a bare memcpy of the block from high to low memory in the same rounds, and the
// ratio a start that costs the low start plus that copy would have (low / (low + memcpy)): what
// a copy per start allows at best.
//
//   bounce_bench [repetitions]     (default 11; min and median of each ratio)
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "orvex-io.h"
#include "sim/sim.h"
#include "wall_clock.h"
#include "windows/host/host.h"

namespace {

using orvex::bench::now;

void* allocate(size_t bytes, bool high) {
  return VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT | (high ? MEM_TOP_DOWN : 0),
                      PAGE_READWRITE);
}

bool above4GiB(const void* p) {
  return reinterpret_cast<uintptr_t>(p) >= (uint64_t{1} << 32);
}

// Seconds per call of `run` on `buffer`, the best of a few calls.
template <class Run>
double secondsPerCall(Run run, void* buffer, int calls) {
  const double start = now();
  for (int i = 0; i < calls; ++i) {
    if (run(buffer) != NO_ERROR) return -1;
  }
  return (now() - start) / calls;
}

template <class Run>
bool measure(const char* name, Run run, size_t bytes, int calls, int repetitions) {
  void* low = allocate(bytes, false);
  void* high = allocate(bytes, true);
  if (low == nullptr || high == nullptr || above4GiB(low) || !above4GiB(high)) {
    std::fprintf(stderr, "%s: no buffers below and above 4 GiB\n", name);
    return false;
  }
  void* copy = allocate(bytes, false);
  std::memset(high, 0x5A, bytes);
  std::memset(copy, 0, bytes);
  std::vector<double> ratios, bounds, copies;
  for (int r = 0; r < repetitions; ++r) {
    const double fromLow = secondsPerCall(run, low, calls);
    const double fromHigh = secondsPerCall(run, high, calls);
    if (fromLow < 0 || fromHigh < 0) {
      std::fprintf(stderr, "%s: a start failed\n", name);
      return false;
    }
    const double copyStart = now();
    for (int i = 0; i < calls; ++i) std::memcpy(copy, high, bytes);
    const double memcpySeconds = (now() - copyStart) / calls;
    ratios.push_back(fromLow / fromHigh);
    bounds.push_back(fromLow / (fromLow + memcpySeconds));
    copies.push_back(memcpySeconds);
    if (r == repetitions - 1) {
      std::printf("%-26s low %8.1f us, high %8.1f us per call; ", name, fromLow * 1e6,
                  fromHigh * 1e6);
    }
  }
  std::sort(ratios.begin(), ratios.end());
  std::sort(bounds.begin(), bounds.end());
  std::sort(copies.begin(), copies.end());
  const size_t middle = ratios.size() / 2;
  std::printf("ratio min %.3f median %.3f\n", ratios.front(), ratios[middle]);
  std::printf("%-26s memcpy of the block median %.1f us; low/(low+memcpy) min %.3f median %.3f\n",
              "", copies[middle] * 1e6, bounds.front(), bounds[middle]);
  VirtualFree(copy, 0, MEM_RELEASE);
  VirtualFree(low, 0, MEM_RELEASE);
  VirtualFree(high, 0, MEM_RELEASE);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 11;
  if (!orvex::winhost::start()) {
    std::fprintf(stderr, "the stand-in driver (\\\\.\\OrvexRelay) is not running\n");
    return 2;
  }
  namespace sim = orvex::sim;
  sim::install(CARD_H560A, 0);
  const StatusCode registered = Register_Card(CARD_H560A, 0);
  if (registered < 0 || DI_H560A_Config(0, 32, 0, 0, 0, 0, 0, 0) != NO_ERROR ||
      DO_H560A_Config(0, 32, 0, 0, 0, 0) != NO_ERROR) {
    std::fprintf(stderr, "CARD_H560A: registration or configuration refused\n");
    return 1;
  }
  const auto card = static_cast<CardHandle>(registered);
  std::printf("ratio = throughput with a buffer above 4 GiB / with one below, %d repetitions\n",
              repetitions);
  bool ok = measure(
      "H560 64 KiB sync input",
      [card](void* buffer) {
        return DI_ContReadPort(card, 0, buffer, 16384, 1000000.0, MODE_SYNC);
      },
      64 * 1024, 20, repetitions);
  ok = measure(
           "H560 16 MiB pattern start",
           [card](void* buffer) {
             const StatusCode rc = DO_PGStart(card, buffer, 4 * 1024 * 1024, 1000000.0);
             return rc != NO_ERROR ? rc : DO_PGStop(card);
           },
           16 * 1024 * 1024, 4, repetitions) &&
       ok;
  Release_Card(card);
  sim::removeAll();
  orvex::winhost::stop();
  return ok ? 0 : 1;
}
