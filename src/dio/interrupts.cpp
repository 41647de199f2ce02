// Interrupt sources INT1 and INT2: switching them on and off in the driver, with notification
// threads (DIO_INT1_EventMessage, DIO_INT2_EventMessage) or with the events handed to the
// application (DIO_SetDualInterrupt).
#include "core/guard.h"
#include "core/requests.h"
#include "dio/notify.h"

namespace orvex {

namespace {

StatusCode guard(CardHandle card) {
  return checkRequest(&CardInfo::diCaps, card, {}, 0, false);
}

void put(interrupt_setup::Block& block, uint16_t source, const IntSetting& setting) {
  namespace r = interrupt_setup;
  block.set(r::enable[source], setting.enable);
  block.set(r::cardFlag[source], setting.cardFlag);
  block.set(r::mode[source], setting.mode);
}

uint8_t modeByte(int16_t mode) {
  return static_cast<uint8_t>(static_cast<uint16_t>(mode) & 0xFF);
}

// One source switched through the notification calls. The other source goes to the driver as
// its cached settings have it.
StatusCode switchSource(CardHandle card, uint16_t source, int16_t mode, OrvexWindow window,
                        uint32_t message, OrvexCallback callback) {
  if (StatusCode rc = guard(card)) return rc;
  CardSlot& slot = slotOf(card);
  stopNotification(slot, source);

  const bool on = mode >= 0;
  IntSetting& setting = slot.intSettings[source];
  if (on) {
    setting = {1, static_cast<uint8_t>(slot.cardType == CARD_H522 ? 0 : 1), modeByte(mode)};
  } else {
    setting.enable = 0;  // card flag and mode keep their last values
  }

  interrupt_setup::Block block;
  put(block, source, setting);
  put(block, static_cast<uint16_t>(1 - source), slot.intSettings[1 - source]);
  if (StatusCode rc = send(slot, code::interruptSetup, block)) return rc;
  if (!on) return NO_ERROR;

  slot.intNotify[source] = {card, source, window, message, callback};
  return startNotification(slot, source);
}

}  // namespace

}  // namespace orvex

using namespace orvex;

StatusCode ORVEX_CALL DIO_INT1_EventMessage(CardHandle card, int16_t mode, OrvexWindow window,
                                            uint32_t message, OrvexCallback callback) {
  return switchSource(card, 0, mode, window, message, callback);
}

StatusCode ORVEX_CALL DIO_INT2_EventMessage(CardHandle card, int16_t mode, OrvexWindow window,
                                            uint32_t message, OrvexCallback callback) {
  return switchSource(card, 1, mode, window, message, callback);
}

// Both sources in one request, card flag 1 whatever the card type. Neither the cached settings
// nor the notification threads change. The handles go out before the request, so the caller
// has them even when the driver refuses it; they stay the library's.
StatusCode ORVEX_CALL DIO_SetDualInterrupt(CardHandle card, int16_t int1Mode, int16_t int2Mode,
                                           OrvexHandle* events) {
  if (StatusCode rc = guard(card)) return rc;
  CardSlot& slot = slotOf(card);
  interrupt_setup::Block block;
  const int16_t modes[2] = {int1Mode, int2Mode};
  for (uint16_t source = 0; source < 2; ++source) {
    const bool on = modes[source] >= 0;
    put(block, source,
        {static_cast<uint8_t>(on ? 1 : 0), 1, on ? modeByte(modes[source]) : uint8_t{0}});
  }
  if (events != nullptr) {
    events[0] = slot.intEvent[0];
    events[1] = slot.intEvent[1];
  }
  return send(slot, code::interruptSetup, block);
}
