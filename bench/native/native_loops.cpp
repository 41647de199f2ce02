/*
 * Plain loops that turn raw codes into volts or swap neighbouring samples, giving the benchmarks
 * both a time and a reference result to compare with the library's.
 */
#include "native_loops.h"

namespace orvex::bench {
namespace {

template <class T>
void scale(NativeCode code, const T* __restrict raw, double* __restrict volts, size_t count,
           double factor) {
  // Choosing the rule once, outside the loops, keeps a per-sample branch out of them.
  switch (code) {
    case NativeCode::signed16:
      for (size_t i = 0; i < count; ++i) volts[i] = static_cast<int16_t>(raw[i]) * factor;
      return;
    case NativeCode::offsetShift4:
      // The low four bits are dropped before centring: 0x8005 becomes 2048, hence 0 volts.
      for (size_t i = 0; i < count; ++i)
        volts[i] = (static_cast<int32_t>(static_cast<uint16_t>(raw[i]) >> 4) - 2048) * factor;
      return;
    case NativeCode::unsignedShift4:
      for (size_t i = 0; i < count; ++i)
        volts[i] = static_cast<int32_t>(static_cast<uint16_t>(raw[i]) >> 4) * factor;
      return;
    // Bits above the twelfth are ignored, so 0x30800 also gives 0.
    case NativeCode::offsetMask12:
      for (size_t i = 0; i < count; ++i)
        volts[i] = (static_cast<int32_t>(raw[i] & 0xFFF) - 2048) * factor;
      return;
  }
}

}  // namespace

void nativeScale16(NativeCode code, const uint16_t* raw, double* volts, size_t count,
                   double factor) {
  scale(code, raw, volts, count, factor);
}

void nativeScale32(NativeCode code, const uint32_t* raw, double* volts, size_t count,
                   double factor) {
  scale(code, raw, volts, count, factor);
}

void nativeExchangePairs(const uint16_t* __restrict src, uint16_t* __restrict dst, size_t count) {
  // With an odd count the last element of dst stays unwritten; the buffers must not overlap.
  for (size_t i = 0; i + 1 < count; i += 2) {
    dst[i] = src[i + 1];
    dst[i + 1] = src[i];
  }
}

}  // namespace orvex::bench
