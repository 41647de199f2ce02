/*
 * Turns a card's status, double-buffer, progress and half-ready requests into driver blocks sent
 * through send, and its capability record into buffer sizes and addresses. Functions that take a
 * CardHandle check it before touching the slot; those that take a CardSlot rely on a caller that
 * has done so, as passProgress does for requestProgress. The first failing code is returned at
 * once, and results are stored only after that, so a failed call leaves the caller's places
 * unchanged.
 */
#include "core/requests.h"

#include "core/card_types.h"
#include "core/guard.h"

namespace orvex {

StatusCode requestContStatus(CardHandle card, uint32_t controlCode, uint16_t* status) {
  if (StatusCode rc = checkHandle(card)) return rc;
  cont_status::Block block;
  if (StatusCode rc = send(slotOf(card), controlCode, block)) return rc;
  store(status, static_cast<uint16_t>(block.get(cont_status::hardwareStatus)));
  return NO_ERROR;
}

StatusCode reportBufferKilobytes(CardHandle card, FunctionCaps CardInfo::*caps, bool h560Units,
                                 uint32_t* kilobytes) {
  if (StatusCode rc = checkHandle(card)) return rc;
  const CardSlot& slot = slotOf(card);
  uint32_t size = (slot.info.*caps).bufferSize >> 10;
  // For example, a count of 4096 units is 4 after the first shift and 1024 here: 4096 * 256 bytes
  // in kilobytes.
  if (h560Units && isH560(slot.cardType)) size <<= 8;
  store(kilobytes, size);
  return NO_ERROR;
}

StatusCode setDoubleBufferMode(CardHandle card, FunctionCaps CardInfo::*caps,
                               ContOpState CardSlot::*op, uint32_t controlCode, uint8_t mode) {
  if (StatusCode rc = checkRequest(caps, card, {}, 0, true)) return rc;
  CardSlot& slot = slotOf(card);
  dbl_buffer_mode::Block block;
  block.set(dbl_buffer_mode::enable, mode);
  // Recorded only once the driver has accepted it, so after a refusal doubleBuffered still holds
  // the earlier mode.
  if (StatusCode rc = send(slot, controlCode, block)) return rc;
  (slot.*op).doubleBuffered = mode;
  return NO_ERROR;
}

StatusCode requestProgress(const CardSlot& slot, uint32_t controlCode, Progress& progress) {
  async_progress::Block block;
  if (StatusCode rc = send(slot, controlCode, block)) return rc;
  progress.word = block.get(async_progress::progress);
  progress.stopped = static_cast<uint8_t>(block.get(async_progress::stopped));
  return NO_ERROR;
}

StatusCode passProgress(CardHandle card, FunctionCaps CardInfo::*caps, uint32_t controlCode,
                        uint8_t* stopped, uint32_t* progress) {
  if (StatusCode rc = checkRequest(caps, card, {}, 0, true)) return rc;
  Progress reply;
  if (StatusCode rc = requestProgress(slotOf(card), controlCode, reply)) return rc;
  store(stopped, reply.stopped);
  // The wrapped flag stays in the word: position 100 after a wrap arrives as 0x80000064.
  store(progress, reply.word);
  return NO_ERROR;
}

StatusCode requestHalfReady(const CardSlot& slot, uint32_t controlCode, HalfReport& report) {
  half_ready::Block block;
  if (StatusCode rc = send(slot, controlCode, block)) return rc;
  report.halfReady = static_cast<uint8_t>(block.get(half_ready::halfReady));
  // Kept as the driver reported it; halfView does the reduction to two halves.
  report.halfIndex = static_cast<uint16_t>(block.get(half_ready::halfIndex));
  return NO_ERROR;
}

const uint8_t* halfView(const FunctionCaps& caps, uint16_t readyHalf, size_t bytes) {
  return static_cast<const uint8_t*>(
      platform::fromAddress32(caps.view[readyHalf == 0 ? 0 : 1], bytes, platform::Access::read));
}

// Starts at the same address as half 0, so `bytes` alone decides how far the view reaches.
const uint8_t* bufferView(const FunctionCaps& caps, size_t bytes) {
  return static_cast<const uint8_t*>(
      platform::fromAddress32(caps.view[0], bytes, platform::Access::read));
}

}  // namespace orvex
