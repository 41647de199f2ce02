// Notification threads of the interrupt sources (see notify.cpp for the thread rules).
#pragma once

#include <cstdint>

#include "core/card_table.h"

namespace orvex {

// Starts the notification thread of `source` (0 INT1, 1 INT2) of a registered card, delivering
// what slot.intNotify[source] holds. The source must have no thread (stop it first). When the
// source has no event, or the thread or its events cannot be created, no thread is started and
// intThread[source] stays empty: nothing is reported (NO_ERROR). When the started thread cannot
// be let through its gate, it is stopped again: ERR_DELIVERY_FAILED.
StatusCode startNotification(CardSlot& slot, uint16_t source);

// Stops the notification thread of `source`, if one runs, and empties intThread[source]. On
// return no message is posted and no callback is called for the source (unless the thread could
// not be woken: it is then left to end by itself, delivering nothing it has not begun). Called from
// another thread it waits until the thread has ended; called from the source's own callback it
// returns at once and the thread ends as soon as the callback returns.
void stopNotification(CardSlot& slot, uint16_t source);
// Both sources' (Release_Card's hook, registered by the first startNotification).
void stopNotifications(CardSlot& slot);

}  // namespace orvex
