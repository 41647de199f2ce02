#include "core/requests.h"

#include "core/card_types.h"
#include "core/guard.h"

namespace orvex {

StatusCode sendRequest(const CardSlot& slot, uint32_t controlCode, uint8_t* block,
                       uint32_t length) {
  if (platform::controlRequest(slot.device, controlCode, block, length)) return NO_ERROR;
  const auto status = static_cast<StatusCode>(wire::get16(block));
  // A driver that fails a request without writing a status (on Windows an error completion
  // copies nothing back, leaving the zero the block was sent with) must not read as success.
  return status != NO_ERROR ? status : StatusCode{ERR_DRIVER_OPEN};
}

StatusCode requestContStatus(CardHandle card, uint32_t controlCode, uint16_t* status) {
  if (StatusCode rc = checkHandle(card)) return rc;
  cont_status::Block block;
  if (StatusCode rc = send(slotOf(card), controlCode, block)) return rc;
  store(status, block.u16(cont_status::hardwareStatus));
  return NO_ERROR;
}

StatusCode reportBufferKilobytes(CardHandle card, FunctionCaps CardInfo::*caps, bool h560Units,
                                 uint32_t* kilobytes) {
  if (StatusCode rc = checkHandle(card)) return rc;
  const CardSlot& slot = slotOf(card);
  uint32_t size = (slot.info.*caps).bufferSize >> 10;
  if (h560Units && isH560(slot.cardType)) size <<= 8;
  store(kilobytes, size);
  return NO_ERROR;
}

StatusCode setDoubleBufferMode(CardHandle card, FunctionCaps CardInfo::*caps,
                               ContOpState CardSlot::*op, uint32_t controlCode, uint8_t mode) {
  if (StatusCode rc = checkRequest(caps, card, {}, 0, true)) return rc;
  CardSlot& slot = slotOf(card);
  dbl_buffer_mode::Block block;
  block.set16(dbl_buffer_mode::enable, mode);
  if (StatusCode rc = send(slot, controlCode, block)) return rc;
  (slot.*op).doubleBuffered = mode;
  return NO_ERROR;
}

StatusCode requestProgress(const CardSlot& slot, uint32_t controlCode, Progress& progress) {
  async_progress::Block block;
  if (StatusCode rc = send(slot, controlCode, block)) return rc;
  progress.word = block.u32(async_progress::progress);
  progress.stopped = block.u8(async_progress::stopped);
  return NO_ERROR;
}

StatusCode passProgress(CardHandle card, FunctionCaps CardInfo::*caps, uint32_t controlCode,
                        uint8_t* stopped, uint32_t* progress) {
  if (StatusCode rc = checkRequest(caps, card, {}, 0, true)) return rc;
  Progress reply;
  if (StatusCode rc = requestProgress(slotOf(card), controlCode, reply)) return rc;
  store(stopped, reply.stopped);
  store(progress, reply.word);
  return NO_ERROR;
}

StatusCode requestHalfReady(const CardSlot& slot, uint32_t controlCode, HalfReport& report) {
  half_ready::Block block;
  if (StatusCode rc = send(slot, controlCode, block)) return rc;
  report.halfReady = block.u8(half_ready::halfReady);
  report.halfIndex = block.u16(half_ready::halfIndex);
  return NO_ERROR;
}

const uint8_t* halfView(const FunctionCaps& caps, uint16_t readyHalf, size_t bytes) {
  return static_cast<const uint8_t*>(
      platform::fromAddress32(caps.view[readyHalf == 0 ? 0 : 1], bytes, platform::Access::read));
}

const uint8_t* bufferView(const FunctionCaps& caps, size_t bytes) {
  return static_cast<const uint8_t*>(
      platform::fromAddress32(caps.view[0], bytes, platform::Access::read));
}

}  // namespace orvex
