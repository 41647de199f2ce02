// AI_ContVScale in the 32-bit DLL against the same rule as a bare loop built with -O3
// -march=native for the same 32-bit target, measured alternately in the same rounds (ratio = the
// library's throughput / the loop's). Runs under Wine on the simulated library, which holds the
// same conversion code as ORVEX-IO.dll and installs one card of every type at board 0.
//
//   dll_scale_bench [repetitions]     (default 11; min and median of each ratio)
#include <windows.h>  // QueryPerformanceCounter

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "native/native_loops.h"
#include "orvex-io.h"
#include "wall_clock.h"

namespace {

using orvex::bench::now;

using orvex::bench::NativeCode;

struct Case {
  const char* name;
  CardType type;
  uint16_t range;
  NativeCode code;
  double factor;
  bool wide;  // 32-bit samples
};

const Case kCases[] = {
    {"K720 16-bit", CARD_K720, RANGE_BI_10V, NativeCode::offsetShift4, 10.0 / 2048, false},
    {"K710_2 16-bit", CARD_K710_2, RANGE_BI_10V, NativeCode::signed16, 10.0 / 32768, false},
    {"K740_1 32-bit", CARD_K740_1, RANGE_BI_10V, NativeCode::signed16, 10.0 / 32768, true},
    {"K730 32-bit", CARD_K730, RANGE_BI_10V, NativeCode::offsetMask12, 10.0 / 2048, true},
};

}  // namespace

int main(int argc, char** argv) {
  const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 11;
  std::printf("ratio = AI_ContVScale's throughput / the -O3 -march=native loop's, %d repetitions\n",
              repetitions);
  int status = 0;
  for (const Case& c : kCases) {
    const StatusCode handle = Register_Card(c.type, 0);
    if (handle < 0) {
      std::fprintf(stderr, "%s: Register_Card refused (%d)\n", c.name, handle);
      return 1;
    }
    for (size_t n : {size_t{1} << 10, size_t{1} << 15, size_t{1} << 20, size_t{1} << 24}) {
      std::vector<uint16_t> raw16(c.wide ? 0 : n);
      std::vector<uint32_t> raw32(c.wide ? n : 0);
      for (size_t i = 0; i < n; ++i) {
        const auto word = static_cast<uint32_t>(i * 2654435761u);
        if (c.wide)
          raw32[i] = word;
        else
          raw16[i] = static_cast<uint16_t>(word);
      }
      const void* raw = c.wide ? static_cast<const void*>(raw32.data()) : raw16.data();
      std::vector<double> out(n), reference(n);
      // Enough rounds per repetition for about 20 ms of work.
      const int rounds = static_cast<int>(std::max<size_t>(1, (size_t{1} << 22) / n));
      std::vector<double> ratios;
      for (int r = 0; r < repetitions; ++r) {
        // The two sides swap output buffers every repetition: where the heap placed a buffer
        // against the samples (4 KiB aliasing) would otherwise favour one side.
        double* nativeOut = (r % 2 == 0 ? reference : out).data();
        double* libraryOut = (r % 2 == 0 ? out : reference).data();
        double native = 0, library = 0;
        for (int i = 0; i < rounds; ++i) {
          const double t0 = now();
          if (c.wide) {
            orvex::bench::nativeScale32(c.code, raw32.data(), nativeOut, n, c.factor);
          } else {
            orvex::bench::nativeScale16(c.code, raw16.data(), nativeOut, n, c.factor);
          }
          const double t1 = now();
          AI_ContVScale(static_cast<CardHandle>(handle), c.range, raw, libraryOut,
                        static_cast<int32_t>(n));
          const double t2 = now();
          native += t1 - t0;
          library += t2 - t1;
        }
        ratios.push_back(native / library);
      }
      if (std::memcmp(out.data(), reference.data(), n * sizeof(double)) != 0) {
        std::printf("%s: the library's volts differ from the loop's\n", c.name);
        status = 1;
      }
      std::sort(ratios.begin(), ratios.end());
      std::printf("%-14s %9zu samples: ratio min %.3f median %.3f\n", c.name, n, ratios.front(),
                  ratios[ratios.size() / 2]);
    }
  }
  return status;
}
