// Continuous digital output and pattern generation.
#include <cmath>
#include <numeric>

#include "digital_test.h"

namespace orvex::test {
namespace {

using DigitalOutput = DigitalTest;

constexpr double kRate = 1000.0;
// Each divisor is the card's clock divided by kRate: 40 MHz / 1000 = 40000 on the H510 and 100 MHz
// / 1000 = 100000 on the H560 cards.
constexpr uint32_t kH510Divisor = 40000, kH560Divisor = 100000;

TEST_F(DigitalOutput, H510CopiesTheSamplesAndAppliesTheRepeatCount) {
  const CardHandle h = registerCard(CARD_H510);
  ASSERT_EQ(DO_H510_Config(h, 0x0A0B, 0x0100, 0), NO_ERROR);
  // DO_ContWritePort sends a kDoConfig of its own, so the one from the explicit configuration must
  // leave the log before codes() and only() look at it.
  card().clearLog();
  const uint32_t samples[5] = {0x11111111, 0x22222222, 0x33333333, 0x44444444, 0x55555555};
  ASSERT_EQ(DO_ContWritePort(h, 0, samples, 5, 3, kRate, MODE_SYNC), NO_ERROR);
  EXPECT_EQ(codes(), std::vector<uint32_t>({kDoConfig, kDoStart}));
  EXPECT_EQ(only(kDoConfig).in16(4), 0x0100);
  // The whole request is compared, so every byte not filled in below must reach the driver as
  // zero. The sample count sits at offset 2, the divisor at 6 and the repeat count at 12.
  std::vector<uint8_t> start(1038, 0);
  wire::put32(&start[2], 5);
  wire::put32(&start[6], kH510Divisor);
  wire::put16(&start[12], 3);
  wire::put16(&start[14], 1);
  wire::put16(&start[16], 1);
  EXPECT_EQ(only(kDoStart).in, start);
  // Three repeats of five samples make 15 words, sent in order with no gap between the rounds.
  std::vector<uint32_t> expected;
  for (int r = 0; r < 3; ++r) {
    expected.insert(expected.end(), samples, samples + 5);
  }
  EXPECT_EQ(state().sent, expected);
  // The repeat count reaches the driver unchanged at both ends of its range.
  for (uint16_t repeat : {0, 65535}) {
    // Mode 0 returns while output is still running, unlike MODE_SYNC above, so each round ends
    // with a clear before the next start.
    ASSERT_EQ(DO_ContWritePort(h, 0, samples, 5, repeat, kRate, 0), NO_ERROR);
    EXPECT_EQ(card().requests(kDoStart).back().in16(12), repeat);
    uint32_t progress = 0;
    ASSERT_EQ(DO_AsyncClear(h, &progress), NO_ERROR);
  }
}

TEST_F(DigitalOutput, DoubleBufferingHalvesOnlyTheCountSent) {
  const CardHandle h = registerCard(CARD_H510);
  // The driver's refusal must come back as it is and leave the mode off, which shows in the next
  // start still carrying the full 1001.
  card().failNext(kDoDbl, -80);
  EXPECT_EQ(DO_AsyncDblBufferMode(h, 1), -80);
  std::vector<uint32_t> samples(1001);
  std::iota(samples.begin(), samples.end(), 1);
  ASSERT_EQ(DO_ContWritePort(h, 0, samples.data(), 1001, 1, kRate, 0), NO_ERROR);
  EXPECT_EQ(card().requests(kDoStart).back().in32(2), 1001u) << "the refused mode is not set";
  uint32_t progress = 0;
  ASSERT_EQ(DO_AsyncClear(h, &progress), NO_ERROR);
  ASSERT_EQ(DO_AsyncDblBufferMode(h, 2), NO_ERROR);
  EXPECT_EQ(card().requests(kDoDbl).back().in16(2), 2);
  ASSERT_EQ(DO_ContWritePort(h, 0, samples.data(), 1001, 1, kRate, 0), NO_ERROR);
  // The count is odd to pin the rounding: 1001 / 2 is sent as 500.
  EXPECT_EQ(card().requests(kDoStart).back().in32(2), 500u);
  // All 1001 samples are in the driver's buffer.
  const auto buffer = card().buffer(sim::Family::dout);
  EXPECT_EQ(std::memcmp(buffer.data(), samples.data(), size_t{1001} * 4), 0);
  ASSERT_EQ(DO_AsyncClear(h, &progress), NO_ERROR);
  // Pattern generation sends the caller's count, unhalved.
  ASSERT_EQ(DO_PGStart(h, samples.data(), 1001, kRate), NO_ERROR);
  // Double buffering is still on from the mode 2 call, so the full count here shows that
  // DO_PGStart ignores that setting.
  EXPECT_EQ(only(kPgStart).in32(2), 1001u);
}

TEST_F(DigitalOutput, NullBufferOnH510IsNeverRead) {
  const CardHandle h = registerCard(CARD_H510);
  // What the application put into the driver's buffer itself is what goes out.
  uint32_t view = 0;
  // The view is a 32-bit address. pointerAt turns it into a usable pointer for 8 bytes, which is
  // room for exactly the two samples written below.
  ASSERT_EQ(DO_GetView(h, &view), NO_ERROR);
  auto* own = static_cast<uint32_t*>(simhost::pointerAt(view, 8));
  ASSERT_NE(own, nullptr);
  own[0] = 0xCAFE0001;
  own[1] = 0xCAFE0002;
  // With a null buffer the copy step is skipped, so the two words stored through the view are
  // sent.
  ASSERT_EQ(DO_ContWritePort(h, 0, nullptr, 2, 1, kRate, MODE_SYNC), NO_ERROR);
  EXPECT_EQ(state().sent, std::vector<uint32_t>({0xCAFE0001, 0xCAFE0002}));
}

// The order of steps differs by card. The H510 copies the samples, then checks the rate; the H560
// cards send the configuration with the buffer's address, then check it. In both cases a bad rate
// starts nothing.
TEST_F(DigitalOutput, RefusedRateComesAfterCopyOrAddress) {
  const CardHandle h510 = registerCard(CARD_H510);
  const uint32_t samples[4] = {1, 2, 3, 4};
  EXPECT_EQ(DO_ContWritePort(h510, 0, samples, 4, 1, 2000001.0, MODE_SYNC), ERR_BAD_RATE);
  // The rate is refused before the configuration request too, yet the samples are already in the
  // driver's buffer (4 samples of 4 bytes, 16 in all).
  EXPECT_TRUE(card().log().empty());
  EXPECT_EQ(std::memcmp(card().buffer(sim::Family::dout).data(), samples, 16), 0);

  const CardHandle h560 = registerCard(CARD_H560A);
  ASSERT_EQ(DO_H560A_Config(h560, 32, 0, 0, 0, 0), NO_ERROR);
  card().clearLog();
  // NaN makes every ordered comparison false, so a range check written only as "too low or too
  // high" would let it through.
  EXPECT_EQ(DO_ContWritePort(h560, 0, samples, 4, 1, std::nan(""), MODE_SYNC), ERR_BAD_RATE);
  EXPECT_EQ(codes(), std::vector<uint32_t>({kDoConfig}));
  EXPECT_EQ(simhost::pointerAt(only(kDoConfig).in32(6), 16), samples);
  card().clearLog();
  // Pattern generation keeps the same order: the address goes out first, then the zero rate is
  // refused before it can be used as a divisor.
  EXPECT_EQ(DO_PGStart(h560, samples, 4, 0.0), ERR_BAD_RATE);
  EXPECT_EQ(codes(), std::vector<uint32_t>({kDoConfig}));
}

// On the H560 cards a refused configuration with the buffer's address ends a start before the
// rate is looked at and before anything is started.
TEST_F(DigitalOutput, RefusedAddressConfigurationEndsTheStart) {
  const CardHandle h = registerCard(CARD_H560A);
  ASSERT_EQ(DO_H560A_Config(h, 32, 0, 0, 0, 0), NO_ERROR);
  const uint32_t samples[4] = {1, 2, 3, 4};
  card().clearLog();
  card().failNext(kDoConfig, -91);
  // The rate of -1.0 is invalid as well. Getting -91 instead of ERR_BAD_RATE proves that the
  // configuration request comes first and that its failure ends the call.
  EXPECT_EQ(DO_ContWritePort(h, 0, samples, 4, 1, -1.0, MODE_SYNC), -91);
  card().failNext(kDoConfig, -92);
  EXPECT_EQ(DO_PGStart(h, samples, 4, -1.0), -92);
  EXPECT_EQ(codes(), std::vector<uint32_t>({kDoConfig, kDoConfig}));
  EXPECT_TRUE(state().patterns.empty());
}

TEST_F(DigitalOutput, H560ReadsTheCallersBufferAsTheClockRuns) {
  const CardHandle h = registerCard(CARD_H560B);
  ASSERT_EQ(DO_H560B_Config(h, 16, 0x0F0F, 0, 0, 0x11, 0x22334455), NO_ERROR);
  const uint16_t samples[6] = {0xA001, 0xA002, 0xA003, 0xA004, 0xA005, 0xA006};
  // 5 samples of 2 bytes are not a multiple of 4 bytes.
  EXPECT_EQ(DO_ContWritePort(h, 0, samples, 5, 1, kRate, 0), ERR_COUNT_TOO_LARGE);
  card().clearLog();
  // Six samples of 2 bytes make 12 bytes, a multiple of 4, so this count is accepted where 5 was
  // refused.
  ASSERT_EQ(DO_ContWritePort(h, 0, samples, 6, 2, kRate, 0), NO_ERROR);
  EXPECT_EQ(codes(), std::vector<uint32_t>({kDoConfig, kDoStart}));
  // The stored configuration with the buffer's address; the stored one keeps 0 there.
  const sim::LoggedRequest config = only(kDoConfig);
  EXPECT_EQ(config.in16(2), 0x0F0F);
  EXPECT_EQ(config.in32(12), 0x22334455u);
  EXPECT_EQ(simhost::pointerAt(config.in32(6), 12), samples);
  EXPECT_EQ(only(kDoStart).in32(6), kH560Divisor);
  // Four sample clocks pass out of the 12 that two rounds of six samples need, so the output is
  // still running and progress reads 4.
  passSamples(4, kH560Divisor);
  uint8_t stopped = 1;
  uint32_t progress = 0;
  ASSERT_EQ(DO_AsyncCheck(h, &stopped, &progress), NO_ERROR);
  EXPECT_EQ(stopped, 0);
  EXPECT_EQ(progress, 4u);
  // Only 8 samples are left. The surplus clocks must neither send more nor keep the output from
  // being reported as stopped.
  passSamples(100, kH560Divisor);
  ASSERT_EQ(DO_AsyncCheck(h, &stopped, &progress), NO_ERROR);
  EXPECT_EQ(stopped, 1);
  std::vector<uint32_t> expected;
  for (int r = 0; r < 2; ++r) {
    // The 16-bit samples widen to 32-bit entries here, so 0xA001 is expected as 0x0000A001.
    expected.insert(expected.end(), samples, samples + 6);
  }
  EXPECT_EQ(state().sent, expected);
  // The clear hands on the driver's word and touches no memory.
  overrideProgress(0x8000ABCD);
  ASSERT_EQ(DO_AsyncClear(h, &progress), NO_ERROR);
  EXPECT_EQ(progress, 0x8000ABCDu);
  card().failNext(kDoClear, -90);
  progress = 1;
  // When the driver refuses the clear, the caller's progress variable keeps its old value, here 1.
  EXPECT_EQ(DO_AsyncClear(h, &progress), -90);
  EXPECT_EQ(progress, 1u);
  ASSERT_EQ(DO_H560A_Config(h, 16, 0, 0, 0, 0), NO_ERROR);
  // The buffer's address belonged to that one start only; a later plain configuration carries 0 at
  // offset 6 again.
  EXPECT_EQ(card().requests(kDoConfig).back().in32(6), 0u);
}

TEST_F(DigitalOutput, ChecksOfTheRunningCalls) {
  const CardHandle plain = registerCard(CARD_H521);  // output, not continuous
  const CardHandle noDo = registerCard(CARD_K850_1);
  uint8_t stopped = 0;
  uint32_t progress = 0;
  // The four handles fail at successive checks: 32 is out of range, 31 is valid but has no card,
  // noDo lacks the function, and plain has it but not in continuous form. The input calls must
  // give the same codes as the output calls.
  for (CardHandle h : {CardHandle{32}, CardHandle{31}, noDo, plain}) {
    const auto expected = static_cast<StatusCode>(h == 32     ? ERR_BAD_HANDLE
                                                  : h == 31   ? ERR_NOT_REGISTERED
                                                  : h == noDo ? ERR_NOT_SUPPORTED
                                                              : ERR_CONT_NOT_ALLOWED);
    EXPECT_EQ(DO_AsyncCheck(h, &stopped, &progress), expected);
    EXPECT_EQ(DO_AsyncClear(h, &progress), expected);
    EXPECT_EQ(DO_AsyncDblBufferMode(h, 1), expected);
    EXPECT_EQ(DI_AsyncCheck(h, &stopped, &progress), expected);
    EXPECT_EQ(DI_AsyncClear(h, &progress), expected);
    EXPECT_EQ(DI_AsyncDblBufferMode(h, 1), expected);
    EXPECT_EQ(DI_AsyncDblBufferHalfReady(h, &stopped), expected);
    EXPECT_EQ(DI_AsyncDblBufferTransfer(h, &progress), expected);
  }
  // Every refusal above must happen before any request reaches a card, so the logs of all the
  // installed cards stay empty.
  for (const auto& sim : sim::installed()) {
    EXPECT_TRUE(sim->log().empty());
  }
}

TEST_F(DigitalOutput, PatternGeneration) {
  const CardHandle h560 = registerCard(CARD_H560A);
  ASSERT_EQ(DO_H560A_Config(h560, 8, 0, 0, 0, 0), NO_ERROR);
  card().clearLog();
  const uint8_t pattern[8] = {1, 2, 4, 8, 16, 32, 64, 128};
  ASSERT_EQ(DO_PGStart(h560, pattern, 8, 50000.0), NO_ERROR);
  EXPECT_EQ(codes(), std::vector<uint32_t>({kDoConfig, kPgStart}));
  EXPECT_EQ(simhost::pointerAt(only(kDoConfig).in32(6), 8), pattern);
  // Little-endian fields: the count 8 at offset 2, and at offset 6 the divisor 100 MHz / 50000 =
  // 2000, which is 0x07D0 and so appears as D0 07.
  EXPECT_EQ(only(kPgStart).in, std::vector<uint8_t>({0, 0, 8, 0, 0, 0, 0xD0, 0x07, 0, 0}));
  ASSERT_EQ(DO_PGStop(h560), NO_ERROR);
  EXPECT_EQ(only(kPgStop).in, std::vector<uint8_t>(10, 0));
  // The simulator records the stop as an entry too, hence two entries for one pattern.
  ASSERT_EQ(state().patterns.size(), 2u);
  EXPECT_TRUE(state().patterns[0].start);
  EXPECT_EQ(state().patterns[0].count, 8u);
  EXPECT_EQ(state().patterns[0].divisor, 2000u);
  // The start request carries no address; the driver knows the buffer from the kDoConfig sent just
  // before it.
  EXPECT_EQ(simhost::pointerAt(state().patterns[0].bufferAddress, 8), pattern);
  EXPECT_FALSE(state().patternRunning);

  // No capability check and no configuration on the other cards; H510 gets no longDivisor.
  const CardHandle h510 = registerCard(CARD_H510);
  ASSERT_EQ(DO_PGStart(h510, nullptr, 3, 10.0), NO_ERROR);
  EXPECT_EQ(codes(), std::vector<uint32_t>({kPgStart}));
  // 40 MHz / 10 = 4000000, which needs more than 16 bits of the divisor field.
  EXPECT_EQ(only(kPgStart).in32(6), 4000000u);
  const CardHandle noDo = registerCard(CARD_K850_1);
  // This card is refused with ERR_NOT_SUPPORTED by the continuous calls, but pattern calls go
  // straight to its driver, whose status is handed back.
  ASSERT_EQ(DO_PGStart(noDo, pattern, 3, 10.0), NO_ERROR);
  ASSERT_EQ(DO_PGStop(noDo), NO_ERROR);
  EXPECT_EQ(codes(), std::vector<uint32_t>({kPgStart, kPgStop}));
  card().failNext(kPgStop, -44);
  EXPECT_EQ(DO_PGStop(noDo), -44);
  // The successful calls above left entries, so every log is emptied before checking that the four
  // refused calls send nothing.
  for (const auto& sim : sim::installed()) {
    sim->clearLog();
  }
  EXPECT_EQ(DO_PGStart(32, pattern, 3, 10.0), ERR_BAD_HANDLE);
  EXPECT_EQ(DO_PGStart(31, pattern, 3, 10.0), ERR_NOT_REGISTERED);
  EXPECT_EQ(DO_PGStop(32), ERR_BAD_HANDLE);
  EXPECT_EQ(DO_PGStop(31), ERR_NOT_REGISTERED);
  for (const auto& sim : sim::installed()) {
    EXPECT_TRUE(sim->log().empty());
  }
}

}  // namespace
}  // namespace orvex::test
