// General counter set-up, reset and read. The counter count that the driver reported is the only
// capability these calls check; mode, count, option and state go to the driver unchanged once
// they pass their range checks.
#include "ctr/counters.h"

#include "core/requests.h"

namespace orvex {

std::optional<uint16_t> counterIndex(const CardSlot& slot, uint16_t number) {
  const auto index = static_cast<uint16_t>(number - firstCounter(slot.cardType));
  if (index >= slot.info.counterCount) {
    return std::nullopt;
  }
  return index;
}

namespace {

// The handle, slot and counter checks that open every counter call.
StatusCode checkCounter(CardHandle card, uint16_t number, uint16_t& index) {
  if (StatusCode rc = checkHandle(card)) {
    return rc;
  }
  const std::optional<uint16_t> found = counterIndex(slotOf(card), number);
  if (!found) {
    return ERR_BAD_COUNTER;
  }
  index = *found;
  return NO_ERROR;
}

}  // namespace

}  // namespace orvex

using namespace orvex;

StatusCode ORVEX_CALL CTR_Setup(CardHandle card, uint16_t counter, uint16_t mode, uint32_t count,
                                uint16_t option) {
  uint16_t index = 0;
  if (StatusCode rc = checkCounter(card, counter, index)) {
    return rc;
  }
  if (mode > 5) {
    return ERR_BAD_COUNTER_MODE;
  }
  if (option > 1) {
    return ERR_BAD_COUNTER_OPTION;
  }
  counter_request::Block block;
  block.set(counter_request::index, index);
  block.set(counter_request::mode, mode);
  block.set(counter_request::option, option);
  block.set(counter_request::count, count);
  return send(slotOf(card), code::counterSetup, block);
}

StatusCode ORVEX_CALL CTR_Reset(CardHandle card, uint16_t counter, uint16_t state) {
  uint16_t index = 0;
  if (StatusCode rc = checkCounter(card, counter, index)) {
    return rc;
  }
  if (state > 1) {
    return ERR_BAD_COUNTER_STATE;
  }
  counter_request::Block block;
  block.set(counter_request::index, index);
  block.set(counter_request::state, state);
  return send(slotOf(card), code::counterReset, block);
}

StatusCode ORVEX_CALL CTR_Read(CardHandle card, uint16_t counter, uint32_t* count) {
  uint16_t index = 0;
  if (StatusCode rc = checkCounter(card, counter, index)) {
    return rc;
  }
  counter_request::Block block;
  block.set(counter_request::index, index);
  if (StatusCode rc = send(slotOf(card), code::counterRead, block)) {
    return rc;
  }
  store(count, block.get(counter_request::count));
  return NO_ERROR;
}
