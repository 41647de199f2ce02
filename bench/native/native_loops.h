// Baselines compiled with -O3 -march=native (this directory only): what the compiler makes of
// a bare loop when it may use every instruction of the machine that runs the benchmark.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orvex::bench {

// How a loop takes the code k from the low 16 bits r of a sample.
enum class NativeCode {
  signed16,        // (int16)r
  offsetShift4,    // (r >> 4) - 2048
  unsignedShift4,  // r >> 4
  offsetMask12,    // (r & 0xFFF) - 2048
};

// volts[i] = k(raw[i]) * factor over 16-bit samples.
void nativeScale16(NativeCode code, const uint16_t* raw, double* volts, size_t count,
                   double factor);
// The same over 32-bit samples (their low 16 bits).
void nativeScale32(NativeCode code, const uint32_t* raw, double* volts, size_t count,
                   double factor);

// dst[i] = src[i ^ 1] over `count` 16-bit samples (count even): each pair exchanged.
void nativeExchangePairs(const uint16_t* src, uint16_t* dst, size_t count);

}  // namespace orvex::bench
