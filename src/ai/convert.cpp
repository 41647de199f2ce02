#include "ai/convert.h"

#include <cstring>

#if defined(__SSE2__) && (defined(__GNUC__) || defined(__clang__))
#define ORVEX_X86_KERNELS 1
// GCC 12's AVX-512 intrinsics pass an undefined operand that its own analysis then reports.
#if !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>
#if !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#else
#define ORVEX_X86_KERNELS 0
#endif

namespace orvex::ai {
namespace {

// One sample at a time by the rule itself; also the tail of the wide kernels.
template <class T, Code C>
void convertScalar(const uint8_t* raw, double* __restrict volts, size_t count, double factor) {
  for (size_t i = 0; i < count; ++i) {
    T sample;
    std::memcpy(&sample, raw + i * sizeof(T), sizeof(T));
    volts[i] = codeOf(C, sample) * factor;
  }
}

#if ORVEX_X86_KERNELS
#define ORVEX_AVX2 __attribute__((target("avx2")))
#define ORVEX_AVX512 __attribute__((target("avx512f")))

// 32-bit lanes, as plain vectors so that one rule below serves every register width: the
// operators compile to the shifts and masks of the function they are inlined into.
using I32x4 = int32_t __attribute__((vector_size(16)));
using U32x4 = uint32_t __attribute__((vector_size(16)));
using I32x8 = int32_t __attribute__((vector_size(32)));
using U32x8 = uint32_t __attribute__((vector_size(32)));
using I32x16 = int32_t __attribute__((vector_size(64)));
using U32x16 = uint32_t __attribute__((vector_size(64)));

// The code k of every lane of raw samples x, the same as codeOf() lane by lane. Bits 16 to 31
// of a lane are ignored, or known to be 0 when `Zero16`. By reference: a wide vector passed by
// value would need the AVX calling convention in a function compiled without it.
template <Code C, bool Zero16, class S, class U>
__attribute__((always_inline)) inline void codes(const U& x, S& k) {
  const U r = Zero16 ? x : x & 0xFFFF;
  const U high = x << 16;  // r at the top of the lane, for the signed codes
  if constexpr (C == Code::signedShift4) k = reinterpret_cast<S>(high) >> 20;
  if constexpr (C == Code::signed16) k = reinterpret_cast<S>(high) >> 16;
  if constexpr (C == Code::offsetShift4) k = reinterpret_cast<S>(r >> 4) - 2048;
  if constexpr (C == Code::unsignedShift4) k = reinterpret_cast<S>(r >> 4);
  if constexpr (C == Code::offsetMask12) k = reinterpret_cast<S>(x & 0xFFF) - 2048;
  if constexpr (C == Code::unsignedMask12) k = reinterpret_cast<S>(x & 0xFFF);
  // (int16)r + 32768 is r with its top bit flipped.
  if constexpr (C == Code::signedPlusHalf) k = reinterpret_cast<S>(r ^ 0x8000);
  if constexpr (C == Code::unsigned16) k = reinterpret_cast<S>(r);
}

// Four samples from p as 32-bit lanes.
template <class T>
__attribute__((always_inline)) inline __m128i load4(const uint8_t* p) {
  if constexpr (sizeof(T) == 2) {
    return _mm_unpacklo_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)),
                              _mm_setzero_si128());
  } else {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  }
}

template <class T, Code C>
__attribute__((always_inline)) inline void store4(__m128i x, __m128d factor, double* out) {
  I32x4 lanes;
  codes<C, sizeof(T) == 2>(reinterpret_cast<U32x4>(x), lanes);
  const auto k = reinterpret_cast<__m128i>(lanes);
  _mm_storeu_pd(out, _mm_mul_pd(_mm_cvtepi32_pd(k), factor));
  _mm_storeu_pd(out + 2, _mm_mul_pd(_mm_cvtepi32_pd(_mm_unpackhi_epi64(k, k)), factor));
}

template <class T, Code C>
void convertSse2(const uint8_t* raw, double* volts, size_t count, double factor) {
  const __m128d f = _mm_set1_pd(factor);
  size_t i = 0;
  for (; i + 8 <= count; i += 8) {
    store4<T, C>(load4<T>(raw + i * sizeof(T)), f, volts + i);
    store4<T, C>(load4<T>(raw + (i + 4) * sizeof(T)), f, volts + i + 4);
  }
  convertScalar<T, C>(raw + i * sizeof(T), volts + i, count - i, factor);
}

// Signed 16-bit codes of 16-bit samples are loaded sign-extended: their lanes are the codes.
template <class T, Code C>
constexpr bool kLoadsCodes = sizeof(T) == 2 && C == Code::signed16;

template <class T, Code C>
ORVEX_AVX2 __attribute__((always_inline)) inline __m256i load8(const uint8_t* p) {
  if constexpr (kLoadsCodes<T, C>) {
    return _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
  } else if constexpr (sizeof(T) == 2) {
    return _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
  } else {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  }
}

template <class T, Code C>
ORVEX_AVX2 __attribute__((always_inline)) inline void store8(__m256i x, __m256d factor,
                                                             double* out) {
  I32x8 lanes = reinterpret_cast<I32x8>(x);
  if constexpr (!kLoadsCodes<T, C>) codes<C, sizeof(T) == 2>(reinterpret_cast<U32x8>(x), lanes);
  const auto k = reinterpret_cast<__m256i>(lanes);
  _mm256_storeu_pd(out, _mm256_mul_pd(_mm256_cvtepi32_pd(_mm256_castsi256_si128(k)), factor));
  _mm256_storeu_pd(out + 4,
                   _mm256_mul_pd(_mm256_cvtepi32_pd(_mm256_extracti128_si256(k, 1)), factor));
}

template <class T, Code C>
ORVEX_AVX2 void convertAvx2(const uint8_t* raw, double* volts, size_t count, double factor) {
  const __m256d f = _mm256_set1_pd(factor);
  size_t i = 0;
  for (; i + 16 <= count; i += 16) {
    store8<T, C>(load8<T, C>(raw + i * sizeof(T)), f, volts + i);
    store8<T, C>(load8<T, C>(raw + (i + 8) * sizeof(T)), f, volts + i + 8);
  }
  convertScalar<T, C>(raw + i * sizeof(T), volts + i, count - i, factor);
}

template <class T, Code C>
ORVEX_AVX512 __attribute__((always_inline)) inline __m512i load16(const uint8_t* p) {
  if constexpr (kLoadsCodes<T, C>) {
    return _mm512_cvtepi16_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
  } else if constexpr (sizeof(T) == 2) {
    return _mm512_cvtepu16_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
  } else {
    return _mm512_loadu_si512(p);
  }
}

template <class T, Code C>
ORVEX_AVX512 __attribute__((always_inline)) inline void store16(__m512i x, __m512d factor,
                                                                double* out) {
  I32x16 lanes = reinterpret_cast<I32x16>(x);
  if constexpr (!kLoadsCodes<T, C>) codes<C, sizeof(T) == 2>(reinterpret_cast<U32x16>(x), lanes);
  const auto k = reinterpret_cast<__m512i>(lanes);
  _mm512_storeu_pd(out, _mm512_mul_pd(_mm512_cvtepi32_pd(_mm512_castsi512_si256(k)), factor));
  _mm512_storeu_pd(out + 8,
                   _mm512_mul_pd(_mm512_cvtepi32_pd(_mm512_extracti64x4_epi64(k, 1)), factor));
}

template <class T, Code C>
ORVEX_AVX512 void convertAvx512(const uint8_t* raw, double* volts, size_t count, double factor) {
  const __m512d f = _mm512_set1_pd(factor);
  size_t i = 0;
  for (; i + 32 <= count; i += 32) {
    store16<T, C>(load16<T, C>(raw + i * sizeof(T)), f, volts + i);
    store16<T, C>(load16<T, C>(raw + (i + 16) * sizeof(T)), f, volts + i + 16);
  }
  convertScalar<T, C>(raw + i * sizeof(T), volts + i, count - i, factor);
}

// The processor's answer includes the system's: the wide registers' state must be enabled.
bool hasAvx512() {
  static const bool avx512 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") != 0;
  }();
  return avx512;
}

bool hasAvx2() {
  static const bool avx2 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return avx2;
}
#endif

template <class T, Code C>
void convertWith(Kernel kernel, const uint8_t* raw, double* volts, size_t count, double factor) {
#if ORVEX_X86_KERNELS
  if (kernel == Kernel::avx512) return convertAvx512<T, C>(raw, volts, count, factor);
  if (kernel == Kernel::avx2) return convertAvx2<T, C>(raw, volts, count, factor);
  if (kernel == Kernel::sse2) return convertSse2<T, C>(raw, volts, count, factor);
#endif
  (void)kernel;
  convertScalar<T, C>(raw, volts, count, factor);
}

// The rule is fixed for the whole loop: one instantiation per code.
template <class T>
void convertWidth(Kernel kernel, const VoltRule& rule, const uint8_t* raw, double* volts,
                  size_t count) {
  switch (rule.code) {
#define ORVEX_CONVERT(c) \
  case Code::c:          \
    return convertWith<T, Code::c>(kernel, raw, volts, count, rule.factor);
    ORVEX_CONVERT(signedShift4)
    ORVEX_CONVERT(signed16)
    ORVEX_CONVERT(offsetShift4)
    ORVEX_CONVERT(unsignedShift4)
    ORVEX_CONVERT(offsetMask12)
    ORVEX_CONVERT(unsignedMask12)
    ORVEX_CONVERT(signedPlusHalf)
    ORVEX_CONVERT(unsigned16)
#undef ORVEX_CONVERT
  }
}

}  // namespace

bool kernelRuns(Kernel kernel) {
  switch (kernel) {
#if ORVEX_X86_KERNELS
    case Kernel::scalar:
    case Kernel::sse2:
      return true;
    case Kernel::avx2:
      return hasAvx2();
    case Kernel::avx512:
      return hasAvx512();
#else
    case Kernel::scalar:
      return true;
    case Kernel::sse2:
    case Kernel::avx2:
    case Kernel::avx512:
      break;
#endif
  }
  return false;
}

Kernel bestKernel() {
  if (kernelRuns(Kernel::avx512)) return Kernel::avx512;
  if (kernelRuns(Kernel::avx2)) return Kernel::avx2;
  if (kernelRuns(Kernel::sse2)) return Kernel::sse2;
  return Kernel::scalar;
}

void convertSamples(Kernel kernel, const VoltRule& rule, const void* raw, size_t width,
                    double* volts, size_t count) {
  const auto* bytes = static_cast<const uint8_t*>(raw);
  if (width == 4) {
    convertWidth<uint32_t>(kernel, rule, bytes, volts, count);
  } else {
    convertWidth<uint16_t>(kernel, rule, bytes, volts, count);
  }
}

}  // namespace orvex::ai
