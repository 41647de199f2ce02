#include "core/card_table.h"

namespace orvex {

std::array<CardSlot, kSlotCount>& cardTable() {
  // Leaked on purpose: the unload notification may come after static destructors have run.
  static auto* table = new std::array<CardSlot, kSlotCount>{};
  return *table;
}

}  // namespace orvex
