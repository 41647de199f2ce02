// Registration internals shared with other families.
#pragma once

#include "core/card_table.h"
#include "core/card_types.h"

namespace orvex {

// What a family must do for a card about to be released, before its events close. Core names no
// family: the interrupt family registers the stop of its notification threads (waiting until
// they have ended) when it starts its first one. Release_Card calls the hook, if any.
using ReleaseHook = void (*)(CardSlot& slot);
void setReleaseHook(ReleaseHook hook);

}  // namespace orvex
