// What an operation holds beyond its record: the output file of a file start and the temporary
// blocks of the H560 digital file starts (declared in card_table.h).
#include "core/card_table.h"

namespace orvex {

platform::Handle openReplacingFile(ContOpState& op, const char* name, platform::FileKind kind) {
  if (name == nullptr) return nullptr;
  if (op.file != nullptr) platform::flushFile(op.file);
  platform::Handle file = platform::openFile(name, kind);
  if (file != nullptr) closeFile(op);
  return file;
}

bool closeFile(ContOpState& op) {
  const bool closed = platform::closeFile(op.file);
  op.file = nullptr;
  op.text.reset();
  return closed;
}

void releaseStage(ContOpState& op) {
  if (op.stageCapacity != 0 && op.spareBytes < op.stageCapacity) {
    if (op.spare.handle != nullptr) platform::releaseFixedMemory(op.spare);
    op.spare = op.stage;
    op.spareBytes = op.stageCapacity;
  } else if (op.stage.address != nullptr || op.stage.handle != nullptr) {
    platform::releaseFixedMemory(op.stage);
  }
  op.stage = {};
  op.stageBytes = 0;
  op.stageCapacity = 0;
}

void releaseStages(ContOpState& op) {
  releaseStage(op);
  for (const platform::FixedBlock& block : op.retired) platform::releaseFixedMemory(block);
  op.retired.clear();
}

}  // namespace orvex
