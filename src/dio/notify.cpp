// Interrupt notification threads. (No thread is started yet; stopping has nothing to do.)
#include "core/registry.h"

namespace orvex {

void stopNotifications(CardSlot& /*slot*/) {}

}  // namespace orvex
