// SIM_DescribeCard: the describe reply of a simulated card without registering it, byte for byte
// what Register_Card receives from the same driver, configuration overrides and faults included.
#include <array>
#include <vector>

#include "config_fixture.h"
#include "orvex-io-sim.h"

namespace orvex::test {
namespace {

using DescribeCard = ConfigTest;

using Reply = std::array<uint8_t, ORVEX_SIM_DESCRIBE_BYTES>;

// The reply of the one describe request Register_Card sends, from the card's request log.
std::vector<uint8_t> registeredReply(sim::SimCard& card, CardType type, uint16_t board) {
  card.clearLog();
  const StatusCode handle = Register_Card(type, board);
  EXPECT_GE(handle, 0);
  const auto describes = card.requests(code::describe);
  EXPECT_EQ(describes.size(), 1u);
  if (handle >= 0) Release_Card(static_cast<CardHandle>(handle));
  return describes.empty() ? std::vector<uint8_t>{} : describes.front().out;
}

TEST_F(DescribeCard, RepliesAsToRegistrationWithOverridesAndSendsOneRequest) {
  apply(R"(
[clock]
mode = "virtual"
[[card]]
type = "K780_1"
[card.description]
counterCount = 2
baseClock = 12000
int1EventName = "ORVK7800_I2"
ranges = [{ code = 3, setting = 9 }, { code = 1, setting = 4 }]
[card.description.ai]
channelCount = 8
bufferSize = 65536
[[card]]
type = "H560A"
)");
  struct Case {
    CardType type;
    uint16_t board;
  };
  // A variant shares its device path: CARD_K780_2 is answered by the card installed there. (The
  // event names are those of the default cards: the Windows stand-in driver keeps every name a
  // test process ever created.)
  for (const Case c : {Case{CARD_K780_1, 0}, Case{CARD_K780_2, 0}, Case{CARD_H560A, 0}}) {
    SCOPED_TRACE(sim::cardTypeName(c.type));
    auto card = sim::find(c.type, c.board);
    ASSERT_NE(card, nullptr);
    card->clearLog();
    Reply reply{};
    ASSERT_EQ(SIM_DescribeCard(c.type, c.board, reply.data(), reply.size()), NO_ERROR);
    ASSERT_EQ(card->log().size(), 1u) << "one describe request and nothing else";
    EXPECT_EQ(card->log().front().code, code::describe);
    EXPECT_EQ(card->log().front().in, std::vector<uint8_t>(reply.size(), 0));
    EXPECT_EQ(card->openHandles(), 0);
    const std::vector<uint8_t> registered = registeredReply(*card, c.type, c.board);
    EXPECT_EQ(std::vector<uint8_t>(reply.begin(), reply.end()), registered);
  }
  // The overrides are in the bytes, at the layout's offsets.
  Reply reply{};
  ASSERT_EQ(SIM_DescribeCard(CARD_K780_1, 0, reply.data(), reply.size()), NO_ERROR);
  EXPECT_EQ(wire::get(reply.data(), info_layout::counterCount), 2u);
  EXPECT_EQ(wire::get(reply.data(), info_layout::baseClock), 12000u);
  EXPECT_EQ(wire::get(reply.data(), info_layout::rangeCount), 2u);
  EXPECT_EQ(wire::get16(reply.data() + info_layout::rangeTable + 2), 9u);
  EXPECT_EQ(
      wire::get16(reply.data() + info_layout::aiCaps + info_layout::caps::channelCount.offset), 8u);
  EXPECT_STREQ(reinterpret_cast<const char*>(reply.data() + info_layout::int1EventName.offset),
               "ORVK7800_I2");
  // Nothing was registered: every slot is still free.
  EXPECT_EQ(Release_Card(0), ERR_NOT_REGISTERED);
}

TEST_F(DescribeCard, ReplyPatchesAndRefusalsAsRegistrationSeesThem) {
  auto card = sim::install(CARD_K720, 0);
  card->overrideField(code::describe, info_layout::counterCount, 7);
  Reply reply{};
  ASSERT_EQ(SIM_DescribeCard(CARD_K720, 0, reply.data(), reply.size()), NO_ERROR);
  EXPECT_EQ(wire::get(reply.data(), info_layout::counterCount), 7u);
  EXPECT_EQ(std::vector<uint8_t>(reply.begin(), reply.end()), registeredReply(*card, CARD_K720, 0));
  // A refusal: a negative status word is passed on, 0 or above is the library's open failure.
  for (const int16_t word : {int16_t{-100}, int16_t{0}, int16_t{7}}) {
    card->failNext(code::describe, word);
    const StatusCode expected = word < 0 ? StatusCode{word} : StatusCode{ERR_DRIVER_OPEN};
    EXPECT_EQ(SIM_DescribeCard(CARD_K720, 0, reply.data(), reply.size()), expected) << word;
    card->failNext(code::describe, word);
    EXPECT_EQ(Register_Card(CARD_K720, 0), expected) << word;
  }
  EXPECT_EQ(card->openHandles(), 0);
}

TEST_F(DescribeCard, MistakesGetTheLibrarysStatusAndSendNothing) {
  auto card = sim::install(CARD_K710_1, 0);
  card->clearLog();
  Reply reply{};
  reply.fill(0xEE);
  const Reply untouched = reply;
  struct Case {
    const char* what;
    uint16_t type;
    uint16_t board;
    uint8_t* buffer;
    uint32_t bytes;
    StatusCode expected;
  };
  const Case cases[] = {
      {"card type above the last", ORVEX_CARD_TYPE_COUNT, 0, reply.data(), 296, ERR_BAD_CARD_TYPE},
      {"no card on that board", CARD_K710_1, 1, reply.data(), 296, ERR_DRIVER_OPEN},
      {"no card of that type", CARD_H510, 0, reply.data(), 296, ERR_DRIVER_OPEN},
      {"NULL reply", CARD_K710_1, 0, nullptr, 296, ERR_COUNT_TOO_LARGE},
      {"reply too small", CARD_K710_1, 0, reply.data(), 295, ERR_COUNT_TOO_LARGE},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SIM_DescribeCard(c.type, c.board, c.buffer, c.bytes), c.expected) << c.what;
  }
  EXPECT_TRUE(card->log().empty()) << "no request reached the driver";
  EXPECT_EQ(reply, untouched);
  // Registration reports the same card type and the same missing boards.
  for (const Case& c : cases) {
    if (c.expected == ERR_COUNT_TOO_LARGE) continue;
    EXPECT_EQ(Register_Card(c.type, c.board), c.expected) << c.what;
  }
}

}  // namespace
}  // namespace orvex::test
