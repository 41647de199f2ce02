// The counter card's clock-source, CK1 and debounce configuration. ctrOp.configCopy holds the
// configuration as the driver last confirmed it; each call changes one item of a copy, sends
// the whole block, and keeps the driver's reply only when the driver accepted it.
#include "ctr/counters.h"

#include "core/requests.h"
#include "platform/platform.h"

namespace orvex {

namespace {

namespace cfg = counter_card_config;

StatusCode checkCounterCard(CardHandle card) {
  if (StatusCode rc = checkHandle(card)) {
    return rc;
  }
  if (slotOf(card).cardType != CARD_J610) {
    return ERR_NOT_SUPPORTED;
  }
  return NO_ERROR;
}

// Replaces the bits of `mask` in word `at` with those of `bits`, leaving every other bit as
// the driver last returned it.
void replaceBits(cfg::Block& block, const Field& word, uint16_t mask, uint16_t bits) {
  block.set(word, (block.get(word) & ~uint32_t{mask}) | (bits & mask));
}

// Sends the confirmed configuration with one item changed; the reply becomes the confirmed
// configuration, status word and driver bytes included. A refusal leaves no trace. Whether the
// driver accepted is taken from the request itself, not from the status word, so a refusal
// that leaves a status word of 0 is never kept.
template <class Change>
StatusCode sendChanged(CardSlot& slot, Change change) {
  cfg::Block block = slot.ctrOp.configCopy;
  change(block);
  if (StatusCode rc = send(slot, code::counterConfig, block)) {
    return rc;
  }
  slot.ctrOp.configCopy = block;
  return NO_ERROR;
}

StatusCode setSwitch(CardHandle card, uint16_t value, uint16_t bit) {
  if (StatusCode rc = checkCounterCard(card)) {
    return rc;
  }
  if (value > 1) {
    return ERR_BAD_SWITCH_VALUE;
  }
  return sendChanged(slotOf(card), [&](cfg::Block& block) {
    replaceBits(block, cfg::wordB, bit, value != 0 ? bit : 0);
  });
}

}  // namespace

}  // namespace orvex

using namespace orvex;

StatusCode ORVEX_CALL CTR_J610_ClkSrc_Config(CardHandle card, uint16_t counter, uint16_t source) {
  if (StatusCode rc = checkCounterCard(card)) {
    return rc;
  }
  CardSlot& slot = slotOf(card);
  // Counter numbers count from 1; number 0 wraps to 65535 and is refused.
  const auto index = static_cast<uint16_t>(counter - 1u);
  if (index >= slot.info.counterCount) {
    return ERR_BAD_COUNTER;
  }
  const auto bits = static_cast<uint16_t>(source & 0x3u);
  return sendChanged(slot, [&](cfg::Block& block) {
    if (index < 8) {
      const unsigned shift = 2u * index;
      replaceBits(block, cfg::wordA, static_cast<uint16_t>(0x3u << shift),
                  static_cast<uint16_t>(bits << shift));
    } else if (index < 10) {
      const unsigned shift = 2u * (index - 8u);
      replaceBits(block, cfg::wordB, static_cast<uint16_t>(0x3u << shift),
                  static_cast<uint16_t>(bits << shift));
    }
    // A counter above 10 on a card that reports more has no clock-source bits: the
    // configuration goes out unchanged.
  });
}

StatusCode ORVEX_CALL CTR_J610_CK1_Config(CardHandle card, uint16_t value) {
  return setSwitch(card, value, cfg::ck1Bit);
}

StatusCode ORVEX_CALL CTR_J610_Debounce_Config(CardHandle card, uint16_t value) {
  return setSwitch(card, value, cfg::debounceBit);
}
