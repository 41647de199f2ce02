// Continuous analog input into memory: start requests, channel-list rules, deliveries with and
// without wrap and pair exchange, the check and the clear, and hostile driver replies.
#include <algorithm>
#include <numeric>

#include "ai_fixture.h"

namespace orvex::test {
namespace {

using AiCont = AiTest;

// Builds the expected start request: an 18-byte header with the count at 2, the divisor at 6, the
// several-channels flag at 10, the synchronous flag at 14 and the number of entries at 16, then
// four bytes per entry for channel and range setting. Three entries thus make 30 bytes.
std::vector<uint8_t> startBytes(uint32_t count, uint32_t divisor, uint16_t multi, uint16_t sync,
                                std::vector<std::pair<uint16_t, uint16_t>> entries) {
  std::vector<uint8_t> b(18 + 4 * entries.size(), 0);
  wire::put32(&b[2], count);
  wire::put32(&b[6], divisor);
  wire::put16(&b[10], multi);
  wire::put16(&b[14], sync);
  wire::put16(&b[16], static_cast<uint16_t>(entries.size()));
  for (size_t i = 0; i < entries.size(); ++i) {
    wire::put16(&b[18 + 4 * i], entries[i].first);
    wire::put16(&b[20 + 4 * i], entries[i].second);
  }
  return b;
}

TEST_F(AiCont, SynchronousStartSendsConfigThenStartAndDeliversTheBlock) {
  const CardHandle h = registerCard(CARD_K720);
  ASSERT_EQ(AI_K720_Config(h, 0x21), NO_ERROR);
  // The explicit configuration call has sent a request of its own. Clearing it leaves the two
  // requests that the start sends.
  card().clearLog();
  std::vector<uint16_t> samples(1000, 0xAAAA);
  ASSERT_EQ(AI_ContReadChannel(h, 5, RANGE_BI_5V, samples.data(), 1000, 1000.0, MODE_SYNC),
            NO_ERROR);
  ASSERT_EQ(card().log().size(), 2u);
  EXPECT_EQ(card().log()[0].code, code::aiConfig);
  EXPECT_EQ(card().log()[0].in, card().requests(code::aiConfig)[0].in);
  EXPECT_EQ(card().log()[0].in.size(), 16u);
  // Offset 2 is the low byte of the configuration word, so the start repeats the 0x21 that was
  // stored earlier.
  EXPECT_EQ(card().log()[0].in[2], 0x21);
  // 40 MHz base clock / 1000 samples per second; RANGE_BI_5V is setting 1.
  EXPECT_EQ(card().log()[1].code, code::aiStart);
  EXPECT_EQ(card().log()[1].in, startBytes(1000, 40000, 0, 1, {{5, 1}}));
  for (size_t i = 0; i < samples.size(); ++i) {
    ASSERT_EQ(samples[i], sim::aiRawSample(CARD_K720, 5, i)) << i;
  }
  std::vector<double> volts(1000);
  // The delivered block goes straight into the buffer conversion, which ties the sample width used
  // by the delivery to the one used by the scaling.
  ASSERT_EQ(AI_ContVScale(h, RANGE_BI_5V, samples.data(), volts.data(), 1000), NO_ERROR);
  for (size_t i = 0; i < volts.size(); ++i) {
    ASSERT_EQ(volts[i], sim::aiVolts(CARD_K720, RANGE_BI_5V, 5, i)) << i;
  }
}

TEST_F(AiCont, GuardOrderAndRateChecks) {
  const CardHandle h = registerCard(CARD_K720);
  // Four elements are enough although some calls name 70000 samples: those calls are refused
  // before anything is delivered.
  uint16_t buf[4];
  // 65536 samples fill the 128 KiB buffer; one more is too many.
  EXPECT_EQ(AI_ContReadChannel(h, 16, RANGE_BI_5V, buf, 70000, 1000, 1), ERR_BAD_CHANNEL);
  // The call above breaks the channel and the count rule together and reports the channel, which
  // fixes the order of these two checks.
  EXPECT_EQ(AI_ContReadChannel(h, 0, RANGE_BI_5V, buf, 65537, 1000, 1), ERR_COUNT_TOO_LARGE);
  EXPECT_EQ(AI_ContReadChannel(h, 0, RANGE_BI_1V, buf, 4, 1000, 1), ERR_BAD_RANGE);
  EXPECT_EQ(AI_ContReadChannel(h, 0, RANGE_BI_5V, buf, 4, 0, 1), ERR_BAD_RATE);
  EXPECT_EQ(AI_ContReadChannel(h, 0, RANGE_BI_5V, buf, 4, 110001, 1), ERR_BAD_RATE);
  // Zero, a rate above the card's limit and a negative rate share one error, and all of them must
  // be caught before a divisor is computed.
  EXPECT_EQ(AI_ContReadChannel(h, 0, RANGE_BI_5V, buf, 4, -1, 1), ERR_BAD_RATE);
  EXPECT_TRUE(card().log().empty());
  // A failing configuration request stops the start before the start request.
  card().failNext(code::aiConfig, -31);
  EXPECT_EQ(AI_ContReadChannel(h, 0, RANGE_BI_5V, buf, 4, 1000, 1), -31);
  card().failNext(code::aiStart, -32);
  EXPECT_EQ(AI_ContReadChannel(h, 0, RANGE_BI_5V, buf, 4, 1000, 1), -32);
  // Two starts were attempted but one start request was logged, because the first attempt ended at
  // its failed configuration request.
  EXPECT_EQ(card().requests(code::aiStart).size(), 1u);

  auto noCont = sim::install(CARD_K730, 0);
  noCont->description().aiCaps.flags &= ~CAP_CONTINUOUS;
  const CardHandle k730 = registerInstalled(noCont);
  EXPECT_EQ(AI_ContReadChannel(k730, 0, RANGE_BI_5V, buf, 4, 1000, 1), ERR_CONT_NOT_ALLOWED);
  // This call breaks both the count limit and the missing capability. The count error wins, so the
  // count is checked first.
  EXPECT_EQ(AI_ContReadChannel(k730, 0, RANGE_BI_5V, buf, 65537, 1000, 1), ERR_COUNT_TOO_LARGE);
}

TEST_F(AiCont, K850FixedDivisorIgnoresTheRate) {
  const CardHandle h = registerCard(CARD_K850_1);
  ASSERT_EQ(AI_K850_Config(h, 0x200, 0, 0, 0, 0, 0), NO_ERROR);
  // Both rates would be useless for a division. They pass because the word 0x200 selects a fixed
  // divisor of 2, read back at offset 6 of the request.
  for (double rate : {0.0, 1e9}) {
    card().clearLog();
    ASSERT_EQ(AI_ContReadChannel(h, 1, RANGE_BI_1V, nullptr, 8, rate, 1), NO_ERROR);
    EXPECT_EQ(card().requests(code::aiStart)[0].in32(6), 2u);
  }
  // With 0x300 the divisor comes from the rate again, so the same zero rate is now refused.
  ASSERT_EQ(AI_K850_Config(h, 0x300, 0, 0, 0, 0, 0), NO_ERROR);
  EXPECT_EQ(AI_ContReadChannel(h, 1, RANGE_BI_1V, nullptr, 8, 0, 1), ERR_BAD_RATE);
}

// One channel list and its outcome. The sent entries can be fewer than the channels given, since
// some cards take one entry for a whole list.
struct ListCase {
  CardType type;
  std::vector<uint16_t> channels;
  std::vector<uint16_t> ranges;
  StatusCode result;
  std::vector<std::pair<uint16_t, uint16_t>> sent;  // request entries when accepted
};

TEST_F(AiCont, ChannelListRules) {
  // Settings are positions in the card's range table, not range codes: on K720 the codes 1, 16 and
  // 2 go out as 0, 6 and 1. K710_1 turns the list 3, 2, 1, 0 into the single entry for channel 3.
  // The list 0, 1, 2, 3 has its zero at an end and so gets past that rule, then fails on its
  // direction.
  const ListCase cases[] = {
      // K710_1: channel 0 at an end, one range, descending.
      {CARD_K710_1, {3, 2, 1, 0}, {1, 1, 1, 1}, NO_ERROR, {{3, 0}}},
      {CARD_K710_1, {3, 2, 1}, {1, 1, 1}, ERR_LAST_CHANNEL_NONZERO, {}},
      {CARD_K710_1, {0, 1, 2, 3}, {1, 1, 1, 1}, ERR_NOT_DESCENDING, {}},
      {CARD_K710_1, {3, 1, 0}, {1, 1, 1}, ERR_NOT_DESCENDING, {}},
      {CARD_K710_1, {0}, {2}, NO_ERROR, {{0, 1}}},
      {CARD_K710_1, {1, 0}, {1, 9}, ERR_MIXED_RANGES, {}},  // before the lookup of 9
      {CARD_K710_1, {1, 0}, {9, 9}, ERR_BAD_RANGE, {}},
      {CARD_K710_1, {1, 16}, {1, 1}, ERR_BAD_CHANNEL, {}},
      // K730: one range, ascending, no channel-zero rule: the highest channel is the last.
      {CARD_K730, {2, 3, 4}, {2, 2, 2}, NO_ERROR, {{4, 1}}},
      {CARD_K730, {3, 2}, {2, 2}, ERR_NOT_ASCENDING, {}},
      {CARD_K730, {0}, {1}, NO_ERROR, {{0, 0}}},
      // K720: a range per entry, any order, repeats allowed.
      {CARD_K720, {5, 5, 0}, {1, 16, 2}, NO_ERROR, {{5, 0}, {5, 6}, {0, 1}}},
      {CARD_K720, {5, 5, 0}, {1, 10, 2}, ERR_BAD_RANGE, {}},
      // Empty list, checked before it is read.
      {CARD_K720, {}, {}, ERR_BAD_CHANNEL, {}},
  };
  for (const ListCase& c : cases) {
    const CardHandle h = registerCard(c.type);
    const uint16_t entries = static_cast<uint16_t>(c.channels.size());
    EXPECT_EQ(AI_ContReadMultiChannels(h, entries, c.channels.data(), c.ranges.data(), nullptr, 16,
                                       1000, 1),
              c.result)
        << c.type << " list of " << entries;
    const auto sent = card().requests(code::aiStart);
    if (c.result == NO_ERROR) {
      ASSERT_EQ(sent.size(), 1u);
      // At 1000 samples per second the divisor equals the baseClock field itself, so one
      // expectation serves cards with different clocks.
      EXPECT_EQ(sent[0].in, startBytes(16, card().description().baseClock, 1, 1, c.sent)) << c.type;
    } else {
      // A refused list must not send even the configuration request that comes before a start.
      EXPECT_TRUE(card().log().empty()) << c.type;
    }
    Release_Card(h);
    sim::removeAll();
  }
}

TEST_F(AiCont, ListShapeIsRefusedBeforeTheListIsRead) {
  const CardHandle h = registerCard(CARD_K780_1);
  // A single element backs every refused call here, including the one that claims 256 entries.
  // Reading the list before checking its shape would run past this array.
  const uint16_t one[1] = {0};
  EXPECT_EQ(AI_ContReadMultiChannels(h, 1, nullptr, one, nullptr, 4, 1000, 1), ERR_BAD_CHANNEL);
  EXPECT_EQ(AI_ContReadMultiChannels(h, 1, one, nullptr, nullptr, 4, 1000, 1), ERR_BAD_CHANNEL);
  // 256 entries with a range each do not fit the request; only the count is looked at.
  EXPECT_EQ(AI_ContReadMultiChannels(h, 256, one, one, nullptr, 4, 1000, 1), ERR_BAD_CHANNEL);
  EXPECT_TRUE(card().log().empty());
  // 255 fill the request to 1038 bytes.
  std::vector<uint16_t> channels(255), ranges(255, RANGE_BI_5V);
  // The remainder keeps the channels between 0 and 31, which this card accepts, while the list
  // grows to 255 entries.
  for (size_t i = 0; i < channels.size(); ++i) channels[i] = static_cast<uint16_t>(i % 32);
  ASSERT_EQ(AI_ContReadMultiChannels(h, 255, channels.data(), ranges.data(), nullptr, 510, 1000, 1),
            NO_ERROR);
  // 18 header bytes plus 255 entries of 4 bytes make 1038. One more entry would need 1042.
  EXPECT_EQ(card().requests(code::aiStart)[0].in.size(), 1038u);
  // CAP_LIST clear refuses lists.
  auto noList = sim::install(CARD_K720, 0);
  noList->description().aiCaps.flags &= ~CAP_LIST;
  const CardHandle k720 = registerInstalled(noList);
  EXPECT_EQ(AI_ContReadMultiChannels(k720, 1, one, one, nullptr, 4, 1000, 1), ERR_NOT_SUPPORTED);
  // A scan depends on the list capability as well, even though K720 sends it as a single entry.
  EXPECT_EQ(AI_ContScanChannels(k720, 3, RANGE_BI_5V, nullptr, 4, 1000, 1), ERR_NOT_SUPPORTED);
}

TEST_F(AiCont, OneRangeListOnK780SendsItsFirstChannel) {
  auto sim = sim::install(CARD_K780_1);
  // With room for one range the card cannot take an entry per channel, so the library falls back
  // to a single entry while the several-channels flag stays set.
  sim->description().aiCaps.rangeListSize = 1;
  const CardHandle h = registerInstalled(sim);
  const uint16_t channels[3] = {4, 3, 2};
  const uint16_t ranges[3] = {RANGE_BI_5V, RANGE_BI_5V, RANGE_BI_5V};
  ASSERT_EQ(AI_ContReadMultiChannels(h, 3, channels, ranges, nullptr, 6, 1000, 1), NO_ERROR);
  EXPECT_EQ(card().requests(code::aiStart)[0].in, startBytes(6, 40000, 1, 1, {{4, 0}}));
}

TEST_F(AiCont, ScansSendTheLastChannelOrRunAsAListOnK780) {
  {
    const CardHandle h = registerCard(CARD_K720);
    ASSERT_EQ(AI_ContScanChannels(h, 3, RANGE_UNI_5V, nullptr, 8, 1000, 1), NO_ERROR);
    // The scan over channels 0 to 3 becomes one entry with the last channel, and 6 is the position
    // of RANGE_UNI_5V in this card's table.
    EXPECT_EQ(card().requests(code::aiStart)[0].in, startBytes(8, 40000, 1, 1, {{3, 6}}));
    EXPECT_EQ(AI_ContScanChannels(h, 16, RANGE_UNI_5V, nullptr, 8, 1000, 1), ERR_BAD_CHANNEL);
    Release_Card(h);
  }
  const CardHandle h = registerCard(CARD_K780_2);
  std::vector<uint16_t> samples(8);
  ASSERT_EQ(AI_ContScanChannels(h, 3, RANGE_UNI_1V, samples.data(), 8, 1000, 1), NO_ERROR);
  // The K780 card gets the same scan written out as four entries, one for each channel, all with
  // the same setting.
  EXPECT_EQ(card().requests(code::aiStart)[0].in,
            startBytes(8, 40000, 1, 1, {{0, 5}, {1, 5}, {2, 5}, {3, 5}}));
  for (size_t k = 0; k < samples.size(); ++k) {
    // Eight samples are two passes over four channels: k = 6 is channel 2 in its second pass,
    // index 1.
    EXPECT_EQ(samples[k], sim::aiRawSample(CARD_K780_2, k % 4, k / 4)) << k;
  }
  EXPECT_EQ(AI_ContScanChannels(h, 32, RANGE_UNI_1V, nullptr, 8, 1000, 1), ERR_BAD_CHANNEL);
  EXPECT_EQ(AI_ContScanChannels(40, 3, RANGE_UNI_1V, nullptr, 8, 1000, 1), ERR_BAD_HANDLE);
}

TEST_F(AiCont, LargeK780BlockArrivesPairExchangedBackInOrder) {
  const CardHandle h = registerCard(CARD_K780_1);
  // The channels are out of order and of odd number, so the exchanged pairs straddle the passes:
  // the second pair is channel 31 of pass 0 with channel 7 of pass 1.
  const uint16_t channels[3] = {7, 0, 31};
  const uint16_t ranges[3] = {RANGE_BI_5V, RANGE_UNI_10V, RANGE_BI_2V5};
  std::vector<uint16_t> samples(70000, 0xAAAA);
  ASSERT_EQ(AI_ContReadMultiChannels(h, 3, channels, ranges, samples.data(), 70000, 300000, 1),
            NO_ERROR);
  // The buffer holds each pair exchanged; the caller receives acquisition order.
  EXPECT_EQ(wire::get16(&aiBuffer()[0]), sim::aiRawSample(CARD_K780_1, 0, 0));
  // expectedRaw counts in acquisition order, so a pair left exchanged fails at its first sample.
  for (size_t k = 0; k < samples.size(); ++k) ASSERT_EQ(samples[k], expectedRaw(k)) << k;
  std::vector<double> volts(3);
  // Position 3 is the first list entry in its second pass, channel 7 at index 1, and it has the
  // range used for this conversion.
  ASSERT_EQ(AI_ContVScale(h, RANGE_BI_5V, samples.data() + 3, volts.data(), 1), NO_ERROR);
  EXPECT_EQ(volts[0], sim::aiVolts(CARD_K780_1, RANGE_BI_5V, 7, 1));
}

TEST_F(AiCont, FullBufferK780DeliveriesIntoAlignedAndUnalignedMemory) {
  const CardHandle h = registerCard(CARD_K780_2);
  const uint32_t count = 524288;  // the whole 1 MiB buffer
  const uint16_t channels[2] = {3, 30};
  const uint16_t ranges[2] = {RANGE_BI_5V, RANGE_BI_5V};
  // An offset of one element moves the destination by two bytes, so it cannot be aligned for wide
  // stores in both rounds.
  for (size_t offset : {0, 1}) {
    // The two spare elements leave at least one marker behind the block at either offset.
    std::vector<uint16_t> samples(count + 2, 0xAAAA);
    ASSERT_EQ(
        AI_ContReadMultiChannels(h, 2, channels, ranges, samples.data() + offset, count, 330000, 1),
        NO_ERROR);
    for (size_t k = 0; k < count; ++k) ASSERT_EQ(samples[offset + k], expectedRaw(k)) << k;
    EXPECT_EQ(samples[offset + count], 0xAAAA);
  }
  // Wrapped, the oldest sample at 1000: two parts, each exchanged back.
  std::vector<uint16_t> samples(count, 0xAAAA);
  ASSERT_EQ(AI_ContReadMultiChannels(h, 2, channels, ranges, samples.data(), count, 100000, 2),
            NO_ERROR);
  // The clock counts nanoseconds. 525288 samples of 10000 ns are 5252880000 ns, more than 32 bits
  // can hold, hence the 64-bit operand.
  sim::clock().advance(int64_t{count + 1000} * 10000);  // 10 us per sample
  uint32_t accessed = 0;
  ASSERT_EQ(AI_AsyncClear(h, &accessed), NO_ERROR);
  EXPECT_EQ(accessed, count);
  // 525288 samples were taken and the block holds the last 524288 of them, so delivery has to
  // begin with sample 1000.
  for (size_t j = 0; j < count; ++j) ASSERT_EQ(samples[j], expectedRaw(1000 + j)) << j;
}

TEST_F(AiCont, ThirtyTwoBitSamplesOnK740) {
  const CardHandle h = registerCard(CARD_K740_2);
  const uint16_t channels[2] = {6, 1};
  const uint16_t ranges[2] = {RANGE_BI_0V01, RANGE_BI_1V};
  // This card's samples are 32 bits wide and the library writes through an untyped pointer. With
  // 16-bit elements the block would overrun the vector.
  std::vector<uint32_t> samples(4000);
  ASSERT_EQ(AI_ContReadMultiChannels(h, 2, channels, ranges, samples.data(), 4000, 50000, 1),
            NO_ERROR);
  std::vector<double> volts(4000);
  ASSERT_EQ(AI_ContVScale(h, RANGE_BI_0V01, samples.data(), volts.data(), 4000), NO_ERROR);
  // The list alternates between channels 6 and 1. The block was converted with the range of
  // channel 6, so the even positions are the ones whose volts mean something, and k / 2 is their
  // index.
  for (size_t k = 0; k < samples.size(); k += 2) {
    ASSERT_EQ(samples[k], expectedRaw(k));
    ASSERT_EQ(volts[k], sim::aiVolts(CARD_K740_2, RANGE_BI_0V01, 6, k / 2)) << k;
  }
}

TEST_F(AiCont, NullBufferAndDoubleBufferHalving) {
  const CardHandle h = registerCard(CARD_K720);
  // A null destination is allowed: the acquisition runs and the samples stay in the driver's
  // buffer.
  EXPECT_EQ(AI_ContReadChannel(h, 0, RANGE_BI_5V, nullptr, 100, 1000, 1), NO_ERROR);
  ASSERT_EQ(AI_AsyncDblBufferMode(h, 1), NO_ERROR);
  uint16_t untouched[4] = {1, 2, 3, 4};
  EXPECT_EQ(AI_ContReadChannel(h, 0, RANGE_BI_5V, untouched, 1001, 1000, 1), NO_ERROR);
  // Double-buffer mode sends half the count, rounded down: 1001 / 2 is 500.
  EXPECT_EQ(card().requests(code::aiStart).back().in32(2), 500u);
  EXPECT_EQ(untouched[0], 1) << "a synchronous start in double-buffer mode copies nothing";
  ASSERT_EQ(AI_AsyncDblBufferMode(h, 0), NO_ERROR);
}

// ---- Asynchronous operation ----

TEST_F(AiCont, CheckFollowsTheClockAndClearDeliversTheWholeRecordedCount) {
  const CardHandle h = registerCard(CARD_K720);
  std::vector<uint16_t> samples(1000, 0xAAAA);
  ASSERT_EQ(AI_ContReadChannel(h, 2, RANGE_BI_5V, samples.data(), 1000, 1000, MODE_ASYNC),
            NO_ERROR);
  EXPECT_EQ(samples[0], 0xAAAA) << "nothing delivered by an asynchronous start";
  uint8_t stopped = 9;
  uint32_t accessed = 0;
  card().clearLog();
  // A quarter of a second at 1000 samples per second gives the 250 samples expected below.
  sim::clock().advanceSeconds(0.25);
  ASSERT_EQ(AI_AsyncCheck(h, &stopped, &accessed), NO_ERROR);
  EXPECT_EQ(card().log()[0].code, code::aiAsyncCheck);
  // The check goes out as eight zero bytes. Stop flag and progress come back in the reply.
  EXPECT_EQ(card().log()[0].in, std::vector<uint8_t>(8, 0));
  EXPECT_EQ(stopped, 0);
  EXPECT_EQ(accessed, 250u);
  ASSERT_EQ(AI_AsyncClear(h, &accessed), NO_ERROR);
  EXPECT_EQ(card().log()[1].code, code::aiAsyncClear);
  // The clock stood still between the check and the clear, so both report the same progress.
  EXPECT_EQ(accessed, 250u);
  // The whole count arrives: the acquired samples, then what the buffer held beyond them.
  for (size_t i = 0; i < 250; ++i) ASSERT_EQ(samples[i], expectedRaw(i));
  // The remaining 750 elements are compared with the driver's buffer itself, because their content
  // depends on what ran before.
  for (size_t i = 250; i < 1000; ++i) ASSERT_EQ(samples[i], wire::get16(&aiBuffer()[2 * i]));

  // A single pass ends by itself: the check reports it stopped and wrapped.
  ASSERT_EQ(AI_ContReadChannel(h, 2, RANGE_BI_5V, samples.data(), 1000, 1000, 0), NO_ERROR);
  // Two seconds would be enough for 2000 samples. A single pass stops at its count, so the
  // progress stays at 1000.
  sim::clock().advanceSeconds(2);
  ASSERT_EQ(AI_AsyncCheck(h, &stopped, &accessed), NO_ERROR);
  EXPECT_EQ(stopped, 1);
  EXPECT_EQ(accessed, 1000u);
  ASSERT_EQ(AI_AsyncClear(h, &accessed), NO_ERROR);
  EXPECT_EQ(accessed, 1000u);
  for (size_t i = 0; i < 1000; ++i) ASSERT_EQ(samples[i], expectedRaw(i));
}

TEST_F(AiCont, DeliveredBufferBelongsToTheCallerAgain) {
  const CardHandle h = registerCard(CARD_K720);
  std::vector<uint16_t> samples(100, 0);
  uint32_t accessed = 0;
  // After a clear, and after a synchronous start, the caller may free its buffer: a second
  // clear delivers nothing into it.
  ASSERT_EQ(AI_ContReadChannel(h, 2, RANGE_BI_5V, samples.data(), 100, 1000, MODE_ASYNC), NO_ERROR);
  // One second is ample for 100 samples at this rate, so the block is complete when it is cleared.
  sim::clock().advanceSeconds(1);
  ASSERT_EQ(AI_AsyncClear(h, &accessed), NO_ERROR);
  EXPECT_EQ(samples[99], expectedRaw(99));
  // The pattern replaces the delivered samples, so a second delivery of the same block would be
  // visible.
  std::fill(samples.begin(), samples.end(), 0x5A5A);
  ASSERT_EQ(AI_AsyncClear(h, &accessed), NO_ERROR);
  EXPECT_EQ(samples[0], 0x5A5A);
  ASSERT_EQ(AI_ContReadChannel(h, 2, RANGE_BI_5V, samples.data(), 100, 1000, MODE_SYNC), NO_ERROR);
  EXPECT_EQ(samples[0], expectedRaw(0));
  std::fill(samples.begin(), samples.end(), 0x5A5A);
  // The synchronous start handed over its block before it returned, so this clear has no
  // destination left to write to.
  ASSERT_EQ(AI_AsyncClear(h, &accessed), NO_ERROR);
  EXPECT_EQ(samples[0], 0x5A5A);
}

TEST_F(AiCont, ClearInDoubleBufferModeEndsTheBufferOfAnEarlierStart) {
  const CardHandle h = registerCard(CARD_K720);
  std::vector<uint16_t> samples(100, 0x5A5A);
  ASSERT_EQ(AI_ContReadChannel(h, 2, RANGE_BI_5V, samples.data(), 100, 1000, MODE_ASYNC), NO_ERROR);
  ASSERT_EQ(AI_AsyncDblBufferMode(h, 1), NO_ERROR);
  uint32_t accessed = 0;
  // In double-buffer mode the clear copies no block, yet it must still forget the pointer recorded
  // by the earlier start. Otherwise the next clear in normal mode would write through it.
  ASSERT_EQ(AI_AsyncClear(h, &accessed), NO_ERROR);
  // Cleared: the caller may free the buffer, and a later clear does not write into it.
  ASSERT_EQ(AI_AsyncDblBufferMode(h, 0), NO_ERROR);
  ASSERT_EQ(AI_AsyncClear(h, &accessed), NO_ERROR);
  EXPECT_EQ(samples, std::vector<uint16_t>(100, 0x5A5A));
}

TEST_F(AiCont, BufferOfARefusedStartIsNotWrittenAfterTheCardIsReplaced) {
  CardHandle h = registerCard(CARD_K720);
  std::vector<uint16_t> samples(100, 0x5A5A);
  // The driver refuses the start after the library has been given the caller's buffer, so the
  // pointer may already be recorded when the error returns.
  card().failNext(code::aiStart, -70);
  ASSERT_EQ(AI_ContReadChannel(h, 2, RANGE_BI_5V, samples.data(), 100, 1000, MODE_ASYNC), -70);
  // The card goes, another takes its slot and is cleared: the first card's caller may have
  // freed its buffer long ago.
  ASSERT_EQ(Release_Card(h), NO_ERROR);
  h = registerCard(CARD_K720);
  uint32_t accessed = 0;
  // A clear on a card that was never started still succeeds, and it must not find the pointer left
  // by the slot's former card.
  ASSERT_EQ(AI_AsyncClear(h, &accessed), NO_ERROR);
  EXPECT_EQ(samples, std::vector<uint16_t>(100, 0x5A5A));
}

TEST_F(AiCont, CheckAndClearReportDriverRulesAndFailures) {
  const CardHandle h = registerCard(CARD_K720);
  // The recorded count of 1000 is what a wrapped reply is reported as further down. No block is
  // wanted, so the buffer is null.
  ASSERT_EQ(AI_ContReadChannel(h, 0, RANGE_BI_5V, nullptr, 1000, 1000, 2), NO_ERROR);
  uint8_t stopped = 7;
  uint32_t accessed = 7;
  overrideProgress(async_progress::progress,
                   0x80000000u | 12);  // wrapped: the count, whatever the position
  ASSERT_EQ(AI_AsyncCheck(h, &stopped, &accessed), NO_ERROR);
  EXPECT_EQ(accessed, 1000u);
  overrideProgress(async_progress::progress, 0x70000000u | 12);  // bits 28-30 are ignored
  // The stop flag may be null when the caller wants the progress alone.
  ASSERT_EQ(AI_AsyncCheck(h, nullptr, &accessed), NO_ERROR);
  EXPECT_EQ(accessed, 12u);
  card().failNext(code::aiAsyncCheck, -61);
  // Both failing calls below must leave this 5 in place, although the clear, unlike the check,
  // ends an operation.
  accessed = 5;
  EXPECT_EQ(AI_AsyncCheck(h, &stopped, &accessed), -61);
  card().failNext(code::aiAsyncClear, -62);
  EXPECT_EQ(AI_AsyncClear(h, &accessed), -62);
  EXPECT_EQ(accessed, 5u);
  EXPECT_EQ(AI_AsyncCheck(32, &stopped, &accessed), ERR_BAD_HANDLE);
  EXPECT_EQ(AI_AsyncClear(3, &accessed), ERR_NOT_REGISTERED);
}

TEST_F(AiCont, WrappedClearRotatesIntoAcquisitionOrder) {
  // K720 delivers its buffer as it stands, while K780_3 also needs its pairs exchanged back, so
  // the rotation is tested with and without that step.
  for (CardType type : {CARD_K720, CARD_K780_3}) {
    const CardHandle h = registerCard(type);
    const uint16_t channels[2] = {1, 4};
    const uint16_t ranges[2] = {RANGE_BI_5V, RANGE_BI_5V};
    std::vector<uint16_t> samples(1000, 0xAAAA);
    ASSERT_EQ(AI_ContReadMultiChannels(h, 2, channels, ranges, samples.data(), 1000, 1000, 2),
              NO_ERROR);
    // 2300 samples in a block of 1000 leave the write position at 2300 - 2 * 1000 = 300, where the
    // oldest sample lies.
    sim::clock().advanceSeconds(2.3);  // 2300 samples: the oldest sample sits at 300
    uint32_t accessed = 0;
    ASSERT_EQ(AI_AsyncClear(h, &accessed), NO_ERROR);
    EXPECT_EQ(accessed, 1000u);
    // The block holds samples 1300 to 2299. Delivery copies positions 300 to 999 first and then 0
    // to 299.
    for (size_t j = 0; j < 1000; ++j) ASSERT_EQ(samples[j], expectedRaw(1300 + j)) << type << j;
    Release_Card(h);
    sim::removeAll();
  }
}

TEST_F(AiCont, WrappedClearWithPositionZeroIsUnrotated) {
  const CardHandle h = registerCard(CARD_K780_1);
  std::vector<uint16_t> samples(64);
  ASSERT_EQ(AI_ContReadChannel(h, 9, RANGE_BI_5V, samples.data(), 64, 1000, 2), NO_ERROR);
  // 128 samples fill the block of 64 exactly twice, so the position is back at 0 and the first of
  // the two parts spans the whole block.
  sim::clock().advanceSeconds(0.128);
  uint32_t accessed = 0;
  ASSERT_EQ(AI_AsyncClear(h, &accessed), NO_ERROR);
  EXPECT_EQ(accessed, 64u);
  // The first pass has been overwritten, so the block begins with sample 64.
  for (size_t j = 0; j < 64; ++j) ASSERT_EQ(samples[j], expectedRaw(64 + j));
}

// The delivered block of a K780 card at its edges: an odd count, a rotation that splits a pair,
// or pairs that end inside a vector step of the exchange. Every position receives a sample of
// the block; nothing beyond it is read or written.
TEST_F(AiCont, PairExchangeAtBlockEdgesStaysInsideTheBlock) {
  const CardHandle h = registerCard(CARD_K780_1);
  struct Case {
    uint32_t count;
    std::optional<uint32_t> progress;  // none: a synchronous start
  };
  // Count 10 at position 3 splits into parts of 7 and 3 samples, both odd. Count 9 at position 4
  // gives 5 and 4. The counts around 64 and 128 leave a few pairs over after the larger steps.
  const Case cases[] = {{7, std::nullopt},      {1, std::nullopt},    {10, 0x80000000u | 3},
                        {9, 0x80000000u | 4},   {9, 0x80000000u | 5}, {10, 0x80000000u | 9},
                        {62, std::nullopt},     {66, std::nullopt},   {127, std::nullopt},
                        {98, 0x80000000u | 30}, {130, std::nullopt},  {257, 0x80000000u | 66}};
  for (const Case& c : cases) {
    std::vector<uint16_t> samples(c.count + 4, 0xAAAA);
    auto buffer = aiBuffer();
    auto fill = [&] {
      // Each sample in the block is its position plus 100, and 0xEEEE follows up to element 300,
      // beyond the largest count of 257. A read past the block therefore brings in a value that
      // cannot belong to it.
      for (size_t i = 0; i < 300; ++i) wire::put16(&buffer[2 * i], i < c.count ? 100 + i : 0xEEEE);
    };
    card().on(code::aiStart, [&](sim::SimCard&, std::span<uint8_t>) {
      fill();
      return true;
    });
    // A case without a position removes the override of the case before it.
    overrideProgress(async_progress::progress, c.progress);
    ASSERT_EQ(
        AI_ContReadChannel(h, 0, RANGE_BI_5V, samples.data(), c.count, 1000, c.progress ? 2 : 1),
        NO_ERROR);
    // A synchronous start has already delivered. In the other cases the block arrives with the
    // clear, and the scripted position decides where it is split.
    if (c.progress) {
      uint32_t accessed = 0;
      ASSERT_EQ(AI_AsyncClear(h, &accessed), NO_ERROR);
    }
    std::vector<uint16_t> got(samples.begin(), samples.begin() + c.count);
    // Sorting takes the order out of the comparison, since a sample without its partner at an edge
    // has no fixed place here. A lost, doubled or foreign sample still shows: count 7 must give
    // exactly 100 to 106.
    std::sort(got.begin(), got.end());
    std::vector<uint16_t> block(c.count);
    std::iota(block.begin(), block.end(), uint16_t{100});
    EXPECT_EQ(got, block) << "count " << c.count;
    for (size_t i = c.count; i < samples.size(); ++i) EXPECT_EQ(samples[i], 0xAAAA);
    // Whole pairs away from the edges are exchanged back.
    const uint32_t p = c.progress ? (*c.progress & 0xFFFFFFF) : 0;
    // At an even position the block starts with a whole pair. For count 98 at position 30 the
    // buffer holds 130, 131 there and the caller gets 131, 130.
    if (p % 2 == 0 && c.count >= 2) {
      EXPECT_EQ(samples[0], 100 + p + 1);
      EXPECT_EQ(samples[1], 100 + p);
    }
  }
  overrideProgress(async_progress::progress, std::nullopt);
}

TEST_F(AiCont, HostilePositionsAreClampedToTheBlock) {
  const CardHandle h = registerCard(CARD_K720);
  // The values are one past the count, well past it, and the largest that the 28 position bits can
  // hold.
  for (uint32_t position : {1001u, 5000u, 0x0FFFFFFFu}) {
    std::vector<uint16_t> samples(1004, 0xAAAA);
    ASSERT_EQ(AI_ContReadChannel(h, 3, RANGE_BI_5V, samples.data(), 1000, 1000, 2), NO_ERROR);
    // One second is exactly one pass of 1000 samples, so the buffer holds samples 0 to 999 in
    // order and an unrotated copy is easy to recognise.
    sim::clock().advanceSeconds(1);
    overrideProgress(async_progress::progress, 0x80000000u | position);
    uint32_t accessed = 0;
    ASSERT_EQ(AI_AsyncClear(h, &accessed), NO_ERROR);
    EXPECT_EQ(accessed, 1000u);
    // Taken as position = count: the block from the start, unrotated.
    for (size_t j = 0; j < 1000; ++j) ASSERT_EQ(samples[j], expectedRaw(j));
    // The four spare elements would catch a copy whose length was computed from the reported
    // position.
    for (size_t j = 1000; j < samples.size(); ++j) ASSERT_EQ(samples[j], 0xAAAA);
  }
  overrideProgress(async_progress::progress, std::nullopt);
}

TEST_F(AiCont, RecordedCountNeverReachesPastASmallerBuffer) {
  // A start on one card, then a smaller card registered into the same slot: the release ended
  // the claim on the first card's buffer, so the new card's clear delivers nothing into it.
  const CardHandle h = registerCard(CARD_K780_1);
  std::vector<uint16_t> samples(500000, 0xAAAA);
  ASSERT_EQ(AI_ContReadChannel(h, 0, RANGE_BI_5V, samples.data(), 500000, 1000, 0), NO_ERROR);
  ASSERT_EQ(Release_Card(h), NO_ERROR);
  auto small = sim::install(CARD_K780_1);
  // 4096 bytes are 2048 samples, far fewer than the 500000 that the first start recorded for this
  // slot.
  small->description().aiCaps.bufferSize = 4096;
  // The new card must get the same handle, or the test would not exercise the reused slot.
  ASSERT_EQ(registerInstalled(small), h);
  uint32_t accessed = 0;
  ASSERT_EQ(AI_AsyncClear(h, &accessed), NO_ERROR);
  EXPECT_EQ(samples[0], 0xAAAA) << "a released card's buffer is not written";
  // Elements 2047 and 2048 lie on either side of the smaller buffer's end, so a delivery cut to
  // that size would show as well as a full one.
  EXPECT_EQ(samples[2047], 0xAAAA);
  EXPECT_EQ(samples[2048], 0xAAAA);
  EXPECT_EQ(samples.back(), 0xAAAA);
}

TEST_F(AiCont, StatusAndBufferSize) {
  auto sim = sim::install(CARD_K720);
  sim->description().aiCaps.bufferSize = 1048575;
  const CardHandle h = registerInstalled(sim);
  uint32_t kilobytes = 0;
  ASSERT_EQ(AI_InitialMemoryAllocated(h, &kilobytes), NO_ERROR);
  // 1048575 / 1024 is just under 1024 and is rounded down to 1023.
  EXPECT_EQ(kilobytes, 1023u);
  EXPECT_TRUE(card().log().empty());
  card().overrideField(code::aiStatus, cont_status::hardwareStatus, 0xBEEF);
  uint16_t status = 0;
  ASSERT_EQ(AI_ContStatus(h, &status), NO_ERROR);
  EXPECT_EQ(status, 0xBEEF);
  ASSERT_EQ(card().log().size(), 1u);
  EXPECT_EQ(card().log()[0].code, code::aiStatus);
  // The status request is four zero bytes, and the hardware status comes back in the reply.
  EXPECT_EQ(card().log()[0].in, std::vector<uint8_t>(4, 0));
  EXPECT_EQ(AI_ContStatus(32, &status), ERR_BAD_HANDLE);
  EXPECT_EQ(AI_InitialMemoryAllocated(9, &kilobytes), ERR_NOT_REGISTERED);

  // No capability check: a card without analog input is asked all the same.
  const CardHandle counter = registerCard(CARD_J610);
  status = 0x1111;
  // The refusal comes from the simulated driver, and the library passes its code on unchanged. The
  // logged request below proves that no guard answered first.
  EXPECT_EQ(AI_ContStatus(counter, &status), sim::kAiBadRequest);
  EXPECT_EQ(status, 0x1111);
  EXPECT_EQ(card().requests(code::aiStatus).size(), 1u);
}

}  // namespace
}  // namespace orvex::test
