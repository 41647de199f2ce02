// Continuous digital I/O through ORVEX-IO.dll over the stand-in driver: the H560 cards' DMA
// straight into memory of the calling process (the caller's buffer, or the fixed global block
// that the DLL obtains for a file start), and H510 output from the driver's buffer.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "orvex-io-sys.h"
#include "sim/digital.h"
#include "tests/windows/dll_fixture.h"

namespace orvex::dlltest {
namespace {

using DllDigital = DllFamilyTest;

constexpr double kRate = 1000.0;

// The bytes of input samples first .. first + count - 1 at `width` bytes each.
std::string pattern(uint64_t first, uint64_t count, uint32_t width) {
  std::string bytes;
  for (uint64_t n = first; n < first + count; ++n) {
    const uint32_t v = sim::inputPattern(n);
    for (uint32_t b = 0; b < width; ++b) bytes.push_back(static_cast<char>(v >> (8 * b)));
  }
  return bytes;
}

std::string bytesAt(const void* memory, size_t bytes) {
  return std::string(static_cast<const char*>(memory), bytes);
}

// Lets `samples` periods of the card's last digital start pass.
void passSamples(sim::SimCard& card, uint32_t startCode, uint64_t samples) {
  const uint32_t divisor = card.requests(startCode).back().in32(6);
  sim::clock().advance(sim::durationOf(samples, card.description().baseClock, divisor));
}

// The address the driver was given in the last configuration of a direction.
void* bufferAddressSent(sim::SimCard& card, uint32_t configCode) {
  return reinterpret_cast<void*>(static_cast<uintptr_t>(card.requests(configCode).back().in32(6)));
}

#ifndef _WIN64
// True while a block of the process heap (where GlobalAlloc's fixed blocks live) begins at
// `address` and is allocated.
bool processHeapBlockAt(const void* address) {
  HANDLE heap = GetProcessHeap();
  if (!HeapLock(heap)) return false;
  PROCESS_HEAP_ENTRY entry{};
  bool found = false;
  while (!found && HeapWalk(heap, &entry)) {
    found = (entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) != 0 && entry.lpData == address;
  }
  HeapUnlock(heap);
  return found;
}

HGLOBAL fixedBlockHandle(const void* address) {
  return GlobalHandle(address);
}
SIZE_T fixedBlockSize(const void* address) {
  return GlobalSize(const_cast<void*>(address));  // a fixed block is its own handle
}
#else
// The x64 DLL's fixed blocks are allocations of their own below 4 GiB, where a 32-bit address
// reaches them: true while one begins at `address`.
bool processHeapBlockAt(const void* address) {
  MEMORY_BASIC_INFORMATION info{};
  return VirtualQuery(address, &info, sizeof info) != 0 && info.AllocationBase == address &&
         info.State == MEM_COMMIT && info.Type == MEM_PRIVATE &&
         reinterpret_cast<uintptr_t>(address) + info.RegionSize <= (uint64_t{1} << 32);
}
HGLOBAL fixedBlockHandle(const void* address) {
  return processHeapBlockAt(address) ? const_cast<void*>(address) : nullptr;
}
SIZE_T fixedBlockSize(const void* address) {
  MEMORY_BASIC_INFORMATION info{};
  return VirtualQuery(address, &info, sizeof info) != 0 ? info.RegionSize : 0;
}
#endif

// What the driver saw of the memory behind the bufferAddress of a start, while it ran.
struct BlockSeen {
  void* address = nullptr;
  bool allocated = false;
  HGLOBAL handle = nullptr;
  SIZE_T size = 0;
};

void watchStarts(uint32_t startCode, uint32_t configCode, BlockSeen& seen) {
  sim::setRequestObserver([&seen, startCode, configCode](const sim::SimCard& card,
                                                         const sim::LoggedRequest& request) {
    if (request.code != startCode) return;
    seen.address =
        reinterpret_cast<void*>(static_cast<uintptr_t>(card.requests(configCode).back().in32(6)));
    seen.allocated = processHeapBlockAt(seen.address);
    seen.handle = fixedBlockHandle(seen.address);
    seen.size = fixedBlockSize(seen.address);
  });
}

// A file start on an H560 card stages its samples in a fixed global block of the DLL: the
// driver's DMA goes there, and the block is written to the file and released when the run is
// over.
TEST_F(DllDigital, H560FileStartsStageInAFixedGlobalBlock) {
  struct Case {
    CardType type;
    uint16_t portWidth;
    uint32_t bytesPerSample;
  };
  for (const Case c : {Case{CARD_H560A, 32, 4}, Case{CARD_H560B, 16, 2}}) {
    SCOPED_TRACE(testing::Message() << "card type " << c.type);
    const CardHandle h = registerCard(c.type);
    ASSERT_EQ(c.type == CARD_H560A ? DI_H560A_Config(h, c.portWidth, 0, 0, 0, 0, 0, 0)
                                   : DI_H560B_Config(h, c.portWidth, 0, 0, 0, 0, 0, 0),
              NO_ERROR);
    const std::string path = scratch("h560_" + std::to_string(c.type) + ".bin");

    // Synchronous: the block exists only while the start runs.
    BlockSeen seen;
    watchStarts(code::diStart, code::diConfig, seen);
    ASSERT_EQ(DI_ContReadPortToFile(h, 0, path.c_str(), 0, 100, kRate, MODE_SYNC), NO_ERROR);
    sim::setRequestObserver(nullptr);
    ASSERT_NE(seen.address, nullptr);
    EXPECT_TRUE(seen.allocated) << "a heap block of the process";
    EXPECT_EQ(seen.handle, seen.address) << "a fixed global block is its own handle";
    EXPECT_GE(seen.size, 100u * c.bytesPerSample);
    EXPECT_FALSE(processHeapBlockAt(seen.address)) << "released when the start returns";
    EXPECT_EQ(fileBytes(path), pattern(0, 100, c.bytesPerSample));

    // Asynchronous, appended: the block is held across calls and filled as the clock runs.
    ASSERT_EQ(DI_ContReadPortToFile(h, 0, path.c_str(), 1, 200, kRate, MODE_ASYNC), NO_ERROR);
    void* block = bufferAddressSent(card(), code::diConfig);
    ASSERT_NE(block, nullptr);
    EXPECT_TRUE(processHeapBlockAt(block));
    EXPECT_EQ(fixedBlockHandle(block), block);
    passSamples(card(), code::diStart, 120);
    uint8_t stopped = 9;
    uint32_t progress = 0;
    ASSERT_EQ(DI_AsyncCheck(h, &stopped, &progress), NO_ERROR);
    EXPECT_EQ(stopped, 0);
    EXPECT_EQ(progress, 120u);
    EXPECT_EQ(bytesAt(block, 120 * c.bytesPerSample), pattern(0, 120, c.bytesPerSample))
        << "the driver writes into the DLL's block";
    EXPECT_EQ(fileBytes(path), pattern(0, 100, c.bytesPerSample)) << "nothing written yet";
    passSamples(card(), code::diStart, 80);
    ASSERT_EQ(DI_AsyncClear(h, &progress), NO_ERROR);
    EXPECT_EQ(progress, 200u);
    EXPECT_FALSE(processHeapBlockAt(block)) << "released by the clear";
    EXPECT_EQ(fileBytes(path),
              pattern(0, 100, c.bytesPerSample) + pattern(0, 200, c.bytesPerSample));
    ASSERT_EQ(DI_AsyncClear(h, &progress), NO_ERROR);
    EXPECT_EQ(fileBytes(path).size(), 300u * c.bytesPerSample) << "a second clear writes nothing";
    Release_Card(h);
    sim::removeAll();
  }
}

// A memory start on an H560 card hands the driver the caller's buffer: the samples land there
// directly, never through the driver's own buffer.
TEST_F(DllDigital, H560MemoryStartsWriteIntoTheCallersBuffer) {
  const CardHandle h = registerCard(CARD_H560B);
  auto driverBuffer = card().buffer(sim::Family::di);
  std::fill(driverBuffer.begin(), driverBuffer.end(), 0xEE);

  ASSERT_EQ(DI_H560B_Config(h, 8, 0, 0, 0, 0, 0, 0), NO_ERROR);
  std::vector<uint8_t> bytes(1004, 0xAA);
  ASSERT_EQ(DI_ContReadPort(h, 0, bytes.data(), 1000, 10000.0, MODE_SYNC), NO_ERROR);
  EXPECT_EQ(bufferAddressSent(card(), code::diConfig), bytes.data());
  EXPECT_EQ(bytesAt(bytes.data(), 1000), pattern(0, 1000, 1));
  EXPECT_EQ(bytes[1000], 0xAA) << "nothing beyond the block";

  ASSERT_EQ(DI_H560B_Config(h, 16, 0, 0, 0, 0, 0, 0), NO_ERROR);
  std::vector<uint16_t> words(500, 0xAAAA);
  ASSERT_EQ(DI_ContReadPort(h, 0, words.data(), 500, kRate, MODE_ASYNC), NO_ERROR);
  EXPECT_EQ(bufferAddressSent(card(), code::diConfig), words.data());
  passSamples(card(), code::diStart, 200);
  uint8_t stopped = 9;
  uint32_t progress = 0;
  ASSERT_EQ(DI_AsyncCheck(h, &stopped, &progress), NO_ERROR);
  EXPECT_EQ(progress, 200u);
  EXPECT_EQ(bytesAt(words.data(), 400), pattern(0, 200, 2)) << "delivered as the clock runs";
  EXPECT_EQ(words[200], 0xAAAA);
  passSamples(card(), code::diStart, 300);
  ASSERT_EQ(DI_AsyncClear(h, &progress), NO_ERROR);
  EXPECT_EQ(progress, 500u);
  EXPECT_EQ(bytesAt(words.data(), 1000), pattern(0, 500, 2));
  EXPECT_TRUE(std::all_of(driverBuffer.begin(), driverBuffer.end(), [](uint8_t b) {
    return b == 0xEE;
  })) << "the driver's own buffer is not used";
}

// H510 output: the DLL copies the caller's samples into the driver's buffer at the start; the
// driver outputs them from there, repeated.
TEST_F(DllDigital, H510OutputLeavesFromTheDriversBuffer) {
  const CardHandle h = registerCard(CARD_H510);
  const uint32_t samples[5] = {0x11111111, 0x22222222, 0x33333333, 0x44444444, 0x55555555};
  ASSERT_EQ(DO_ContWritePort(h, 0, samples, 5, 3, kRate, MODE_SYNC), NO_ERROR);
  std::vector<uint32_t> expected;
  for (int r = 0; r < 3; ++r) expected.insert(expected.end(), samples, samples + 5);
  EXPECT_EQ(sim::digitalState(card()).sent, expected);

  // Asynchronous: changing the caller's buffer after the start changes nothing that leaves.
  std::vector<uint32_t> block(1000);
  for (uint32_t i = 0; i < block.size(); ++i) block[i] = 0xC0DE0000u + i;
  const std::vector<uint32_t> original = block;
  sim::digitalState(card()).sent.clear();
  ASSERT_EQ(DO_ContWritePort(h, 0, block.data(), 1000, 1, kRate, MODE_ASYNC), NO_ERROR);
  std::fill(block.begin(), block.end(), 0u);
  passSamples(card(), code::doStart, 400);
  uint8_t stopped = 9;
  uint32_t progress = 0;
  ASSERT_EQ(DO_AsyncCheck(h, &stopped, &progress), NO_ERROR);
  EXPECT_EQ(stopped, 0);
  EXPECT_EQ(progress, 400u);
  ASSERT_EQ(DO_AsyncClear(h, &progress), NO_ERROR);
  EXPECT_EQ(progress, 400u);
  EXPECT_EQ(sim::digitalState(card()).sent,
            std::vector<uint32_t>(original.begin(), original.begin() + 400));
}

// On the 32-bit DLL a size of 2^32 bytes would narrow to 0: an H560 buffer described as 2^24
// units of 256 bytes must not let a transfer of 2^32 bytes through to a block of 1 byte. Refused
// before anything is sent or obtained. (The driver here writes nothing, so a faulty library
// shows in the log rather than in a heap it overruns.)
TEST_F(DllDigital, TransfersOfFourGigabytesAreRefusedBeforeAnythingIsSent) {
  auto h560 = sim::install(CARD_H560A, 0);
  h560->overrideReply(code::describe, [](std::span<uint8_t> block) {
    uint8_t* reply = block.data();
    namespace l = info_layout;
    wire::put(reply + l::diCaps, l::caps::bufferSize, 1u << 24);
    wire::put(reply + l::doCaps, l::caps::bufferSize, 1u << 24);
  });
  const StatusCode registered = Register_Card(CARD_H560A, 0);
  ASSERT_GE(registered, 0);
  const auto h = static_cast<CardHandle>(registered);
  ASSERT_EQ(DI_H560A_Config(h, 32, 0, 0, 0, 0, 0, 0), NO_ERROR);
  ASSERT_EQ(DO_H560A_Config(h, 32, 0, 0, 0, 0), NO_ERROR);
  for (const uint32_t code : {code::diStart, code::doStart, code::patternStart}) {
    h560->on(code, [](sim::SimCard&, std::span<uint8_t>) { return true; });
  }
  h560->clearLog();
  BlockSeen seen;
  watchStarts(code::diStart, code::diConfig, seen);
  const std::string path = scratch("huge.bin");
  std::vector<uint32_t> samples(16);
  const uint32_t count = 1u << 30;  // x 4 bytes = 2^32
  EXPECT_EQ(DI_ContReadPortToFile(h, 0, path.c_str(), 0, count, kRate, MODE_ASYNC),
            ERR_COUNT_TOO_LARGE);
  EXPECT_EQ(DI_ContReadPort(h, 0, samples.data(), count, kRate, MODE_ASYNC), ERR_COUNT_TOO_LARGE);
  EXPECT_EQ(DO_ContWritePort(h, 0, samples.data(), count, 1, kRate, MODE_ASYNC),
            ERR_COUNT_TOO_LARGE);
  EXPECT_EQ(DO_PGStart(h, samples.data(), count, kRate), ERR_COUNT_TOO_LARGE);
  sim::setRequestObserver(nullptr);
  EXPECT_TRUE(h560->log().empty());
  EXPECT_EQ(seen.address, nullptr) << "a block of " << seen.size << " bytes reached the driver";
  EXPECT_EQ(GetFileAttributesA(path.c_str()), INVALID_FILE_ATTRIBUTES) << "no file opened";
}

// A driver that maps its input buffer read-only into the process: the DLL only reads it, so the
// transfer delivers, and no status says otherwise.
TEST_F(DllDigital, ReadOnlyH510InputViewDelivers) {
  SharedPages pages(64 * 1024);
  ASSERT_TRUE(pages.ok());
  const CardHandle h = registerWithReadOnlyView(CARD_H510, info_layout::diCaps, pages);
  const std::string expected = pattern(0, 100, 4);
  uint8_t* driverSide = pages.writable();
  card().on(code::diStart, [driverSide, expected](sim::SimCard&, std::span<uint8_t>) {
    std::memcpy(driverSide, expected.data(), expected.size());
    return true;
  });
  std::vector<uint32_t> samples(100, 0);
  ASSERT_EQ(DI_ContReadPort(h, 0, samples.data(), 100, kRate, MODE_SYNC), NO_ERROR);
  EXPECT_EQ(bytesAt(samples.data(), 400), expected);
  const std::string path = scratch("read_only.bin");
  ASSERT_EQ(DI_ContReadPortToFile(h, 0, path.c_str(), 0, 100, kRate, MODE_SYNC), NO_ERROR);
  EXPECT_EQ(fileBytes(path), expected);
}

}  // namespace
}  // namespace orvex::dlltest
