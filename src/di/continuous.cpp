// Continuous digital input: one port read again and again at a sample rate, delivered into the
// caller's memory or into a raw data file.
//
// Where the samples land depends on the card. CARD_H510 (and any other card the guard lets
// through) fills its driver's buffer, which the library copies or writes out. CARD_H560A and
// CARD_H560B write straight into the memory whose address the re-sent configuration carries:
// the caller's buffer, or for a file start a fixed block that the start obtains and that is
// released once its samples are in the file.
//
// The data file holds the raw samples and nothing else, each exactly as it lay in memory.
// Once the file is closed (`file` null) and the block released (`stage` empty), nothing writes
// to, closes, reads or releases them again, whatever is called next. The block of a start that
// another start replaced is kept until a clear has stopped the driver; a block still held when
// the card is released stays the library's until unload.
#include <algorithm>
#include <cstring>

#include "core/card_types.h"
#include "core/guard.h"
#include "digital/digital.h"

using namespace orvex;
using digital::kInput;

namespace {

StatusCode checkRunning(CardHandle card) {
  return checkRequest(&CardInfo::diCaps, card, {}, 0, true);
}

// The driver's buffer in bytes (bufferSize counts 256-byte units on the H560 cards).
uint64_t driverBufferBytes(const CardSlot& slot) {
  const uint64_t size = slot.info.diCaps.bufferSize;
  return isH560(slot.cardType) ? size * 256 : size;
}

// A new start replaces the running one: the driver may still write into the temporary block
// of the replaced start until a clear stops it, so the block is kept till then.
void retireStage(ContOpState& op) {
  if (op.stage.address != nullptr || op.stage.handle != nullptr) op.retired.push_back(op.stage);
  op.stage = {};
  op.stageBytes = 0;
  op.stageCapacity = 0;
}

// One block of raw samples: no header, no separators, one write. False when the file did not
// take it.
bool writeSamples(platform::Handle file, const void* source, size_t bytes) {
  return bytes == 0 || platform::writeFile(file, source, bytes);
}

// The driver's buffer (or, double-buffered, each half) as a start would deliver from it:
// `count` samples, checked before anything is sent. Only starts whose delivery comes from the
// driver's buffer and has somewhere to go are held to it: file starts, and single-buffered
// memory starts with a buffer, on every card but the H560 ones (which write into the caller's
// buffer or the temporary block themselves, except for double-buffered transfers).
bool viewHoldsDelivery(const CardSlot& slot, uint32_t count, bool hasTarget) {
  const ContOpState& op = slot.diOp;
  if (count == 0 || !hasTarget) return true;
  if (op.doubleBuffered != 0) {
    if (op.toFile == 0) return true;  // the buffers come with each transfer
    const uint64_t bytes = uint64_t{count} * sampleBytes(slot.info.diCaps);
    const std::optional<size_t> size = memorySize(bytes);
    return size && bytes <= driverBufferBytes(slot) / 2 &&
           halfView(slot.info.diCaps, 0, *size) != nullptr &&
           halfView(slot.info.diCaps, 1, *size) != nullptr;
  }
  if (isH560(slot.cardType)) return true;
  const uint64_t bytes = uint64_t{count} * digital::sampleWidth(slot, kInput);
  const std::optional<size_t> size = memorySize(bytes);
  return size && bytes <= driverBufferBytes(slot) && bufferView(slot.info.diCaps, *size) != nullptr;
}

// Delivers the `count` samples of a single-buffered run: on the H560 cards from the fixed block
// into the file (memory starts already have their samples, or get them from their bounce
// block); on every other card from the driver's buffer into the file or the caller's memory. A
// driver view that does not hold the block is never read: the run is over or stopped, and
// ERR_DELIVERY_FAILED says its samples did not arrive. ERR_FILE_WRITE: the file did not take them
// (the caller closes it).
StatusCode deliverBlock(CardSlot& slot) {
  ContOpState& op = slot.diOp;
  const uint64_t bytes = uint64_t{op.count} * digital::sampleWidth(slot, kInput);
  if (isH560(slot.cardType)) {
    digital::bounceOut(op, bytes);
    if (op.toFile != 0 && op.file != nullptr && op.stage.address != nullptr &&
        !writeSamples(op.file, op.stage.address,
                      static_cast<size_t>(std::min<uint64_t>(bytes, op.stageBytes)))) {
      return ERR_FILE_WRITE;
    }
    return NO_ERROR;
  }
  void* memory = op.toFile != 0 ? nullptr : op.target;
  // The run is over: its buffer is the caller's again, whether or not the samples arrive.
  op.target = nullptr;
  if (bytes == 0 || (op.toFile != 0 ? op.file == nullptr : memory == nullptr)) {
    return NO_ERROR;
  }
  const std::optional<size_t> size = memorySize(bytes);
  const uint8_t* source = nullptr;
  if (size && bytes <= driverBufferBytes(slot)) {
    source = bufferView(slot.info.diCaps, *size);
  }
  if (source == nullptr) {
    return ERR_DELIVERY_FAILED;
  }
  if (op.toFile != 0) {
    return writeSamples(op.file, source, *size) ? NO_ERROR : StatusCode{ERR_FILE_WRITE};
  }
  std::memcpy(memory, source, *size);
  return NO_ERROR;
}

// The start after its checks and its record, at the divisor of the sample rate: the
// configuration re-sent with what the card takes from it (CARD_H510 the divisor's width, the
// H560 cards the address of `memory`, `bytes` long), then the start request.
StatusCode startTransfer(CardSlot& slot, uint16_t port, uint32_t divisor, uint16_t syncMode,
                         const void* memory, size_t bytes) {
  if (slot.cardType == CARD_H510) {
    if (StatusCode rc = digital::sendWithLongDivisor(slot, kInput, divisor)) {
      return rc;
    }
  } else if (isH560(slot.cardType)) {
    if (StatusCode rc = digital::sendBufferAddress(slot, kInput, memory, bytes)) {
      return rc;
    }
  }
  return digital::sendStart(slot, kInput, slot.diOp.count, divisor, 1, syncMode, port);
}

// The part of a file start after the file was opened and recorded. The caller closes the file
// when this fails; a block obtained here is released here on failure. The file is emptied
// (unless appended to) only once every check has passed, just before the first request.
StatusCode startIntoFile(CardSlot& slot, uint16_t port, double sampleRate, uint16_t syncMode,
                         bool append) {
  ContOpState& op = slot.diOp;
  const std::optional<uint32_t> divisor = rateToDivisor(slot, sampleRate);
  if (!divisor) {
    return ERR_BAD_RATE;
  }
  const bool h560 = isH560(slot.cardType);
  if (!viewHoldsDelivery(slot, op.count, true)) {
    return ERR_COUNT_TOO_LARGE;
  }
  if (h560) {
    const std::optional<size_t> bytes =
        memorySize(uint64_t{op.count} * digital::sampleWidth(slot, kInput));
    if (!bytes) {
      return ERR_COUNT_TOO_LARGE;
    }
    const platform::FixedBlock block = platform::obtainFixedMemory(*bytes);
    if (block.address == nullptr) {
      return ERR_NO_MEMORY;
    }
    op.stage = block;
    op.stageBytes = *bytes;
  }
  StatusCode rc = NO_ERROR;
  if (!append && !platform::truncateFile(op.file)) {
    rc = ERR_FILE_OPEN;
  } else {
    rc = startTransfer(slot, port, *divisor, syncMode, op.stage.address, op.stageBytes);
  }
  if (rc != NO_ERROR) {
    releaseStage(op);
    return rc;
  }
  if (op.doubleBuffered == 0 && syncMode == MODE_SYNC) {
    rc = deliverBlock(slot);
    releaseStage(op);
    if (!closeFile(op) && rc == NO_ERROR) {
      rc = ERR_FILE_WRITE;
    }
    return rc;
  }
  return NO_ERROR;
}

}  // namespace

StatusCode ORVEX_CALL DI_ContReadPort(CardHandle card, uint16_t port, void* buffer, uint32_t count,
                                      double sampleRate, uint16_t syncMode) {
  if (StatusCode rc = digital::checkStart(card, kInput, port, count)) {
    return rc;
  }
  CardSlot& slot = slotOf(card);
  ContOpState& op = slot.diOp;
  // The H560 driver is pointed at the whole buffer, both halves of a double-buffered run.
  const std::optional<size_t> bufferBytes = memorySize(digital::transferBytes(slot, kInput, count));
  if (!bufferBytes) {
    return ERR_COUNT_TOO_LARGE;
  }
  if (op.doubleBuffered != 0) {
    count /= 2;
  }
  closeFile(op);  // a file that the replaced operation left open is not written again
  retireStage(op);
  op.toFile = 0;
  op.count = count;
  op.target = nullptr;  // recorded once the driver has accepted the start

  const std::optional<uint32_t> divisor = rateToDivisor(slot, sampleRate);
  if (!divisor) {
    return ERR_BAD_RATE;
  }
  if (!viewHoldsDelivery(slot, count, buffer != nullptr)) {
    return ERR_COUNT_TOO_LARGE;
  }
  if (StatusCode rc = startTransfer(slot, port, *divisor, syncMode, buffer, *bufferBytes)) {
    return rc;
  }
  op.target = buffer;
  if (op.doubleBuffered == 0 && syncMode == MODE_SYNC) {
    if (!isH560(slot.cardType)) {
      return deliverBlock(slot);
    }
    digital::bounceOut(op, *bufferBytes);  // the samples are in, before the call returns
    releaseStage(op);
  }
  return NO_ERROR;
}

StatusCode ORVEX_CALL DI_ContReadPortToFile(CardHandle card, uint16_t port, const char* fileName,
                                            uint8_t append, uint32_t count, double sampleRate,
                                            uint16_t syncMode) {
  if (StatusCode rc = digital::checkStart(card, kInput, port, count)) {
    return rc;
  }
  CardSlot& slot = slotOf(card);
  ContOpState& op = slot.diOp;
  if (op.doubleBuffered != 0) {
    count /= 2;
  }
  platform::Handle file = openReplacingFile(op, fileName, platform::FileKind::binary);
  if (file == nullptr) {
    return ERR_FILE_OPEN;
  }
  retireStage(op);
  op.toFile = 1;
  op.count = count;
  op.target = nullptr;
  op.file = file;
  const StatusCode rc = startIntoFile(slot, port, sampleRate, syncMode, append != 0);
  // A start that did not get its transfer running leaves nothing open behind it.
  if (rc != NO_ERROR) {
    closeFile(op);
  }
  return rc;
}

// A single-buffered H560 run through a bounce block also hands the samples transferred so far
// on to the caller's buffer.
StatusCode ORVEX_CALL DI_AsyncCheck(CardHandle card, uint8_t* stopped, uint32_t* progress) {
  uint32_t word = 0;
  if (StatusCode rc = passProgress(card, &CardInfo::diCaps, code::diAsyncCheck, stopped, &word)) {
    return rc;
  }
  const CardSlot& slot = slotOf(card);
  if (slot.diOp.doubleBuffered == 0 && isH560(slot.cardType)) {
    const uint64_t done = std::min(word, slot.diOp.count);
    digital::bounceOut(slot.diOp, done * digital::sampleWidth(slot, kInput));
  }
  store(progress, word);
  return NO_ERROR;
}

// Stops the transfer, then delivers the whole recorded count of a single-buffered run (whatever
// the progress word says), releases the block and closes the file.
StatusCode ORVEX_CALL DI_AsyncClear(CardHandle card, uint32_t* progress) {
  if (StatusCode rc = checkRunning(card)) {
    return rc;
  }
  CardSlot& slot = slotOf(card);
  ContOpState& op = slot.diOp;
  Progress reply;
  if (StatusCode rc = requestProgress(slot, code::diAsyncClear, reply)) {
    return rc;
  }
  StatusCode rc = NO_ERROR;
  if (op.doubleBuffered == 0) {
    rc = deliverBlock(slot);
  } else {
    digital::bounceOut(op, op.stageBytes);
    op.target = nullptr;  // a buffer from a start before the mode was on is the caller's again
  }
  // The driver has stopped: no block of this or a replaced start is written any more.
  releaseStages(op);
  if (op.toFile != 0 && !closeFile(op) && rc == NO_ERROR) {
    rc = ERR_FILE_WRITE;
  }
  store(progress, reply.word);
  return rc;
}

StatusCode ORVEX_CALL DI_AsyncDblBufferMode(CardHandle card, uint8_t mode) {
  return setDoubleBufferMode(card, &CardInfo::diCaps, &CardSlot::diOp, code::diDblBufferMode, mode);
}

StatusCode ORVEX_CALL DI_AsyncDblBufferHalfReady(CardHandle card, uint8_t* halfReady) {
  if (StatusCode rc = checkRunning(card)) {
    return rc;
  }
  CardSlot& slot = slotOf(card);
  HalfReport reply;
  if (StatusCode rc = requestHalfReady(slot, code::diHalfReady, reply)) {
    return rc;
  }
  store(halfReady, reply.halfReady);
  slot.diOp.readyHalf = reply.halfIndex;
  return NO_ERROR;
}

// Delivers the half the driver last reported ready, `count` samples at the width of sampleBits
// on every card. No request: the call neither asks nor tells the driver anything. A closed file
// gets nothing (ERR_FILE_OPEN); a null buffer gets nothing; a half that cannot be read stops the
// run (ERR_DELIVERY_FAILED); a half the file does not take closes it (ERR_FILE_WRITE).
StatusCode ORVEX_CALL DI_AsyncDblBufferTransfer(CardHandle card, void* buffer) {
  if (StatusCode rc = checkRunning(card)) {
    return rc;
  }
  CardSlot& slot = slotOf(card);
  ContOpState& op = slot.diOp;
  if (op.doubleBuffered == 0) {
    return ERR_NOT_DOUBLE_BUFFERED;
  }
  if (op.toFile != 0 && op.file == nullptr) {
    return ERR_FILE_OPEN;
  }
  const uint64_t bytes = uint64_t{op.count} * sampleBytes(slot.info.diCaps);
  if (bytes == 0 || (op.toFile == 0 && buffer == nullptr)) {
    return NO_ERROR;
  }
  const std::optional<size_t> size = memorySize(bytes);
  const uint8_t* source = nullptr;
  if (size && bytes <= driverBufferBytes(slot) / 2) {
    source = halfView(slot.info.diCaps, op.readyHalf, *size);
  }
  if (source == nullptr) {
    // The half cannot be read: the run cannot deliver, so it is stopped and its file closed
    // rather than left running into a buffer nobody takes away. Its blocks go only once the
    // driver has accepted the stop; a refused one leaves them to a later clear (or the unload).
    Progress ignored;
    if (requestProgress(slot, code::diAsyncClear, ignored) == NO_ERROR) releaseStages(op);
    closeFile(op);
    return ERR_DELIVERY_FAILED;
  }
  if (op.toFile != 0) {
    // A half the file did not take closes it: the run goes on, nothing more reaches the file.
    if (!writeSamples(op.file, source, *size)) {
      closeFile(op);
      return ERR_FILE_WRITE;
    }
  } else {
    std::memcpy(buffer, source, *size);
  }
  return NO_ERROR;
}

StatusCode ORVEX_CALL DI_ContStatus(CardHandle card, uint16_t* status) {
  return requestContStatus(card, code::diStatus, status);
}

StatusCode ORVEX_CALL DI_InitialMemoryAllocated(CardHandle card, uint32_t* kilobytes) {
  return reportBufferKilobytes(card, &CardInfo::diCaps, true, kilobytes);
}
