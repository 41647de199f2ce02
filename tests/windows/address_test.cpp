// 32-bit addresses in a 64-bit process: the checked toAddress32, the fixed blocks below 4 GiB,
// and the H560 starts whose caller memory lies above 4 GiB, which go through a bounce block below
// it. Every run with a high buffer is compared with the same run with a low one: the samples
// delivered, what left the port and every request block but the address itself are the same,
// byte for byte. On i686 every pointer is an address and only the table of toAddress32 applies.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/control_codes.h"
#include "core/layouts.h"
#include "orvex-io-sys.h"
#include "orvex-io.h"
#include "platform/platform.h"
#include "sim/digital.h"
#include "sim/sim.h"
#include "support/sim_fixture.h"

namespace orvex {
namespace {

namespace p = platform;
constexpr uint64_t k4GiB = uint64_t{1} << 32;
constexpr double kRate = 1000.0;

const void* pointerAt(uint64_t address) {
  return reinterpret_cast<const void*>(static_cast<uintptr_t>(address));
}

TEST(CheckedAddress, IdentityWherePointerFitsOtherwiseNoAddress) {
  struct Case {
    uint64_t pointer;
    size_t bytes;
    uint32_t address;
  };
  constexpr bool wide = sizeof(void*) > 4;
  const std::vector<Case> cases = wide ? std::vector<Case>{
      {0, 0, 0},                                     // null: no memory
      {0x10000, 0x1000, 0x10000},                    // low
      {0xFFFFF000, 0x1000, 0xFFFFF000},              // ends exactly at 4 GiB
      {0xFFFFF000, 0x1001, 0},                       // straddles 4 GiB
      {0xFFFFFFFF, 0, 0xFFFFFFFF},                   // the last byte below 4 GiB
      {k4GiB, 1, 0},                                 // the first byte above
      {k4GiB + 0x1000, 0x1000, 0},                   // high: the low half must not be sent
      {0x7FFFFFFF0000, 0x10000, 0},                  // high, in user space
      {UINT64_MAX - 0xFFF, 0x2000, 0},               // end of the address space: wraps
      {0x10000, SIZE_MAX, 0},                        // a length past everything
  } : std::vector<Case>{
      {0, 0, 0},
      {0x10000, 0x1000, 0x10000},
      {0xFFFFF000, 0x1000, 0xFFFFF000},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(p::toAddress32(pointerAt(c.pointer), c.bytes), c.address)
        << std::hex << c.pointer << " +" << c.bytes;
  }
}

#ifdef _WIN64

// `bytes` of committed memory above 4 GiB, as a 64-bit program's allocation can be.
class HighMemory {
 public:
  explicit HighMemory(size_t bytes)
      : memory_(static_cast<uint8_t*>(VirtualAlloc(
            nullptr, bytes, MEM_RESERVE | MEM_COMMIT | MEM_TOP_DOWN, PAGE_READWRITE))) {}
  ~HighMemory() {
    if (memory_ != nullptr) VirtualFree(memory_, 0, MEM_RELEASE);
  }
  HighMemory(const HighMemory&) = delete;
  HighMemory& operator=(const HighMemory&) = delete;
  uint8_t* data() const { return memory_; }
  bool high() const { return reinterpret_cast<uintptr_t>(memory_) >= k4GiB; }

 private:
  uint8_t* memory_;
};

bool lowPointer(const void* p) {
  return reinterpret_cast<uintptr_t>(p) < k4GiB;
}

// Every request of a run, in order, with the address of the configuration blocks cut out.
struct Wire {
  std::vector<std::vector<uint8_t>> blocks;
  std::vector<uint32_t> addresses;
};
Wire wireOf(const sim::SimCard& card) {
  Wire w;
  for (const sim::LoggedRequest& r : card.log()) {
    std::vector<uint8_t> in = r.in;
    if ((r.code == code::diConfig || r.code == code::doConfig) && in.size() >= 10) {
      w.addresses.push_back(wire::get32(&in[6]));
      std::memset(&in[6], 0, 4);
    }
    in.push_back(static_cast<uint8_t>(r.code));
    w.blocks.push_back(std::move(in));
  }
  return w;
}

void passSamples(sim::SimCard& card, uint32_t startCode, uint64_t samples) {
  const uint32_t divisor = card.requests(startCode).back().in32(6);
  sim::clock().advance(sim::durationOf(samples, card.description().baseClock, divisor));
}

class HighAddress : public test::SimTest {
 protected:
  // One H560B run of 16-bit input into `buffer` (500 samples): synchronous, then asynchronous
  // with a check after 200 samples. What the buffer held at the check and at the end, and the
  // wire.
  struct InputRun {
    std::string atCheck, atEnd;
    Wire wire;
  };
  InputRun input(uint8_t* buffer) {
    InputRun run;
    const CardHandle h = registerCard(CARD_H560B);
    EXPECT_EQ(DI_H560B_Config(h, 16, 0, 0, 0, 0, 0, 0), NO_ERROR);
    std::memset(buffer, 0xAB, 1200);
    EXPECT_EQ(DI_ContReadPort(h, 0, buffer, 300, kRate, MODE_SYNC), NO_ERROR);
    std::memset(buffer, 0xCD, 1200);
    EXPECT_EQ(DI_ContReadPort(h, 0, buffer, 500, kRate, MODE_ASYNC), NO_ERROR);
    passSamples(card(), code::diStart, 200);
    uint8_t stopped = 9;
    uint32_t progress = 0;
    EXPECT_EQ(DI_AsyncCheck(h, &stopped, &progress), NO_ERROR);
    EXPECT_EQ(progress, 200u);
    run.atCheck.assign(reinterpret_cast<char*>(buffer), 1200);
    passSamples(card(), code::diStart, 300);
    EXPECT_EQ(DI_AsyncClear(h, &progress), NO_ERROR);
    run.atEnd.assign(reinterpret_cast<char*>(buffer), 1200);
    run.wire = wireOf(card());
    EXPECT_EQ(Release_Card(h), NO_ERROR);
    sim::removeAll();
    return run;
  }

  // H560A 32-bit output of 400 samples, then a pattern of 256 samples: what left the port, what
  // the driver found behind the pattern's address, and the wire.
  struct OutputRun {
    std::vector<uint32_t> sent;
    std::string pattern;
    Wire wire;
  };
  OutputRun output(uint8_t* buffer) {
    OutputRun run;
    const CardHandle h = registerCard(CARD_H560A);
    EXPECT_EQ(DO_H560A_Config(h, 32, 0, 0, 0, 0), NO_ERROR);
    for (uint32_t i = 0; i < 400; ++i) {
      const uint32_t v = 0xC0DE0000u + i;
      std::memcpy(buffer + 4 * i, &v, 4);
    }
    EXPECT_EQ(DO_ContWritePort(h, 0, buffer, 400, 1, kRate, MODE_ASYNC), NO_ERROR);
    passSamples(card(), code::doStart, 400);
    uint32_t progress = 0;
    EXPECT_EQ(DO_AsyncClear(h, &progress), NO_ERROR);
    run.sent = sim::digitalState(card()).sent;
    for (uint32_t i = 0; i < 1024; ++i) buffer[i] = static_cast<uint8_t>(i * 7);
    EXPECT_EQ(DO_PGStart(h, buffer, 256, kRate), NO_ERROR);
    const uint32_t address = card().requests(code::doConfig).back().in32(6);
    if (const void* seen = pointerAt(address); address != 0 && seen != nullptr) {
      run.pattern.assign(static_cast<const char*>(seen), 1024);
    }
    EXPECT_EQ(DO_PGStop(h), NO_ERROR);
    run.wire = wireOf(card());
    EXPECT_EQ(Release_Card(h), NO_ERROR);
    sim::removeAll();
    return run;
  }
};

TEST_F(HighAddress, InputAboveFourGiBArrivesAsFromLowMemory) {
  HighMemory high(64 * 1024);
  ASSERT_TRUE(high.high()) << "no memory above 4 GiB to be had";
  std::vector<uint8_t> low(1200);
  ASSERT_TRUE(lowPointer(low.data()));
  const InputRun fromLow = input(low.data());
  const InputRun fromHigh = input(high.data());
  EXPECT_EQ(fromHigh.atCheck, fromLow.atCheck) << "the samples so far, at the check";
  EXPECT_EQ(fromHigh.atEnd, fromLow.atEnd) << "all of them, at the clear";
  EXPECT_EQ(fromHigh.wire.blocks, fromLow.wire.blocks);
  // The low run hands over the caller's buffer; the high one a bounce block below 4 GiB.
  ASSERT_EQ(fromHigh.wire.addresses.size(), fromLow.wire.addresses.size());
  for (uint32_t address : fromHigh.wire.addresses) {
    EXPECT_NE(address, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(high.data())))
        << "never the truncated pointer";
  }
  EXPECT_EQ(simhost::counts().memoryBlocks, 0) << "the bounce blocks are released";
}

TEST_F(HighAddress, OutputAndPatternAboveFourGiBLeaveAsFromLowMemory) {
  HighMemory high(64 * 1024);
  ASSERT_TRUE(high.high()) << "no memory above 4 GiB to be had";
  std::vector<uint8_t> low(1600);
  ASSERT_TRUE(lowPointer(low.data()));
  const OutputRun fromLow = output(low.data());
  const OutputRun fromHigh = output(high.data());
  EXPECT_EQ(fromHigh.sent, fromLow.sent);
  EXPECT_EQ(fromLow.sent.size(), 400u);
  EXPECT_EQ(fromHigh.pattern, fromLow.pattern) << "the pattern behind the address sent";
  EXPECT_EQ(fromHigh.pattern.size(), 1024u);
  EXPECT_EQ(fromHigh.wire.blocks, fromLow.wire.blocks);
}

// A bounce block the driver is done with serves the next start that fits it (the larger of two
// is kept); the card's release frees it. Reused, it carries nothing of an earlier start.
TEST_F(HighAddress, BounceBlocksAreReusedUntilTheCardIsReleased) {
  HighMemory high(64 * 1024);
  ASSERT_TRUE(high.high()) << "no memory above 4 GiB to be had";
  const CardHandle h = registerCard(CARD_H560A);
  ASSERT_EQ(DI_H560A_Config(h, 32, 0, 0, 0, 0, 0, 0), NO_ERROR);
  ASSERT_EQ(DO_H560A_Config(h, 32, 0, 0, 0, 0), NO_ERROR);
  const auto lastAddress = [this](uint32_t configCode) {
    return card().requests(configCode).back().in32(6);
  };
  struct Step {
    uint32_t count;
    bool sameBlock;  // as the start before
  };
  uint32_t before = 0;
  for (const Step step :
       {Step{1000, false}, Step{1000, true}, Step{10, true}, Step{4000, false}, Step{1000, true}}) {
    std::memset(high.data(), 0xEE, 64 * 1024);
    ASSERT_EQ(DI_ContReadPort(h, 0, high.data(), step.count, kRate, MODE_SYNC), NO_ERROR);
    const uint32_t address = lastAddress(code::diConfig);
    EXPECT_EQ(address == before, step.sameBlock) << step.count << " samples";
    before = address;
    EXPECT_EQ(simhost::counts().memoryBlocks, 1) << "one spare, the larger";
    EXPECT_EQ(high.data()[4 * step.count], 0xEE) << "past the samples nothing changes";
  }
  // The other direction has a spare of its own; a pattern from it reaches the driver whole.
  for (uint32_t i = 0; i < 2; ++i) {
    for (uint32_t b = 0; b < 1024; ++b) high.data()[b] = static_cast<uint8_t>(b * 3 + i);
    ASSERT_EQ(DO_PGStart(h, high.data(), 256, kRate), NO_ERROR);
    EXPECT_EQ(std::memcmp(pointerAt(lastAddress(code::doConfig)), high.data(), 1024), 0);
    ASSERT_EQ(DO_PGStop(h), NO_ERROR);
    EXPECT_EQ(simhost::counts().memoryBlocks, 2);
  }
  EXPECT_EQ(Release_Card(h), NO_ERROR);
  EXPECT_EQ(simhost::counts().memoryBlocks, 0) << "the release frees the spares";
}

// A large block is copied past the cache, from any alignment of the caller's memory, to its
// last byte.
TEST_F(HighAddress, LargePatternsArriveWhole) {
  constexpr uint32_t kSamples = (1u << 18) + 3;  // a little over 1 MiB of 32-bit samples
  HighMemory high(size_t{2} << 20);
  ASSERT_TRUE(high.high()) << "no memory above 4 GiB to be had";
  const CardHandle h = registerCard(CARD_H560A);
  ASSERT_EQ(DO_H560A_Config(h, 32, 0, 0, 0, 0), NO_ERROR);
  for (const size_t offset : {size_t{0}, size_t{4}, size_t{12}}) {
    uint8_t* pattern = high.data() + offset;
    for (uint32_t b = 0; b < 4 * kSamples; ++b) pattern[b] = static_cast<uint8_t>(b * 13 + offset);
    ASSERT_EQ(DO_PGStart(h, pattern, kSamples, kRate), NO_ERROR);
    const void* seen = pointerAt(card().requests(code::doConfig).back().in32(6));
    EXPECT_EQ(std::memcmp(seen, pattern, 4 * kSamples), 0) << "from offset " << offset;
    ASSERT_EQ(DO_PGStop(h), NO_ERROR);
  }
}

// Without memory below 4 GiB a high buffer cannot be handed over: ERR_NO_MEMORY, nothing sent.
TEST_F(HighAddress, NoLowMemoryMeansNoMemoryAndNothingSent) {
  HighMemory high(64 * 1024);
  ASSERT_TRUE(high.high()) << "no memory above 4 GiB to be had";
  const CardHandle h = registerCard(CARD_H560A);
  ASSERT_EQ(DI_H560A_Config(h, 32, 0, 0, 0, 0, 0, 0), NO_ERROR);
  ASSERT_EQ(DO_H560A_Config(h, 32, 0, 0, 0, 0), NO_ERROR);
  card().clearLog();
  simhost::setFault({simhost::FaultCall::fixedMemory, 1, 0});
  EXPECT_EQ(DI_ContReadPort(h, 0, high.data(), 100, kRate, MODE_SYNC), ERR_NO_MEMORY);
  EXPECT_EQ(DI_ContReadPort(h, 0, high.data(), 100, kRate, MODE_ASYNC), ERR_NO_MEMORY);
  EXPECT_EQ(DO_ContWritePort(h, 0, high.data(), 100, 1, kRate, MODE_ASYNC), ERR_NO_MEMORY);
  EXPECT_EQ(DO_PGStart(h, high.data(), 100, kRate), ERR_NO_MEMORY);
  EXPECT_TRUE(card().log().empty()) << "nothing reached the driver";
  // Low memory of the caller needs no block.
  std::vector<uint8_t> low(400);
  EXPECT_EQ(DI_ContReadPort(h, 0, low.data(), 100, kRate, MODE_SYNC), NO_ERROR);
  simhost::setFault({simhost::FaultCall::fixedMemory, 0, 1});
}

TEST_F(HighAddress, FixedBlocksLieBelowFourGiB) {
  for (size_t bytes : {size_t{1}, size_t{4096}, size_t{16} << 20}) {
    const p::FixedBlock block = p::obtainFixedMemory(bytes);
    ASSERT_NE(block.address, nullptr);
    EXPECT_NE(p::toAddress32(block.address, bytes), 0u) << bytes << " bytes";
    std::memset(block.address, 0x5A, bytes);
    EXPECT_EQ(simhost::counts().memoryBlocks, 1);
    p::releaseFixedMemory(block);
  }
  simhost::setFault({simhost::FaultCall::fixedMemory, 1, 0});
  const p::FixedBlock none = p::obtainFixedMemory(4096);
  EXPECT_EQ(none.address, nullptr);
  EXPECT_EQ(none.handle, nullptr);
  simhost::setFault({simhost::FaultCall::fixedMemory, 0, 1});
}

// A hostile driver that reports the truncated address of memory above 4 GiB, or an address the
// process has nothing at: the view is refused, never read, and the start is not sent.
TEST_F(HighAddress, TruncatedOrUnmappedViewsAreRefused) {
  HighMemory high(64 * 1024);
  ASSERT_TRUE(high.high()) << "no memory above 4 GiB to be had";
  std::memset(high.data(), 0x77, 64 * 1024);
  const auto truncated = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(high.data()));
  for (uint32_t view : {truncated, 0xFFFF0000u}) {
    MEMORY_BASIC_INFORMATION info{};
    if (VirtualQuery(pointerAt(view), &info, sizeof info) != 0 && info.State == MEM_COMMIT) {
      continue;  // something of this process happens to lie there
    }
    EXPECT_EQ(p::fromAddress32(view, 4096, p::Access::read), nullptr) << std::hex << view;
    auto k710 = sim::install(CARD_K710_1, 0);
    k710->overrideReply(code::describe, [view](std::span<uint8_t> block) {
      wire::put(block.data() + info_layout::aiCaps, info_layout::caps::view0, view);
    });
    const CardHandle h = registerInstalled(k710);
    std::vector<uint16_t> samples(64, 0x1234);
    EXPECT_EQ(AI_ContReadChannel(h, 0, RANGE_BI_5V, samples.data(), 64, 10000.0, MODE_SYNC),
              ERR_COUNT_TOO_LARGE)
        << std::hex << view;
    EXPECT_TRUE(k710->requests(code::aiStart).empty());
    EXPECT_EQ(samples[0], 0x1234) << "nothing was read from the view";
    EXPECT_EQ(Release_Card(h), NO_ERROR);
    sim::removeAll();
  }
}

#endif

}  // namespace
}  // namespace orvex
