// The event and buffer-view accessors: they hand out what registration took from the driver and
// send nothing. A bad handle or a free slot gets the guard's codes and nothing is written, so a
// released card's handles are never handed out.
#include "core/card_table.h"

using namespace orvex;

namespace {

StatusCode giveEvent(CardHandle card, ContOpState CardSlot::*op, OrvexHandle* event) {
  if (StatusCode rc = checkHandle(card)) return rc;
  store(event, static_cast<OrvexHandle>((slotOf(card).*op).event));
  return NO_ERROR;
}

StatusCode giveView(CardHandle card, FunctionCaps CardInfo::*caps, uint32_t* view) {
  if (StatusCode rc = checkHandle(card)) return rc;
  store(view, (slotOf(card).info.*caps).view[0]);
  return NO_ERROR;
}

}  // namespace

StatusCode ORVEX_CALL AI_GetEvent(CardHandle card, OrvexHandle* event) {
  return giveEvent(card, &CardSlot::aiOp, event);
}
StatusCode ORVEX_CALL AO_GetEvent(CardHandle card, OrvexHandle* event) {
  return giveEvent(card, &CardSlot::aoOp, event);
}
StatusCode ORVEX_CALL DI_GetEvent(CardHandle card, OrvexHandle* event) {
  return giveEvent(card, &CardSlot::diOp, event);
}
StatusCode ORVEX_CALL DO_GetEvent(CardHandle card, OrvexHandle* event) {
  return giveEvent(card, &CardSlot::doOp, event);
}
StatusCode ORVEX_CALL AI_GetView(CardHandle card, uint32_t* view) {
  return giveView(card, &CardInfo::aiCaps, view);
}
StatusCode ORVEX_CALL DI_GetView(CardHandle card, uint32_t* view) {
  return giveView(card, &CardInfo::diCaps, view);
}
StatusCode ORVEX_CALL DO_GetView(CardHandle card, uint32_t* view) {
  return giveView(card, &CardInfo::doCaps, view);
}
