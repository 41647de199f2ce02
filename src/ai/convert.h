// The loops that turn buffers of raw samples into volts, one kernel per instruction set, chosen
// when the call runs. Every kernel gives the doubles of toVolts() bit for bit: the code k of a
// sample is exact in every lane, and k x factor is one correctly rounded IEEE multiplication
// however many lanes run at once (no fused or reordered arithmetic).
#pragma once

#include <cstddef>
#include <cstdint>

#include "ai/ai.h"

namespace orvex::ai {

enum class Kernel : uint8_t {
  scalar,  // one sample at a time: every build
  sse2,    // 8 samples a step: the baseline of every x86 build, the 32-bit DLL included
  avx2,    // 16 samples a step: x86 processors that have AVX2, found at run time
  avx512,  // 32 samples a step: x86 processors (and systems) that run AVX-512F, found at run time
};

// Whether this build has the kernel and this processor runs it.
bool kernelRuns(Kernel kernel);

// The widest kernel that runs here.
Kernel bestKernel();

// Converts `count` samples of `width` bytes (2, or 4 on the cards with 32-bit words; only the
// low 16 bits of a sample count) from `raw` into `volts` by `rule`, with `kernel`, which must
// run here. The buffers may have any alignment and must not overlap.
void convertSamples(Kernel kernel, const VoltRule& rule, const void* raw, size_t width,
                    double* volts, size_t count);

}  // namespace orvex::ai
