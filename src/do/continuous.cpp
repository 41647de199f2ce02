// Continuous digital output and pattern generation. CARD_H510 outputs from its driver's buffer,
// into which every start first copies the caller's samples; CARD_H560A and CARD_H560B read the
// caller's buffer themselves, from the address the re-sent configuration carries, so that
// buffer must stay valid and unchanged until the output or the pattern has stopped.
#include <cstring>

#include "core/card_types.h"
#include "core/guard.h"
#include "digital/digital.h"

using namespace orvex;
using digital::kOutput;

namespace {

// Copies the whole count (both halves in double-buffer mode) into the driver's buffer. A null
// buffer is not read: the driver's buffer keeps what it holds, which the application may have
// filled itself through DO_GetView. A view that cannot take the block is not written.
StatusCode copyIntoDriver(const CardSlot& slot, const void* buffer, uint64_t bytes) {
  if (buffer == nullptr || bytes == 0) {
    return NO_ERROR;
  }
  const FunctionCaps& caps = slot.info.doCaps;
  const std::optional<size_t> size = memorySize(bytes);
  if (!size || bytes > caps.bufferSize) {
    return ERR_COUNT_TOO_LARGE;
  }
  void* view = platform::fromAddress32(caps.view[0], *size, platform::Access::write);
  if (view == nullptr) {
    return ERR_COUNT_TOO_LARGE;
  }
  std::memcpy(view, buffer, *size);
  return NO_ERROR;
}

}  // namespace

// A refused rate comes after the samples were copied (H510) or the buffer address was sent
// (H560): the driver has them either way.
StatusCode ORVEX_CALL DO_ContWritePort(CardHandle card, uint16_t port, const void* buffer,
                                       uint32_t count, uint16_t repeatCount, double sampleRate,
                                       uint16_t syncMode) {
  if (StatusCode rc = digital::checkStart(card, kOutput, port, count)) {
    return rc;
  }
  CardSlot& slot = slotOf(card);
  ContOpState& op = slot.doOp;
  const uint64_t bytes = digital::transferBytes(slot, kOutput, count);
  const std::optional<size_t> size = memorySize(bytes);
  if (!size) {
    return ERR_COUNT_TOO_LARGE;
  }
  if (slot.cardType == CARD_H510) {
    if (StatusCode rc = copyIntoDriver(slot, buffer, bytes)) {
      return rc;
    }
  } else if (isH560(slot.cardType)) {
    if (StatusCode rc = digital::sendBufferAddress(slot, kOutput, buffer, *size)) {
      return rc;
    }
  }
  if (op.doubleBuffered != 0) {
    count /= 2;
  }
  op.count = count;
  const std::optional<uint32_t> divisor = rateToDivisor(slot, sampleRate);
  if (!divisor) {
    return ERR_BAD_RATE;
  }
  if (slot.cardType == CARD_H510) {
    if (StatusCode rc = digital::sendWithLongDivisor(slot, kOutput, *divisor)) {
      return rc;
    }
  }
  return digital::sendStart(slot, kOutput, count, *divisor, repeatCount, syncMode, port);
}

StatusCode ORVEX_CALL DO_AsyncCheck(CardHandle card, uint8_t* stopped, uint32_t* progress) {
  return passProgress(card, &CardInfo::doCaps, code::doAsyncCheck, stopped, progress);
}

// Stops the output; nothing is delivered. The driver reads no bounce block any more.
StatusCode ORVEX_CALL DO_AsyncClear(CardHandle card, uint32_t* progress) {
  if (StatusCode rc =
          passProgress(card, &CardInfo::doCaps, code::doAsyncClear, nullptr, progress)) {
    return rc;
  }
  releaseStages(slotOf(card).doOp);
  return NO_ERROR;
}

StatusCode ORVEX_CALL DO_AsyncDblBufferMode(CardHandle card, uint8_t mode) {
  return setDoubleBufferMode(card, &CardInfo::doCaps, &CardSlot::doOp, code::doDblBufferMode, mode);
}

StatusCode ORVEX_CALL DO_ContStatus(CardHandle card, uint16_t* status) {
  return requestContStatus(card, code::doStatus, status);
}

StatusCode ORVEX_CALL DO_InitialMemoryAllocated(CardHandle card, uint32_t* kilobytes) {
  return reportBufferKilobytes(card, &CardInfo::doCaps, true, kilobytes);
}

// No capability check: any registered card gets the requests, and its driver decides. The
// count goes out as given, also in double-buffer mode. Only a pattern of 2^32 bytes or more is
// refused (ERR_COUNT_TOO_LARGE, nothing sent): no driver can be handed it.
StatusCode ORVEX_CALL DO_PGStart(CardHandle card, const void* pattern, uint32_t count,
                                 double sampleRate) {
  if (StatusCode rc = checkHandle(card)) {
    return rc;
  }
  CardSlot& slot = slotOf(card);
  if (isH560(slot.cardType)) {
    const std::optional<size_t> bytes =
        memorySize(uint64_t{count} * digital::sampleWidth(slot, kOutput));
    if (!bytes) {
      return ERR_COUNT_TOO_LARGE;
    }
    if (StatusCode rc = digital::sendBufferAddress(slot, kOutput, pattern, *bytes)) {
      return rc;
    }
  }
  const std::optional<uint32_t> divisor = rateToDivisor(slot, sampleRate);
  if (!divisor) {
    return ERR_BAD_RATE;
  }
  pattern_request::Block block;
  block.set(pattern_request::count, count);
  block.set(pattern_request::divisor, *divisor);
  return send(slot, code::patternStart, block);
}

StatusCode ORVEX_CALL DO_PGStop(CardHandle card) {
  if (StatusCode rc = checkHandle(card)) {
    return rc;
  }
  pattern_request::Block block;
  if (StatusCode rc = send(slotOf(card), code::patternStop, block)) {
    return rc;
  }
  releaseStages(slotOf(card).doOp);  // the stopped pattern's bounce block, if it had one
  return NO_ERROR;
}
