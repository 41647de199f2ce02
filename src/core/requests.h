// The request layouts that several families share, and the driver channel that sends them.
#pragma once

#include <cstdint>

#include "core/card_table.h"
#include "core/control_codes.h"
#include "core/wire.h"

namespace orvex {

// One synchronous request on the card's device. NO_ERROR when the driver completed it;
// otherwise the status word the driver left at offset 0 of the block, or ERR_DRIVER_OPEN when
// that word is 0 (a failure never reads as success).
StatusCode sendRequest(const CardSlot& slot, uint32_t controlCode, uint8_t* block, uint32_t length);

template <size_t N>
StatusCode send(const CardSlot& slot, uint32_t controlCode, wire::Block<N>& block,
                uint32_t length = N) {
  static_assert(N >= 2, "every block starts with the status word");
  return sendRequest(slot, controlCode, block.data(), length);
}

// SingleValueRequest, 12 bytes: one value read or written (AI read, AO write, DI read, DO
// write and read-back).
namespace single_value {
inline constexpr size_t size = 12, channel = 2, setting = 4, valueBytes = 6, value = 8;
using Block = wire::Block<size>;
}  // namespace single_value

// The 16-byte configuration requests of every family.
using ConfigBlock = wire::Block<16>;

// AsyncProgressRequest, 8 bytes: asynchronous check and clear.
namespace async_progress {
inline constexpr size_t size = 8, progress = 2, stopped = 6;
inline constexpr uint32_t positionMask = 0x0FFFFFFF;
inline constexpr uint32_t wrappedBit = 0x80000000;
using Block = wire::Block<size>;
}  // namespace async_progress

// ContStatusRequest, 4 bytes.
namespace cont_status {
inline constexpr size_t size = 4, hardwareStatus = 2;
using Block = wire::Block<size>;
}  // namespace cont_status

// DblBufferModeRequest, 8 bytes.
namespace dbl_buffer_mode {
inline constexpr size_t size = 8, enable = 2;
using Block = wire::Block<size>;
}  // namespace dbl_buffer_mode

// HalfReadyRequest, 8 bytes.
namespace half_ready {
inline constexpr size_t size = 8, halfReady = 4, halfIndex = 6;
using Block = wire::Block<size>;
}  // namespace half_ready

// The start request of continuous analog input (18 + 4 per entry, at most 255 entries) and of
// continuous digital input and output (always the whole 1038 bytes, one entry used).
namespace start_request {
inline constexpr size_t count = 2, divisor = 6, multiChannel = 10, repeatCount = 12, syncMode = 14,
                        entries = 16, entryList = 18, entrySize = 4;
inline constexpr size_t maxEntries = 255;
inline constexpr size_t maxSize = entryList + entrySize * maxEntries;  // 1038
inline constexpr uint32_t sizeFor(size_t n) {
  return static_cast<uint32_t>(entryList + entrySize * n);
}
using Block = wire::Block<maxSize>;
}  // namespace start_request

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

// Bytes per sample of a family: (sampleBits + 7) / 8.
inline uint32_t sampleBytes(const FunctionCaps& caps) {
  return (caps.sampleBits + 7u) / 8u;
}

}  // namespace orvex
