#include "core/card_table.h"

namespace orvex {

constinit CardTable cardTableStorage{};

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
