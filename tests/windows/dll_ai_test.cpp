// Analog input through ORVEX-IO.dll over the stand-in driver: single reads, continuous
// acquisitions delivered from the driver's buffer (mapped at the view it reports) into the
// caller's memory, and text files written by the DLL's own C runtime.
#include <string>
#include <vector>

#include "orvex-io-sys.h"
#include "sim/analog_input.h"
#include "tests/windows/dll_fixture.h"

namespace orvex::dlltest {
namespace {

using DllAi = DllFamilyTest;

// Acquisition sample k of the card's last start, as the driver acquired it.
uint32_t acquired(sim::SimCard& card, uint64_t k) {
  const sim::AiSim& ai = sim::aiSim(card);
  return sim::aiRawSample(card.type(), sim::aiChannelOf(ai, k), sim::aiIndexOf(ai, k));
}

TEST_F(DllAi, SingleReadsReturnTheDriversSamples) {
  for (CardType type : {CARD_K710_1, CARD_K720, CARD_K730, CARD_K780_2, CARD_K850_1}) {
    SCOPED_TRACE(testing::Message() << "card type " << type);
    const CardHandle h = registerCard(type);
    // Each read is the channel's next sample: 0, then 1.
    uint16_t value = 0xAAAA;
    ASSERT_EQ(AI_ReadChannel(h, 3, RANGE_BI_5V, &value), NO_ERROR);
    EXPECT_EQ(value, static_cast<uint16_t>(sim::aiRawSample(type, 3, 0)));
    double volts = 99.0;
    ASSERT_EQ(AI_VReadChannel(h, 3, RANGE_BI_5V, &volts), NO_ERROR);
    EXPECT_EQ(volts, sim::aiVolts(type, RANGE_BI_5V, 3, 1));
    EXPECT_EQ(card().requests(code::aiRead).size(), 2u);
    Release_Card(h);
    sim::removeAll();
  }
}

// A refused read fails DeviceIoControl the warning way; the status word in the returned block
// is what the call reports, and the caller's variables keep their values.
TEST_F(DllAi, RefusedReadReturnsTheDriversStatusWord) {
  const CardHandle h = registerCard(CARD_K720);
  for (const int16_t status : {-1, -55, -1000, -32768}) {
    card().failNext(code::aiRead, status);
    uint16_t value = 0xAAAA;
    EXPECT_EQ(AI_ReadChannel(h, 0, RANGE_BI_10V, &value), status);
    EXPECT_EQ(value, 0xAAAA);
    card().failNext(code::aiRead, status);
    double volts = 42.0;
    EXPECT_EQ(AI_VReadChannel(h, 0, RANGE_BI_10V, &volts), status);
    EXPECT_EQ(volts, 42.0);
  }
  // The driver answers again after its refusals.
  uint16_t value = 0;
  ASSERT_EQ(AI_ReadChannel(h, 1, RANGE_BI_10V, &value), NO_ERROR);
  EXPECT_EQ(value, static_cast<uint16_t>(sim::aiRawSample(CARD_K720, 1, 0)));
}

// The K780 stores each pair of samples exchanged in its buffer; the DLL reads the buffer at the
// driver's view and hands the caller the acquisition order.
TEST_F(DllAi, SynchronousK780AcquisitionArrivesFromTheViewInOrder) {
  const CardHandle h = registerCard(CARD_K780_1);
  const uint16_t channels[3] = {7, 0, 31};
  const uint16_t ranges[3] = {RANGE_BI_5V, RANGE_UNI_10V, RANGE_BI_2V5};
  const uint32_t count = 30000;
  std::vector<uint16_t> samples(count + 1, 0xAAAA);
  ASSERT_EQ(
      AI_ContReadMultiChannels(h, 3, channels, ranges, samples.data(), count, 300000.0, MODE_SYNC),
      NO_ERROR);
  uint32_t view = 0;
  ASSERT_EQ(AI_GetView(h, &view), NO_ERROR);
  const auto* driverBuffer = reinterpret_cast<const uint16_t*>(static_cast<uintptr_t>(view));
  EXPECT_EQ(driverBuffer[0], sim::aiRawSample(CARD_K780_1, 0, 0)) << "the driver's buffer";
  EXPECT_EQ(driverBuffer[1], sim::aiRawSample(CARD_K780_1, 7, 0));
  for (uint32_t k = 0; k < count; ++k) ASSERT_EQ(samples[k], acquired(card(), k)) << k;
  EXPECT_EQ(samples[count], 0xAAAA) << "nothing beyond the block";
}

TEST_F(DllAi, AsynchronousAcquisitionIsCheckedAndClearedIntoTheCallersBuffer) {
  const CardHandle h = registerCard(CARD_K720);
  const uint16_t channels[2] = {2, 5};
  const uint16_t ranges[2] = {RANGE_BI_5V, RANGE_BI_5V};
  std::vector<uint16_t> samples(1000, 0xAAAA);
  uint8_t stopped = 9;
  uint32_t accessed = 0;

  // One pass (syncMode 0): the check follows the clock, the clear delivers the block.
  ASSERT_EQ(
      AI_ContReadMultiChannels(h, 2, channels, ranges, samples.data(), 1000, 1000.0, MODE_ASYNC),
      NO_ERROR);
  EXPECT_EQ(samples[0], 0xAAAA) << "an asynchronous start delivers nothing";
  sim::clock().advanceSeconds(0.25);
  ASSERT_EQ(AI_AsyncCheck(h, &stopped, &accessed), NO_ERROR);
  EXPECT_EQ(stopped, 0);
  EXPECT_EQ(accessed, 250u);
  sim::clock().advanceSeconds(1.0);
  ASSERT_EQ(AI_AsyncCheck(h, &stopped, &accessed), NO_ERROR);
  EXPECT_EQ(stopped, 1);
  EXPECT_EQ(accessed, 1000u);
  ASSERT_EQ(AI_AsyncClear(h, &accessed), NO_ERROR);
  EXPECT_EQ(accessed, 1000u);
  for (uint32_t k = 0; k < 1000; ++k) ASSERT_EQ(samples[k], acquired(card(), k)) << k;

  // Cyclic (syncMode 2), wrapped after 2300 samples: the oldest sample first.
  std::fill(samples.begin(), samples.end(), 0xAAAA);
  ASSERT_EQ(AI_ContReadMultiChannels(h, 2, channels, ranges, samples.data(), 1000, 1000.0, 2),
            NO_ERROR);
  sim::clock().advanceSeconds(2.3);
  ASSERT_EQ(AI_AsyncCheck(h, &stopped, &accessed), NO_ERROR);
  EXPECT_EQ(stopped, 0);
  ASSERT_EQ(AI_AsyncClear(h, &accessed), NO_ERROR);
  EXPECT_EQ(accessed, 1000u);
  for (uint32_t j = 0; j < 1000; ++j) ASSERT_EQ(samples[j], acquired(card(), 1300 + j)) << j;
  EXPECT_EQ(card().requests(code::aiAsyncCheck).size(), 3u);
  EXPECT_EQ(card().requests(code::aiAsyncClear).size(), 2u);
}

// The DLL writes its text files in text mode: every line ends in CR LF on disk.
TEST_F(DllAi, FileStartsWriteCrLfLineEnds) {
  const CardHandle k720 = registerCard(CARD_K720);
  const std::string path = scratch("samples.txt");
  { std::ofstream(path, std::ios::binary) << "old contents\n"; }
  ASSERT_EQ(AI_ContReadChannelToFile(k720, 3, RANGE_BI_5V, path.c_str(), 0, 3, 1000.0, MODE_SYNC),
            NO_ERROR);
  std::string expected;
  for (uint64_t i = 0; i < 3; ++i) {
    expected += std::to_string(sim::aiRawSample(CARD_K720, 3, i)) + "\r\n";
  }
  EXPECT_EQ(fileBytes(path), expected) << "truncated, one sample per line";

  // Appended by an asynchronous start of a K780: four channels per line, pairs exchanged back,
  // the partial last line left open.
  auto k780 = sim::install(CARD_K780_3, 0);
  const StatusCode h = Register_Card(CARD_K780_3, 0);
  ASSERT_GE(h, 0);
  const uint16_t channels[4] = {0, 1, 2, 3};
  const uint16_t ranges[4] = {RANGE_BI_5V, RANGE_BI_5V, RANGE_BI_5V, RANGE_BI_5V};
  ASSERT_EQ(AI_ContReadMultiChannelsToFile(static_cast<CardHandle>(h), 4, channels, ranges,
                                           path.c_str(), 1, 10, 1000.0, MODE_ASYNC),
            NO_ERROR);
  sim::clock().advanceSeconds(0.01);
  uint32_t accessed = 0;
  ASSERT_EQ(AI_AsyncClear(static_cast<CardHandle>(h), &accessed), NO_ERROR);
  EXPECT_EQ(accessed, 10u);
  for (uint64_t k = 0; k < 10; ++k) {
    expected +=
        std::to_string(sim::aiRawSample(CARD_K780_3, k % 4, k / 4)) + (k % 4 == 3 ? "\r\n" : " ");
  }
  EXPECT_EQ(fileBytes(path), expected);
}

// A driver that maps its buffer read-only into the process: the DLL only reads the view, so
// the samples arrive in the caller's buffer and in the text file.
TEST_F(DllAi, ReadOnlyDriverViewDelivers) {
  SharedPages pages(64 * 1024);
  ASSERT_TRUE(pages.ok());
  const CardHandle h = registerWithReadOnlyView(CARD_K720, info_layout::aiCaps, pages);
  uint8_t* driverSide = pages.writable();
  card().on(code::aiStart, [driverSide](sim::SimCard&, std::span<uint8_t>) {
    for (uint16_t i = 0; i < 4; ++i)
      wire::put16(driverSide + 2 * i, static_cast<uint16_t>(700 + i));
    return true;
  });
  std::vector<uint16_t> samples(4, 0xAAAA);
  ASSERT_EQ(AI_ContReadChannel(h, 0, RANGE_BI_5V, samples.data(), 4, 1000.0, MODE_SYNC), NO_ERROR);
  EXPECT_EQ(samples, (std::vector<uint16_t>{700, 701, 702, 703}));
  const std::string path = scratch("read_only.txt");
  ASSERT_EQ(AI_ContReadChannelToFile(h, 0, RANGE_BI_5V, path.c_str(), 0, 4, 1000.0, MODE_SYNC),
            NO_ERROR);
  EXPECT_EQ(fileBytes(path), "700\r\n701\r\n702\r\n703\r\n");
}

}  // namespace
}  // namespace orvex::dlltest
