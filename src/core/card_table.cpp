#include "core/card_table.h"

namespace orvex {

std::array<CardSlot, kSlotCount>& cardTable() {
  // Leaked on purpose: the unload notification may come after static destructors have run.
  static auto* table = new std::array<CardSlot, kSlotCount>{};
  return *table;
}

std::FILE* openReplacingFile(ContOpState& op, const char* name, const char* mode) {
  if (name == nullptr) return nullptr;
  if (op.file != nullptr) std::fflush(op.file);
  std::FILE* file = std::fopen(name, mode);
  if (file != nullptr) closeFile(op);
  return file;
}

void closeFile(ContOpState& op) {
  if (op.file != nullptr) std::fclose(op.file);
  op.file = nullptr;
}

}  // namespace orvex
