// SIM_DescribeCard, the simulated library's one call beyond the library's own: the describe reply
// of a simulated card, fetched the way registration fetches it, without taking a slot.
#include <cstring>

#include "orvex-io-sim.h"
#include "sim/sim.h"

using namespace orvex;

StatusCode ORVEX_CALL SIM_DescribeCard(uint16_t cardType, uint16_t board, uint8_t* reply,
                                       uint32_t replyBytes) {
  if (cardType > kMaxCardType) return ERR_BAD_CARD_TYPE;
  if (reply == nullptr || replyBytes < CardInfo::kWireSize) return ERR_COUNT_TOO_LARGE;
  const std::shared_ptr<sim::SimCard> card = sim::find(cardType, board);
  if (!card || !card->open()) return ERR_DRIVER_OPEN;
  // The block as Register_Card sends it (all zero), answered by the driver's own handler, its
  // faults and reply overrides included, and logged like every request.
  wire::Block<CardInfo::kWireSize> block;
  const bool completed = card->control(code::describe, block.data(), block.size);
  card->close();
  if (!completed) return block.status() < 0 ? block.status() : StatusCode{ERR_DRIVER_OPEN};
  std::memcpy(reply, block.data(), block.size);
  return NO_ERROR;
}
