// The layouts of the request blocks sent to the card drivers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "wire.h"

namespace orvex {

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

}  // namespace orvex
