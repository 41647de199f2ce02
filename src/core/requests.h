// The driver channel that sends request blocks, and the operations the continuous families share.
#pragma once

#include <cstdint>

#include "core/card_table.h"
#include "core/control_codes.h"
#include "core/layouts.h"
#include "core/wire.h"

namespace orvex {

// One synchronous request on the card's device. NO_ERROR when the driver completed it;
// otherwise the status word the driver left at offset 0 of the block, or ERR_DRIVER_OPEN when
// that word is 0 (a failure never reads as success). Inline: it is on every request's path.
inline StatusCode sendRequest(const CardSlot& slot, uint32_t controlCode, uint8_t* block,
                              uint32_t length) {
  if (platform::controlRequest(slot.device, controlCode, block, length)) return NO_ERROR;
  const auto status = static_cast<StatusCode>(wire::get16(block));
  // A driver that fails a request without writing a status (on Windows an error completion
  // copies nothing back, leaving the zero the block was sent with) must not read as success.
  return status != NO_ERROR ? status : StatusCode{ERR_DRIVER_OPEN};
}

template <size_t N>
StatusCode send(const CardSlot& slot, uint32_t controlCode, wire::Block<N>& block,
                uint32_t length = N) {
  static_assert(N >= 2, "every block starts with the status word");
  return sendRequest(slot, controlCode, block.data(), length);
}

// ---- Operations that the continuous families share ----

// The status request (xx_ContStatus): handle and slot checks only, then the request.
StatusCode requestContStatus(CardHandle card, uint32_t controlCode, uint16_t* status);

// The buffer size in kilobytes (xx_InitialMemoryAllocated): handle and slot checks only.
// With `h560Units`, a bufferSize of CARD_H560A or CARD_H560B counts 256-byte units.
StatusCode reportBufferKilobytes(CardHandle card, FunctionCaps CardInfo::*caps, bool h560Units,
                                 uint32_t* kilobytes);

// The double-buffer mode request: guard (continuous), request, then the mode recorded in `op`.
StatusCode setDoubleBufferMode(CardHandle card, FunctionCaps CardInfo::*caps,
                               ContOpState CardSlot::*op, uint32_t controlCode, uint8_t mode);

struct Progress {
  uint32_t word = 0;  // bits 0-27 position, bit 31 wrapped
  uint8_t stopped = 0;
  uint32_t position() const { return word & async_progress::positionMask; }
  bool wrapped() const { return (word & async_progress::wrappedBit) != 0; }
};

// The asynchronous check or clear request on a slot that has passed its guard.
StatusCode requestProgress(const CardSlot& slot, uint32_t controlCode, Progress& progress);

// The asynchronous check or clear of a direction that hands the driver's reply on unchanged
// (digital input and output): guard (continuous), the request, then the stopped byte and the
// whole progress word into the caller's places (either may be null).
StatusCode passProgress(CardHandle card, FunctionCaps CardInfo::*caps, uint32_t controlCode,
                        uint8_t* stopped, uint32_t* progress);

struct HalfReport {
  uint8_t halfReady = 0;
  uint16_t halfIndex = 0;
};

// The half-ready request on a slot that has passed its guard.
StatusCode requestHalfReady(const CardSlot& slot, uint32_t controlCode, HalfReport& report);

// The memory of one half of a double-buffered driver buffer. The driver's reported index is
// reduced to the two halves that exist: any index other than 0 selects the second half.
// nullptr when the view does not resolve to `bytes` of memory.
const uint8_t* halfView(const FunctionCaps& caps, uint16_t readyHalf, size_t bytes);

// The driver's buffer from its start, for `bytes` of memory; nullptr when it does not resolve.
const uint8_t* bufferView(const FunctionCaps& caps, size_t bytes);

}  // namespace orvex
