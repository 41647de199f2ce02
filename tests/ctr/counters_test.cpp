// The general counter calls and the counter card's configuration, through the exported calls.
#include <array>
#include <cstdint>
#include <vector>

#include "sim/counters.h"
#include "support/sim_fixture.h"

namespace orvex::test {
namespace {

using Counters = SimTest;
using CounterCard = SimTest;

// The log keeps each request under its code, so the tests pass these to requests() to pick
// requests out and to failNext() to make the next one of that kind fail. All three CTR_J610
// configuration calls send kConfig.
constexpr uint32_t kRead = 0xADC02244;
constexpr uint32_t kSetup = 0xADC02248;
constexpr uint32_t kReset = 0xADC0224C;
constexpr uint32_t kConfig = 0xADC020C0;

// The count has to be in the description before the card is registered, because the library checks
// counter numbers against what it took over at registration. Changed later, it affects the
// simulated driver alone, as DriverRefusalsReturnTheirStatusAndLeaveTheCountAlone shows.
std::shared_ptr<sim::SimCard> withCounters(CardType type, uint16_t counters) {
  auto card = sim::install(type);
  card->description().counterCount = counters;
  return card;
}

// ---- Set-up, reset and read ----

TEST_F(Counters, TranslatesCounterNumbersPerCardType) {
  struct Case {
    CardType type;
    uint16_t number;
    // The zero-based counter expected in the request. CARD_J610 numbers its counters from 1, so 3
    // becomes index 2 and 0 has no counter; the other types here pass the number through, so with
    // three counters 2 is the last one accepted.
    int index;  // -1: refused with ERR_BAD_COUNTER
  };
  const Case cases[] = {
      {CARD_J610, 1, 0},    {CARD_J610, 2, 1},       {CARD_J610, 3, 2},   {CARD_J610, 0, -1},
      {CARD_J610, 4, -1},   {CARD_J610, 0xFFFF, -1}, {CARD_K710_1, 0, 0}, {CARD_K710_1, 2, 2},
      {CARD_K710_1, 3, -1}, {CARD_H521, 1, 1},
  };
  for (const Case& c : cases) {
    const CardHandle h = registerInstalled(withCounters(c.type, 3));
    // A marker value: a refused read must leave it in place, which the check for 77 below relies
    // on.
    uint32_t count = 77;
    const StatusCode expected = c.index < 0 ? ERR_BAD_COUNTER : NO_ERROR;
    EXPECT_EQ(CTR_Setup(h, c.number, 0, 5, 0), expected) << c.type << " #" << c.number;
    EXPECT_EQ(CTR_Reset(h, c.number, 0), expected);
    EXPECT_EQ(CTR_Read(h, c.number, &count), expected);
    if (c.index < 0) {
      EXPECT_TRUE(card().log().empty());
      EXPECT_EQ(count, 77u);
    } else {
      // One request each from setup, reset and read. All three carry the translated index at
      // offset 2, so a single loop can check them.
      ASSERT_EQ(card().log().size(), 3u);
      for (const sim::LoggedRequest& r : card().log()) {
        EXPECT_EQ(r.in16(2), c.index);
      }
    }
    Release_Card(h);
  }
}

// With a count of zero even the lowest number fails under both numberings: 0 on CARD_K850_1, and 1
// on CARD_J610, which would be index 0. 0xFFFF covers the top of the range.
TEST_F(Counters, CardWithoutCountersRefusesEveryNumber) {
  for (CardType type : {CARD_K850_1, CARD_J610}) {
    const CardHandle h = registerInstalled(withCounters(type, 0));
    for (uint16_t number : {0, 1, 0xFFFF}) {
      uint32_t count = 0;
      EXPECT_EQ(CTR_Setup(h, number, 0, 0, 0), ERR_BAD_COUNTER);
      EXPECT_EQ(CTR_Reset(h, number, 0), ERR_BAD_COUNTER);
      EXPECT_EQ(CTR_Read(h, number, &count), ERR_BAD_COUNTER);
    }
    EXPECT_TRUE(card().log().empty());
    Release_Card(h);
  }
}

TEST_F(Counters, SetupSendsThePackedBlockAndChecksInOrder) {
  const CardHandle h = registerCard(CARD_K710_1);  // three counters
  EXPECT_EQ(CTR_Setup(h, 1, 5, 0xA1B2C3D4, 1), NO_ERROR);
  EXPECT_EQ(CTR_Setup(h, 2, 0, 0, 0), NO_ERROR);
  EXPECT_EQ(CTR_Setup(h, 0, 3, 0xFFFFFFFF, 1), NO_ERROR);
  const auto sent = card().requests(kSetup);
  ASSERT_EQ(sent.size(), 3u);
  // The block is 14 packed bytes, little-endian: counter at offset 2, mode at 4, option at 8 and
  // the 32-bit start count at 10. Offset 6 stays zero here; it is where a reset puts its state. A
  // compiler-padded struct would move the count to offset 12 and break this layout.
  EXPECT_EQ(sent[0].in,
            (std::vector<uint8_t>{0, 0, 1, 0, 5, 0, 0, 0, 1, 0, 0xD4, 0xC3, 0xB2, 0xA1}));
  EXPECT_EQ(sent[1].in, (std::vector<uint8_t>{0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(sent[2].in,
            (std::vector<uint8_t>{0, 0, 0, 0, 3, 0, 0, 0, 1, 0, 0xFF, 0xFF, 0xFF, 0xFF}));
  const auto& counters = card().state<sim::CounterBank>().counters;
  EXPECT_EQ(counters[1].mode, 5);
  EXPECT_EQ(counters[1].option, 1);
  EXPECT_EQ(counters[1].loaded, 0xA1B2C3D4u);

  // Emptied so that the final check covers the refused calls alone: each must be turned down
  // before anything is sent.
  card().clearLog();
  // Mode 5 was accepted above, so 6 is the first value past the limit; likewise option 1 passes
  // and 2 does not. The last two calls are wrong in several arguments at once, and the status
  // returned shows which check runs first.
  EXPECT_EQ(CTR_Setup(h, 0, 6, 0, 0), ERR_BAD_COUNTER_MODE);
  EXPECT_EQ(CTR_Setup(h, 0, 0xFFFF, 0, 0), ERR_BAD_COUNTER_MODE);
  EXPECT_EQ(CTR_Setup(h, 0, 5, 0, 2), ERR_BAD_COUNTER_OPTION);
  EXPECT_EQ(CTR_Setup(h, 3, 6, 0, 2), ERR_BAD_COUNTER) << "counter before mode";
  EXPECT_EQ(CTR_Setup(h, 0, 6, 0, 2), ERR_BAD_COUNTER_MODE) << "mode before option";
  EXPECT_TRUE(card().log().empty());
}

TEST_F(Counters, ResetSendsTheStateAndChecksInOrder) {
  const CardHandle h = registerInstalled(withCounters(CARD_J610, 3));
  EXPECT_EQ(CTR_Reset(h, 3, 1), NO_ERROR);
  ASSERT_EQ(card().log().size(), 1u);
  EXPECT_EQ(card().log()[0].code, kReset);
  // Number 3 on this card travels as index 2, and the state 1 sits at offset 6 of the same 14-byte
  // block that setup uses.
  EXPECT_EQ(card().log()[0].in, (std::vector<uint8_t>{0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(card().state<sim::CounterBank>().counters[2].resetState, 1);

  EXPECT_EQ(CTR_Reset(h, 1, 2), ERR_BAD_COUNTER_STATE);
  EXPECT_EQ(CTR_Reset(h, 0, 2), ERR_BAD_COUNTER) << "counter before state";
  // Still the one request from the accepted reset, so neither refusal reached the driver.
  EXPECT_EQ(card().log().size(), 1u);
}

TEST_F(Counters, ReadReturnsTheDriversCountFromTheUnalignedField) {
  const CardHandle h = registerCard(CARD_K720);
  uint32_t count = 0;
  ASSERT_EQ(CTR_Setup(h, 0, 2, 1000000, 0), NO_ERROR);
  // The simulated counter runs down one per tick of the simulated clock, so 250 ticks after
  // loading 1000000 it reads 999750. Time moves only when the test advances it, which makes exact
  // counts possible.
  sim::clock().advance(250 * sim::kCounterTickNs);
  EXPECT_EQ(CTR_Read(h, 0, &count), NO_ERROR);
  EXPECT_EQ(count, 1000000u - 250u);
  const sim::LoggedRequest read = card().requests(kRead).back();
  EXPECT_EQ(read.in, (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(wire::get32(&read.out[10]), count);

  // The full 32 bits, and the wrap below zero.
  ASSERT_EQ(CTR_Setup(h, 1, 0, 0xFFFFFFF0, 0), NO_ERROR);
  // The clock has not moved since the set-up, so the loaded value must come back exactly, with its
  // top bit intact.
  EXPECT_EQ(CTR_Read(h, 1, &count), NO_ERROR);
  EXPECT_EQ(count, 0xFFFFFFF0u);
  ASSERT_EQ(CTR_Setup(h, 2, 0, 5, 0), NO_ERROR);
  sim::clock().advance(10 * sim::kCounterTickNs);
  EXPECT_EQ(CTR_Read(h, 2, &count), NO_ERROR);
  // 5 minus 10 ticks is -5, which is 0xFFFFFFFB in 32 bits.
  EXPECT_EQ(count, 0xFFFFFFFBu);

  // Reset with state 1 holds the loaded count; state 0 lets it count again.
  ASSERT_EQ(CTR_Reset(h, 0, 1), NO_ERROR);
  sim::clock().advance(100 * sim::kCounterTickNs);
  EXPECT_EQ(CTR_Read(h, 0, &count), NO_ERROR);
  // Counter 0 had already run 250 + 10 = 260 ticks before the reset. Reading 1000000 rather than
  // 999740 shows that the reset reloads the count, and that the 100 ticks since then were not
  // counted.
  EXPECT_EQ(count, 1000000u);
  ASSERT_EQ(CTR_Reset(h, 0, 0), NO_ERROR);
  sim::clock().advance(7 * sim::kCounterTickNs);
  EXPECT_EQ(CTR_Read(h, 0, &count), NO_ERROR);
  EXPECT_EQ(count, 1000000u - 7u);

  // A null pointer receives nothing; the request still goes out.
  EXPECT_EQ(CTR_Read(h, 0, nullptr), NO_ERROR);
}

TEST_F(Counters, DriverRefusalsReturnTheirStatusAndLeaveTheCountAlone) {
  const CardHandle h = registerCard(CARD_K780_2);
  uint32_t count = 0xCAFE;
  card().failNext(kRead, -601);
  EXPECT_EQ(CTR_Read(h, 0, &count), -601);
  EXPECT_EQ(count, 0xCAFEu);
  card().failNext(kSetup, -602);
  EXPECT_EQ(CTR_Setup(h, 0, 0, 1, 0), -602);
  card().failNext(kReset, -603);
  EXPECT_EQ(CTR_Reset(h, 0, 0), -603);
  // The simulated driver's own refusal comes through unchanged too.
  card().description().counterCount = 1;
  // Lowering the description's count after registration lets number 2 pass the library's own
  // check, so the refusal comes from the driver.
  EXPECT_EQ(CTR_Read(h, 2, &count), sim::kCtrBadCounter);
  EXPECT_EQ(count, 0xCAFEu);
}

TEST_F(Counters, HandleAndSlotComeFirstAndAReleasedCardReachesNoDriver) {
  const CardHandle h = registerCard(CARD_J610);
  Release_Card(h);
  card().clearLog();
  uint32_t count = 0;
  // The other arguments are wrong too (mode 9, option 9, number 0 on a card that counts from 1),
  // yet the missing registration is what gets reported.
  EXPECT_EQ(CTR_Setup(h, 0, 9, 0, 9), ERR_NOT_REGISTERED);
  EXPECT_EQ(CTR_Reset(h, 1, 0), ERR_NOT_REGISTERED);
  EXPECT_EQ(CTR_Read(h, 1, &count), ERR_NOT_REGISTERED);
  EXPECT_EQ(CTR_J610_ClkSrc_Config(h, 0, 0), ERR_NOT_REGISTERED);
  EXPECT_EQ(CTR_J610_CK1_Config(h, 9), ERR_NOT_REGISTERED);
  EXPECT_EQ(CTR_J610_Debounce_Config(h, 0), ERR_NOT_REGISTERED);
  // Handles from 32 up lie outside the slot range and get ERR_BAD_HANDLE, unlike a handle in range
  // whose card has been released.
  EXPECT_EQ(CTR_Setup(32, 1, 0, 0, 0), ERR_BAD_HANDLE);
  EXPECT_EQ(CTR_Reset(0xFFFF, 1, 0), ERR_BAD_HANDLE);
  EXPECT_EQ(CTR_Read(32, 1, &count), ERR_BAD_HANDLE);
  EXPECT_EQ(CTR_J610_ClkSrc_Config(32, 1, 0), ERR_BAD_HANDLE);
  EXPECT_EQ(CTR_J610_CK1_Config(40, 0), ERR_BAD_HANDLE);
  EXPECT_EQ(CTR_J610_Debounce_Config(32, 0), ERR_BAD_HANDLE);
  EXPECT_TRUE(card().log().empty());
}

// ---- The counter card's configuration ----

struct Words {
  // Clock sources of counters 1 to 8, two bits each from bit 0 up: counter n starts at bit 2 * (n
  // - 1), so counter 8 with source 3 gives 0xC000.
  uint16_t a;
  // Counter 9 in bits 0-1, counter 10 in bits 2-3, the CK1 switch in bit 4 (0x0010) and the
  // debounce switch in bit 6 (0x0040).
  uint16_t b;
};

// Word A and word B of the last configuration request sent.
Words lastSent(const sim::SimCard& card) {
  const auto sent = card.requests(kConfig);
  EXPECT_FALSE(sent.empty());
  // EXPECT_FALSE records the failure but carries on, and ASSERT cannot be used in a function that
  // returns a value, so this return keeps back() off an empty list.
  if (sent.empty()) {
    return {0, 0};
  }
  return {sent.back().in16(2), sent.back().in16(4)};
}

// A macro rather than a function, so that a mismatch is reported at the line of the test that used
// it.
#define EXPECT_SENT(card, wordA, wordB) \
  do {                                  \
    const Words w = lastSent(card);     \
    EXPECT_EQ(w.a, wordA) << "word A";  \
    EXPECT_EQ(w.b, wordB) << "word B";  \
  } while (0)

TEST_F(CounterCard, EachAcceptedChangeBuildsOnTheConfirmedConfiguration) {
  const CardHandle h = registerCard(CARD_J610);  // ten counters
  EXPECT_EQ(CTR_J610_ClkSrc_Config(h, 1, 2), NO_ERROR);
  EXPECT_EQ(card().log().back().in,
            (std::vector<uint8_t>{0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(card().log().back().code, kConfig);
  EXPECT_EQ(CTR_J610_ClkSrc_Config(h, 8, 3), NO_ERROR);
  EXPECT_SENT(card(), 0xC002, 0x0000);
  EXPECT_EQ(CTR_J610_ClkSrc_Config(h, 9, 1), NO_ERROR);
  EXPECT_SENT(card(), 0xC002, 0x0001);
  EXPECT_EQ(CTR_J610_ClkSrc_Config(h, 10, 3), NO_ERROR);
  // 3 << 2 = 0x000C for counter 10 joins the 0x0001 of counter 9.
  EXPECT_SENT(card(), 0xC002, 0x000D);
  EXPECT_EQ(CTR_J610_CK1_Config(h, 1), NO_ERROR);
  EXPECT_SENT(card(), 0xC002, 0x001D);
  EXPECT_EQ(CTR_J610_Debounce_Config(h, 1), NO_ERROR);
  EXPECT_SENT(card(), 0xC002, 0x005D);
  EXPECT_EQ(CTR_J610_CK1_Config(h, 0), NO_ERROR);
  EXPECT_SENT(card(), 0xC002, 0x004D);
  // Only the low two bits of the source count; a later source replaces an earlier one.
  EXPECT_EQ(CTR_J610_ClkSrc_Config(h, 3, 7), NO_ERROR);
  EXPECT_SENT(card(), 0xC032, 0x004D);
  EXPECT_EQ(CTR_J610_ClkSrc_Config(h, 8, 5), NO_ERROR);
  // 5 is cut to 1, and counter 8's two bits are cleared before it is set: 0xC000 becomes 0x4000
  // while counter 3's 0x0030 stays.
  EXPECT_SENT(card(), 0x4032, 0x004D);
  EXPECT_EQ(CTR_J610_Debounce_Config(h, 0), NO_ERROR);
  EXPECT_SENT(card(), 0x4032, 0x000D);
  EXPECT_EQ(card().state<sim::CounterCardState>().wordA, 0x4032);
  EXPECT_EQ(card().state<sim::CounterCardState>().wordB, 0x000D);
}

TEST_F(CounterCard, CarriesBackWhatTheDriverReturnedBesideTheItems) {
  auto j610 = sim::install(CARD_J610);
  j610->state<sim::CounterCardState>().ownBitsB = 0x8020;  // bit 5 and bit 15
  const CardHandle h = registerInstalled(j610);
  ASSERT_EQ(CTR_J610_ClkSrc_Config(h, 2, 1), NO_ERROR);
  // The first request goes out before any reply has been seen, so the driver's bits are not in it
  // yet; they appear from the second request on.
  EXPECT_SENT(card(), 0x0004, 0x0000);
  const std::vector<uint8_t> reply = card().log().back().out;
  EXPECT_EQ(wire::get16(&reply[4]), 0x8020) << "the driver's own bits";
  EXPECT_EQ(wire::get16(&reply[6]), 0x0610);

  // The next request is the whole reply (status word, driver bits and bytes 6-15) with the one
  // item changed.
  ASSERT_EQ(CTR_J610_CK1_Config(h, 1), NO_ERROR);
  std::vector<uint8_t> expected = reply;
  // 0x8020 from the reply plus the CK1 bit 0x0010. The debounce call then adds 0x0040 to the
  // second reply, giving 0x8070.
  wire::put16(&expected[4], 0x8030);
  EXPECT_EQ(card().log().back().in, expected);
  ASSERT_EQ(CTR_J610_Debounce_Config(h, 1), NO_ERROR);
  expected = card().log()[1].out;
  wire::put16(&expected[4], 0x8070);
  EXPECT_EQ(card().log().back().in, expected);
  EXPECT_EQ(card().log().back().in32(8), 2u) << "the second reply's request count";
}

TEST_F(CounterCard, RefusedChangesAreNotRemembered) {
  const CardHandle h = registerCard(CARD_J610);
  ASSERT_EQ(CTR_J610_ClkSrc_Config(h, 1, 2), NO_ERROR);
  const std::vector<uint8_t> confirmed = card().log().back().out;

  card().failNext(kConfig, -400);
  EXPECT_EQ(CTR_J610_CK1_Config(h, 1), -400);
  EXPECT_SENT(card(), 0x0002, 0x0010);  // the refused change was sent
  card().failNext(kConfig, -401);
  EXPECT_EQ(CTR_J610_ClkSrc_Config(h, 4, 3), -401);
  // A refusal that leaves a status word of zero is a refusal all the same.
  card().failNext(kConfig, 0);
  EXPECT_EQ(CTR_J610_ClkSrc_Config(h, 5, 3), ERR_DRIVER_OPEN);

  ASSERT_EQ(CTR_J610_Debounce_Config(h, 1), NO_ERROR);
  std::vector<uint8_t> expected = confirmed;
  // Had the refused calls been kept, word B would also hold 0x0010 from CK1, and word A the bits
  // 0x00C0 and 0x0300 of counters 4 and 5.
  wire::put16(&expected[4], 0x0040);
  EXPECT_EQ(card().log().back().in, expected) << "only the accepted changes travel";
  EXPECT_EQ(card().state<sim::CounterCardState>().received.size(), 2u);
}

TEST_F(CounterCard, CounterNumbersAreBoundedByTheCounterCount) {
  CardHandle h = registerCard(CARD_J610);  // ten counters
  EXPECT_EQ(CTR_J610_ClkSrc_Config(h, 0, 1), ERR_BAD_COUNTER);
  EXPECT_EQ(CTR_J610_ClkSrc_Config(h, 11, 1), ERR_BAD_COUNTER);
  EXPECT_EQ(CTR_J610_ClkSrc_Config(h, 0xFFFF, 1), ERR_BAD_COUNTER);
  EXPECT_EQ(CTR_J610_CK1_Config(h, 2), ERR_BAD_SWITCH_VALUE);
  EXPECT_EQ(CTR_J610_Debounce_Config(h, 2), ERR_BAD_SWITCH_VALUE);
  EXPECT_EQ(CTR_J610_Debounce_Config(h, 0xFFFF), ERR_BAD_SWITCH_VALUE);
  EXPECT_TRUE(card().log().empty());
  Release_Card(h);

  // Counters 11 and 12 of a card reporting twelve have no bits: the configuration goes out as
  // it stands.
  h = registerInstalled(withCounters(CARD_J610, 12));
  ASSERT_EQ(CTR_J610_ClkSrc_Config(h, 10, 2), NO_ERROR);
  ASSERT_EQ(CTR_J610_ClkSrc_Config(h, 11, 3), NO_ERROR);
  ASSERT_EQ(CTR_J610_ClkSrc_Config(h, 12, 1), NO_ERROR);
  const auto& log = card().log();
  ASSERT_EQ(log.size(), 3u);
  // Number 11 passes the range check, since the card reports twelve, but changes no bit, so the
  // request equals the previous reply byte for byte.
  EXPECT_EQ(log[1].in, log[0].out);
  EXPECT_EQ(log[2].in, log[1].out);
  EXPECT_SENT(card(), 0x0000, 0x0008);
  // The limit follows the reported count, not the ten counters that have bits.
  EXPECT_EQ(CTR_J610_ClkSrc_Config(h, 13, 1), ERR_BAD_COUNTER);
}

TEST_F(CounterCard, OtherCardTypesAreRefusedFirst) {
  const CardHandle h = registerCard(CARD_K710_1);  // has counters, is not the counter card
  EXPECT_EQ(CTR_J610_ClkSrc_Config(h, 1, 1), ERR_NOT_SUPPORTED);
  EXPECT_EQ(CTR_J610_ClkSrc_Config(h, 0, 1), ERR_NOT_SUPPORTED) << "type before counter";
  EXPECT_EQ(CTR_J610_CK1_Config(h, 9), ERR_NOT_SUPPORTED) << "type before value";
  EXPECT_EQ(CTR_J610_Debounce_Config(h, 1), ERR_NOT_SUPPORTED);
  EXPECT_TRUE(card().log().empty());
}

TEST_F(CounterCard, RegistrationClearsBothWordsAndKeepsTheDriverBytes) {
  CardHandle h = registerCard(CARD_J610);
  ASSERT_EQ(CTR_J610_ClkSrc_Config(h, 1, 3), NO_ERROR);
  ASSERT_EQ(CTR_J610_Debounce_Config(h, 1), NO_ERROR);
  const std::vector<uint8_t> last = card().log().back().out;
  Release_Card(h);
  // The same simulated card is registered again, so what differs in the next request comes from
  // registration itself.
  h = registerInstalled(card_);
  ASSERT_EQ(CTR_J610_CK1_Config(h, 1), NO_ERROR);
  std::vector<uint8_t> expected = last;
  // Word A held 0x0003 and word B 0x0040 before the release. Both restart from zero, so word B
  // carries just the new CK1 bit, while the remaining bytes are still those of the last reply.
  wire::put16(&expected[2], 0x0000);
  wire::put16(&expected[4], 0x0010);
  EXPECT_EQ(card().log().back().in, expected);
}

}  // namespace
}  // namespace orvex::test
