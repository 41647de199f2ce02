// The catalogue's helpers against the facts they stand for, and the library's reading of it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/card_types.h"
#include "core/ranges.h"
#include "orvex-io-catalog.h"

namespace orvex {
namespace {

TEST(Catalog, CardTypesAnswerTheirRowsAndRefuseValuesBeyond) {
  struct Case {
    CardType type;
    const char* name;
    const char* device;
    double maxRate;
    uint16_t firstCounter;
    uint32_t bytesOf12, bytesOf16;  // analog-input sample bytes for 12- and 16-bit reports
  };
  const Case cases[] = {
      {CARD_NONE, "CARD_NONE", "", 0, 0, 2, 2},
      {CARD_H510, "CARD_H510", "ORVH510", 2000000, 0, 2, 2},
      {CARD_J610, "CARD_J610", "ORVJ610", 0, 1, 2, 2},
      {CARD_K730, "CARD_K730", "ORVK730", 25000, 0, 4, 4},
      {CARD_K740_2, "CARD_K740_2", "ORVK740", 100000, 0, 4, 4},
      {CARD_K780_3, "CARD_K780_3", "ORVK780", 330000, 0, 2, 2},
      {CARD_K850_2, "CARD_K850_2", "ORVK850", 40000000, 0, 2, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_STREQ(orvex_card_type_name(c.type), c.name);
    EXPECT_STREQ(orvex_card_device_name(c.type), c.device);
    EXPECT_EQ(orvex_card_max_rate(c.type), c.maxRate);
    EXPECT_EQ(orvex_card_first_counter(c.type), c.firstCounter);
    EXPECT_EQ(orvex_ai_sample_bytes(c.type, 12), c.bytesOf12);
    EXPECT_EQ(orvex_ai_sample_bytes(c.type, 16), c.bytesOf16);
    EXPECT_EQ(maxSampleRate(c.type).value_or(0), c.maxRate);
    EXPECT_EQ(devicePath(c.type, 0x1A), std::string("\\\\.\\") + c.device + "W1a");
  }
  EXPECT_EQ(orvex_ai_sample_bytes(CARD_K710_1, 1), 1u);
  EXPECT_EQ(orvex_ai_sample_bytes(CARD_K710_1, 17), 3u);
  EXPECT_TRUE(exchangesSamplePairs(CARD_K780_1));
  EXPECT_FALSE(exchangesSamplePairs(CARD_K850_1));
  for (const uint32_t beyond : {uint32_t{kMaxCardType} + 1, uint32_t{0xFFFF}}) {
    const auto type = static_cast<CardType>(beyond);
    EXPECT_EQ(orvex_card_type_name(type), nullptr);
    EXPECT_EQ(orvex_card_device_name(type), nullptr);
    EXPECT_EQ(orvex_card_max_rate(type), 0);
    EXPECT_FALSE(maxSampleRate(type));
    EXPECT_EQ(orvex_card_ai_samples(type), ORVEX_AI_SAMPLES_REPORTED);
  }
}

TEST(Catalog, RangeCodesGiveTheirNameSpanAndFullScale) {
  struct Case {
    uint16_t code;
    const char* name;
    double low, high;
  };
  const Case cases[] = {{RANGE_BI_10V, "RANGE_BI_10V", -10, 10},
                        {RANGE_BI_0V005, "RANGE_BI_0V005", -0.005, 0.005},
                        {RANGE_UNI_10V, "RANGE_UNI_10V", 0, 10},
                        {RANGE_UNI_0V01, "RANGE_UNI_0V01", 0, 0.01}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    double low = 99, high = 99;
    EXPECT_EQ(orvex_range_limits(c.code, &low, &high), 1);
    EXPECT_EQ(low, c.low);
    EXPECT_EQ(high, c.high);
    EXPECT_STREQ(orvex_range_name(c.code), c.name);
    EXPECT_EQ(orvex_range_full_scale(c.code), c.high);
    EXPECT_EQ(rangeFullScale(c.code), c.high);
  }
  // The codes between and beyond the named ones have no span, and leave the outputs alone.
  for (const uint16_t code : {0, 6, 13, 14, 22, 0xFFFF}) {
    double low = 99;
    EXPECT_EQ(orvex_range_limits(code, &low, nullptr), 0) << code;
    EXPECT_EQ(low, 99);
    EXPECT_EQ(orvex_range_name(code), nullptr);
    EXPECT_EQ(orvex_range_full_scale(code), 0);
  }
}

TEST(Catalog, TimerRateIsTheBaseClockOverTheDivisor) {
  EXPECT_EQ(orvex_timer_rate(40000, 1333), 40000000.0 / 1333);
  EXPECT_EQ(orvex_timer_rate(40000, 0), 40000000.0);
  EXPECT_EQ(orvex_timer_rate(0xFFFFFFFFu, 1), 4294967295000.0);
  EXPECT_EQ(orvex_timer_rate(0, 7), 0);
}

}  // namespace
}  // namespace orvex
