// Configured wiring and sources seen through the library: analog outputs read back on analog
// inputs in volts, digital output ports on input ports, digital-input patterns, counters at a
// rate, periodic interrupts on the virtual clock, and injected request faults.
#include <cmath>
#include <vector>

#include "config_fixture.h"
#include "sim/analog_input.h"
#include "sim/analog_output.h"
#include "tests/dio/recorder.h"

namespace orvex::test {
namespace {

using Features = ConfigTest;

// The text ends inside the [[card]] table, so a [[card.x]] table appended by a test belongs to
// this card. The virtual clock moves only as the tests advance it, which makes the time-based
// expectations exact.
std::string virtualCard(CardType type) {
  return "[clock]\nmode = \"virtual\"\n[[card]]\ntype = \"" + shortName(type) + "\"\n";
}

TEST_F(Features, AnalogOutputReadBackInVoltsWithinOneCode) {
  // The AO converters are 12-bit over 20 V (K720: over its reference), and the library's rule
  // truncates to the code below: the read-back is within one output step and one input code of
  // what was written.
  struct Case {
    CardType type;
    uint16_t range;
    // The K720 spreads its 4095 steps over 10 V (about 2.44 mV each), the others over 20 V (about
    // 4.88 mV). For example, 0.5 V on a 20 V card is 10.5 * 204.75 = 2149.875, cut to code 2149,
    // which comes back as about 0.4957 V.
    double step;  // volts per AO code
  };
  const Case cases[] = {{CARD_K710_1, RANGE_BI_5V, 20.0 / 4095},
                        {CARD_K710_2, RANGE_BI_5V, 20.0 / 4095},
                        {CARD_K720, RANGE_BI_10V, 10.0 / 4095},
                        {CARD_K780_1, RANGE_BI_5V, 20.0 / 4095},
                        {CARD_K780_3, RANGE_BI_5V, 20.0 / 4095}};
  for (const Case& c : cases) {
    SCOPED_TRACE(sim::cardTypeName(c.type));
    apply(virtualCard(c.type) + "[[card.loopback]]\nao = 1\nai = 5\n");
    const CardHandle h = registerConfigured(c.type);
    if (c.type == CARD_K720) {
      // A reference of -10 V makes the output span 0 to +10 V. This fits the 10.0 / 4095 step in
      // the table and is why the two negative voltages are skipped for this card.
      ASSERT_EQ(AO_K720_Config(h, 1, -10.0), NO_ERROR);
    }
    const double lsb = sim::levelRule(c.type, c.range)->lsb;
    // Starts away from 0 so that the check below fails if the read stores nothing.
    double volts = 1;
    ASSERT_EQ(AI_VReadChannel(h, 5, c.range, &volts), NO_ERROR);
    EXPECT_NEAR(volts, 0.0, lsb) << "an output not yet written is at 0 V";
    for (double written : {-4.5, -1.234, 0.0, 0.5, 3.3, 4.99}) {
      if (c.type == CARD_K720 && written < 0) continue;  // its outputs span 0 .. -reference
      ASSERT_EQ(AO_VWriteChannel(h, 1, written), NO_ERROR);
      ASSERT_EQ(AI_VReadChannel(h, 5, c.range, &volts), NO_ERROR);
      EXPECT_NEAR(volts, written, c.step + lsb) << written;
    }
    // The other channels keep their staircase.
    uint16_t raw = 0;
    ASSERT_EQ(AI_ReadChannel(h, 4, c.range, &raw), NO_ERROR);
    // The count already includes the read just made, so that read's own index is one less. The
    // reads of channel 5 above count as well, so the index cannot be written as a constant.
    const uint64_t n = sim::aiSim(card()).singleReads - 1;  // the card's single reads so far
    EXPECT_EQ(raw, static_cast<uint16_t>(sim::aiRawSample(c.type, 4, n)));
    // A continuous acquisition of the wired channel holds the output's level.
    ASSERT_EQ(AO_VWriteChannel(h, 1, 2.0), NO_ERROR);
    std::vector<uint16_t> block(64);
    // The block is scaled straight after this call, so the test depends on MODE_SYNC returning
    // only when the acquisition is complete.
    ASSERT_EQ(AI_ContReadChannel(h, 5, c.range, block.data(), 64, 1000, MODE_SYNC), NO_ERROR);
    std::vector<double> v(64);
    ASSERT_EQ(AI_ContVScale(h, c.range, block.data(), v.data(), 64), NO_ERROR);
    for (double x : v) ASSERT_NEAR(x, 2.0, c.step + lsb);
    ASSERT_EQ(Release_Card(h), NO_ERROR);
  }
}

// Writes more values than the history may hold, then checks that old entries were dropped from the
// front and that the loopback still follows the newest one.
TEST_F(Features, OutputsWrittenForDaysKeepABoundedHistory) {
  apply(virtualCard(CARD_K780_3) + "[[card.loopback]]\nao = 0\nai = 0\n");
  const CardHandle h = registerConfigured(CARD_K780_3);
  const size_t limit = sim::AnalogOutputState::kHistoryLimit;
  // The bound is inclusive, so this makes limit + 11 writes and the last has i = limit + 10. Codes
  // cycle through 2048 to 2147, so neighbouring writes differ and the last two entries can be told
  // apart.
  for (size_t i = 0; i <= limit + 10; ++i) {
    ASSERT_EQ(AO_WriteChannel(h, 0, static_cast<uint16_t>(2048 + i % 100)), NO_ERROR);
  }
  const auto& written = card().state<sim::AnalogOutputState>().written[0];
  EXPECT_LE(written.size(), limit);
  EXPECT_EQ(written.back(), 2048 + (limit + 10) % 100) << "the latest value is kept";
  EXPECT_EQ(written[written.size() - 2], 2048 + (limit + 9) % 100);
  double volts = 0;
  ASSERT_EQ(AI_VReadChannel(h, 0, RANGE_BI_5V, &volts), NO_ERROR);
  // 204.75 is 4095 codes over 20 V, so code 2048 stands for about 0.0024 V. The 1 mV tolerance is
  // smaller than one output step of 4.88 mV, so a read-back of the previous code would fail.
  EXPECT_NEAR(volts, (2048 + (limit + 10) % 100) / 204.75 - 10.0, 1e-3);
}

TEST_F(Features, DigitalOutputPortWiredToAnInputPort) {
  for (CardType type : {CARD_K780_1, CARD_J610, CARD_H521}) {
    SCOPED_TRACE(sim::cardTypeName(type));
    apply(virtualCard(type) + "[[card.loopback]]\ndo = 0\ndi = 0\n");
    const CardHandle h = registerConfigured(type);
    uint32_t value = 1;
    ASSERT_EQ(DI_ReadPort(h, 0, &value), NO_ERROR);
    EXPECT_EQ(value, 0u);
    for (uint32_t written : {0x5Au, 0xA5u, 0xFFu, 0x01u}) {
      ASSERT_EQ(DO_WritePort(h, 0, written), NO_ERROR);
      ASSERT_EQ(DI_ReadPort(h, 0, &value), NO_ERROR);
      EXPECT_EQ(value, written);
    }
    ASSERT_EQ(DO_WriteLine(h, 0, 7, 1), NO_ERROR);
    uint16_t line = 0;
    ASSERT_EQ(DI_ReadLine(h, 0, 7, &line), NO_ERROR);
    EXPECT_EQ(line, 1);
    ASSERT_EQ(Release_Card(h), NO_ERROR);
  }
}

TEST_F(Features, DigitalInputPatternsFollowTheClock) {
  apply(virtualCard(CARD_H521) +
        "[[card.di]]\nport = 0\npattern = \"counter\"\nvalue = 5\nrate = 100\n"
        "[[card.di]]\nport = 1\npattern = \"walking\"\nrate = 10\n"
        "[[card.di]]\nport = 2\npattern = \"constant\"\nvalue = 0xA5\n");
  const CardHandle h = registerConfigured(CARD_H521);
  struct Expect {
    double at;  // seconds
    // The counter is value + rate * time: 5 + 100 * 0.25 = 30. The walking bit is the whole number
    // of steps modulo 8: at 0.85 s, 8 steps give bit 0 (0x01), and at 3.0 s, 30 steps give bit 6
    // (0x40).
    uint32_t counter, walking;
  };
  // The walking bit crosses the port's 8 bits and starts again.
  for (const Expect& e : {Expect{0.0, 5, 0x01}, Expect{0.25, 30, 0x04}, Expect{0.75, 80, 0x80},
                          Expect{0.85, 90, 0x01}, Expect{3.0, 305, 0x40}}) {
    // The table holds absolute times but advance takes a duration, so the current time is
    // subtracted: from 0.25 s to 0.75 s the clock moves 0.5 s. Entries must stay in rising order.
    // Rounding keeps a product just below a whole nanosecond from being cut to the one before.
    sim::clock().advance(static_cast<sim::Clock::Nanos>(std::llround(e.at * 1e9)) -
                         sim::clock().now());
    uint32_t value = 0;
    ASSERT_EQ(DI_ReadPort(h, 0, &value), NO_ERROR);
    // The port shows only the low 8 bits: at 3.0 s the count 305 reads as 49.
    EXPECT_EQ(value, e.counter & 0xFF) << e.at;
    ASSERT_EQ(DI_ReadPort(h, 1, &value), NO_ERROR);
    EXPECT_EQ(value, e.walking) << e.at;
    ASSERT_EQ(DI_ReadPort(h, 2, &value), NO_ERROR);
    EXPECT_EQ(value, 0xA5u);
  }
  // An unconfigured port keeps its checkable pattern.
  uint32_t value = 0;
  ASSERT_EQ(DI_ReadPort(h, 3, &value), NO_ERROR);
  apply(virtualCard(CARD_H521));
  const CardHandle plain = registerConfigured(CARD_H521);
  // Starts different from value above, so two reads that store nothing would not compare equal.
  uint32_t expected = 1;
  ASSERT_EQ(DI_ReadPort(plain, 3, &expected), NO_ERROR);
  EXPECT_EQ(value, expected);
}

TEST_F(Features, CountersCountAtTheirConfiguredRate) {
  // The configuration numbers counters like the counter calls: from 1 on the J610.
  for (CardType type : {CARD_J610, CARD_K780_1}) {
    SCOPED_TRACE(sim::cardTypeName(type));
    const uint16_t first = type == CARD_J610 ? 1 : 0;
    // Only the second counter gets a rate; the first is set up without one to show the default.
    apply(virtualCard(type) + "[[card.counter]]\ncounter = " + std::to_string(first + 1) +
          "\nrate = 2500\n");
    const CardHandle h = registerConfigured(type);
    ASSERT_EQ(CTR_Setup(h, first + 1, 0, 100000, 0), NO_ERROR);
    ASSERT_EQ(CTR_Setup(h, first, 0, 100000, 0), NO_ERROR);
    sim::clock().advanceSeconds(2.0);
    uint32_t count = 0;
    ASSERT_EQ(CTR_Read(h, first + 1, &count), NO_ERROR);
    // The counters count down from the loaded value: 2 s at 2500 per second takes off 5000 and
    // leaves 95000.
    EXPECT_EQ(count, 100000u - 5000u);
    ASSERT_EQ(CTR_Read(h, first, &count), NO_ERROR);
    // 100000 - 2000000 is -1900000, which wraps to 4293067296 as an unsigned 32-bit count.
    EXPECT_EQ(count, static_cast<uint32_t>(100000 - 2'000'000)) << "1 MHz, wrapping, by default";
    sim::clock().advanceSeconds(0.0002);  // half a count
    ASSERT_EQ(CTR_Read(h, first + 1, &count), NO_ERROR);
    // 5000.5 counts have passed, and the unfinished one does not show.
    EXPECT_EQ(count, 100000u - 5000u);
    ASSERT_EQ(Release_Card(h), NO_ERROR);
  }
}

TEST_F(Features, PeriodicInterruptsFireWhileTheSourceIsOn) {
  // The recorder is shared through get(), so counts from another test would spoil the exact
  // numbers below.
  Recorder::get().reset();
  apply(virtualCard(CARD_H521) + "[[card.interrupt]]\nsource = 1\nperiod = 0.01\n");
  const CardHandle h = registerConfigured(CARD_H521);
  sim::clock().advanceSeconds(0.05);  // off: nothing is raised
  ASSERT_EQ(DIO_INT1_EventMessage(h, 0, nullptr, 0, onInt1), NO_ERROR);
  ASSERT_EQ(DIO_INT2_EventMessage(h, 0, nullptr, 0, onInt2), NO_ERROR);
  int expected = 0;
  // Thirds of a period: every third step crosses a period's end.
  for (int step = 1; step <= 12; ++step) {
    // 10,000,000 / 3 is cut to 3,333,333 ns. The extra nanosecond on each third step makes three
    // steps exactly 10 ms; without it the event would come a step late.
    sim::clock().advance(10'000'000 / 3 + (step % 3 == 0 ? 1 : 0));
    if (step % 3 == 0) {
      // Waits for the callback's count instead of reading it at once, so the test does not assume
      // that the callback has run when advance returns.
      ASSERT_TRUE(Recorder::get().waitCalls(0, ++expected)) << step;
    }
  }
  EXPECT_EQ(Recorder::get().calls(0), 4);
  ASSERT_EQ(DIO_INT1_EventMessage(h, -1, nullptr, 0, nullptr), NO_ERROR);
  // Five periods pass with the source off. They must not be delivered later either: after one more
  // period with the source on, the total is 5, not 10.
  sim::clock().advanceSeconds(0.05);
  ASSERT_EQ(DIO_INT1_EventMessage(h, 0, nullptr, 0, onInt1), NO_ERROR);
  sim::clock().advanceSeconds(0.01);
  ASSERT_TRUE(Recorder::get().waitCalls(0, 5));
  EXPECT_EQ(Recorder::get().calls(0), 5) << "nothing was raised while the source was off";
  EXPECT_EQ(Recorder::get().calls(1), 0) << "INT2 has no period";
  // Both sources are switched off before the reset, so that no event is recorded after it.
  ASSERT_EQ(DIO_INT1_EventMessage(h, -1, nullptr, 0, nullptr), NO_ERROR);
  ASSERT_EQ(DIO_INT2_EventMessage(h, -1, nullptr, 0, nullptr), NO_ERROR);
  Recorder::get().reset();
}

TEST_F(Features, FaultsOnceAlwaysOrEveryNth) {
  // The aoWrite fault names no mode and strikes once, as the two writes below show. The third
  // fault gives its request as a number instead of a name, and it is the one that DI_ReadPort
  // meets on this card.
  apply(virtualCard(CARD_K720) +
        "[[card.fault]]\nrequest = \"aiRead\"\nstatus = -77\nmode = \"every\"\nevery = 3\n"
        "[[card.fault]]\nrequest = \"aoWrite\"\nstatus = -78\n"
        "[[card.fault]]\nrequest = 0xADC02224\nstatus = -79\nmode = \"always\"\n");
  const CardHandle h = registerConfigured(CARD_K720);
  uint16_t raw = 0;
  std::vector<StatusCode> reads;
  reads.reserve(7);
  for (int i = 0; i < 7; ++i) reads.push_back(AI_ReadChannel(h, 0, RANGE_BI_5V, &raw));
  // With every = 3 the third and sixth reads fail, and the reads between them succeed again.
  EXPECT_EQ(reads, (std::vector<StatusCode>{0, 0, -77, 0, 0, -77, 0}));
  EXPECT_EQ(AO_WriteChannel(h, 0, 100), -78);
  EXPECT_EQ(AO_WriteChannel(h, 0, 100), NO_ERROR);
  uint32_t port = 0;
  for (int i = 0; i < 3; ++i) EXPECT_EQ(DI_ReadPort(h, 0, &port), -79);
  // Each failed request reached the driver and was refused there.
  const auto sent = card().requests(code::aiRead);
  // All seven reads are logged, including the two refused ones, so index 2 is the first failure.
  ASSERT_EQ(sent.size(), 7u);
  EXPECT_FALSE(sent[2].ok);
  // The status stands in the first two bytes of the reply, so -77 is compared as the 16-bit word
  // 65459.
  EXPECT_EQ(wire::get16(sent[2].out.data()), static_cast<uint16_t>(-77));
}

}  // namespace
}  // namespace orvex::test
