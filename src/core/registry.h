// Registration internals shared with other families.
#pragma once

#include "core/card_table.h"
#include "core/card_types.h"

namespace orvex {

// Stops the notification threads of both interrupt sources of a card and waits until they have
// ended (the interrupt family implements it). Release_Card calls it before closing the events.
void stopNotifications(CardSlot& slot);

}  // namespace orvex
