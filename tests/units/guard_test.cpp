// The request guard, range lookup and rate conversion, on card slots filled by the test.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "core/card_types.h"
#include "core/guard.h"

namespace orvex {
namespace {

class GuardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (CardSlot& s : cardTable()) s = CardSlot{};
  }

  CardSlot& card(CardHandle h, CardType type, FunctionCaps ai = {}) {
    CardSlot& s = cardTable()[h];
    s.inUse = 1;
    s.cardType = type;
    s.info.aiCaps = ai;
    return s;
  }

  static FunctionCaps caps(uint16_t flags, uint16_t channels, uint32_t bufferSize) {
    FunctionCaps c;
    c.flags = flags;
    c.channelCount = channels;
    c.bufferSize = bufferSize;
    return c;
  }

  static StatusCode guard(CardHandle h, std::vector<uint16_t> channels, uint64_t bytes,
                          bool continuous) {
    return checkRequest(&CardInfo::aiCaps, h, channels, bytes, continuous);
  }
};

TEST_F(GuardTest, ChecksRunInTheirFixedOrder) {
  // Handle 32 wins over every other fault; a free slot wins over the capability.
  EXPECT_EQ(guard(32, {999}, 1u << 30, true), ERR_BAD_HANDLE);
  EXPECT_EQ(guard(65535, {}, 0, false), ERR_BAD_HANDLE);
  EXPECT_EQ(guard(3, {999}, 1u << 30, true), ERR_NOT_REGISTERED);
  card(3, CARD_K710_1, caps(0, 16, 1024));
  EXPECT_EQ(guard(3, {999}, 1u << 30, true), ERR_NOT_SUPPORTED);
  card(3, CARD_K710_1, caps(CAP_SUPPORTED, 16, 1024));
  EXPECT_EQ(guard(3, {999}, 1u << 30, true), ERR_BAD_CHANNEL);
  // The size check comes before the continuous check.
  EXPECT_EQ(guard(3, {15}, 1025, true), ERR_COUNT_TOO_LARGE);
  EXPECT_EQ(guard(3, {15}, 1024, true), ERR_CONT_NOT_ALLOWED);
  card(3, CARD_K710_1, caps(CAP_SUPPORTED | CAP_CONTINUOUS, 16, 1024));
  EXPECT_EQ(guard(3, {15}, 1024, true), NO_ERROR);
  EXPECT_EQ(guard(3, {}, 0, false), NO_ERROR);
}

TEST_F(GuardTest, ChannelListStopsAtTheFirstBadEntry) {
  card(0, CARD_K710_1, caps(CAP_SUPPORTED, 16, 0));
  EXPECT_EQ(guard(0, {15}, 0, false), NO_ERROR);
  EXPECT_EQ(guard(0, {16}, 0, false), ERR_BAD_CHANNEL);
  EXPECT_EQ(guard(0, {3, 16, 99}, 0, false), ERR_BAD_CHANNEL);
  card(0, CARD_K710_1, caps(CAP_SUPPORTED, 0, 0));
  EXPECT_EQ(guard(0, {0}, 0, false), ERR_BAD_CHANNEL);
}

TEST_F(GuardTest, TransferSizeLimits) {
  struct Case {
    CardType type;
    uint64_t bytes;
    StatusCode expected;
  };
  const Case cases[] = {
      {CARD_K710_1, 0, NO_ERROR},
      {CARD_K710_1, 1024, NO_ERROR},
      {CARD_K710_1, 1025, ERR_COUNT_TOO_LARGE},
      {CARD_K710_1, 1003, NO_ERROR},  // multiples of 4 only matter on the H560 cards
      // count x width beyond 32 bits is too large, never wrapped into range
      {CARD_K710_1, (uint64_t{1} << 32) + 8, ERR_COUNT_TOO_LARGE},
      {CARD_H560A, 262144, NO_ERROR},  // 256 x bufferSize
      {CARD_H560A, 262148, ERR_COUNT_TOO_LARGE},
      {CARD_H560A, 1002, ERR_COUNT_TOO_LARGE},  // not a multiple of 4
      {CARD_H560B, 1000, NO_ERROR},
      {CARD_H560B, 0, NO_ERROR},
  };
  for (const Case& c : cases) {
    card(1, c.type, caps(CAP_SUPPORTED | CAP_CONTINUOUS, 4, 1024));
    EXPECT_EQ(guard(1, {}, c.bytes, true), c.expected) << c.type << " " << c.bytes;
  }
}

// A buffer described as 2^24 units of 256 bytes or more holds 2^32 bytes, but no transfer of
// 2^32 bytes or more fits the 32-bit sizes of the requests: refused on the H560 cards as on
// every other, whatever the buffer claims.
TEST_F(GuardTest, TransfersOfFourGigabytesOrMoreAreRefusedOnEveryCard) {
  const uint64_t limit = uint64_t{1} << 32;
  for (const CardType type : {CARD_H560A, CARD_H560B, CARD_H510, CARD_K710_1}) {
    for (const uint32_t units : {1u << 24, 1u << 25, 0xFFFFFFFFu}) {
      card(1, type, caps(CAP_SUPPORTED | CAP_CONTINUOUS, 4, units));
      const uint64_t holds = isH560(type) ? 256 * uint64_t{units} : units;
      EXPECT_EQ(guard(1, {}, limit - 4, true), holds >= limit - 4 ? NO_ERROR : ERR_COUNT_TOO_LARGE)
          << type << " " << units;
      EXPECT_EQ(guard(1, {}, limit, true), ERR_COUNT_TOO_LARGE) << type << " " << units;
      EXPECT_EQ(guard(1, {}, 4 * limit, true), ERR_COUNT_TOO_LARGE) << type << " " << units;
    }
  }
}

TEST_F(GuardTest, RangeLookup) {
  CardSlot& s = card(0, CARD_K710_1);
  EXPECT_FALSE(lookupRange(s, 1));  // rangeCount 0 refuses every code
  s.info.rangeTable[0] = {2, 7};
  s.info.rangeTable[1] = {1, 5};
  s.info.rangeTable[2] = {1, 9};  // the same code twice: the first entry counts
  s.info.rangeCount = 3;
  EXPECT_EQ(lookupRange(s, 1), 5);
  EXPECT_EQ(lookupRange(s, 2), 7);
  EXPECT_FALSE(lookupRange(s, 3));
  s.info.rangeCount = 2;
  s.info.rangeTable[2] = {3, 1};
  EXPECT_FALSE(lookupRange(s, 3)) << "entries beyond rangeCount are not valid";

  // A count above 20 from a hostile driver: the lookup stays within the 20 entries.
  s.info.rangeCount = 0xFFFF;
  s.info.rangeTable[19] = {21, 4};
  EXPECT_EQ(lookupRange(s, 21), 4);
  EXPECT_FALSE(lookupRange(s, 99));
}

TEST_F(GuardTest, RateConversion) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    CardType type;
    uint32_t baseClock;
    double rate;
    std::optional<uint32_t> divisor;
  };
  const Case cases[] = {
      {CARD_K720, 40000, 30000, 1333},  // 40,000,000 / 30,000 truncated
      {CARD_K720, 40000, 110000, 363},  // the maximum itself is accepted
      {CARD_K720, 40000, 110000.5, std::nullopt},
      {CARD_K730, 10000, 25000, 400},
      {CARD_K730, 10000, 25001, std::nullopt},
      {CARD_H521, 10000, 1000, std::nullopt},  // no timer for the library
      {CARD_NONE, 10000, 1000, std::nullopt},
      {CARD_K710_1, 40000, -1, std::nullopt},
      {CARD_K710_1, 40000, 0, std::nullopt},
      {CARD_K710_1, 40000, nan, std::nullopt},
      {CARD_K710_1, 40000, -inf, std::nullopt},
      {CARD_K850_1, 80000, 40000000, 2},
      {CARD_H510, 40000, 2000000, 20},
      {CARD_H560B, 100000, 10000000, 10},
      // 0xFFFFFFFF kHz at 1 sample per second: a divisor far beyond 32 bits is refused.
      {CARD_K710_1, 0xFFFFFFFF, 1, std::nullopt},
      // The largest divisor that fits.
      {CARD_K710_1, 4294967, 1, 4294967000u},
      {CARD_K710_1, 0, 1000, 0},
  };
  for (const Case& c : cases) {
    CardSlot& s = card(2, c.type);
    s.info.baseClock = c.baseClock;
    EXPECT_EQ(rateToDivisor(s, c.rate), c.divisor) << c.type << " at " << c.rate;
  }
}

}  // namespace
}  // namespace orvex
