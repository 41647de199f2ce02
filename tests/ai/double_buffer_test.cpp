// Double buffering: the mode and half-ready requests, transfers of the named half, the stream
// end to end, and the clear in this mode.
#include "ai_fixture.h"

namespace orvex::test {
namespace {

// Registration switches the mode off, so every test starts with it off.
using AiDouble = AiTest;

// The transfer serves as the probe for the recorded mode: it answers ERR_NOT_DOUBLE_BUFFERED while
// the mode is off, so each mode request is followed by a transfer that shows what was kept.
TEST_F(AiDouble, ModeRequestRecordsTheValueTheDriverAccepted) {
  const CardHandle h = registerCard(CARD_K720);
  uint16_t buf[4];
  EXPECT_EQ(AI_AsyncDblBufferTransfer(h, buf), ERR_NOT_DOUBLE_BUFFERED);
  EXPECT_EQ(AI_AsyncDblBufferTransfer(32, buf), ERR_BAD_HANDLE);
  // One mode request fails in the driver. Its code comes back unchanged and the mode stays off.
  card().failNext(code::aiDblBufferMode, -71);
  EXPECT_EQ(AI_AsyncDblBufferMode(h, 1), -71);
  EXPECT_EQ(AI_AsyncDblBufferTransfer(h, buf), ERR_NOT_DOUBLE_BUFFERED);
  ASSERT_EQ(AI_AsyncDblBufferMode(h, 2), NO_ERROR);
  const auto sent = card().requests(code::aiDblBufferMode);
  // The log keeps the failed request too, so the accepted one is at index 1, with the mode value 2
  // in byte 2 of its eight bytes.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].in, (std::vector<uint8_t>{0, 0, 2, 0, 0, 0, 0, 0}));
  // Nothing has been started and the destination is null, so success here depends on the mode
  // alone; 2 counts as on just as 1 does.
  EXPECT_EQ(AI_AsyncDblBufferTransfer(h, nullptr), NO_ERROR) << "mode 2 is on";
  ASSERT_EQ(AI_AsyncDblBufferMode(h, 0), NO_ERROR);
  EXPECT_EQ(AI_AsyncDblBufferTransfer(h, buf), ERR_NOT_DOUBLE_BUFFERED);
}

TEST_F(AiDouble, StreamArrivesHalfByHalfInOrderAndInVolts) {
  const CardHandle h = registerCard(CARD_K780_1);
  ASSERT_EQ(AI_AsyncDblBufferMode(h, 1), NO_ERROR);
  const uint16_t channels[3] = {5, 0, 2};
  const uint16_t ranges[3] = {RANGE_BI_5V, RANGE_BI_5V, RANGE_BI_5V};
  // 2000 samples for both halves: each transfer delivers 1000 (an even number per half, so
  // pairs stay whole), at 10000 samples per second.
  ASSERT_EQ(AI_ContReadMultiChannels(h, 3, channels, ranges, nullptr, 2000, 10000, 0), NO_ERROR);
  EXPECT_EQ(card().requests(code::aiStart)[0].in32(2), 1000u);
  std::vector<uint16_t> stream;
  // Two elements more than a half holds: their fill value shows a transfer that writes past its
  // 1000 samples.
  std::vector<uint16_t> half(1002, 0xAAAA);
  int halves = 0;
  while (halves < 5) {
    // A half fills in 1000 / 10000 = 0.1 s, so steps of 0.03 s poll about three times per half and
    // none is overwritten before it is fetched.
    sim::clock().advanceSeconds(0.03);
    uint8_t ready = 9, stopped = 9;
    ASSERT_EQ(AI_AsyncDblBufferHalfReady(h, &ready, &stopped), NO_ERROR);
    EXPECT_EQ(stopped, 0);
    // Transferring without a ready half would append samples out of order, so the loop only polls
    // again.
    if (ready == 0) continue;
    ASSERT_EQ(AI_AsyncDblBufferTransfer(h, half.data()), NO_ERROR);
    EXPECT_EQ(half[1000], 0xAAAA) << "a transfer delivers one half's count";
    stream.insert(stream.end(), half.begin(), half.begin() + 1000);
    ++halves;
  }
  const auto requests = card().requests(code::aiHalfReady);
  EXPECT_EQ(requests[0].in, std::vector<uint8_t>(8, 0));
  uint32_t accessed = 0;
  ASSERT_EQ(AI_AsyncClear(h, &accessed), NO_ERROR);
  ASSERT_EQ(stream.size(), 5000u);
  // The index runs on across the halves. As 1000 is not a multiple of 3, sample 1000 is the second
  // channel of a scan begun in the previous half.
  for (size_t k = 0; k < stream.size(); ++k) ASSERT_EQ(stream[k], expectedRaw(k)) << k;
  std::vector<double> volts(stream.size());
  ASSERT_EQ(AI_ContVScale(h, RANGE_BI_5V, stream.data(), volts.data(), 5000), NO_ERROR);
  const sim::AiSim& ai = sim::aiSim(card());
  for (size_t k = 0; k < volts.size(); ++k) {
    ASSERT_EQ(volts[k], sim::aiVolts(CARD_K780_1, RANGE_BI_5V, sim::aiChannelOf(ai, k),
                                     sim::aiIndexOf(ai, k)));
  }
}

TEST_F(AiDouble, TransferReadsTheReportedHalfOnly) {
  const CardHandle h = registerCard(CARD_K720);
  ASSERT_EQ(AI_AsyncDblBufferMode(h, 1), NO_ERROR);
  // Four elements against a count of 2048: a start or clear that delivered here would overrun the
  // vector.
  std::vector<uint16_t> unused(4, 0x5555);
  ASSERT_EQ(AI_ContReadChannel(h, 1, RANGE_BI_5V, unused.data(), 2048, 1000, 0), NO_ERROR);
  EXPECT_EQ(card().requests(code::aiStart)[0].in32(2), 1024u);
  // Mark both halves: half 0 from byte 0, half 1 from the middle of the 128 KiB buffer.
  auto buffer = aiBuffer();
  for (size_t i = 0; i < 1024; ++i) {
    wire::put16(&buffer[2 * i], static_cast<uint16_t>(i));
    // The second half begins at byte 65536 whatever the count, not right behind the 1024 samples
    // of the first.
    wire::put16(&buffer[buffer.size() / 2 + 2 * i], static_cast<uint16_t>(0x8000 + i));
  }
  std::vector<uint16_t> got(1025, 0xAAAA);
  uint8_t ready = 9, stopped = 9;
  // A report of no ready half still names the half; a hostile index selects the second.
  for (uint16_t index : {uint16_t{1}, uint16_t{7}, uint16_t{0xFFFF}}) {
    card().overrideField(code::aiHalfReady, half_ready::halfReady, 0);
    card().overrideField(code::aiHalfReady, half_ready::halfIndex, index);
    ASSERT_EQ(AI_AsyncDblBufferHalfReady(h, &ready, &stopped), NO_ERROR);
    EXPECT_EQ(ready, 0);
    ASSERT_EQ(AI_AsyncDblBufferTransfer(h, got.data()), NO_ERROR);
    // Indexes 1, 7 and 0xFFFF all read the second half, so no index leads outside the buffer.
    EXPECT_EQ(got[0], 0x8000);
    EXPECT_EQ(got[1023], 0x8000 + 1023);
    EXPECT_EQ(got[1024], 0xAAAA);
  }
  card().overrideField(code::aiHalfReady, half_ready::halfIndex, 0);
  ASSERT_EQ(AI_AsyncDblBufferHalfReady(h, &ready, &stopped), NO_ERROR);
  // The reported half stays recorded after a transfer, so a repeat without a new half-ready
  // request delivers it again.
  for (int twice = 0; twice < 2; ++twice) {
    // Refilled on each pass, so the second cannot succeed on samples left by the first.
    got.assign(1025, 0xAAAA);
    ASSERT_EQ(AI_AsyncDblBufferTransfer(h, got.data()), NO_ERROR);
    EXPECT_EQ(got[5], 5);
  }
  // The clear in this mode delivers nothing into the start's buffer.
  uint32_t accessed = 0;
  ASSERT_EQ(AI_AsyncClear(h, &accessed), NO_ERROR);
  EXPECT_EQ(unused[0], 0x5555);
}

TEST_F(AiDouble, CountRecordedBeforeTheModeStaysInsideOneHalf) {
  const CardHandle h = registerCard(CARD_K720);
  std::vector<uint16_t> unused(65536);
  // Started with the mode still off, so the whole 65536 is recorded; the transfer has to limit it
  // to one half itself.
  ASSERT_EQ(AI_ContReadChannel(h, 1, RANGE_BI_5V, unused.data(), 65536, 1000, 0), NO_ERROR);
  ASSERT_EQ(AI_AsyncDblBufferMode(h, 1), NO_ERROR);
  std::vector<uint16_t> got(65536, 0xAAAA);
  ASSERT_EQ(AI_AsyncDblBufferTransfer(h, got.data()), NO_ERROR);
  // Zero instead of the fill value proves that the last sample of the half was written.
  EXPECT_EQ(got[32767], 0);
  EXPECT_EQ(got[32768], 0xAAAA) << "at most one half of 32768 samples";
}

TEST_F(AiDouble, AccessCountsMeasureAgainstHalfTheBuffer) {
  const CardHandle h = registerCard(CARD_K720);  // 65536 samples: h = 32768
  ASSERT_EQ(AI_AsyncDblBufferMode(h, 1), NO_ERROR);
  ASSERT_EQ(AI_ContReadChannel(h, 1, RANGE_BI_5V, nullptr, 65536, 1000, 0), NO_ERROR);
  struct Case {
    uint32_t position;
    uint32_t reported;
  };
  // Half the buffer is subtracted once, and only from a position above it: 32768 stays, 32773 -
  // 32768 = 5, and 0x0FFFFFFF still leaves 0x0FFF7FFF, which a remainder would have reduced
  // further.
  for (const Case c :
       {Case{7, 7}, Case{32768, 32768}, Case{32773, 5}, Case{0x0FFFFFFF, 0x0FFF7FFF}}) {
    overrideProgress(async_progress::progress, c.position);
    uint32_t accessed = 0;
    ASSERT_EQ(AI_AsyncCheck(h, nullptr, &accessed), NO_ERROR);
    EXPECT_EQ(accessed, c.reported) << c.position;
    ASSERT_EQ(AI_AsyncClear(h, &accessed), NO_ERROR);
    EXPECT_EQ(accessed, c.reported) << c.position;
  }
}

TEST_F(AiDouble, HalfReadyFailuresAndTheInnerCheck) {
  const CardHandle h = registerCard(CARD_K720);
  ASSERT_EQ(AI_AsyncDblBufferMode(h, 1), NO_ERROR);
  ASSERT_EQ(AI_ContReadChannel(h, 1, RANGE_BI_5V, nullptr, 2000, 1000, 0), NO_ERROR);
  card().clearLog();
  uint8_t ready = 9, stopped = 9;
  card().failNext(code::aiHalfReady, -81);
  EXPECT_EQ(AI_AsyncDblBufferHalfReady(h, &ready, &stopped), -81);
  // On failure both outputs keep their 9, and the inner check is not sent at all.
  EXPECT_EQ(ready, 9);
  EXPECT_EQ(stopped, 9);
  EXPECT_EQ(card().requests(code::aiAsyncCheck).size(), 0u);
  // The inner check's failure is not the call's: the stop flag then reads 0.
  card().failNext(code::aiAsyncCheck, -82);
  EXPECT_EQ(AI_AsyncDblBufferHalfReady(h, &ready, &stopped), NO_ERROR);
  EXPECT_EQ(stopped, 0);
  // The check is the last request logged, so it was sent after the half-ready request and did
  // fail.
  EXPECT_EQ(card().log().back().code, code::aiAsyncCheck);
  // The stop flag comes from the inner check's progress reply, so overriding that reply alone sets
  // it.
  overrideProgress(async_progress::stopped, 1);
  EXPECT_EQ(AI_AsyncDblBufferHalfReady(h, &ready, &stopped), NO_ERROR);
  EXPECT_EQ(stopped, 1);
  // The driver's own end of the stream.
  overrideProgress(async_progress::stopped, std::nullopt);
  sim::aiSim(card()).stopAfterHalves = 2;
  ASSERT_EQ(AI_ContReadChannel(h, 1, RANGE_BI_5V, nullptr, 2000, 1000, 0), NO_ERROR);
  // Each half takes 1000 samples / 1000 per second = 1 s, so the stream ends after 2 s and 3 s is
  // past its end.
  sim::clock().advanceSeconds(3);
  EXPECT_EQ(AI_AsyncDblBufferHalfReady(h, &ready, &stopped), NO_ERROR);
  // The last half is still reported ready together with the stop, so a caller must fetch it before
  // leaving its loop.
  EXPECT_EQ(ready, 1);
  EXPECT_EQ(stopped, 1);
}

}  // namespace
}  // namespace orvex::test
