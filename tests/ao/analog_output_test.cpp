// Analog output through the exported calls: the voltage-to-code conversion of every card type,
// the exact requests, the argument checks and the stored configuration.
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "sim/analog_output.h"
#include "support/sim_fixture.h"

namespace orvex::test {
namespace {

using AnalogOutput = SimTest;

constexpr uint32_t kAoConfig = 0xADC02098;
constexpr uint32_t kAoWrite = 0xADC02218;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr int16_t kUntouched = 0x5A5A;

// The code AO_VScale gives on a card; `config` goes in through AO_K710_Config first (it stores
// the configuration word on any card with analog output).
struct ConversionCase {
  CardType type;
  int config;  // -1: left as registered
  double volts;
  int16_t code;
};

TEST_F(AnalogOutput, ConvertsVoltsToCodesByTheRuleOfEachCardType) {
  const ConversionCase cases[] = {
      // ±10 V over 16 bits; full scale truncates to 32767 only with the multiplier as written.
      {CARD_G410_1, -1, 10.0, 32767},
      {CARD_G410_1, -1, -10.0, -32767},
      {CARD_G410_1, -1, 1.0, 3276},
      {CARD_G410_1, -1, 0.5, 1638},
      {CARD_G410_1, -1, -0.0001, 0},  // toward zero, not down to -1
      {CARD_G410_1, -1, 20.0, -2},    // 65534: no clamping, low 16 bits
      {CARD_G420_1, -1, 10.0, 32767},
      {CARD_G420_1, -1, -10.0, -32767},
      {CARD_G420_1, 7, 0.5, 1638},  // the configuration word is not read
      // Configuration word 0: 0..20 V; 1: offset 5 V; 3: offset 4 V over 2047.9375.
      {CARD_G410_2, 0, 20.0, 32767},
      {CARD_G410_2, 0, 10.0, 16383},
      {CARD_G410_2, 0, 40.0, -2},
      {CARD_G410_2, 1, 5.0, 0},
      {CARD_G410_2, 1, 25.0, 32767},
      {CARD_G410_2, 1, 0.0, -8191},  // -8191.75 truncated toward zero
      {CARD_G410_2, 3, 4.0, 0},
      {CARD_G410_2, 3, 12.0, 16383},
      {CARD_G410_2, 3, 20.0, 32767},
      {CARD_G420_2, 0, 20.0, 32767},
      {CARD_G420_2, 1, 25.0, 32767},
      {CARD_G420_2, 3, 12.0, 16383},
      // Word 0: 0..10 V over 12 bits; any other word: ±10 V.
      {CARD_K710_1, 0, 10.0, 4095},
      {CARD_K710_1, 0, 2.5, 1023},
      {CARD_K710_1, 0, -2.5, -1023},
      {CARD_K710_1, 0, 11.0, 4504},
      {CARD_K710_1, 0, 100.0, -24586},  // 40950
      {CARD_K710_1, 1, -10.0, 0},
      {CARD_K710_1, 1, 0.0, 2047},
      {CARD_K710_1, 1, 10.0, 4095},
      {CARD_K710_2, 0x8000, -10.0, 0},
      {CARD_K710_2, 0x8000, 0.0, 2047},
      {CARD_K710_2, 2, 10.0, 4095},
      {CARD_K710_2, 0, 2.5, 1023},
      // Registration default reference voltage -5.0 on both channels.
      {CARD_K720, -1, 5.0, 4095},
      {CARD_K720, -1, 2.5, 2047},
      {CARD_K720, -1, 0.0, 0},
      {CARD_K720, -1, -0.0, 0},
      {CARD_K720, -1, 10.0, 8190},
      {CARD_K720, -1, 90.0, 8190 * 9 - 65536},  // 73710 wraps
      // ±10 V over 12 bits, whatever the configuration word.
      {CARD_K780_1, -1, -10.0, 0},
      {CARD_K780_1, -1, 0.0, 2047},
      {CARD_K780_1, -1, 10.0, 4095},
      {CARD_K780_2, 1, -10.0, 0},
      {CARD_K780_2, 1, 0.0, 2047},
      {CARD_K780_2, 1, 10.0, 4095},
      {CARD_K780_3, -1, 0.0, 2047},
      {CARD_K780_3, -1, 10.0, 4095},
      {CARD_K780_3, -1, 200.0, -22539},  // 42997.5
  };
  for (const ConversionCase& c : cases) {
    const CardHandle h = registerCard(c.type);
    if (c.config >= 0) {
      ASSERT_EQ(AO_K710_Config(h, static_cast<uint16_t>(c.config)), NO_ERROR);
    }
    int16_t code = kUntouched;
    EXPECT_EQ(AO_VScale(h, 0, c.volts, &code), NO_ERROR) << c.type << " " << c.volts;
    EXPECT_EQ(code, c.code) << "type " << c.type << ", config " << c.config << ", " << c.volts
                            << " V";
    EXPECT_TRUE(card().log().empty()) << "AO_VScale sends nothing";
    Release_Card(h);
  }
}

TEST_F(AnalogOutput, MultipliersAreOneUnitAboveTheNearestDoubles) {
  EXPECT_EQ(3276.7000000000003, std::nextafter(3276.7, kInf));
  EXPECT_EQ(1638.3500000000001, std::nextafter(1638.35, kInf));
}

TEST_F(AnalogOutput, ReferenceVoltageDecidesTheK720RuleAndItsPolarity) {
  const CardHandle h = registerCard(CARD_K720);
  int16_t code = kUntouched;
  // Same sign as the reference: refused, nothing stored or written.
  EXPECT_EQ(AO_VScale(h, 0, -1.0, &code), ERR_VOLTAGE_POLARITY);
  EXPECT_EQ(code, kUntouched);
  EXPECT_EQ(AO_VWriteChannel(h, 1, -1.0), ERR_VOLTAGE_POLARITY);
  EXPECT_TRUE(card().log().empty());

  ASSERT_EQ(AO_K720_Config(h, 1, 10.0), NO_ERROR);
  EXPECT_EQ(AO_VScale(h, 1, -10.0, &code), NO_ERROR);
  EXPECT_EQ(code, 4095);
  EXPECT_EQ(AO_VScale(h, 1, -5.0, &code), NO_ERROR);
  EXPECT_EQ(code, 2047);
  EXPECT_EQ(AO_VScale(h, 1, 1.0, &code), ERR_VOLTAGE_POLARITY);
  // Channel 0 kept its own reference.
  EXPECT_EQ(AO_VScale(h, 0, 5.0, &code), NO_ERROR);
  EXPECT_EQ(code, 4095);

  // Both ends included; beyond them and NaN refused, the reference kept.
  EXPECT_EQ(AO_K720_Config(h, 0, -10.0), NO_ERROR);
  EXPECT_EQ(AO_K720_Config(h, 0, 10.5), ERR_BAD_REF_VOLTAGE);
  EXPECT_EQ(AO_K720_Config(h, 0, -10.5), ERR_BAD_REF_VOLTAGE);
  EXPECT_EQ(AO_K720_Config(h, 0, kNaN), ERR_BAD_REF_VOLTAGE);
  EXPECT_EQ(AO_VScale(h, 0, 10.0, &code), NO_ERROR);
  EXPECT_EQ(code, 4095) << "the reference is still -10.0";
  EXPECT_TRUE(card().log().empty()) << "the configuration goes nowhere but the slot";
}

TEST_F(AnalogOutput, ZeroReferenceVoltageGivesNoCode) {
  const CardHandle h = registerCard(CARD_K720);
  ASSERT_EQ(AO_K720_Config(h, 0, 0.0), NO_ERROR) << "0.0 is in range";
  ASSERT_EQ(AO_K720_Config(h, 1, -0.0), NO_ERROR);
  for (CardHandle channel : {0, 1}) {
    for (double v : {1.0, 0.0, -1.0}) {
      int16_t code = kUntouched;
      EXPECT_EQ(AO_VScale(h, channel, v, &code), ERR_BAD_REF_VOLTAGE) << v;
      EXPECT_EQ(code, kUntouched);
      EXPECT_EQ(AO_VWriteChannel(h, channel, v), ERR_BAD_REF_VOLTAGE);
    }
  }
  EXPECT_TRUE(card().requests(kAoWrite).empty());
}

TEST_F(AnalogOutput, OnlyTwoChannelsHaveAReferenceVoltage) {
  auto k720 = sim::install(CARD_K720);
  k720->description().aoCaps.channelCount = 4;
  const CardHandle h = registerInstalled(k720);
  int16_t code = kUntouched;
  EXPECT_EQ(AO_K720_Config(h, 2, 1.0), ERR_BAD_CHANNEL);
  EXPECT_EQ(AO_K720_Config(h, 3, 1.0), ERR_BAD_CHANNEL);
  EXPECT_EQ(AO_VScale(h, 2, 1.0, &code), ERR_BAD_CHANNEL);
  EXPECT_EQ(code, kUntouched);
  EXPECT_EQ(AO_VWriteChannel(h, 3, 1.0), ERR_BAD_CHANNEL);
  EXPECT_TRUE(card().log().empty());
  // A raw write needs no reference voltage.
  EXPECT_EQ(AO_WriteChannel(h, 3, 100), NO_ERROR);
  // The guard still comes first.
  EXPECT_EQ(AO_K720_Config(h, 4, 1.0), ERR_BAD_CHANNEL);
  EXPECT_EQ(AO_K720_Config(h, 4, 99.0), ERR_BAD_CHANNEL);
  Release_Card(h);

  // On another card with four channels the reference call refuses channels 2 and 3 the same
  // way, and the conversion does not read a reference at all.
  const CardHandle g = registerCard(CARD_G410_1);
  EXPECT_EQ(AO_K720_Config(g, 1, 2.0), NO_ERROR);
  EXPECT_EQ(AO_K720_Config(g, 3, 2.0), ERR_BAD_CHANNEL);
  EXPECT_EQ(AO_VScale(g, 3, 1.0, &code), NO_ERROR);
  EXPECT_EQ(code, 3276);
}

TEST_F(AnalogOutput, ValuesBeyondSixtyFourBitsKeepTheirExactLowBits) {
  // 2^53 x 1638.3500000000001 is M x 2^11 exactly, with M the multiplier's 53-bit mantissa:
  // between 2^63 and 2^64, outside the 64-bit range, and its low 16 bits are not zero.
  const auto mantissa = static_cast<uint64_t>(std::ldexp(1638.3500000000001, 42));
  const uint64_t value = mantissa << 11;
  ASSERT_GE(value, uint64_t{1} << 63);
  const auto expectedUp = static_cast<int16_t>(static_cast<uint16_t>(value));
  const auto expectedDown = static_cast<int16_t>(static_cast<uint16_t>(0 - value));
  ASSERT_NE(expectedUp, 0);

  const CardHandle h = registerCard(CARD_G410_2);
  int16_t code = kUntouched;
  EXPECT_EQ(AO_VScale(h, 0, std::ldexp(1.0, 53), &code), NO_ERROR);
  EXPECT_EQ(code, expectedUp);
  EXPECT_EQ(AO_VScale(h, 0, -std::ldexp(1.0, 53), &code), NO_ERROR);
  EXPECT_EQ(code, expectedDown);
  // Far beyond: a multiple of 2^16, so code 0.
  EXPECT_EQ(AO_VScale(h, 0, 1e300, &code), NO_ERROR);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(AO_VWriteChannel(h, 0, -1e300), NO_ERROR);
  ASSERT_EQ(card().requests(kAoWrite).size(), 1u);
  EXPECT_EQ(card().requests(kAoWrite)[0].in32(8), 0u);
}

TEST_F(AnalogOutput, NonFiniteValuesAreRefusedWithoutACode) {
  struct Case {
    CardType type;
    double volts;
  };
  const Case cases[] = {
      {CARD_G410_1, kNaN},  {CARD_G410_1, kInf},
      {CARD_G410_1, -kInf}, {CARD_G410_1, 1e308},  // the product overflows
      {CARD_K710_1, kNaN},  {CARD_K720, kNaN},
      {CARD_K720, kInf},    {CARD_K780_3, -kInf},
  };
  for (const Case& c : cases) {
    const CardHandle h = registerCard(c.type);
    int16_t code = kUntouched;
    EXPECT_EQ(AO_VScale(h, 0, c.volts, &code), ERR_BAD_RANGE) << c.type << " " << c.volts;
    EXPECT_EQ(code, kUntouched);
    EXPECT_EQ(AO_VWriteChannel(h, 0, c.volts), ERR_BAD_RANGE);
    EXPECT_TRUE(card().log().empty());
    Release_Card(h);
  }
}

TEST_F(AnalogOutput, WithoutARuleNothingIsConvertedOrWritten) {
  // A card type without a rule (given analog output here), and configuration words of
  // CARD_G410_2 and CARD_G420_2 without one.
  auto k730 = sim::install(CARD_K730);
  k730->description().aoCaps.flags = CAP_SUPPORTED;
  k730->description().aoCaps.channelCount = 2;
  k730->description().aoCaps.sampleBits = 16;
  struct Case {
    CardType type;
    int config;
  };
  for (const Case& c : {Case{CARD_K730, -1}, Case{CARD_G410_2, 2}, Case{CARD_G420_2, 4},
                        Case{CARD_G410_2, 0xFFFF}}) {
    const CardHandle h = c.type == CARD_K730 ? registerInstalled(k730) : registerCard(c.type);
    if (c.config >= 0) {
      ASSERT_EQ(AO_K710_Config(h, static_cast<uint16_t>(c.config)), NO_ERROR);
    }
    int16_t code = kUntouched;
    EXPECT_EQ(AO_VScale(h, 0, 1.0, &code), NO_ERROR) << c.type;
    EXPECT_EQ(code, kUntouched);
    EXPECT_EQ(AO_VWriteChannel(h, 0, 1.0), ERR_NOT_SUPPORTED) << c.type;
    EXPECT_TRUE(card().log().empty());
    Release_Card(h);
  }
}

TEST_F(AnalogOutput, WritesTheCodeWithTheValueWidthOfTheCard) {
  // CARD_K710_1 reports 12 bits: width 2, the code zero-extended.
  CardHandle h = registerCard(CARD_K710_1);
  EXPECT_EQ(AO_WriteChannel(h, 1, 0xFFFF), NO_ERROR);
  ASSERT_EQ(card().log().size(), 1u);
  EXPECT_EQ(card().log()[0].code, kAoWrite);
  EXPECT_EQ(card().log()[0].in, (std::vector<uint8_t>{0, 0, 1, 0, 0, 0, 2, 0, 0xFF, 0xFF, 0, 0}));
  // A converted negative code travels as its 16 bits, zero-extended.
  EXPECT_EQ(AO_VWriteChannel(h, 0, -2.5), NO_ERROR);
  EXPECT_EQ(card().log()[1].in,
            (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 2, 0, 0x01, 0xFC, 0, 0}));  // -1023
  EXPECT_EQ(card().state<sim::AnalogOutputState>().written[1], std::vector<uint32_t>{0xFFFF});
  EXPECT_EQ(card().state<sim::AnalogOutputState>().written[0], std::vector<uint32_t>{0xFC01});
  Release_Card(h);

  // 8 bits give width 1, 16 bits width 2, 9 bits width 2.
  for (uint16_t bits : {8, 16, 9}) {
    auto g = sim::install(CARD_G410_1);
    g->description().aoCaps.sampleBits = bits;
    h = registerInstalled(g);
    EXPECT_EQ(AO_WriteChannel(h, 3, 0x1234), NO_ERROR) << bits;
    EXPECT_EQ(card().log()[0].in,
              (std::vector<uint8_t>{0, 0, 3, 0, 0, 0, static_cast<uint8_t>(bits == 8 ? 1 : 2), 0,
                                    0x34, 0x12, 0, 0}));
    Release_Card(h);
  }
}

TEST_F(AnalogOutput, DriverRefusalsComeBackAsTheirStatusWord) {
  const CardHandle h = registerCard(CARD_K780_1);
  card().failNext(kAoWrite, -321);
  EXPECT_EQ(AO_WriteChannel(h, 0, 1), -321);
  card().failNext(kAoWrite, -322);
  EXPECT_EQ(AO_VWriteChannel(h, 1, 0.0), -322);
  ASSERT_EQ(card().requests(kAoWrite).size(), 2u);
  EXPECT_EQ(card().requests(kAoWrite)[1].in32(8), 2047u) << "the converted code was sent";
}

TEST_F(AnalogOutput, ConfigurationWordIsSentAndKeptEvenWhenRefused) {
  const CardHandle h = registerCard(CARD_G410_2);
  const std::vector<uint8_t> expected{0, 0, 0x34, 0x12, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(AO_G410A_Config(h, 0x1234), NO_ERROR);
  EXPECT_EQ(AO_G420A_Config(h, 0x1234), NO_ERROR);
  ASSERT_EQ(card().log().size(), 2u);
  for (const sim::LoggedRequest& r : card().log()) {
    EXPECT_EQ(r.code, kAoConfig);
    EXPECT_EQ(r.in, expected);
  }
  EXPECT_EQ(card().state<sim::AnalogOutputState>().configWords,
            (std::vector<uint16_t>{0x1234, 0x1234}));

  // Both set the word the conversion reads.
  int16_t code = kUntouched;
  ASSERT_EQ(AO_G420A_Config(h, 1), NO_ERROR);
  EXPECT_EQ(AO_VScale(h, 0, 25.0, &code), NO_ERROR);
  EXPECT_EQ(code, 32767);
  // A refused request still leaves its word in place.
  card().failNext(kAoConfig, -77);
  EXPECT_EQ(AO_G410A_Config(h, 3), -77);
  EXPECT_EQ(AO_VScale(h, 0, 12.0, &code), NO_ERROR);
  EXPECT_EQ(code, 16383) << "configuration word 3 is in use";

  // AO_K710_Config only stores.
  card().clearLog();
  EXPECT_EQ(AO_K710_Config(h, 0), NO_ERROR);
  EXPECT_TRUE(card().log().empty());
  EXPECT_EQ(AO_VScale(h, 0, 10.0, &code), NO_ERROR);
  EXPECT_EQ(code, 16383);
}

TEST_F(AnalogOutput, RegistrationStartsFromConfigurationWordZero) {
  // The slot's earlier card left configuration word 1 (CARD_K710_1: ±10 V); the next card in
  // the slot converts by word 0.
  CardHandle h = registerCard(CARD_K710_1);
  ASSERT_EQ(AO_K710_Config(h, 1), NO_ERROR);
  Release_Card(h);
  h = registerCard(CARD_K710_1);
  ASSERT_EQ(h, 0);
  int16_t code = kUntouched;
  EXPECT_EQ(AO_VScale(h, 0, 10.0, &code), NO_ERROR);
  EXPECT_EQ(code, 4095);
  EXPECT_EQ(AO_VScale(h, 0, 0.0, &code), NO_ERROR);
  EXPECT_EQ(code, 0) << "word 0, not the earlier card's word 1";
  Release_Card(h);

  h = registerCard(CARD_G410_2);
  ASSERT_EQ(AO_G410A_Config(h, 3), NO_ERROR);
  ASSERT_EQ(AO_K720_Config(h, 0, 1.0), NO_ERROR);
  Release_Card(h);
  h = registerCard(CARD_K720);
  EXPECT_EQ(AO_VScale(h, 0, 5.0, &code), NO_ERROR);
  EXPECT_EQ(code, 4095) << "reference voltages back to -5.0";
  Release_Card(h);
  h = registerCard(CARD_G410_2);
  EXPECT_EQ(AO_VScale(h, 0, 20.0, &code), NO_ERROR);
  EXPECT_EQ(code, 32767);
}

TEST_F(AnalogOutput, EveryCallIsGuardedAgainstTheAoCapsBeforeItsOwnChecks) {
  // CARD_J610 reports no analog output: refused before the channel, the word or the voltage.
  const CardHandle j = registerCard(CARD_J610);
  int16_t code = kUntouched;
  EXPECT_EQ(AO_G410A_Config(j, 1), ERR_NOT_SUPPORTED);
  EXPECT_EQ(AO_G420A_Config(j, 1), ERR_NOT_SUPPORTED);
  EXPECT_EQ(AO_K710_Config(j, 1), ERR_NOT_SUPPORTED);
  EXPECT_EQ(AO_K720_Config(j, 99, 99.0), ERR_NOT_SUPPORTED);
  EXPECT_EQ(AO_WriteChannel(j, 99, 1), ERR_NOT_SUPPORTED);
  EXPECT_EQ(AO_VScale(j, 99, 1.0, &code), ERR_NOT_SUPPORTED);
  EXPECT_EQ(AO_VWriteChannel(j, 99, 1.0), ERR_NOT_SUPPORTED);
  EXPECT_TRUE(card().log().empty());

  // CARD_K720 has two channels: the guard's channel check before the reference or polarity.
  const CardHandle k = registerCard(CARD_K720);
  EXPECT_EQ(AO_K720_Config(k, 2, 99.0), ERR_BAD_CHANNEL);
  EXPECT_EQ(AO_WriteChannel(k, 2, 1), ERR_BAD_CHANNEL);
  EXPECT_EQ(AO_VScale(k, 2, -1.0, &code), ERR_BAD_CHANNEL);
  EXPECT_EQ(AO_VWriteChannel(k, 2, -1.0), ERR_BAD_CHANNEL);
  EXPECT_EQ(code, kUntouched);

  // Handle and slot first of all; a null code pointer receives nothing.
  EXPECT_EQ(AO_VScale(k, 0, -1.0, nullptr), ERR_VOLTAGE_POLARITY);
  EXPECT_EQ(AO_VScale(k, 0, 1.0, nullptr), NO_ERROR);
  Release_Card(k);
  EXPECT_EQ(AO_WriteChannel(k, 0, 1), ERR_NOT_REGISTERED);
  EXPECT_EQ(AO_VWriteChannel(k, 0, 1.0), ERR_NOT_REGISTERED);
  EXPECT_EQ(AO_K720_Config(k, 9, 99.0), ERR_NOT_REGISTERED);
  EXPECT_EQ(AO_G410A_Config(32, 1), ERR_BAD_HANDLE);
  EXPECT_EQ(AO_VScale(0xFFFF, 0, 1.0, &code), ERR_BAD_HANDLE);
  EXPECT_TRUE(card().log().empty());
}

}  // namespace
}  // namespace orvex::test
