#include "ai/delivery.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace orvex::ai {
namespace {

// `pairs` pairs of 16-bit samples from `src`, each pair exchanged. The loads are unaligned: a
// pair of the block may start at any sample of the buffer.
void exchangePairsScalar(const uint8_t* src, size_t pairs, uint8_t* out) {
  for (size_t k = 0; k < pairs; ++k) {
    uint32_t word;
    std::memcpy(&word, src + 4 * k, 4);
    word = (word >> 16) | (word << 16);
    std::memcpy(out + 4 * k, &word, 4);
  }
}

#if defined(__SSE2__)
// The largest cache the processor reports (CPUID leaf 4, or 0x8000001D on AMD; 0 when neither
// is there), in bytes.
size_t largestCache() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  unsigned leaf = 4;
  if (__get_cpuid(0x80000000u, &eax, &ebx, &ecx, &edx) && eax >= 0x8000001Du &&
      __get_cpuid(0x80000001u, &eax, &ebx, &ecx, &edx) && (ecx & (1u << 22)) != 0) {
    leaf = 0x8000001Du;  // AMD's topology extensions: the same layout as leaf 4
  } else if (__get_cpuid_max(0, nullptr) < 4) {
    return 0;
  }
  size_t largest = 0;
  for (unsigned index = 0; index < 16; ++index) {
    __cpuid_count(leaf, index, eax, ebx, ecx, edx);
    if ((eax & 0x1F) == 0) break;  // no more caches
    const size_t ways = (ebx >> 22) + 1, partitions = ((ebx >> 12) & 0x3FF) + 1;
    const size_t line = (ebx & 0xFFF) + 1, sets = size_t{ecx} + 1;
    largest = std::max(largest, ways * partitions * line * sets);
  }
  return largest;
}

// Blocks that would push most of the largest cache out bypass it on the way out, from where
// memcpy starts doing the same (three quarters of the shared cache): the destination is written
// once and read later by the caller. Below that, plain stores keep the block where the caller
// reads it. Without a cache report, 6 MiB (three quarters of 8 MiB).
size_t streamingBytes() {
  static const size_t bytes = [] {
    const size_t cache = largestCache();
    return cache != 0 ? cache / 4 * 3 : size_t{6} << 20;
  }();
  return bytes;
}

// Blocks that stay in the cache are as fast as the widest vectors make them: the processor's
// AVX2 or AVX-512, when it has them. AVX2: 16 pairs a step; returns the pairs it did, whole
// steps from the start.
__attribute__((target("avx2"))) size_t exchangePairsAvx2(const uint8_t* src, size_t pairs,
                                                         uint8_t* out) {
  const __m256i order = _mm256_setr_epi8(2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13, 2, 3,
                                         0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13);
  size_t k = 0;
  for (; k + 16 <= pairs; k += 16) {
    const auto* s = reinterpret_cast<const __m256i*>(src + 4 * k);
    auto* d = reinterpret_cast<__m256i*>(out + 4 * k);
    const __m256i a = _mm256_loadu_si256(s), b = _mm256_loadu_si256(s + 1);
    _mm256_storeu_si256(d, _mm256_shuffle_epi8(a, order));
    _mm256_storeu_si256(d + 1, _mm256_shuffle_epi8(b, order));
  }
  return k;
}

// The same with AVX-512 (byte shuffles need its BW part), 32 pairs a step, and the last up to 31
// pairs in masked steps of one pair per lane (masked-off lanes are neither read nor written):
// it does all the pairs, so that a small block costs one call.
__attribute__((target("avx512f,avx512bw"))) void exchangePairsAvx512(const uint8_t* src,
                                                                     size_t pairs, uint8_t* out) {
  static constexpr uint8_t kOrder[64] = {2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13,
                                         2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13,
                                         2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13,
                                         2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13};
  const __m512i order = _mm512_loadu_si512(kOrder);
  size_t k = 0;
  const auto misalignment = reinterpret_cast<uintptr_t>(out) & 63;
  if (misalignment % 4 == 0 && misalignment != 0 && pairs >= 64) {
    // A 64-byte store that splits two cache lines costs about two: a masked first step brings
    // the destination to the start of a line.
    k = (64 - misalignment) / 4;
    const auto mask = static_cast<__mmask16>((1u << k) - 1);
    const __m512i a = _mm512_maskz_loadu_epi32(mask, src);
    _mm512_mask_storeu_epi32(out, mask, _mm512_shuffle_epi8(a, order));
  }
  for (; k + 32 <= pairs; k += 32) {
    const auto* s = reinterpret_cast<const __m512i*>(src + 4 * k);
    auto* d = reinterpret_cast<__m512i*>(out + 4 * k);
    const __m512i a = _mm512_loadu_si512(s), b = _mm512_loadu_si512(s + 1);
    _mm512_storeu_si512(d, _mm512_shuffle_epi8(a, order));
    _mm512_storeu_si512(d + 1, _mm512_shuffle_epi8(b, order));
  }
  for (; k < pairs; k += 16) {
    const size_t lanes = std::min<size_t>(pairs - k, 16);
    const auto mask = static_cast<__mmask16>((1u << lanes) - 1);
    const __m512i a = _mm512_maskz_loadu_epi32(mask, src + 4 * k);
    _mm512_mask_storeu_epi32(out + 4 * k, mask, _mm512_shuffle_epi8(a, order));
  }
}

// The widest exchange the processor runs, chosen once: 0 SSE2 only, 1 AVX2, 2 AVX-512.
int vectorLevel() {
  static const int level = __builtin_cpu_supports("avx512bw") != 0 ? 2
                           : __builtin_cpu_supports("avx2") != 0   ? 1
                                                                   : 0;
  return level;
}

void exchangePairs(const uint8_t* src, size_t pairs, uint8_t* out) {
  size_t k = 0;
  const size_t bytes = pairs * 4;
  auto swap = [](__m128i v) { return _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, 0xB1), 0xB1); };
  if (bytes >= streamingBytes() && (reinterpret_cast<uintptr_t>(out) & 3) == 0) {
    // Align the destination to 16 bytes so that the stores can stream.
    while (k < pairs && (reinterpret_cast<uintptr_t>(out + 4 * k) & 15) != 0) {
      exchangePairsScalar(src + 4 * k, 1, out + 4 * k);
      ++k;
    }
    for (; k + 16 <= pairs; k += 16) {
      const auto* s = reinterpret_cast<const __m128i*>(src + 4 * k);
      auto* d = reinterpret_cast<__m128i*>(out + 4 * k);
      const __m128i a = _mm_loadu_si128(s), b = _mm_loadu_si128(s + 1), c = _mm_loadu_si128(s + 2),
                    e = _mm_loadu_si128(s + 3);
      _mm_stream_si128(d, swap(a));
      _mm_stream_si128(d + 1, swap(b));
      _mm_stream_si128(d + 2, swap(c));
      _mm_stream_si128(d + 3, swap(e));
    }
    _mm_sfence();
  }
  const int level = vectorLevel();
  if (level == 2) return exchangePairsAvx512(src + 4 * k, pairs - k, out + 4 * k);
  if (level == 1) k += exchangePairsAvx2(src + 4 * k, pairs - k, out + 4 * k);
  for (; k + 4 <= pairs; k += 4) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 4 * k));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * k), swap(v));
  }
  exchangePairsScalar(src + 4 * k, pairs - k, out + 4 * k);
}
#else
void exchangePairs(const uint8_t* src, size_t pairs, uint8_t* out) {
  exchangePairsScalar(src, pairs, out);
}
#endif

const uint8_t* sampleAt(const SampleBlock& b, size_t j) {
  return j < b.firstCount ? b.first + j * b.width : b.second + (j - b.firstCount) * b.width;
}

}  // namespace

void copyOut(const SampleBlock& b, size_t from, size_t to, uint8_t* out) {
  if (from >= to) return;
  const size_t f = b.firstCount;
  if (!b.exchange || b.width != 2) {
    const size_t firstEnd = std::min(to, f);
    if (from < firstEnd) {
      std::memcpy(out, b.first + from * b.width, (firstEnd - from) * b.width);
      out += (firstEnd - from) * b.width;
      from = firstEnd;
    }
    if (from < to) std::memcpy(out, b.second + (from - f) * b.width, (to - from) * b.width);
    return;
  }
  const size_t n = b.count();
  // One position on its own: its partner, or itself when the partner is outside the block.
  auto single = [&](size_t j) {
    const size_t partner = j ^ 1;
    std::memcpy(out, sampleAt(b, partner < n ? partner : j), 2);
    out += 2;
  };
  size_t j = from;
  if (j % 2 == 1) single(j++);
  // Whole pairs in the first part, then a pair split between the parts (or the last position
  // of the range), then whole pairs in the second part.
  if (j < std::min(to, f)) {
    const size_t end = j + ((std::min(to, f) - j) & ~size_t{1});
    exchangePairs(b.first + j * 2, (end - j) / 2, out);
    out += (end - j) * 2;
    j = end;
  }
  while (j < to && j < f) single(j++);
  if (j < to && j % 2 == 1) single(j++);
  if (j < to) {
    const size_t end = j + ((to - j) & ~size_t{1});
    exchangePairs(b.second + (j - f) * 2, (end - j) / 2, out);
    out += (end - j) * 2;
    j = end;
  }
  if (j < to) single(j);
}

}  // namespace orvex::ai
