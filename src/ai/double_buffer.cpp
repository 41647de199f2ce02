// Double buffering: the driver fills the two halves of its buffer in turn and the application
// takes each half away when the driver reports it ready. The library keeps no copy of a half.
#include "ai/ai.h"
#include "ai/text_writer.h"
#include "core/guard.h"

using namespace orvex;

StatusCode ORVEX_CALL AI_AsyncDblBufferMode(CardHandle card, uint8_t mode) {
  return setDoubleBufferMode(card, ai::kCaps, &CardSlot::aiOp, code::aiDblBufferMode, mode);
}

StatusCode ORVEX_CALL AI_AsyncDblBufferHalfReady(CardHandle card, uint8_t* halfReady,
                                                 uint8_t* stopped) {
  if (StatusCode rc = checkRequest(ai::kCaps, card, {}, 0, true)) return rc;
  CardSlot& slot = slotOf(card);
  HalfReport report;
  if (StatusCode rc = requestHalfReady(slot, code::aiHalfReady, report)) return rc;
  store(halfReady, report.halfReady);
  slot.aiOp.readyHalf = report.halfIndex;  // recorded as reported; halfView reduces it
  // The stop comes from the check request. When that request fails the flag reads 0: the call
  // has nothing to say about a stop, and the caller asks again.
  Progress progress;
  const StatusCode check = requestProgress(slot, code::aiAsyncCheck, progress);
  store(stopped, check == NO_ERROR ? progress.stopped : uint8_t{0});
  return NO_ERROR;
}

StatusCode ORVEX_CALL AI_AsyncDblBufferTransfer(CardHandle card, void* buffer) {
  if (StatusCode rc = checkRequest(ai::kCaps, card, {}, 0, true)) return rc;
  CardSlot& slot = slotOf(card);
  ContOpState& op = slot.aiOp;
  if (op.doubleBuffered == 0) return ERR_NOT_DOUBLE_BUFFERED;
  // At most one half: a count recorded before the mode was switched on, or on another card,
  // does not reach past it.
  const ai::SampleBlock block = ai::halfBlock(slot, op.readyHalf, op.count);
  const bool toFile = op.toFile != 0;
  if (toFile ? op.file == nullptr : buffer == nullptr) return NO_ERROR;  // nowhere to deliver
  if (op.count != 0 && block.first == nullptr) {
    // The half can no longer be read: the run cannot deliver, so it is stopped and its file
    // closed rather than left running into a buffer nobody takes away.
    Progress ignored;
    requestProgress(slot, code::aiAsyncClear, ignored);
    closeFile(op);
    return ERR_DELIVERY_FAILED;
  }
  if (toFile) {
    // The file stays open; once the clear has closed it nothing more is written. A half the
    // file did not take closes it: the run goes on, but nothing more is written to the file.
    if (!ai::writeText(op, block)) {
      closeFile(op);
      return ERR_FILE_WRITE;
    }
  } else {
    ai::deliver(block, buffer);
  }
  return NO_ERROR;
}
