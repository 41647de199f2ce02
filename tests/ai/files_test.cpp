// Analog input into text files: the file format byte for byte at every write point, the
// opening modes, and the file's life across failures and repeated clears.
#include <filesystem>

#include "ai_fixture.h"

namespace orvex::test {
namespace {

// Output files the library holds open (the backend's accounting).
int openDescriptors() {
  return simhost::counts().files;
}

using AiFile = AiTest;

TEST_F(AiFile, TwoChannelsPerLineWithUnsignedSixteenBitSamples) {
  const CardHandle h = registerCard(CARD_K720);
  scriptSamples16({100, 65535, 7, 0});
  const std::string path = tempFile("pair.txt");
  const uint16_t channels[2] = {0, 1};
  const uint16_t ranges[2] = {RANGE_BI_5V, RANGE_BI_5V};
  ASSERT_EQ(AI_ContReadMultiChannelsToFile(h, 2, channels, ranges, path.c_str(), 0, 4, 1000, 1),
            NO_ERROR);
  EXPECT_EQ(readFile(path), "100 65535\n7 0\n");
}

TEST_F(AiFile, SingleChannelOneNumberPerLineThenAppendAndTruncate) {
  const CardHandle h = registerCard(CARD_K720);
  const std::string path = tempFile("single.txt");
  writeFile(path, "old\n");
  ASSERT_EQ(AI_ContReadChannelToFile(h, 3, RANGE_BI_5V, path.c_str(), 1, 3, 1000, 1), NO_ERROR);
  std::string expected = "old\n";
  for (uint64_t i = 0; i < 3; ++i)
    expected += std::to_string(sim::aiRawSample(CARD_K720, 3, i)) + "\n";
  EXPECT_EQ(readFile(path), expected);
  ASSERT_EQ(AI_ContReadChannelToFile(h, 3, RANGE_BI_5V, path.c_str(), 0, 1, 1000, 1), NO_ERROR);
  EXPECT_EQ(readFile(path), std::to_string(sim::aiRawSample(CARD_K720, 3, 0)) + "\n");
}

// A file that cannot be truncated because it is a device is written as it is.
TEST_F(AiFile, StartsIntoTheNullDevice) {
  const CardHandle h = registerCard(CARD_K720);
#if defined(_WIN32)
  const char* device = "NUL";
#else
  const char* device = "/dev/null";
#endif
  EXPECT_EQ(AI_ContReadChannelToFile(h, 3, RANGE_BI_5V, device, 0, 3, 1000, 1), NO_ERROR);
  EXPECT_EQ(openDescriptors(), 0);
}

TEST_F(AiFile, ConsecutiveListSendsOneEntryButWritesEveryChannel) {
  const CardHandle h = registerCard(CARD_K710_1);
  const std::string path = tempFile("consecutive.txt");
  const uint16_t channels[4] = {3, 2, 1, 0};
  const uint16_t ranges[4] = {RANGE_BI_10V, RANGE_BI_10V, RANGE_BI_10V, RANGE_BI_10V};
  ASSERT_EQ(AI_ContReadMultiChannelsToFile(h, 4, channels, ranges, path.c_str(), 0, 8, 1000, 1),
            NO_ERROR);
  EXPECT_EQ(card().requests(code::aiStart)[0].in16(16), 1u);
  std::string expected;
  for (uint64_t k = 0; k < 8; ++k)
    expected += std::to_string(expectedRaw(k)) + (k % 4 == 3 ? "\n" : " ");
  EXPECT_EQ(readFile(path), expected);
}

TEST_F(AiFile, SignedThirtyTwoBitSamples) {
  const CardHandle h = registerCard(CARD_K740_1);
  scriptSamples32({static_cast<uint32_t>(-123), 0x7FFFFFFF, 0x80000000u, 0});
  const std::string path = tempFile("wide.txt");
  ASSERT_EQ(AI_ContReadChannelToFile(h, 0, RANGE_BI_5V, path.c_str(), 0, 4, 1000, 1), NO_ERROR);
  EXPECT_EQ(readFile(path), "-123\n2147483647\n-2147483648\n0\n");
}

TEST_F(AiFile, K780PairsAreWrittenExchangedBack) {
  const CardHandle h = registerCard(CARD_K780_1);
  scriptSamples16({10, 20, 30, 40, 50});
  const std::string path = tempFile("k780.txt");
  ASSERT_EQ(AI_ContScanChannelsToFile(h, 3, RANGE_BI_5V, path.c_str(), 0, 4, 1000, 1), NO_ERROR);
  EXPECT_EQ(card().requests(code::aiStart)[0].in16(16), 4u) << "the scan ran as a list";
  EXPECT_EQ(readFile(path), "20 10 40 30\n");
  // An odd count: the last sample has no partner in the block and stays in place.
  ASSERT_EQ(AI_ContScanChannelsToFile(h, 3, RANGE_BI_5V, path.c_str(), 0, 5, 1000, 1), NO_ERROR);
  EXPECT_EQ(readFile(path), "20 10 40 30\n50 ");
}

TEST_F(AiFile, LinesContinueAcrossBlocksOfADoubleBufferedStream) {
  const CardHandle h = registerCard(CARD_K720);
  ASSERT_EQ(AI_AsyncDblBufferMode(h, 1), NO_ERROR);
  const std::string path = tempFile("stream.txt");
  const uint16_t channels[4] = {0, 1, 2, 3};
  const uint16_t ranges[4] = {RANGE_BI_5V, RANGE_BI_5V, RANGE_BI_5V, RANGE_BI_5V};
  ASSERT_EQ(AI_ContReadMultiChannelsToFile(h, 4, channels, ranges, path.c_str(), 0, 20, 1000, 0),
            NO_ERROR);
  auto buffer = aiBuffer();
  for (uint16_t i = 0; i < 10; ++i) wire::put16(&buffer[size_t{2} * i], i);
  // The last reported half survives registration: name half 0.
  card().overrideField(code::aiHalfReady, half_ready::halfIndex, 0);
  ASSERT_EQ(AI_AsyncDblBufferHalfReady(h, nullptr, nullptr), NO_ERROR);
  ASSERT_EQ(AI_AsyncDblBufferTransfer(h, nullptr), NO_ERROR);
  ASSERT_EQ(AI_AsyncDblBufferTransfer(h, nullptr), NO_ERROR);
  uint32_t accessed = 0;
  ASSERT_EQ(AI_AsyncClear(h, &accessed), NO_ERROR);
  // Blocks of 10 cut the scans of 4: the position within the scan carries on from one block
  // to the next, so every line is one scan.
  EXPECT_EQ(readFile(path), "0 1 2 3\n4 5 6 7\n8 9 0 1\n2 3 4 5\n6 7 8 9\n");
  // Closed: a later transfer or clear writes nothing and closes nothing.
  ASSERT_EQ(AI_AsyncDblBufferTransfer(h, nullptr), NO_ERROR);
  ASSERT_EQ(AI_AsyncClear(h, &accessed), NO_ERROR);
  EXPECT_EQ(readFile(path), "0 1 2 3\n4 5 6 7\n8 9 0 1\n2 3 4 5\n6 7 8 9\n");
}

TEST_F(AiFile, SynchronousStartInDoubleBufferModeWritesNothingUntilTheClearCloses) {
  const CardHandle h = registerCard(CARD_K720);
  ASSERT_EQ(AI_AsyncDblBufferMode(h, 1), NO_ERROR);
  const std::string path = tempFile("dbsync.txt");
  const int before = openDescriptors();
  ASSERT_EQ(AI_ContReadChannelToFile(h, 0, RANGE_BI_5V, path.c_str(), 0, 8, 1000, 1), NO_ERROR);
  EXPECT_EQ(openDescriptors(), before + 1) << "the file stays open";
  uint32_t accessed = 0;
  ASSERT_EQ(AI_AsyncClear(h, &accessed), NO_ERROR);
  EXPECT_EQ(openDescriptors(), before);
  EXPECT_EQ(readFile(path), "");
}

TEST_F(AiFile, AsynchronousClearWritesTheBlockOrItsTwoParts) {
  const CardHandle h = registerCard(CARD_K720);
  const uint16_t channels[2] = {0, 1};
  const uint16_t ranges[2] = {RANGE_BI_5V, RANGE_BI_5V};
  const std::string path = tempFile("async.txt");
  auto buffer = aiBuffer();
  auto start = [&] {
    ASSERT_EQ(AI_ContReadMultiChannelsToFile(h, 2, channels, ranges, path.c_str(), 0, 8, 1000, 2),
              NO_ERROR);
    for (uint16_t i = 0; i < 8; ++i)
      wire::put16(&buffer[size_t{2} * i], static_cast<uint16_t>(10 + i));
  };
  uint32_t accessed = 0;
  // Not wrapped: the whole count from the start, whatever the position; the position reported.
  start();
  overrideProgress(async_progress::progress, 3);
  ASSERT_EQ(AI_AsyncClear(h, &accessed), NO_ERROR);
  EXPECT_EQ(accessed, 3u);
  EXPECT_EQ(readFile(path), "10 11\n12 13\n14 15\n16 17\n");
  // Wrapped at 3: five samples from 3 on, then three from the start. The buffer holds four
  // whole scans, so sample 3 is channel 1: its line holds it alone, and no line joins two scans.
  start();
  overrideProgress(async_progress::progress, 0x80000000u | 3);
  card().failNext(code::aiAsyncClear, -91);
  EXPECT_EQ(AI_AsyncClear(h, &accessed), -91);
  EXPECT_EQ(readFile(path), "") << "a failed clear writes nothing and keeps the file";
  ASSERT_EQ(AI_AsyncClear(h, &accessed), NO_ERROR);
  EXPECT_EQ(accessed, 8u);
  EXPECT_EQ(readFile(path), "13\n14 15\n16 17\n10 11\n12 ");
  ASSERT_EQ(AI_AsyncClear(h, &accessed), NO_ERROR);
  EXPECT_EQ(readFile(path), "13\n14 15\n16 17\n10 11\n12 ") << "a second clear writes nothing";
  overrideProgress(async_progress::progress, std::nullopt);
}

// Where a wrapped clear's first line starts: at the channel of the oldest sample when the
// buffer holds whole scans (the position modulo the scan length), as it always did when that
// position is a scan boundary, and at the first column when the scans do not fit the buffer.
TEST_F(AiFile, WrappedClearStartsTheLineAtTheOldestSamplesChannel) {
  struct Case {
    uint16_t perScan;
    uint32_t count, position;
    bool k780;
    const char* text;
  };
  const Case cases[] = {
      {3, 9, 4, false, "14 15\n16 17 18\n10 11 12\n13 "},
      {3, 9, 6, false, "16 17 18\n10 11 12\n13 14 15\n"},  // a scan boundary: as before
      {2, 8, 0, false, "10 11\n12 13\n14 15\n16 17\n"},
      {2, 9, 3, false, "13 14\n15 16\n17 18\n10 11\n12 "},  // no whole scans: unknown
      // Each part exchanged from its own position 0; the line starts at sample 5's channel.
      {4, 8, 5, true, "16 15 17\n11 10 13 12\n14 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.perScan << " per scan, count " << c.count << ", wrapped at " << c.position);
    const CardHandle h = registerCard(c.k780 ? CARD_K780_1 : CARD_K720);
    const std::string path = tempFile("wrapped.txt");
    std::vector<uint16_t> channels(c.perScan), ranges(c.perScan, RANGE_BI_5V);
    for (uint16_t i = 0; i < c.perScan; ++i) channels[i] = i;
    ASSERT_EQ(AI_ContReadMultiChannelsToFile(h, c.perScan, channels.data(), ranges.data(),
                                             path.c_str(), 0, c.count, 1000, 2),
              NO_ERROR);
    auto buffer = aiBuffer();
    for (uint16_t i = 0; i < c.count; ++i)
      wire::put16(&buffer[size_t{2} * i], static_cast<uint16_t>(10 + i));
    overrideProgress(async_progress::progress, 0x80000000u | c.position);
    uint32_t accessed = 0;
    ASSERT_EQ(AI_AsyncClear(h, &accessed), NO_ERROR);
    EXPECT_EQ(readFile(path), c.text);
    overrideProgress(async_progress::progress, std::nullopt);
    ASSERT_EQ(Release_Card(h), NO_ERROR);
  }
}

// A file that does not take the text (a full disk) is reported, never success: the file is
// closed, and nothing later writes to it again. Each case fails the writes from one point on.
TEST_F(AiFile, FailedWritesAreReportedAndCloseTheFile) {
  const CardHandle h = registerCard(CARD_K720);
  const std::string path = tempFile("full.txt");
  uint32_t accessed = 0;
  card().overrideField(code::aiHalfReady, half_ready::halfIndex, 0);
  auto transfer = [&] {
    EXPECT_EQ(AI_AsyncDblBufferHalfReady(h, nullptr, nullptr), NO_ERROR);
    return AI_AsyncDblBufferTransfer(h, nullptr);
  };
  auto fail = [](bool on) { simhost::setFileWritesFail(on); };

  SCOPED_TRACE("synchronous start");
  fail(true);  // appending: nothing to empty first
  EXPECT_EQ(AI_ContReadChannelToFile(h, 0, RANGE_BI_5V, path.c_str(), 1, 8, 1000, MODE_SYNC),
            ERR_FILE_WRITE);
  fail(false);
  EXPECT_EQ(openDescriptors(), 0);

  SCOPED_TRACE("asynchronous start, clear");
  ASSERT_EQ(AI_ContReadChannelToFile(h, 0, RANGE_BI_5V, path.c_str(), 0, 8, 1000, 0), NO_ERROR);
  fail(true);
  EXPECT_EQ(AI_AsyncClear(h, &accessed), ERR_FILE_WRITE);
  fail(false);
  EXPECT_EQ(openDescriptors(), 0);
  EXPECT_EQ(AI_AsyncClear(h, &accessed), NO_ERROR) << "a second clear writes nothing";
  EXPECT_EQ(readFile(path), "");

  SCOPED_TRACE("double-buffered: a half, then the clear");
  ASSERT_EQ(AI_AsyncDblBufferMode(h, 1), NO_ERROR);
  ASSERT_EQ(AI_ContReadChannelToFile(h, 0, RANGE_BI_5V, path.c_str(), 0, 8, 1000, 0), NO_ERROR);
  ASSERT_EQ(transfer(), NO_ERROR);
  fail(true);
  EXPECT_EQ(transfer(), ERR_FILE_WRITE);
  fail(false);
  EXPECT_EQ(openDescriptors(), 0);
  EXPECT_EQ(transfer(), NO_ERROR) << "the closed file gets nothing";
  EXPECT_EQ(AI_AsyncClear(h, &accessed), NO_ERROR);
  // Halves the file took into its buffer, lost when the clear's close cannot write them.
  ASSERT_EQ(AI_ContReadChannelToFile(h, 0, RANGE_BI_5V, path.c_str(), 0, 8, 1000, 0), NO_ERROR);
  ASSERT_EQ(transfer(), NO_ERROR);
  fail(true);
  EXPECT_EQ(AI_AsyncClear(h, &accessed), ERR_FILE_WRITE);
  fail(false);
  EXPECT_EQ(openDescriptors(), 0);
}

// The same through the system: a device that takes no bytes (Linux's full disk).
TEST_F(AiFile, FullDiskIsAWriteFailure) {
#if defined(_WIN32)
  GTEST_SKIP() << "Linux only";
#endif
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  const CardHandle h = registerCard(CARD_K720);
  EXPECT_EQ(AI_ContReadChannelToFile(h, 0, RANGE_BI_5V, "/dev/full", 1, 8, 1000, MODE_SYNC),
            ERR_FILE_WRITE);
  EXPECT_EQ(openDescriptors(), 0);
}

TEST_F(AiFile, OpenFailuresComeAfterTheRangeAndBeforeTheRate) {
  const CardHandle h = registerCard(CARD_K720);
  const std::string bad = ::testing::TempDir() + "no_such_dir/x.txt";
  EXPECT_EQ(AI_ContReadChannelToFile(h, 0, RANGE_BI_1V, bad.c_str(), 0, 8, 0, 1), ERR_BAD_RANGE);
  EXPECT_EQ(AI_ContReadChannelToFile(h, 0, RANGE_BI_5V, bad.c_str(), 0, 8, 0, 1), ERR_FILE_OPEN);
  EXPECT_EQ(AI_ContReadChannelToFile(h, 0, RANGE_BI_5V, nullptr, 0, 8, 1000, 1), ERR_FILE_OPEN);
  EXPECT_EQ(AI_ContScanChannelsToFile(h, 2, RANGE_BI_5V, bad.c_str(), 1, 8, 1000, 1),
            ERR_FILE_OPEN);
  EXPECT_TRUE(card().log().empty());
}

TEST_F(AiFile, StartThatFailsAfterOpeningClosesItsFile) {
  const CardHandle h = registerCard(CARD_K720);
  const std::string path = tempFile("failed.txt");
  const int before = openDescriptors();
  EXPECT_EQ(AI_ContReadChannelToFile(h, 0, RANGE_BI_5V, path.c_str(), 0, 8, 0, 0), ERR_BAD_RATE);
  EXPECT_EQ(openDescriptors(), before);
  card().failNext(code::aiStart, -93);
  EXPECT_EQ(AI_ContReadChannelToFile(h, 0, RANGE_BI_5V, path.c_str(), 0, 8, 1000, 0), -93);
  card().failNext(code::aiConfig, -94);
  EXPECT_EQ(AI_ContReadChannelToFile(h, 0, RANGE_BI_5V, path.c_str(), 0, 8, 1000, 0), -94);
  EXPECT_EQ(openDescriptors(), before);
  uint32_t accessed = 0;
  ASSERT_EQ(AI_AsyncClear(h, &accessed), NO_ERROR);
  EXPECT_EQ(readFile(path), "");
  // A new start replaces the record of an asynchronous file start that was never cleared; its
  // file is closed rather than left open.
  ASSERT_EQ(AI_ContReadChannelToFile(h, 0, RANGE_BI_5V, path.c_str(), 0, 8, 1000, 0), NO_ERROR);
  EXPECT_EQ(openDescriptors(), before + 1);
  ASSERT_EQ(AI_ContReadChannel(h, 0, RANGE_BI_5V, nullptr, 8, 1000, 1), NO_ERROR);
  EXPECT_EQ(openDescriptors(), before);
}

// A new start on the same file name, while the stream of the start it replaces still holds
// transferred text: that text reaches the file before the new start truncates it, and nothing
// of it lands in the new file afterwards.
TEST_F(AiFile, RestartOnTheSameFileTruncatesAfterTheOldTextIsOut) {
  const CardHandle h = registerCard(CARD_K720);
  const std::string path = tempFile("restart.txt");
  ASSERT_EQ(AI_AsyncDblBufferMode(h, 1), NO_ERROR);
  ASSERT_EQ(AI_ContReadChannelToFile(h, 0, RANGE_BI_5V, path.c_str(), 0, 20, 1000, 0), NO_ERROR);
  auto buffer = aiBuffer();
  for (uint16_t i = 0; i < 10; ++i)
    wire::put16(&buffer[size_t{2} * i], static_cast<uint16_t>(1000 + i));
  card().overrideField(code::aiHalfReady, half_ready::halfIndex, 0);
  ASSERT_EQ(AI_AsyncDblBufferHalfReady(h, nullptr, nullptr), NO_ERROR);
  ASSERT_EQ(AI_AsyncDblBufferTransfer(h, nullptr), NO_ERROR);
  ASSERT_EQ(AI_AsyncDblBufferMode(h, 0), NO_ERROR);
  scriptSamples16({7});
  ASSERT_EQ(AI_ContReadChannelToFile(h, 0, RANGE_BI_5V, path.c_str(), 0, 1, 1000, 1), NO_ERROR);
  EXPECT_EQ(readFile(path), "7\n");
}

TEST_F(AiFile, LargeBlockMatchesTheAcquisition) {
  const CardHandle h = registerCard(CARD_K780_3);
  const std::string path = tempFile("large.txt");
  const uint16_t channels[3] = {1, 2, 3};
  const uint16_t ranges[3] = {RANGE_BI_5V, RANGE_BI_5V, RANGE_BI_5V};
  const uint32_t count = 300000;
  ASSERT_EQ(
      AI_ContReadMultiChannelsToFile(h, 3, channels, ranges, path.c_str(), 0, count, 330000, 1),
      NO_ERROR);
  std::string expected;
  for (uint64_t k = 0; k < count; ++k) {
    expected += std::to_string(expectedRaw(k));
    expected += k % 3 == 2 ? '\n' : ' ';
  }
  EXPECT_TRUE(readFile(path) == expected);
}

// A refused file start leaves the named file as it was: the file is opened before the rate is
// checked, but emptied only once the start goes ahead. That holds for every file start, and for
// a refused restart on the file of the running operation, whose transferred text stays.
TEST_F(AiFile, RefusedFileStartsKeepTheExistingFile) {
  const CardHandle h = registerCard(CARD_K720);
  const std::string path = tempFile("kept.txt");
  writeFile(path, "old 1\nold 2\n");
  const uint16_t channels[2] = {0, 1};
  const uint16_t ranges[2] = {RANGE_BI_5V, RANGE_BI_5V};
  EXPECT_EQ(AI_ContReadChannelToFile(h, 0, RANGE_BI_5V, path.c_str(), 0, 8, 0.0, 1), ERR_BAD_RATE);
  EXPECT_EQ(AI_ContReadMultiChannelsToFile(h, 2, channels, ranges, path.c_str(), 0, 8, -1.0, 1),
            ERR_BAD_RATE);
  EXPECT_EQ(AI_ContScanChannelsToFile(h, 1, RANGE_BI_5V, path.c_str(), 0, 8, 1e12, 0),
            ERR_BAD_RATE);
  EXPECT_TRUE(card().log().empty());
  EXPECT_EQ(readFile(path), "old 1\nold 2\n");
  EXPECT_EQ(simhost::counts().files, 0);

  ASSERT_EQ(AI_AsyncDblBufferMode(h, 1), NO_ERROR);
  ASSERT_EQ(AI_ContReadChannelToFile(h, 0, RANGE_BI_5V, path.c_str(), 0, 8, 1000, 0), NO_ERROR);
  EXPECT_EQ(readFile(path), "") << "emptied once the start went ahead";
  auto buffer = aiBuffer();
  for (uint16_t i = 0; i < 4; ++i)
    wire::put16(&buffer[size_t{2} * i], static_cast<uint16_t>(50 + i));
  card().overrideField(code::aiHalfReady, half_ready::halfIndex, 0);
  ASSERT_EQ(AI_AsyncDblBufferHalfReady(h, nullptr, nullptr), NO_ERROR);
  ASSERT_EQ(AI_AsyncDblBufferTransfer(h, nullptr), NO_ERROR);
  EXPECT_EQ(AI_ContReadChannelToFile(h, 0, RANGE_BI_5V, path.c_str(), 0, 8, 0.0, 0), ERR_BAD_RATE);
  EXPECT_EQ(readFile(path), "50\n51\n52\n53\n");
  EXPECT_EQ(simhost::counts().files, 0);
}

// Deliveries only read the driver's view: a read-only one delivers into memory and files.
TEST_F(AiFile, ReadOnlyViewDelivers) {
  const CardHandle h = registerCard(CARD_K720);
  scriptSamples16({100, 65535, 7, 0});
  const FunctionCaps caps = card().description().aiCaps;
  simhost::protect(caps.view[0], caps.bufferSize, simhost::Protection::readOnly);
  std::vector<uint16_t> samples(4, 0xAAAA);
  ASSERT_EQ(AI_ContReadChannel(h, 0, RANGE_BI_5V, samples.data(), 4, 1000, 1), NO_ERROR);
  EXPECT_EQ(samples, (std::vector<uint16_t>{100, 65535, 7, 0}));
  const std::string path = tempFile("read_only.txt");
  ASSERT_EQ(AI_ContReadChannelToFile(h, 0, RANGE_BI_5V, path.c_str(), 0, 4, 1000, 1), NO_ERROR);
  EXPECT_EQ(readFile(path), "100\n65535\n7\n0\n");
  simhost::protect(caps.view[0], caps.bufferSize, simhost::Protection::readWrite);
}

// A delivery the driver's view cannot make is refused before anything is sent where the library
// can know it: the view is known from registration and the count from the call (nothing is
// sent, the file is kept). Found only after the start, it is ERR_DELIVERY_FAILED: the clear or
// the synchronous run is over, a double-buffered run is stopped; the caller's buffer is
// untouched and the file closed.
TEST_F(AiFile, DeliveryThatCannotBeMadeIsRefusedOrReported) {
  const CardHandle h = registerCard(CARD_K720);
  const FunctionCaps caps = card().description().aiCaps;
  auto unmap = [&] { simhost::protect(caps.view[0], caps.bufferSize, simhost::Protection::none); };
  auto map = [&] {
    simhost::protect(caps.view[0], caps.bufferSize, simhost::Protection::readWrite);
  };
  const std::string path = tempFile("undeliverable.txt");
  writeFile(path, "old\n");
  std::vector<uint16_t> samples(8, 0xAAAA);
  unmap();
  for (const uint16_t mode : {MODE_SYNC, MODE_ASYNC}) {
    EXPECT_EQ(AI_ContReadChannel(h, 0, RANGE_BI_5V, samples.data(), 8, 1000, mode),
              ERR_COUNT_TOO_LARGE);
    EXPECT_EQ(AI_ContReadChannelToFile(h, 0, RANGE_BI_5V, path.c_str(), 0, 8, 1000, mode),
              ERR_COUNT_TOO_LARGE);
  }
  EXPECT_TRUE(card().log().empty());
  EXPECT_EQ(readFile(path), "old\n");
  // Nothing to deliver into: the start runs.
  ASSERT_EQ(AI_ContReadChannel(h, 0, RANGE_BI_5V, nullptr, 8, 1000, MODE_SYNC), NO_ERROR);
  map();

  uint32_t accessed = 0;
  for (const bool toFile : {false, true}) {
    SCOPED_TRACE(toFile ? "file" : "memory");
    ASSERT_EQ(toFile ? AI_ContReadChannelToFile(h, 0, RANGE_BI_5V, path.c_str(), 0, 8, 1000, 0)
                     : AI_ContReadChannel(h, 0, RANGE_BI_5V, samples.data(), 8, 1000, 0),
              NO_ERROR);
    unmap();
    EXPECT_EQ(AI_AsyncClear(h, &accessed), ERR_DELIVERY_FAILED);
    map();
    EXPECT_EQ(AI_AsyncClear(h, &accessed), NO_ERROR) << "nothing left to deliver";
    EXPECT_EQ(samples[0], 0xAAAA);
    EXPECT_EQ(simhost::counts().files, 0);
  }
  EXPECT_EQ(readFile(path), "");

  // The view goes away while a synchronous run acquires.
  sim::setRequestObserver([&](const sim::SimCard&, const sim::LoggedRequest& request) {
    if (request.code == code::aiStart) unmap();
  });
  EXPECT_EQ(AI_ContReadChannel(h, 0, RANGE_BI_5V, samples.data(), 8, 1000, MODE_SYNC),
            ERR_DELIVERY_FAILED);
  map();
  EXPECT_EQ(AI_ContReadChannelToFile(h, 0, RANGE_BI_5V, path.c_str(), 0, 8, 1000, MODE_SYNC),
            ERR_DELIVERY_FAILED);
  sim::setRequestObserver(nullptr);
  map();
  EXPECT_EQ(samples[0], 0xAAAA);
  EXPECT_EQ(simhost::counts().files, 0);

  // A double-buffered file stream whose half cannot be read is stopped and its file closed.
  ASSERT_EQ(AI_AsyncDblBufferMode(h, 1), NO_ERROR);
  ASSERT_EQ(AI_ContReadChannelToFile(h, 0, RANGE_BI_5V, path.c_str(), 0, 8, 1000, 0), NO_ERROR);
  ASSERT_EQ(AI_AsyncDblBufferHalfReady(h, nullptr, nullptr), NO_ERROR);
  unmap();
  card().clearLog();
  EXPECT_EQ(AI_AsyncDblBufferTransfer(h, nullptr), ERR_DELIVERY_FAILED);
  EXPECT_EQ(card().log().size(), 1u);
  EXPECT_EQ(card().log()[0].code, code::aiAsyncClear);
  EXPECT_EQ(simhost::counts().files, 0);
  map();
  EXPECT_EQ(AI_AsyncDblBufferTransfer(h, nullptr), NO_ERROR) << "the closed file gets nothing";
  EXPECT_EQ(readFile(path), "");
}

// The writer formats numbers with word stores and tables, and scans of the usual lengths with
// loops of their own; every 16-bit value, and 32-bit values at every boundary of their decimal
// length or of the writer's cases (both signs) and at random, must come out as their plain
// decimal text with the separators of each scan length, across the writer's buffer refills.
TEST_F(AiFile, EveryNumberIsWrittenAsItsDecimalText) {
  auto expected = [](const auto& values, size_t perScan, auto asText) {
    std::string text;
    for (size_t i = 0; i < values.size(); ++i) {
      text += asText(values[i]);
      text += i % perScan == perScan - 1 ? '\n' : ' ';
    }
    return text;
  };
  std::vector<uint16_t> values16(65536);  // the K720's whole buffer
  for (uint32_t v = 0; v < values16.size(); ++v) values16[v] = static_cast<uint16_t>(v);
  std::vector<uint32_t> values32 = {0, 0x7FFFFFFF, 0x80000000u, 0xFFFFFFFFu, 65535, 65536};
  for (int64_t power = 1; power <= 1000000000; power *= 10) {
    for (int64_t v : {power - 1, power, power + 1, -power + 1, -power, -power - 1}) {
      values32.push_back(static_cast<uint32_t>(static_cast<int32_t>(v)));
    }
  }
  for (int64_t v : {655359999, 655360000, 655360001, -655359999, -655360000, -655360001}) {
    values32.push_back(static_cast<uint32_t>(static_cast<int32_t>(v)));
  }
  uint32_t state = 18;
  while (values32.size() < 60000) {
    state = state * 1664525u + 1013904223u;
    values32.push_back(state >> (state % 32));  // every length of number
    values32.push_back(static_cast<uint32_t>(-static_cast<int32_t>(state >> (state % 32))));
  }
  for (uint16_t perScan : {1, 2, 3, 4, 8}) {
    SCOPED_TRACE(perScan);
    std::vector<uint16_t> channels(perScan), ranges(perScan, RANGE_BI_5V);
    for (uint16_t c = 0; c < perScan; ++c) channels[c] = c;
    // One card's file of `values`, scripted by `script`, against their decimal text.
    auto check = [&](CardType type, const auto& values, auto script, auto asText) {
      const CardHandle h = registerCard(type);
      script(values);
      const std::string path = tempFile("all.txt");
      ASSERT_EQ(
          AI_ContReadMultiChannelsToFile(h, perScan, channels.data(), ranges.data(), path.c_str(),
                                         0, static_cast<uint32_t>(values.size()), 1000, 1),
          NO_ERROR);
      EXPECT_TRUE(readFile(path) == expected(values, perScan, asText));
      Release_Card(h);
    };
    check(
        CARD_K720, values16, [this](const auto& v) { scriptSamples16(v); },
        [](uint16_t v) { return std::to_string(v); });
    check(
        CARD_K740_1, values32, [this](const auto& v) { scriptSamples32(v); },
        [](uint32_t v) { return std::to_string(static_cast<int32_t>(v)); });
  }
}

}  // namespace
}  // namespace orvex::test
