// The conversion kernels against the scalar rule, bit for bit: every kernel this machine runs,
// every code, both sample widths, every 16-bit value (with noise in bits 16 to 31 of the wide
// samples), buffers at odd addresses and counts that leave every length of tail.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <random>
#include <vector>

#include "ai/convert.h"

namespace orvex::ai {
namespace {

// Converts generated raw bytes with each kernel and checks every double against toVolts on the
// same stored sample, so the scalar rule is the one reference. Kernels that kernelRuns rejects are
// skipped, so a pass speaks only for those the machine can execute. One conversion test covers the
// full 16-bit range at shifted addresses, the other short counts; both put sentinels around or
// after the output to catch stray writes.
constexpr Code kCodes[] = {Code::signedShift4,   Code::signed16,     Code::offsetShift4,
                           Code::unsignedShift4, Code::offsetMask12, Code::unsignedMask12,
                           Code::signedPlusHalf, Code::unsigned16};
constexpr Kernel kKernels[] = {Kernel::scalar, Kernel::sse2, Kernel::avx2, Kernel::avx512};
// Quotients of the rule table, and one that rounds in most products.
constexpr double kFactors[] = {10.0 / 2048, 0.01 / 4095, 0.625 / 32768, 5.0 / 512, 0.1 / 3};

const char* name(Kernel k) {
  switch (k) {
    case Kernel::scalar:
      return "scalar";
    case Kernel::sse2:
      return "sse2";
    case Kernel::avx2:
      return "avx2";
    case Kernel::avx512:
      return "avx512";
  }
  return "?";
}

// Raw samples of `width` bytes at `offset` bytes into the returned buffer.
std::vector<uint8_t> samples(size_t width, size_t count, size_t offset, std::mt19937& rng) {
  std::vector<uint8_t> bytes(offset + width * count);
  for (size_t i = 0; i < count; ++i) {
    uint32_t v = static_cast<uint32_t>(i & 0xFFFF);
    // The noise leaves the low half equal to i, so a kernel that treats the upper bits differently
    // from toVolts shows up as a mismatch.
    if (width == 4) v |= rng() << 16;
    // memcpy because an odd offset leaves the sample misaligned; on little-endian x86 a width of 2
    // copies the low half of v.
    std::memcpy(&bytes[offset + width * i], &v, width);
  }
  return bytes;
}

TEST(Convert, TheBaselineKernelRunsOnEveryX86Build) {
  EXPECT_TRUE(kernelRuns(Kernel::scalar));
#if defined(__SSE2__)
  EXPECT_TRUE(kernelRuns(Kernel::sse2));
  EXPECT_NE(bestKernel(), Kernel::scalar);
#endif
  EXPECT_TRUE(kernelRuns(bestKernel()));
}

TEST(Convert, EveryKernelGivesTheScalarRuleBitForBit) {
  std::mt19937 rng(18);
  const size_t count = 65536;
  for (Kernel kernel : kKernels) {
    if (!kernelRuns(kernel)) continue;
    for (size_t width : {2, 4}) {
      for (size_t offset : {0, 1, 6}) {
        const std::vector<uint8_t> raw = samples(width, count, offset, rng);
        for (Code code : kCodes) {
          for (double factor : kFactors) {
            const VoltRule rule{code, factor};
            // Output starts at element 1, so got[0] and got[count + 1] are guards that must still
            // hold -1.0 afterwards.
            std::vector<double> got(count + 3, -1.0);
            convertSamples(kernel, rule, raw.data() + offset, width, got.data() + 1, count);
            // Mismatches are counted, so a broken kernel reports one failure per combination
            // instead of up to 65536.
            size_t wrong = 0;
            for (size_t i = 0; i < count; ++i) {
              uint32_t v = 0;
              std::memcpy(&v, &raw[offset + width * i], width);
              const double want = toVolts(rule, v);
              // Comparing bit patterns tells -0.0 from 0.0, which == would accept as equal.
              if (std::bit_cast<uint64_t>(want) != std::bit_cast<uint64_t>(got[i + 1])) ++wrong;
            }
            EXPECT_EQ(wrong, 0u) << name(kernel) << " width " << width << " code "
                                 << static_cast<int>(code) << " factor " << factor;
            EXPECT_EQ(got[0], -1.0) << name(kernel) << ": wrote before the buffer";
            EXPECT_EQ(got[count + 1], -1.0) << name(kernel) << ": wrote past the count";
          }
        }
      }
    }
  }
}

TEST(Convert, TailsOfEveryLengthStayWithinTheCount) {
  std::mt19937 rng(7);
  for (Kernel kernel : kKernels) {
    if (!kernelRuns(kernel)) continue;
    for (size_t width : {2, 4}) {
      // A 512-bit register holds 8 doubles, so counts up to 72 give every remainder several times,
      // including 0, where nothing may be written.
      for (size_t count = 0; count <= 72; ++count) {
        const std::vector<uint8_t> raw = samples(width, count, 0, rng);
        // Eight spare elements are enough to catch a full 512-bit store made just past the count.
        std::vector<double> got(count + 8, 99.0);
        const VoltRule rule{Code::signed16, 10.0 / 32768};
        convertSamples(kernel, rule, raw.data(), width, got.data(), count);
        for (size_t i = 0; i < count; ++i) {
          uint32_t v = 0;
          std::memcpy(&v, &raw[width * i], width);
          EXPECT_EQ(got[i], toVolts(rule, v)) << name(kernel) << " count " << count << " at " << i;
        }
        for (size_t i = count; i < got.size(); ++i) {
          EXPECT_EQ(got[i], 99.0) << name(kernel) << " count " << count << " wrote " << i;
        }
      }
    }
  }
}

}  // namespace
}  // namespace orvex::ai
