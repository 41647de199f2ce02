// Request layouts of the counter family, shared by the general counter calls and the counter
// card's configuration calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "core/card_table.h"
#include "core/wire.h"

namespace orvex {

// CounterRequest, 14 bytes, packed: the count at offset 10 is not aligned to four bytes.
namespace counter_request {
inline constexpr size_t size = 14, index = 2, mode = 4, state = 6, option = 8, count = 10;
using Block = wire::Block<size>;
}  // namespace counter_request

// CounterCardConfigRequest, 16 bytes. Word A: two clock-source bits for each of counters 1 to
// 8. Word B: counters 9 and 10 (bits 0-3), CK1 (bit 4), debounce (bit 6); its other bits and
// bytes 6-15 belong to the driver and travel back to it as it last returned them.
namespace counter_card_config {
inline constexpr size_t size = 16, wordA = 2, wordB = 4;
inline constexpr uint16_t ck1Bit = 1u << 4;
inline constexpr uint16_t debounceBit = 1u << 6;
using Block = wire::Block<size>;
}  // namespace counter_card_config

// The driver's index of an application's counter number on a registered card: CARD_J610
// numbers from 1 (number 0 wraps to 65535 and is refused), every other type from 0. None when
// the index is not below the card's counter count.
std::optional<uint16_t> counterIndex(const CardSlot& slot, uint16_t number);

}  // namespace orvex
