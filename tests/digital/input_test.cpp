// Continuous digital input: starts into memory and files, asynchronous and double-buffered
// delivery, and the temporary block of the H560 file starts.
#include <cmath>

#include "digital_test.h"

namespace orvex::test {
namespace {

using DigitalInput = DigitalTest;

constexpr double kRate = 1000.0;          // H510: divisor 40000; H560: divisor 100000
constexpr uint32_t kH510Divisor = 40000;  // baseClock 40 MHz
constexpr uint32_t kH560Divisor = 100000;

std::vector<uint8_t> bytesOf(const void* data, size_t bytes) {
  const auto* p = static_cast<const uint8_t*>(data);
  return std::vector<uint8_t>(p, p + bytes);
}

TEST_F(DigitalInput, StartRequestAndSynchronousDeliveryOnH510) {
  const CardHandle h = registerCard(CARD_H510);
  ASSERT_EQ(DI_H510_Config(h, 0x0102, 0x0F00, 0, 0), NO_ERROR);
  card().clearLog();
  std::vector<uint32_t> samples(1000);
  ASSERT_EQ(DI_ContReadPort(h, 0, samples.data(), 1000, kRate, MODE_SYNC), NO_ERROR);
  EXPECT_EQ(codes(), std::vector<uint32_t>({kDiConfig, kDiStart}));
  // The stored configuration again, longDivisor clear.
  EXPECT_EQ(only(kDiConfig).in,
            std::vector<uint8_t>({0, 0, 2, 1, 0, 0x0F, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  std::vector<uint8_t> start(1038, 0);
  wire::put32(&start[2], 1000);
  wire::put32(&start[6], kH510Divisor);
  wire::put16(&start[12], 1);  // repeatCount
  wire::put16(&start[14], 1);  // syncMode
  wire::put16(&start[16], 1);  // entries; port 0, setting 0
  EXPECT_EQ(only(kDiStart).in, start);
  EXPECT_EQ(bytesOf(samples.data(), 4000), pattern(0, 1000, 4));
  // Any syncMode other than 1 is asynchronous and goes to the driver unchanged.
  card().clearLog();
  std::fill(samples.begin(), samples.end(), 0);
  ASSERT_EQ(DI_ContReadPort(h, 0, samples.data(), 10, kRate, 7), NO_ERROR);
  EXPECT_EQ(only(kDiStart).in16(14), 7);
  EXPECT_EQ(samples[0], 0u) << "nothing is delivered before the clear";
  uint32_t progress = 0;
  ASSERT_EQ(DI_AsyncClear(h, &progress), NO_ERROR);
}

TEST_F(DigitalInput, LongDivisorIsSentButNeverStored) {
  const CardHandle h = registerCard(CARD_H510);
  ASSERT_EQ(DI_H510_Config(h, 0, 0x0010, 0, 0), NO_ERROR);
  ASSERT_EQ(DO_H510_Config(h, 0, 0, 0), NO_ERROR);
  card().clearLog();
  uint32_t sample = 0;
  // 40 MHz / 65535.5 and / 65536.5 truncate to 65535 and 65536.
  const std::pair<double, uint32_t> cases[] = {
      {40e6 / 65535.5, 65535}, {40e6 / 65536.5, 65536}, {40e6 / 65535.5, 65535}};
  for (const auto& [rate, divisor] : cases) {
    ASSERT_EQ(DI_ContReadPort(h, 0, &sample, 1, rate, 0), NO_ERROR);
    ASSERT_EQ(DO_ContWritePort(h, 0, &sample, 1, 1, rate, 0), NO_ERROR);
  }
  const auto diConfigs = card().requests(kDiConfig), diStarts = card().requests(kDiStart);
  const auto doConfigs = card().requests(kDoConfig), doStarts = card().requests(kDoStart);
  ASSERT_EQ(diConfigs.size(), 3u);
  ASSERT_EQ(doConfigs.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    const uint16_t longDivisor = cases[i].second > 0xFFFF ? 1 : 0;
    EXPECT_EQ(diStarts[i].in32(6), cases[i].second);
    EXPECT_EQ(diConfigs[i].in16(4), 0x0010 | longDivisor) << i;
    EXPECT_EQ(doStarts[i].in32(6), cases[i].second);
    EXPECT_EQ(doConfigs[i].in16(4), longDivisor) << i;
  }
  uint32_t progress = 0;
  EXPECT_EQ(DI_AsyncClear(h, &progress), NO_ERROR);
}

TEST_F(DigitalInput, GuardOrderOfTheStarts) {
  auto h510 = sim::install(CARD_H510);
  h510->description().diCaps.bufferSize = 4004;  // 1001 samples of 4 bytes
  h510->description().doCaps.bufferSize = 4004;
  const CardHandle h = registerInstalled(h510);
  const CardHandle plain = registerCard(CARD_H521);  // digital input, not continuous
  const CardHandle noDi = registerCard(CARD_K850_1);
  uint32_t buffer[4] = {};
  struct Case {
    CardHandle card;
    uint16_t port;
    uint32_t count;
    StatusCode expected;
  };
  const Case cases[] = {
      {32, 0, 1, ERR_BAD_HANDLE},
      {31, 0, 1, ERR_NOT_REGISTERED},
      {noDi, 0, 1, ERR_NOT_SUPPORTED},
      {h, 1, 0xFFFFFFFF, ERR_BAD_CHANNEL},
      {h, 0, 1002, ERR_COUNT_TOO_LARGE},
      // 2^32 - 1 samples of 4 bytes would wrap a 32-bit product to a small size.
      {h, 0, 0xFFFFFFFF, ERR_COUNT_TOO_LARGE},
      {plain, 0, 1, ERR_COUNT_TOO_LARGE},
      {plain, 0, 0, ERR_CONT_NOT_ALLOWED},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DI_ContReadPort(c.card, c.port, buffer, c.count, kRate, 0), c.expected) << c.count;
    EXPECT_EQ(DI_ContReadPortToFile(c.card, c.port, "/nonexistent/x", 0, c.count, kRate, 0),
              c.expected);
    EXPECT_EQ(DO_ContWritePort(c.card, c.port, buffer, c.count, 1, kRate, 0), c.expected);
  }
  EXPECT_TRUE(h510->log().empty());
  // The guard checks the caller's full count in double-buffer mode: 1001 passes and asks the
  // driver for 500.
  ASSERT_EQ(DI_AsyncDblBufferMode(h, 1), NO_ERROR);
  EXPECT_EQ(DI_ContReadPort(h, 0, nullptr, 1002, kRate, 0), ERR_COUNT_TOO_LARGE);
  ASSERT_EQ(DI_ContReadPort(h, 0, nullptr, 1001, kRate, 0), NO_ERROR);
  EXPECT_EQ(h510->requests(kDiStart).back().in32(2), 500u);
  uint32_t progress = 0;
  EXPECT_EQ(DI_AsyncClear(h, &progress), NO_ERROR);
  // Refused rates: above the type's maximum, zero, not a number.
  for (double rate : {2000001.0, 0.0, std::nan("")}) {
    EXPECT_EQ(DI_ContReadPort(h, 0, buffer, 1, rate, MODE_SYNC), ERR_BAD_RATE);
  }
}

TEST_F(DigitalInput, NullBufferOnH510RunsAndCopiesNothing) {
  const CardHandle h = registerCard(CARD_H510);
  ASSERT_EQ(DI_ContReadPort(h, 0, nullptr, 100, kRate, MODE_SYNC), NO_ERROR);
  EXPECT_EQ(card().requests(kDiStart).size(), 1u);
  // The driver's buffer got the samples; the caller asked for none.
  EXPECT_EQ(std::vector<uint8_t>(card().buffer(sim::Family::di).begin(),
                                 card().buffer(sim::Family::di).begin() + 400),
            pattern(0, 100, 4));
}

TEST_F(DigitalInput, H560WritesStraightIntoTheCallersBuffer) {
  const CardHandle h = registerCard(CARD_H560B);
  ASSERT_EQ(DI_H560B_Config(h, 8, 0, 0, 0, 0, 0, 0), NO_ERROR);
  // 1001 one-byte samples are not a multiple of 4 bytes.
  std::vector<uint8_t> samples(1000, 0);
  EXPECT_EQ(DI_ContReadPort(h, 0, samples.data(), 1001, kRate, MODE_SYNC), ERR_COUNT_TOO_LARGE);
  card().clearLog();
  // If the library copied from its view it would bring this marker along.
  std::fill(card().buffer(sim::Family::di).begin(), card().buffer(sim::Family::di).end(), 0xEE);
  ASSERT_EQ(DI_ContReadPort(h, 0, samples.data(), 1000, 10000.0, MODE_SYNC), NO_ERROR);
  EXPECT_EQ(codes(), std::vector<uint32_t>({kDiConfig, kDiStart}));
  const sim::LoggedRequest config = only(kDiConfig);
  EXPECT_EQ(config.in16(4), 0x0002);
  EXPECT_EQ(simhost::pointerAt(config.in32(6), 1000), samples.data());
  EXPECT_EQ(only(kDiStart).in32(6), 10000u);
  EXPECT_EQ(samples, pattern(0, 1000, 1));
  // The address is not stored: a start of another width sends the new address.
  ASSERT_EQ(DI_H560B_Config(h, 16, 0, 0, 0, 0, 0, 0), NO_ERROR);
  EXPECT_EQ(card().requests(kDiConfig).back().in32(6), 0u);
  std::vector<uint16_t> wide(500);
  ASSERT_EQ(DI_ContReadPort(h, 0, wide.data(), 500, kRate, MODE_SYNC), NO_ERROR);
  EXPECT_EQ(bytesOf(wide.data(), 1000), pattern(0, 500, 2));
  // A null buffer goes to the driver as address 0 and its reply decides.
  EXPECT_EQ(DI_ContReadPort(h, 0, nullptr, 500, kRate, MODE_SYNC), sim::kDigitalBadAddress);
  EXPECT_EQ(card().requests(kDiConfig).back().in32(6), 0u);
}

TEST_F(DigitalInput, FileStartsTruncateOrAppendRawSamples) {
  const CardHandle h = registerCard(CARD_H510);
  const std::string path = scratch("data");
  { std::ofstream(path, std::ios::binary) << "old contents"; }
  const int filesBefore = openFiles();
  ASSERT_EQ(DI_ContReadPortToFile(h, 0, path.c_str(), 0, 100, kRate, MODE_SYNC), NO_ERROR);
  EXPECT_EQ(fileBytes(path), pattern(0, 100, 4));
  ASSERT_EQ(DI_ContReadPortToFile(h, 0, path.c_str(), 1, 100, kRate, MODE_SYNC), NO_ERROR);
  ASSERT_EQ(DI_ContReadPortToFile(h, 0, path.c_str(), 2, 100, kRate, MODE_SYNC), NO_ERROR);
  std::vector<uint8_t> expected = pattern(0, 100, 4);
  for (int run = 0; run < 2; ++run) {
    const auto again = pattern(0, 100, 4);
    expected.insert(expected.end(), again.begin(), again.end());
  }
  EXPECT_EQ(fileBytes(path), expected);
  EXPECT_EQ(openFiles(), filesBefore) << "a synchronous start closes its file";
  // The file is opened before the rate is looked at, but emptied only once the start goes
  // ahead: a refused start keeps it whole, and closes it.
  card().clearLog();
  EXPECT_EQ(DI_ContReadPortToFile(h, 0, path.c_str(), 0, 100, 0.0, MODE_SYNC), ERR_BAD_RATE);
  EXPECT_EQ(fileBytes(path), expected);
  EXPECT_EQ(openFiles(), filesBefore);
  // Nothing is sent for a file that cannot be opened, or a null name.
  EXPECT_EQ(DI_ContReadPortToFile(h, 0, "/nonexistent-dir/data.bin", 0, 100, kRate, 1),
            ERR_FILE_OPEN);
  EXPECT_EQ(DI_ContReadPortToFile(h, 0, nullptr, 0, 100, kRate, 1), ERR_FILE_OPEN);
  EXPECT_TRUE(card().log().empty());
}

TEST_F(DigitalInput, H560FileStartUsesATemporaryBlock) {
  const CardHandle h = registerCard(CARD_H560A);
  ASSERT_EQ(DI_H560A_Config(h, 32, 0, 0, 0, 0, 0, 0), NO_ERROR);
  card().clearLog();
  // While the driver works the block is held and its address is the one the driver got.
  int blocksDuringStart = -1;
  uint32_t address = 0;
  card().on(kDiStart, [&](sim::SimCard& c, std::span<uint8_t> block) {
    blocksDuringStart = simhost::counts().memoryBlocks;
    address = c.requests(kDiConfig).back().in32(6);
    auto* memory = static_cast<uint8_t*>(simhost::pointerAt(address, 400));
    if (memory == nullptr) {
      return false;
    }
    const auto samples = pattern(0, 100, 4);
    std::copy(samples.begin(), samples.end(), memory);
    (void)block;
    return true;
  });
  const std::string path = scratch("h560");
  ASSERT_EQ(DI_ContReadPortToFile(h, 0, path.c_str(), 0, 100, kRate, MODE_SYNC), NO_ERROR);
  EXPECT_EQ(blocksDuringStart, 1);
  EXPECT_NE(address, 0u);
  EXPECT_EQ(simhost::counts().memoryBlocks, 0);
  EXPECT_EQ(fileBytes(path), pattern(0, 100, 4));
  EXPECT_EQ(codes(), std::vector<uint32_t>({kDiConfig, kDiStart}));
}

// Every way a file start can fail after its file was opened leaves nothing open or held, and a
// clear that follows writes, closes and releases nothing.
TEST_F(DigitalInput, FailedFileStartsLeaveNothingBehind) {
  struct Case {
    CardType type;
    uint32_t failing;  // 0: the rate is refused
    bool memoryAvailable;
    StatusCode expected;
  };
  const Case cases[] = {
      {CARD_H510, 0, true, ERR_BAD_RATE},   {CARD_H510, kDiConfig, true, -501},
      {CARD_H510, kDiStart, true, -501},    {CARD_H560A, 0, true, ERR_BAD_RATE},
      {CARD_H560A, 0, false, ERR_BAD_RATE}, {CARD_H560B, kDiConfig, true, -501},
      {CARD_H560B, kDiStart, true, -501},   {CARD_H560A, kDiConfig, false, ERR_NO_MEMORY},
  };
  const std::string path = scratch("failed");
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.type << " " << std::hex << c.failing);
    const CardHandle h = registerCard(c.type);
    ASSERT_EQ(DI_H560A_Config(h, 32, 0, 0, 0, 0, 0, 0), NO_ERROR);
    card().clearLog();
    const int filesBefore = openFiles();
    if (c.failing != 0) {
      card().failNext(c.failing, -501);
    }
    simhost::setFixedMemoryAvailable(c.memoryAvailable);
    EXPECT_EQ(DI_ContReadPortToFile(h, 0, path.c_str(), 0, 100, c.failing ? kRate : -1.0, 0),
              c.expected);
    simhost::setFixedMemoryAvailable(true);
    if (c.expected == ERR_NO_MEMORY) {
      EXPECT_TRUE(card().log().empty());
    }
    EXPECT_EQ(openFiles(), filesBefore);
    EXPECT_EQ(simhost::counts().memoryBlocks, 0);
    uint32_t progress = 0;
    EXPECT_EQ(DI_AsyncClear(h, &progress), NO_ERROR);
    EXPECT_EQ(std::filesystem::file_size(path), 0u);
    EXPECT_EQ(simhost::counts().badCloses, 0);
    Release_Card(h);
  }
}

// A raw data file that does not take the samples (a full disk) is reported, never success: the
// file is closed, the block released, and nothing later writes to the file again.
TEST_F(DigitalInput, FailedWritesAreReportedAndCloseTheFile) {
  auto fail = [](bool on) { simhost::setFileWritesFail(on); };
  for (const CardType type : {CARD_H510, CARD_H560A}) {
    SCOPED_TRACE(testing::Message() << "card type " << type);
    const CardHandle h = registerCard(type);
    ASSERT_EQ(DI_H560A_Config(h, 32, 0, 0, 0, 0, 0, 0), NO_ERROR);
    const std::string path = scratch("full");
    uint32_t progress = 0;
    fail(true);  // appending: nothing to empty first
    EXPECT_EQ(DI_ContReadPortToFile(h, 0, path.c_str(), 1, 100, kRate, MODE_SYNC), ERR_FILE_WRITE);
    fail(false);
    EXPECT_EQ(openFiles(), 0);
    EXPECT_EQ(simhost::counts().memoryBlocks, 0);

    ASSERT_EQ(DI_ContReadPortToFile(h, 0, path.c_str(), 0, 100, kRate, 0), NO_ERROR);
    passSamples(100, type == CARD_H510 ? kH510Divisor : kH560Divisor);
    fail(true);
    EXPECT_EQ(DI_AsyncClear(h, &progress), ERR_FILE_WRITE);
    fail(false);
    EXPECT_EQ(openFiles(), 0);
    EXPECT_EQ(simhost::counts().memoryBlocks, 0);
    EXPECT_EQ(DI_AsyncClear(h, &progress), NO_ERROR) << "a second clear writes nothing";
    EXPECT_EQ(fileBytes(path), std::vector<uint8_t>());
    Release_Card(h);
  }

  // Double-buffered: the half the file did not take closes it; the run goes on.
  const CardHandle h = registerCard(CARD_H510);
  ASSERT_EQ(DI_AsyncDblBufferMode(h, 1), NO_ERROR);
  const std::string path = scratch("full_halves");
  ASSERT_EQ(DI_ContReadPortToFile(h, 0, path.c_str(), 0, 200, kRate, 0), NO_ERROR);
  uint8_t ready = 0;
  passSamples(100, kH510Divisor);
  ASSERT_EQ(DI_AsyncDblBufferHalfReady(h, &ready), NO_ERROR);
  fail(true);
  EXPECT_EQ(DI_AsyncDblBufferTransfer(h, nullptr), ERR_FILE_WRITE);
  fail(false);
  EXPECT_EQ(openFiles(), 0);
  EXPECT_EQ(DI_AsyncDblBufferTransfer(h, nullptr), ERR_FILE_OPEN) << "the file is closed";
  uint32_t progress = 0;
  EXPECT_EQ(DI_AsyncClear(h, &progress), NO_ERROR);
  // Halves the file took into its buffer, lost when the clear's close cannot write them.
  ASSERT_EQ(DI_ContReadPortToFile(h, 0, path.c_str(), 0, 200, kRate, 0), NO_ERROR);
  passSamples(100, kH510Divisor);
  ASSERT_EQ(DI_AsyncDblBufferHalfReady(h, &ready), NO_ERROR);
  ASSERT_EQ(DI_AsyncDblBufferTransfer(h, nullptr), NO_ERROR);
  fail(true);
  EXPECT_EQ(DI_AsyncClear(h, &progress), ERR_FILE_WRITE);
  fail(false);
  EXPECT_EQ(openFiles(), 0);
}

TEST_F(DigitalInput, AsyncClearDeliversTheWholeRecordedCount) {
  const CardHandle h = registerCard(CARD_H510);
  auto buffer = card().buffer(sim::Family::di);
  std::fill(buffer.begin(), buffer.end(), 0xEE);
  std::vector<uint32_t> samples(1000, 0);
  ASSERT_EQ(DI_ContReadPort(h, 0, samples.data(), 1000, kRate, 0), NO_ERROR);
  passSamples(400, kH510Divisor);
  uint8_t stopped = 9;
  uint32_t progress = 0;
  ASSERT_EQ(DI_AsyncCheck(h, &stopped, &progress), NO_ERROR);
  EXPECT_EQ(stopped, 0);
  EXPECT_EQ(progress, 400u);
  ASSERT_EQ(DI_AsyncClear(h, &progress), NO_ERROR);
  EXPECT_EQ(progress, 400u);
  // All 1000 recorded samples are copied, also the 600 the card did not deliver.
  EXPECT_EQ(bytesOf(samples.data(), 1600), pattern(0, 400, 4));
  EXPECT_EQ(samples[400], 0xEEEEEEEEu);
  EXPECT_EQ(samples[999], 0xEEEEEEEEu);
  // The driver's words reach the caller unchanged, bit 31 included.
  overrideProgress(0x80000123);
  ASSERT_EQ(DI_AsyncCheck(h, &stopped, &progress), NO_ERROR);
  EXPECT_EQ(progress, 0x80000123u);
  EXPECT_EQ(DI_AsyncCheck(h, nullptr, nullptr), NO_ERROR);
  card().failNext(kDiCheck, -9);
  progress = 5;
  EXPECT_EQ(DI_AsyncCheck(h, &stopped, &progress), -9);
  EXPECT_EQ(progress, 5u);
}

TEST_F(DigitalInput, DeliveredMemoryIsNotWrittenAgainAndReplacedFilesAreClosed) {
  const CardHandle h = registerCard(CARD_H510);
  std::vector<uint32_t> samples(100, 0);
  uint32_t progress = 0;
  ASSERT_EQ(DI_ContReadPort(h, 0, samples.data(), 100, kRate, 0), NO_ERROR);
  passSamples(100, kH510Divisor);
  ASSERT_EQ(DI_AsyncClear(h, &progress), NO_ERROR);
  EXPECT_EQ(bytesOf(samples.data(), 400), pattern(0, 100, 4));
  // Delivered: the caller may free the buffer, and a second clear does not write into it.
  std::fill(samples.begin(), samples.end(), 0x5A5A5A5Au);
  ASSERT_EQ(DI_AsyncClear(h, &progress), NO_ERROR);
  EXPECT_EQ(samples[0], 0x5A5A5A5Au);

  // A file start that was never cleared: the next start closes its file, whose transferred
  // half is on disk.
  ASSERT_EQ(DI_AsyncDblBufferMode(h, 1), NO_ERROR);
  const std::string path = scratch("replaced");
  const int filesBefore = openFiles();
  ASSERT_EQ(DI_ContReadPortToFile(h, 0, path.c_str(), 0, 200, kRate, 0), NO_ERROR);
  passSamples(100, kH510Divisor);
  uint8_t ready = 0;
  ASSERT_EQ(DI_AsyncDblBufferHalfReady(h, &ready), NO_ERROR);
  ASSERT_EQ(DI_AsyncDblBufferTransfer(h, nullptr), NO_ERROR);
  ASSERT_EQ(DI_ContReadPort(h, 0, nullptr, 200, kRate, 0), NO_ERROR);
  EXPECT_EQ(openFiles(), filesBefore);
  EXPECT_EQ(fileBytes(path), pattern(0, 100, 4));
  ASSERT_EQ(DI_AsyncClear(h, &progress), NO_ERROR);
}

TEST_F(DigitalInput, ClearInDoubleBufferModeEndsTheBufferOfAnEarlierStart) {
  const CardHandle h = registerCard(CARD_H510);
  std::vector<uint32_t> samples(100, 0x5A5A5A5Au);
  ASSERT_EQ(DI_ContReadPort(h, 0, samples.data(), 100, kRate, 0), NO_ERROR);
  ASSERT_EQ(DI_AsyncDblBufferMode(h, 1), NO_ERROR);
  uint32_t progress = 0;
  ASSERT_EQ(DI_AsyncClear(h, &progress), NO_ERROR);
  ASSERT_EQ(DI_AsyncDblBufferMode(h, 0), NO_ERROR);
  ASSERT_EQ(DI_AsyncClear(h, &progress), NO_ERROR);
  EXPECT_EQ(samples, std::vector<uint32_t>(100, 0x5A5A5A5Au));
}

TEST_F(DigitalInput, BufferOfARefusedStartIsNotWrittenAfterTheCardIsReplaced) {
  CardHandle h = registerCard(CARD_H510);
  std::vector<uint32_t> samples(100, 0x5A5A5A5Au);
  card().failNext(kDiStart, -601);
  ASSERT_EQ(DI_ContReadPort(h, 0, samples.data(), 100, kRate, 0), -601);
  ASSERT_EQ(Release_Card(h), NO_ERROR);
  h = registerCard(CARD_H510);
  uint32_t progress = 0;
  ASSERT_EQ(DI_AsyncClear(h, &progress), NO_ERROR);
  EXPECT_EQ(samples, std::vector<uint32_t>(100, 0x5A5A5A5Au));
}

TEST_F(DigitalInput, RefusedClearKeepsTheFileAndTheBlock) {
  const CardHandle h = registerCard(CARD_H560A);
  ASSERT_EQ(DI_H560A_Config(h, 16, 0, 0, 0, 0, 0, 0), NO_ERROR);
  const std::string path = scratch("clear");
  const int filesBefore = openFiles();
  ASSERT_EQ(DI_ContReadPortToFile(h, 0, path.c_str(), 0, 200, kRate, 0), NO_ERROR);
  passSamples(200, kH560Divisor);
  card().failNext(kDiClear, -600);
  uint32_t progress = 1;
  EXPECT_EQ(DI_AsyncClear(h, &progress), -600);
  EXPECT_EQ(progress, 1u);
  EXPECT_EQ(simhost::counts().memoryBlocks, 1);
  EXPECT_EQ(openFiles(), filesBefore + 1);
  EXPECT_EQ(std::filesystem::file_size(path), 0u);
  // The clear that succeeds writes the block, releases it and closes the file...
  ASSERT_EQ(DI_AsyncClear(h, &progress), NO_ERROR);
  EXPECT_EQ(progress, 200u);
  EXPECT_EQ(fileBytes(path), pattern(0, 200, 2));
  EXPECT_EQ(simhost::counts().memoryBlocks, 0);
  EXPECT_EQ(openFiles(), filesBefore);
  // ... and a second one touches neither again.
  ASSERT_EQ(DI_AsyncClear(h, &progress), NO_ERROR);
  EXPECT_EQ(fileBytes(path), pattern(0, 200, 2));
  EXPECT_EQ(simhost::counts().badCloses, 0);
}

TEST_F(DigitalInput, DoubleBufferedIntoMemoryAndFile) {
  const CardHandle h = registerCard(CARD_H510);
  uint32_t half[100];
  EXPECT_EQ(DI_AsyncDblBufferTransfer(h, half), ERR_NOT_DOUBLE_BUFFERED);
  card().failNext(kDiDbl, -70);
  EXPECT_EQ(DI_AsyncDblBufferMode(h, 3), -70);
  EXPECT_EQ(DI_AsyncDblBufferTransfer(h, half), ERR_NOT_DOUBLE_BUFFERED);
  ASSERT_EQ(DI_AsyncDblBufferMode(h, 3), NO_ERROR);
  EXPECT_EQ(card().requests(kDiDbl).back().in16(2), 3);

  // Into memory: each ready half in turn.
  ASSERT_EQ(DI_ContReadPort(h, 0, nullptr, 200, kRate, 0), NO_ERROR);
  EXPECT_EQ(only(kDiStart).in32(2), 100u);
  uint8_t ready = 9;
  ASSERT_EQ(DI_AsyncDblBufferHalfReady(h, &ready), NO_ERROR);
  EXPECT_EQ(ready, 0);
  for (uint64_t k = 0; k < 3; ++k) {
    passSamples(100, kH510Divisor);
    ASSERT_EQ(DI_AsyncDblBufferHalfReady(h, &ready), NO_ERROR);
    ASSERT_EQ(ready, 1);
    EXPECT_EQ(card().requests(kDiHalf).back().out[6], k % 2);
    ASSERT_EQ(DI_AsyncDblBufferTransfer(h, half), NO_ERROR);
    EXPECT_EQ(bytesOf(half, 400), pattern(100 * k, 100, 4)) << k;
  }
  // A half index other than 0 and 1 selects the second half, never memory beyond it.
  passSamples(100, kH510Divisor);  // the second half now holds samples 300..399
  card().overrideField(code::diHalfReady, half_ready::halfIndex, 7);
  ASSERT_EQ(DI_AsyncDblBufferHalfReady(h, &ready), NO_ERROR);
  ASSERT_EQ(DI_AsyncDblBufferTransfer(h, half), NO_ERROR);
  EXPECT_EQ(bytesOf(half, 400), pattern(300, 100, 4));
  card().clearOverride(code::diHalfReady, half_ready::halfIndex);
  uint32_t progress = 0;
  ASSERT_EQ(DI_AsyncClear(h, &progress), NO_ERROR);
  EXPECT_EQ(progress, 0x80000000u) << "400 samples: wrapped once, back at the start";

  // Into a file: every transfer appends one half; the clear writes nothing and closes.
  const std::string path = scratch("halves");
  const int filesBefore = openFiles();
  ASSERT_EQ(DI_ContReadPortToFile(h, 0, path.c_str(), 0, 200, kRate, 0), NO_ERROR);
  for (int k = 0; k < 3; ++k) {
    passSamples(100, kH510Divisor);
    ASSERT_EQ(DI_AsyncDblBufferHalfReady(h, &ready), NO_ERROR);
    ASSERT_EQ(DI_AsyncDblBufferTransfer(h, nullptr), NO_ERROR);
  }
  ASSERT_EQ(DI_AsyncClear(h, &progress), NO_ERROR);
  EXPECT_EQ(fileBytes(path), pattern(0, 300, 4));
  EXPECT_EQ(openFiles(), filesBefore);
  // After the clear a transfer has no file to write to.
  EXPECT_EQ(DI_AsyncDblBufferTransfer(h, nullptr), ERR_FILE_OPEN);
  EXPECT_EQ(fileBytes(path), pattern(0, 300, 4));
  EXPECT_EQ(simhost::counts().badCloses, 0);
}

TEST_F(DigitalInput, DoubleBufferedH560FileReleasesItsBlockAtTheClear) {
  const CardHandle h = registerCard(CARD_H560A);
  ASSERT_EQ(DI_H560A_Config(h, 32, 0, 0, 0, 0, 0, 0), NO_ERROR);
  ASSERT_EQ(DI_AsyncDblBufferMode(h, 1), NO_ERROR);
  const std::string path = scratch("h560halves");
  ASSERT_EQ(DI_ContReadPortToFile(h, 0, path.c_str(), 0, 200, kRate, 0), NO_ERROR);
  EXPECT_EQ(simhost::counts().memoryBlocks, 1);
  passSamples(100, kH560Divisor);
  uint8_t ready = 0;
  ASSERT_EQ(DI_AsyncDblBufferHalfReady(h, &ready), NO_ERROR);
  ASSERT_EQ(ready, 1);
  ASSERT_EQ(DI_AsyncDblBufferTransfer(h, nullptr), NO_ERROR);
  uint32_t progress = 0;
  ASSERT_EQ(DI_AsyncClear(h, &progress), NO_ERROR);
  EXPECT_EQ(simhost::counts().memoryBlocks, 0);
  EXPECT_EQ(fileBytes(path), pattern(0, 100, 4)) << "the halves come from the driver's views";
}

// A half that cannot be read stops the run; the temporary block goes only with a stop the
// driver accepted. Refused, the driver may still be writing into it: it stays held until a
// clear succeeds or, the card released uncleared, until unload.
TEST_F(DigitalInput, UndeliverableHalfKeepsTheBlockWhenTheStopIsRefused) {
  for (const bool clearLater : {true, false}) {
    SCOPED_TRACE(clearLater ? "then a clear" : "then release and unload");
    const CardHandle h = registerCard(CARD_H560A);
    const FunctionCaps di = card().description().diCaps;
    ASSERT_EQ(DI_H560A_Config(h, 32, 0, 0, 0, 0, 0, 0), NO_ERROR);
    ASSERT_EQ(DI_AsyncDblBufferMode(h, 1), NO_ERROR);
    const std::string path = scratch("refusedstop");
    ASSERT_EQ(DI_ContReadPortToFile(h, 0, path.c_str(), 0, 200, kRate, 0), NO_ERROR);
    passSamples(100, kH560Divisor);
    uint8_t ready = 0;
    ASSERT_EQ(DI_AsyncDblBufferHalfReady(h, &ready), NO_ERROR);
    simhost::protect(di.view[0], size_t{di.bufferSize} * 256, simhost::Protection::none);
    card().clearLog();
    card().failNext(kDiClear, -77);
    EXPECT_EQ(DI_AsyncDblBufferTransfer(h, nullptr), ERR_DELIVERY_FAILED);
    EXPECT_EQ(codes(), std::vector<uint32_t>({kDiClear}));
    EXPECT_EQ(simhost::counts().memoryBlocks, 1) << "released while the driver may write";
    EXPECT_EQ(openFiles(), 0);
    simhost::protect(di.view[0], size_t{di.bufferSize} * 256, simhost::Protection::readWrite);
    if (clearLater) {
      uint32_t progress = 0;
      ASSERT_EQ(DI_AsyncClear(h, &progress), NO_ERROR);
      EXPECT_EQ(simhost::counts().memoryBlocks, 0);
      ASSERT_EQ(Release_Card(h), NO_ERROR);
    } else {
      ASSERT_EQ(Release_Card(h), NO_ERROR);
      EXPECT_EQ(simhost::counts().memoryBlocks, 1);
      simhost::processDetach();
      simhost::processAttach();
      EXPECT_EQ(simhost::counts().memoryBlocks, 0);
    }
    EXPECT_EQ(fileBytes(path), std::vector<uint8_t>{});
    EXPECT_EQ(simhost::counts().badCloses, 0);
  }
}

// On the H560 cards the half width comes from sampleBits, the guard's from the width code: a
// half that cannot hold the block at sampleBits is not read.
TEST_F(DigitalInput, TransferNeverReadsBeyondAHalf) {
  auto h560 = sim::install(CARD_H560A);
  h560->description().diCaps.bufferSize = 4;  // 1024 bytes, halves of 512
  const CardHandle h = registerInstalled(h560);
  ASSERT_EQ(DI_H560A_Config(h, 8, 0, 0, 0, 0, 0, 0), NO_ERROR);
  ASSERT_EQ(DI_AsyncDblBufferMode(h, 1), NO_ERROR);
  std::vector<uint32_t> samples(1024, 0);
  ASSERT_EQ(DI_ContReadPort(h, 0, samples.data(), 1024, 10000.0, 0), NO_ERROR);
  // Found only after the start: the run cannot deliver, so it is stopped.
  card().clearLog();
  EXPECT_EQ(DI_AsyncDblBufferTransfer(h, samples.data()), ERR_DELIVERY_FAILED);
  EXPECT_EQ(codes(), std::vector<uint32_t>({kDiClear}));
  EXPECT_EQ(samples[0], 0u);
  uint32_t progress = 0;
  ASSERT_EQ(DI_AsyncClear(h, &progress), NO_ERROR);
}

TEST_F(DigitalInput, StatusAndBufferSize) {
  const CardHandle h510 = registerCard(CARD_H510);
  state().in.hardwareStatus = 0x5A;
  uint16_t status = 0;
  ASSERT_EQ(DI_ContStatus(h510, &status), NO_ERROR);
  EXPECT_EQ(status, 0x5A);
  uint32_t kilobytes = 0;
  ASSERT_EQ(DI_InitialMemoryAllocated(h510, &kilobytes), NO_ERROR);
  EXPECT_EQ(kilobytes, 1024u);
  ASSERT_EQ(DO_InitialMemoryAllocated(h510, &kilobytes), NO_ERROR);
  EXPECT_EQ(kilobytes, 1024u);
  const CardHandle h560 = registerCard(CARD_H560A);  // bufferSize 4096 units of 256 bytes
  ASSERT_EQ(DI_InitialMemoryAllocated(h560, &kilobytes), NO_ERROR);
  EXPECT_EQ(kilobytes, 1024u);
  ASSERT_EQ(DO_InitialMemoryAllocated(h560, &kilobytes), NO_ERROR);
  EXPECT_EQ(kilobytes, 1024u);
  EXPECT_TRUE(card().log().empty());
  // No capability check: the request goes out and the driver answers.
  const CardHandle noDi = registerCard(CARD_K850_1);
  status = 3;
  EXPECT_EQ(DI_ContStatus(noDi, &status), sim::kDigitalNotSupported);
  EXPECT_EQ(DO_ContStatus(noDi, &status), sim::kDigitalNotSupported);
  EXPECT_EQ(status, 3);
  EXPECT_EQ(card().log().size(), 2u);
  EXPECT_EQ(DI_ContStatus(32, &status), ERR_BAD_HANDLE);
  EXPECT_EQ(DI_InitialMemoryAllocated(31, &kilobytes), ERR_NOT_REGISTERED);
  EXPECT_EQ(DO_InitialMemoryAllocated(32, &kilobytes), ERR_BAD_HANDLE);
}

}  // namespace
}  // namespace orvex::test

namespace orvex::test {
namespace {

// A view the driver reported that does not resolve to the block is neither read nor written.
TEST_F(DigitalTest, UnresolvableDriverViewIsNeverTouched) {
  auto h510 = sim::install(CARD_H510);
  h510->overrideReply(code::describe, [](std::span<uint8_t> block) {
    uint8_t* reply = block.data();
    namespace l = info_layout;
    wire::put(reply + l::diCaps, l::caps::view0, 0);
    wire::put(reply + l::doCaps, l::caps::view0, 0x7FFF0000);
  });
  const CardHandle h = registerInstalled(h510);
  std::vector<uint32_t> samples(64, 0xABABABAB);
  EXPECT_EQ(DI_ContReadPort(h, 0, samples.data(), 64, 1000.0, MODE_SYNC), ERR_COUNT_TOO_LARGE);
  EXPECT_EQ(samples[0], 0xABABABABu);
  card().clearLog();
  EXPECT_EQ(DO_ContWritePort(h, 0, samples.data(), 64, 1, 1000.0, MODE_SYNC), ERR_COUNT_TOO_LARGE);
  EXPECT_TRUE(card().log().empty());
}

}  // namespace
}  // namespace orvex::test

namespace orvex::test {
namespace {

using sim::Family;
using simhost::Protection;

// Transfers of 2^32 bytes or more do not fit the 32-bit sizes of the requests, whatever buffer
// the driver describes (here 2^24 units of 256 bytes): refused before anything is sent, opened
// or obtained.
TEST_F(DigitalTest, TransfersOfFourGigabytesOrMoreAreRefusedBeforeAnythingIsSent) {
  for (const CardType type : {CARD_H560A, CARD_H560B}) {
    SCOPED_TRACE(testing::Message() << "card type " << type);
    auto installed = sim::install(type);
    installed->overrideReply(code::describe, [](std::span<uint8_t> block) {
      uint8_t* reply = block.data();
      namespace l = info_layout;
      wire::put(reply + l::diCaps, l::caps::bufferSize, 1u << 24);
      wire::put(reply + l::doCaps, l::caps::bufferSize, 1u << 24);
    });
    const CardHandle h = registerInstalled(installed);
    if (type == CARD_H560A) {
      ASSERT_EQ(DI_H560A_Config(h, 32, 0, 0, 0, 0, 0, 0), NO_ERROR);
      ASSERT_EQ(DO_H560A_Config(h, 32, 0, 0, 0, 0), NO_ERROR);
    } else {
      ASSERT_EQ(DI_H560B_Config(h, 32, 0, 0, 0, 0, 0, 0), NO_ERROR);
      ASSERT_EQ(DO_H560B_Config(h, 32, 0, 0, 0, 0, 0), NO_ERROR);
    }
    card().clearLog();
    const std::string path = scratch("huge");
    std::vector<uint32_t> samples(16);
    for (const uint32_t count : {1u << 30, 0xFFFFFFFFu}) {  // x 4 bytes: 2^32 and above
      EXPECT_EQ(DI_ContReadPort(h, 0, samples.data(), count, 1000.0, MODE_ASYNC),
                ERR_COUNT_TOO_LARGE);
      EXPECT_EQ(DI_ContReadPortToFile(h, 0, path.c_str(), 0, count, 1000.0, MODE_ASYNC),
                ERR_COUNT_TOO_LARGE);
      EXPECT_EQ(DO_ContWritePort(h, 0, samples.data(), count, 1, 1000.0, MODE_ASYNC),
                ERR_COUNT_TOO_LARGE);
      EXPECT_EQ(DO_PGStart(h, samples.data(), count, 1000.0), ERR_COUNT_TOO_LARGE);
    }
    EXPECT_TRUE(card().log().empty());
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_EQ(simhost::counts().memoryBlocks, 0);
    Release_Card(h);
  }
}

// The temporary block of an asynchronous H560 file start that another start replaces stays held
// while the driver may still write into it, and goes once a clear has stopped the driver. A
// release stops nothing (closing the device is no promise that the DMA has ended): it sends
// nothing, and the blocks stay allocated, the library's, until unload.
TEST_F(DigitalTest, ReplacedH560FileStartKeepsItsBlockUntilTheDriverIsStopped) {
  enum class Next { memoryStart, fileStart, refusedFileStart };
  struct Case {
    Next next;
    int blocksHeld;  // after the replacement
  };
  const std::string first = scratch("first"), second = scratch("second");
  for (const bool release : {false, true}) {
    for (const Case c :
         {Case{Next::memoryStart, 1}, Case{Next::fileStart, 2}, Case{Next::refusedFileStart, 1}}) {
      SCOPED_TRACE(testing::Message() << "replacement " << static_cast<int>(c.next)
                                      << (release ? ", released" : ", cleared"));
      const CardHandle h = registerCard(CARD_H560A);
      ASSERT_EQ(DI_H560A_Config(h, 32, 0, 0, 0, 0, 0, 0), NO_ERROR);
      ASSERT_EQ(DI_ContReadPortToFile(h, 0, first.c_str(), 0, 100, 1000.0, MODE_ASYNC), NO_ERROR);
      EXPECT_EQ(simhost::counts().memoryBlocks, 1);
      std::vector<uint32_t> samples(100);
      switch (c.next) {
        case Next::memoryStart:
          ASSERT_EQ(DI_ContReadPort(h, 0, samples.data(), 100, 1000.0, MODE_ASYNC), NO_ERROR);
          break;
        case Next::fileStart:
          ASSERT_EQ(DI_ContReadPortToFile(h, 0, second.c_str(), 0, 100, 1000.0, MODE_ASYNC),
                    NO_ERROR);
          break;
        case Next::refusedFileStart:
          card().failNext(kDiConfig, -502);
          ASSERT_EQ(DI_ContReadPortToFile(h, 0, second.c_str(), 0, 100, 1000.0, MODE_ASYNC), -502);
          break;
      }
      EXPECT_EQ(simhost::counts().memoryBlocks, c.blocksHeld) << "the driver may still write";
      if (release) {
        card().clearLog();
        ASSERT_EQ(Release_Card(h), NO_ERROR);
        EXPECT_TRUE(card().log().empty()) << "the release sent a request";
        EXPECT_EQ(simhost::counts().memoryBlocks, c.blocksHeld) << "freed under a running DMA";
        EXPECT_EQ(simhost::counts().files, 0) << "the file claim ends at release";
        // The slot's next card neither reuses nor releases them.
        const CardHandle again = registerCard(CARD_H560A);
        ASSERT_EQ(DI_AsyncClear(again, nullptr), NO_ERROR);
        ASSERT_EQ(Release_Card(again), NO_ERROR);
        EXPECT_EQ(simhost::counts().memoryBlocks, c.blocksHeld);
        simhost::processDetach();  // the unload
        simhost::processAttach();
      } else {
        uint32_t progress = 0;
        ASSERT_EQ(DI_AsyncClear(h, &progress), NO_ERROR);
      }
      EXPECT_EQ(simhost::counts().memoryBlocks, 0);
      Release_Card(h);
      EXPECT_EQ(simhost::counts().badCloses, 0);
    }
  }
}

// Input deliveries only read the driver's view: a read-only one delivers. Output copies write
// it: a read-only one is refused before anything is sent.
TEST_F(DigitalTest, ReadOnlyViewsAreReadButNeverWritten) {
  const CardHandle h = registerCard(CARD_H510);
  const FunctionCaps di = card().description().diCaps, dout = card().description().doCaps;
  simhost::protect(di.view[0], di.bufferSize, Protection::readOnly);
  simhost::protect(dout.view[0], dout.bufferSize, Protection::readOnly);
  std::vector<uint32_t> samples(100, 0);
  ASSERT_EQ(DI_ContReadPort(h, 0, samples.data(), 100, 1000.0, MODE_SYNC), NO_ERROR);
  const auto* bytes = reinterpret_cast<const uint8_t*>(samples.data());
  EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 400), pattern(0, 100, 4));
  const std::string path = scratch("read_only");
  ASSERT_EQ(DI_ContReadPortToFile(h, 0, path.c_str(), 0, 100, 1000.0, MODE_SYNC), NO_ERROR);
  EXPECT_EQ(fileBytes(path), pattern(0, 100, 4));
  card().clearLog();
  EXPECT_EQ(DO_ContWritePort(h, 0, samples.data(), 100, 1, 1000.0, MODE_SYNC), ERR_COUNT_TOO_LARGE);
  EXPECT_TRUE(card().log().empty());
  simhost::protect(di.view[0], di.bufferSize, Protection::readWrite);
  simhost::protect(dout.view[0], dout.bufferSize, Protection::readWrite);
}

// A delivery that the driver's view cannot make is refused before anything is sent wherever the
// library can know it (ERR_COUNT_TOO_LARGE, as for any transfer too large for the buffer). Found
// only after the start (the view stopped resolving), it is ERR_DELIVERY_FAILED, never success or
// a count too large: the run is over or stopped, the caller's buffer untouched, the file closed.
TEST_F(DigitalTest, DeliveryThatCannotBeMadeIsRefusedOrReported) {
  const CardHandle h = registerCard(CARD_H510);
  const FunctionCaps di = card().description().diCaps;
  const std::string path = scratch("undeliverable");
  std::vector<uint32_t> samples(64, 0xABABABAB);
  simhost::protect(di.view[0], di.bufferSize, Protection::none);
  card().clearLog();
  EXPECT_EQ(DI_ContReadPort(h, 0, samples.data(), 64, 1000.0, MODE_SYNC), ERR_COUNT_TOO_LARGE);
  EXPECT_EQ(DI_ContReadPort(h, 0, samples.data(), 64, 1000.0, MODE_ASYNC), ERR_COUNT_TOO_LARGE);
  EXPECT_EQ(DI_ContReadPortToFile(h, 0, path.c_str(), 0, 64, 1000.0, MODE_ASYNC),
            ERR_COUNT_TOO_LARGE);
  EXPECT_TRUE(card().log().empty());
  EXPECT_EQ(simhost::counts().files, 0);
  simhost::protect(di.view[0], di.bufferSize, Protection::readWrite);

  // The view goes away while the driver runs: the clear stops it and reports the loss.
  for (const bool toFile : {false, true}) {
    SCOPED_TRACE(toFile ? "file" : "memory");
    ASSERT_EQ(toFile ? DI_ContReadPortToFile(h, 0, path.c_str(), 0, 64, 1000.0, MODE_ASYNC)
                     : DI_ContReadPort(h, 0, samples.data(), 64, 1000.0, MODE_ASYNC),
              NO_ERROR);
    passSamples(64, 40000);
    simhost::protect(di.view[0], di.bufferSize, Protection::none);
    uint32_t progress = 0;
    EXPECT_EQ(DI_AsyncClear(h, &progress), ERR_DELIVERY_FAILED);
    EXPECT_EQ(progress, 64u);
    EXPECT_EQ(samples[0], 0xABABABABu);
    EXPECT_EQ(simhost::counts().files, 0);
    simhost::protect(di.view[0], di.bufferSize, Protection::readWrite);
    EXPECT_EQ(DI_AsyncClear(h, &progress), NO_ERROR) << "nothing left to deliver";
  }
  EXPECT_EQ(fileBytes(path), std::vector<uint8_t>{});

  // A synchronous run whose view goes away while the driver acquires.
  sim::setRequestObserver([&](const sim::SimCard&, const sim::LoggedRequest& request) {
    if (request.code == kDiStart) simhost::protect(di.view[0], di.bufferSize, Protection::none);
  });
  EXPECT_EQ(DI_ContReadPort(h, 0, samples.data(), 64, 1000.0, MODE_SYNC), ERR_DELIVERY_FAILED);
  sim::setRequestObserver(nullptr);
  simhost::protect(di.view[0], di.bufferSize, Protection::readWrite);
  EXPECT_EQ(samples[0], 0xABABABABu);
}

}  // namespace
}  // namespace orvex::test
