// Registration internals shared with other families.
#pragma once

#include <cstdio>
#include <string>

#include "core/card_table.h"
#include "core/card_types.h"

namespace orvex {

// Stops the notification threads of both interrupt sources of a card and waits until they have
// ended (the interrupt family implements it). Release_Card calls it before closing the events.
void stopNotifications(CardSlot& slot);

// The device path of a card: "\\.\" + card name + "W" + board number in lower-case hex.
inline std::string devicePath(CardType type, uint16_t boardNo) {
  char path[64];
  const char* name = cardName(type);
  std::snprintf(path, sizeof path, "\\\\.\\%sW%x", name != nullptr ? name : "",
                static_cast<unsigned>(boardNo));
  return path;
}

}  // namespace orvex
