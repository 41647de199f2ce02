// Port direction through DIO_PortConfig: the flag on the wire, the check order, and the one
// code that every refusal by the driver becomes.
#include <cstdint>
#include <utility>
#include <vector>

#include "sim/ports.h"
#include "support/sim_fixture.h"

namespace orvex::test {
namespace {

using PortConfig = SimTest;

constexpr uint32_t kPortDirection = 0xADC020AC;

std::vector<uint8_t> request(uint16_t port, uint8_t flag) {
  std::vector<uint8_t> bytes(16, 0);
  wire::put16(&bytes[2], port);
  bytes[4] = flag;
  return bytes;
}

TEST_F(PortConfig, DirectionCodesBecomeTheDriversFlag) {
  const CardHandle h = registerCard(CARD_H531);  // ports 0 to 3
  EXPECT_EQ(DIO_PortConfig(h, 1, DIO_DIRECTION_1), NO_ERROR);
  EXPECT_EQ(DIO_PortConfig(h, 0, DIO_DIRECTION_2), NO_ERROR);
  EXPECT_EQ(DIO_PortConfig(h, 3, 1), NO_ERROR);
  const auto& log = card().log();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].code, kPortDirection);
  EXPECT_EQ(log[0].in, request(1, 1));
  EXPECT_EQ(log[1].in, request(0, 0));
  EXPECT_EQ(log[2].in, request(3, 1));
  const auto& state = card().state<sim::PortState>();
  EXPECT_EQ(state.direction.at(0), 0);
  EXPECT_EQ(state.direction.at(1), 1);

  for (uint16_t bad : {0, 3, 0xFFFF}) {
    EXPECT_EQ(DIO_PortConfig(h, 0, bad), ERR_BAD_PORT_DIRECTION);
  }
  EXPECT_EQ(log.size(), 3u) << "a refused direction sends nothing";
}

TEST_F(PortConfig, EveryDriverRefusalIsPortConfigFailed) {
  auto h531 = sim::install(CARD_H531);
  const CardHandle h = registerInstalled(h531);
  // A port the card does not have: the number travels unchanged, the driver refuses it.
  EXPECT_EQ(DIO_PortConfig(h, 4, DIO_DIRECTION_1), ERR_PORT_CONFIG_FAILED);
  EXPECT_EQ(DIO_PortConfig(h, 0xFFFF, DIO_DIRECTION_2), ERR_PORT_CONFIG_FAILED);
  ASSERT_EQ(card().log().size(), 2u);
  EXPECT_EQ(card().log()[0].in, request(4, 1));
  EXPECT_EQ(card().log()[1].in, request(0xFFFF, 0));
  EXPECT_EQ(wire::get16(&card().log()[1].out[0]), static_cast<uint16_t>(sim::kPortUnknown));
  // Whatever the status word: another code, zero, or -35 itself.
  for (const int16_t status : std::vector<int16_t>{-1234, 0, -35, 5}) {
    card().failNext(kPortDirection, status);
    EXPECT_EQ(DIO_PortConfig(h, 0, DIO_DIRECTION_1), ERR_PORT_CONFIG_FAILED) << status;
  }
  EXPECT_TRUE(card().state<sim::PortState>().accepted.empty());
  Release_Card(h);

  // A card without digital I/O still gets the request, and refuses every port.
  const CardHandle k = registerCard(CARD_K850_1);
  EXPECT_EQ(DIO_PortConfig(k, 0, DIO_DIRECTION_1), ERR_PORT_CONFIG_FAILED);
  EXPECT_EQ(card().log().size(), 1u);
}

TEST_F(PortConfig, PortsExistAsTheDriverSays) {
  auto j610 = sim::install(CARD_J610);
  j610->state<sim::PortState>().portCount = 0;
  const CardHandle h = registerInstalled(j610);
  EXPECT_EQ(DIO_PortConfig(h, 0, DIO_DIRECTION_1), ERR_PORT_CONFIG_FAILED);
  card().state<sim::PortState>().portCount = 2;
  EXPECT_EQ(DIO_PortConfig(h, 1, DIO_DIRECTION_2), NO_ERROR);
  EXPECT_EQ(card().state<sim::PortState>().accepted,
            (std::vector<std::pair<uint16_t, uint8_t>>{{1, 0}}));
}

TEST_F(PortConfig, HandleAndSlotBeforeTheDirection) {
  const CardHandle h = registerCard(CARD_H510);
  Release_Card(h);
  card().clearLog();
  EXPECT_EQ(DIO_PortConfig(h, 0, 7), ERR_NOT_REGISTERED);
  EXPECT_EQ(DIO_PortConfig(h, 0, DIO_DIRECTION_1), ERR_NOT_REGISTERED);
  EXPECT_EQ(DIO_PortConfig(32, 0, 7), ERR_BAD_HANDLE);
  EXPECT_EQ(DIO_PortConfig(0xFFFF, 0, DIO_DIRECTION_2), ERR_BAD_HANDLE);
  EXPECT_TRUE(card().log().empty());
}

}  // namespace
}  // namespace orvex::test
