// What the general counter calls and the counter card's configuration calls share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "core/card_table.h"
#include "core/layouts.h"

namespace orvex {

// The driver's index of an application's counter number on a registered card: CARD_J610
// numbers from 1 (number 0 wraps to 65535 and is refused), every other type from 0. None when
// the index is not below the card's counter count.
std::optional<uint16_t> counterIndex(const CardSlot& slot, uint16_t number);

}  // namespace orvex
