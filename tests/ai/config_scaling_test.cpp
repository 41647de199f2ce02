// Analog-input configuration, single reads and the conversion into volts.

#include <bit>
#include <cmath>
#include <cstring>

#include "ai_fixture.h"

namespace orvex::test {
namespace {

using AiConfig = AiTest;

// Lays out the 16 bytes that a configuration request should have: the word at offset 2, the two
// parameters at 4 and 6 and the digital output at 8, each little-endian. The bytes that stay zero
// are compared too, so a stray write into them fails a test.
std::vector<uint8_t> configBytes(uint16_t word, uint16_t p1, uint16_t p2, uint16_t output = 0) {
  std::vector<uint8_t> b(16, 0);
  wire::put16(&b[2], word);
  wire::put16(&b[4], p1);
  wire::put16(&b[6], p2);
  wire::put16(&b[8], output);
  return b;
}

// Six calls run on one card without a reset in between, because what one call leaves in the stored
// request is what the next call's expectation rests on.
TEST_F(AiConfig, EachCallSetsItsFieldsOverTheStoredRequest) {
  const CardHandle h = registerCard(CARD_K780_1);
  // The stored request outlives registrations: start from a known output setting.
  ASSERT_EQ(EDO_K710_Config(h, 0), NO_ERROR);
  // Bits above bit 9 drop out after the OR.
  EXPECT_EQ(AI_K780_Config(h, 0x300, 0xC05, 7, 9), NO_ERROR);
  // A call without parameters keeps the stored ones and replaces the word.
  EXPECT_EQ(AI_K720_Config(h, 0x1234), NO_ERROR);
  // This call carries a word and both parameters, so 7 and 9 from the first call are gone from
  // here on.
  EXPECT_EQ(AI_K710_Config(h, 1, 2, 3), NO_ERROR);
  EXPECT_EQ(AI_K850_Config(h, 0x200, 0, 0, 0xFC00, 5, 6), NO_ERROR);
  EXPECT_EQ(AI_K730_Config(h, 0xFFFF), NO_ERROR);
  EXPECT_EQ(AI_K740_Config(h, 0x0042), NO_ERROR);

  const auto sent = card().requests(code::aiConfig);
  ASSERT_EQ(sent.size(), 6u);
  // 0x300 | 0xC05 is 0xF05, and keeping bits 0 to 9 leaves 0x305.
  EXPECT_EQ(sent[0].in, configBytes(0x305, 7, 9));
  EXPECT_EQ(sent[1].in, configBytes(0x1234, 7, 9));
  EXPECT_EQ(sent[2].in, configBytes(1, 2, 3));
  // The 0xFC00 argument lies wholly above bit 9, so 0xFE00 is cut back to 0x200, while 5 and 6
  // replace the parameters 2 and 3.
  EXPECT_EQ(sent[3].in, configBytes(0x200, 5, 6));
  // The word is not masked on this path: all 16 bits of 0xFFFF arrive, with 5 and 6 kept from the
  // K850 call.
  EXPECT_EQ(sent[4].in, configBytes(0xFFFF, 5, 6));
  EXPECT_EQ(sent[5].in, configBytes(0x0042, 5, 6));
}

TEST_F(AiConfig, RefusedConfigurationIsStoredAndSentByTheNextStart) {
  const CardHandle h = registerCard(CARD_K720);
  card().failNext(code::aiConfig, -77);
  EXPECT_EQ(AI_K710_Config(h, 0x0055, 1, 2), -77);
  // Drops the refused request from the log, so that entry 0 below is the first request of the
  // start itself.
  card().clearLog();
  std::vector<uint16_t> samples(16);
  ASSERT_EQ(AI_ContReadChannel(h, 0, RANGE_BI_10V, samples.data(), 16, 1000, MODE_SYNC), NO_ERROR);
  ASSERT_GE(card().log().size(), 2u);
  EXPECT_EQ(card().log()[0].code, code::aiConfig);
  // The values are those of the call that returned -77: the library had stored them before the
  // driver refused, and a failure does not roll them back.
  EXPECT_EQ(card().log()[0].in, configBytes(0x0055, 1, 2));
  EXPECT_EQ(card().log()[1].code, code::aiStart);
}

TEST_F(AiConfig, KeepsTheDigitalOutputSettingOfTheSharedRequest) {
  const CardHandle h = registerCard(CARD_K710_1);
  ASSERT_EQ(EDO_K710_Config(h, 0xBEEF), NO_ERROR);
  ASSERT_EQ(AI_K710_Config(h, 1, 2, 3), NO_ERROR);
  // The output word at offset 8 was set by the EDO call alone. An analog configuration that
  // rebuilt the request from zero would send 0 there and switch the outputs.
  EXPECT_EQ(card().requests(code::aiConfig).back().in, configBytes(1, 2, 3, 0xBEEF));
}

TEST_F(AiConfig, GuardFailuresSendNothing) {
  registerCard(CARD_H510);  // no analog input
  // The card just registered is expected under handle 0. Handle 1 is then in range but free, and
  // 32 is past the valid handles, so three different guards answer.
  EXPECT_EQ(AI_K730_Config(0, 1), ERR_NOT_SUPPORTED);
  EXPECT_EQ(AI_K710_Config(1, 1, 2, 3), ERR_NOT_REGISTERED);
  EXPECT_EQ(AI_K780_Config(32, 1, 2, 3, 4), ERR_BAD_HANDLE);
  EXPECT_TRUE(card().log().empty());
}

// ---- Single reads ----

using AiRead = AiTest;

TEST_F(AiRead, RequestCarriesChannelSettingAndValueWidth) {
  struct Case {
    CardType type;
    uint16_t sampleBits;  // 0: the default description
    uint16_t valueBytes;
    uint8_t setting;  // RANGE_BI_5V's index in the default range table
  };
  const Case cases[] = {{CARD_K740_1, 0, 2, 1},
                        {CARD_K730, 0, 2, 1},
                        {CARD_K720, 0, 2, 1},
                        {CARD_K720, 8, 1, 1},
                        {CARD_K850_1, 0, 2, 0}};
  for (const Case& c : cases) {
    auto sim = sim::install(c.type);
    // The width is changed before registration, so the card is registered with 8-bit samples.
    if (c.sampleBits != 0) sim->description().aiCaps.sampleBits = c.sampleBits;
    const CardHandle h = registerInstalled(sim);
    uint16_t value = 0xAAAA;
    ASSERT_EQ(AI_ReadChannel(h, 3, RANGE_BI_5V, &value), NO_ERROR) << c.type;
    const auto sent = sim->requests(code::aiRead);
    ASSERT_EQ(sent.size(), 1u);
    // Channel 3 is at offset 2, the range setting at 4 and the value width in bytes at 6. The last
    // four bytes are the value field, which goes out as zero.
    const std::vector<uint8_t> expected = {
        0, 0, 3, 0, c.setting, 0, static_cast<uint8_t>(c.valueBytes), 0, 0, 0, 0, 0};
    EXPECT_EQ(sent[0].in, expected) << c.type;
    // With a one-byte value the upper half must come back as zero, not as the 0xAA that the
    // variable held before the call.
    EXPECT_EQ(value, static_cast<uint16_t>(sim::aiRawSample(c.type, 3, 0)) &
                         (c.valueBytes == 1 ? 0xFF : 0xFFFF));
    Release_Card(h);
  }
}

TEST_F(AiRead, StoresTheLow16BitsAndLeavesOutputsOnFailure) {
  const CardHandle h = registerCard(CARD_K730);
  card().on(code::aiRead, [](sim::SimCard&, std::span<uint8_t> b) {
    wire::put(b.data(), single_value::value, 0x12345678);
    return true;
  });
  // The reply holds 0x12345678 and the caller's variable has 16 bits, so 0x5678 is what remains.
  uint16_t value = 0;
  ASSERT_EQ(AI_ReadChannel(h, 0, RANGE_BI_10V, &value), NO_ERROR);
  EXPECT_EQ(value, 0x5678);

  card().failNext(code::aiRead, -55);
  // A recognisable value is put back before the failing calls. The checks at the end cover all of
  // them at once, refusals by the driver as well as by the guards.
  value = 0xAAAA;
  EXPECT_EQ(AI_ReadChannel(h, 0, RANGE_BI_10V, &value), -55);
  EXPECT_EQ(value, 0xAAAA);
  double volts = 42;
  card().failNext(code::aiRead, -56);
  EXPECT_EQ(AI_VReadChannel(h, 0, RANGE_BI_10V, &volts), -56);
  // A failure that leaves no status word is a failure all the same, never NO_ERROR.
  card().failNext(code::aiRead, 0);
  EXPECT_EQ(AI_ReadChannel(h, 0, RANGE_BI_10V, &value), ERR_DRIVER_OPEN);
  EXPECT_EQ(AI_VReadChannel(h, 16, RANGE_BI_10V, &volts), ERR_BAD_CHANNEL);
  EXPECT_EQ(AI_ReadChannel(h, 0, RANGE_BI_2V5, &value), ERR_BAD_RANGE);
  EXPECT_EQ(volts, 42);
  EXPECT_EQ(value, 0xAAAA);
}

TEST_F(AiRead, VReadChannelConvertsTheSample) {
  for (CardType type : {CARD_K710_1, CARD_K710_2, CARD_K720, CARD_K780_3, CARD_K850_2}) {
    const CardHandle h = registerCard(type);
    double volts = 0;
    ASSERT_EQ(AI_VReadChannel(h, 2, RANGE_BI_5V, &volts), NO_ERROR);
    // Doubles are compared exactly here, so a conversion that rounds in another order of
    // operations can fail even though its result is practically the same.
    EXPECT_EQ(volts, sim::aiVolts(type, RANGE_BI_5V, 2, 0)) << type;
    Release_Card(h);
    sim::removeAll();
  }
}

// ---- Scaling ----

using AiScale = AiTest;

TEST_F(AiScale, RawToVoltsPerCardTypeAndRange) {
  struct Case {
    CardType type;
    uint16_t range;
    uint32_t raw;
    double volts;  // NaN: no rule, the double stays untouched
  };
  const double none = std::nan("");
  // The rows show each card's sample format. K710_1 has a signed value in the upper 12 bits:
  // 0x7FF0 and 0x7FFF both give 2047. K720 has an offset one: 0xFFFF >> 4 is 4095, less 2048 is
  // 2047 on a bipolar range, but the full 4095 / 4095 on a unipolar one. K730 uses the low 12
  // bits, so 0xF000 counts as 0. K780_3 is signed, and its unipolar ranges add 32768: 0x8000 gives
  // 0 V and 0x7FFF gives 65535 steps, or 10 V.
  const Case cases[] = {
      {CARD_K710_1, 1, 0x7FF0, 2047 * (10.0 / 2048)},
      {CARD_K710_1, 1, 0x8000, -10.0},
      {CARD_K710_1, 1, 0xFFF0, -1 * (10.0 / 2048)},
      {CARD_K710_1, 1, 0x7FFF, 2047 * (10.0 / 2048)},
      {CARD_K710_1, 5, 0x0010, 1 * (0.625 / 2048)},
      {CARD_K710_2, 1, 0xABCD0100, 256 * (10.0 / 32768)},
      {CARD_K710_2, 3, 0x8000, -2.5},
      {CARD_K720, 1, 0x0000, -10.0},
      {CARD_K720, 1, 0x000F, -10.0},
      {CARD_K720, 1, 0x8000, 0.0},
      {CARD_K720, 1, 0xFFFF, 2047 * (10.0 / 2048)},
      {CARD_K720, 15, 0xFFFF, 10.0},
      {CARD_K720, 18, 0x0010, 1 * (1.25 / 4095)},
      {CARD_K730, 1, 0xF000, -10.0},
      {CARD_K730, 15, 0xFFF, 10.0},
      {CARD_K730, 20, 0xFFFF0800, 2048 * (0.1 / 4095)},
      {CARD_K730, 11, 0x0FFF, 2047 * (0.1 / 2048)},
      {CARD_K740_1, 4, 0x7FFF, 32767 * (1.25 / 32768)},
      {CARD_K740_2, 12, 0x7FFF, 32767 * (0.01 / 32768)},
      {CARD_K740_2, 10, 0xFFFF8000, -1.0},
      {CARD_K780_1, 2, 0x0000, -5.0},
      {CARD_K780_1, 16, 0xFFF0, 5.0},
      {CARD_K780_1, 1, 0x1234, none},  // code 1 has no rule on this card
      {CARD_K780_2, 9, 0x8010, 1 * (0.005 / 2048)},
      {CARD_K780_2, 21, 0xFFFF, 0.01},
      {CARD_K780_3, 15, 0x8000, 0.0},
      {CARD_K780_3, 15, 0x7FFF, 10.0},
      {CARD_K780_3, 15, 0x0000, 32768 * (10.0 / 65535)},
      {CARD_K780_3, 5, 0x8000, -0.625},
      {CARD_K850_1, 2, 0x0200, 5.0},
      {CARD_K850_1, 2, 0xFFFF, 65535 * (5.0 / 512)},
      {CARD_K850_2, 10, 0x0800, 1.0},
      {CARD_K850_2, 2, 0x10000, 0.0},
  };
  for (const Case& c : cases) {
    auto sim = sim::install(c.type);
    // Every case's range is in the card's table, so only the conversion decides.
    sim->description().rangeTable[19] = {c.range, 99};
    // A count of 20 brings index 19, written just above, into the valid part of the table.
    sim->description().rangeCount = 20;
    const CardHandle h = registerInstalled(sim);
    double volts = 1234.5;
    ASSERT_EQ(AI_VScale(h, c.range, c.raw, &volts), NO_ERROR);
    // NaN is unequal even to itself, so the marker has to be found with isnan. A missing rule
    // still returns NO_ERROR, and the untouched 1234.5 is the one sign of it.
    if (std::isnan(c.volts)) {
      EXPECT_EQ(volts, 1234.5) << c.type << " " << c.range;
    } else {
      EXPECT_EQ(volts, c.volts) << c.type << " range " << c.range << " raw " << c.raw;
    }
    Release_Card(h);
  }
}

TEST_F(AiScale, RefusesRangesOutsideTheTableAndCardsWithoutInput) {
  const CardHandle h = registerCard(CARD_K720);
  double volts = 7;
  EXPECT_EQ(AI_VScale(h, RANGE_BI_1V, 0, &volts), ERR_BAD_RANGE);
  // The null sample pointer with a count of 1 shows that the range is refused before a sample is
  // read.
  EXPECT_EQ(AI_ContVScale(h, RANGE_BI_1V, nullptr, &volts, 1), ERR_BAD_RANGE);
  EXPECT_EQ(AI_VScale(5, RANGE_BI_10V, 0, &volts), ERR_NOT_REGISTERED);
  EXPECT_EQ(volts, 7);
  sim::install(CARD_J610);
  const StatusCode counter = Register_Card(CARD_J610, 0);
  // Register_Card returns either a handle or a negative error in one value, so the sign is checked
  // before the cast to a handle.
  ASSERT_GE(counter, 0);
  EXPECT_EQ(AI_VScale(static_cast<CardHandle>(counter), RANGE_BI_10V, 0, &volts),
            ERR_NOT_SUPPORTED);
  EXPECT_TRUE(card().log().empty()) << "scaling sends nothing";
}

TEST_F(AiScale, ContVScaleStepsBySampleWidthOfTheCardType) {
  double out[4] = {9, 9, 9, 9};
  {
    const CardHandle h = registerCard(CARD_K730);
    // K730 samples are 32 bits apart. The second has noise in its upper bits, and its low 12 bits,
    // 0x800, give 2048 steps.
    const uint32_t raw[3] = {0x0FFF, 0xF0000800, 0x0000};
    ASSERT_EQ(AI_ContVScale(h, RANGE_UNI_10V, raw, out, 3), NO_ERROR);
    EXPECT_EQ(out[0], 10.0);
    EXPECT_EQ(out[1], 2048 * (10.0 / 4095));
    EXPECT_EQ(out[2], 0.0);
    EXPECT_EQ(out[3], 9);
    Release_Card(h);
  }
  {
    const CardHandle h = registerCard(CARD_K720);
    // K720 samples are 16 bits apart. A four-byte step would skip 0x8000 and run past the array.
    const uint16_t raw[3] = {0xFFFF, 0x8000, 0x0000};
    ASSERT_EQ(AI_ContVScale(h, RANGE_BI_10V, raw, out, 3), NO_ERROR);
    EXPECT_EQ(out[0], 2047 * (10.0 / 2048));
    EXPECT_EQ(out[1], 0.0);
    EXPECT_EQ(out[2], -10.0);
    // A zero or negative count is a successful call that does nothing. Taken as unsigned, -5 would
    // become a huge length.
    for (int32_t count : {0, -5}) {
      double untouched[1] = {3};
      EXPECT_EQ(AI_ContVScale(h, RANGE_BI_10V, raw, untouched, count), NO_ERROR);
      EXPECT_EQ(untouched[0], 3);
    }
  }
}

// The buffer conversion runs the widest kernel the processor has; every card type, range code
// and 16-bit value must still give exactly what the single conversion gives, in the element of
// its own sample and nowhere else.
TEST_F(AiScale, ContVScaleGivesTheSingleConversionForEveryValueBitForBit) {
  constexpr size_t kValues = 65536;
  size_t pairs = 0;
  for (CardType type = CARD_G410_1; type <= kMaxCardType; ++type) {
    const CardHandle h = registerCard(type);
    double probe = 0;
    // The probe looks for cards without analog input. A card that has input but lacks this range
    // returns another code and stays in the test.
    if (AI_VScale(h, RANGE_BI_10V, 0, &probe) == ERR_NOT_SUPPORTED) {
      Release_Card(h);
      continue;
    }
    const bool wide = hasWideAiSamples(type);
    // Every 16-bit value, with noise in the upper half of the wide cards' words.
    std::vector<uint32_t> raw32(kValues);
    std::vector<uint16_t> raw16(kValues);
    for (uint32_t v = 0; v < kValues; ++v) {
      // The product wraps at 32 bits and lends its upper half alone, so the low 16 bits are still
      // v: v = 1 gives 0x9E370001.
      raw32[v] = v | ((v * 2654435761u) & 0xFFFF0000u);
      raw16[v] = static_cast<uint16_t>(v);
    }
    for (uint16_t range = 0; range <= RANGE_UNI_0V01; ++range) {
      // One element more than the count is allocated, and its -7.5 reveals a kernel that stores a
      // whole vector past the end.
      std::vector<double> out(kValues + 1, -7.5);
      const void* raw = wide ? static_cast<const void*>(raw32.data()) : raw16.data();
      if (AI_ContVScale(h, range, raw, out.data(), kValues) == ERR_BAD_RANGE) continue;
      ++pairs;
      size_t wrong = 0;
      for (uint32_t v = 0; v < kValues; ++v) {
        // Starts from the same -7.5 as the output buffer, so a range without a rule, which both
        // conversions leave untouched, compares as equal.
        double single = -7.5;
        ASSERT_EQ(AI_VScale(h, range, wide ? raw32[v] : v, &single), NO_ERROR);
        // Bit for bit: the same double, not merely an equal one.
        if (std::bit_cast<uint64_t>(single) != std::bit_cast<uint64_t>(out[v])) ++wrong;
      }
      // Mismatches are counted and reported once per card type and range, which spares the log up
      // to 65536 messages.
      EXPECT_EQ(wrong, 0u) << "card type " << type << " range " << range;
      EXPECT_EQ(out[kValues], -7.5) << "wrote past the count";
    }
    Release_Card(h);
  }
  // Without this floor the test would pass even if every card or range had been skipped by the two
  // continues above.
  EXPECT_GE(pairs, 64u) << "every row of the rule table was reached";
}

}  // namespace
}  // namespace orvex::test
