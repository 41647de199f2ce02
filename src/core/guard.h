// The request guard, range lookup and rate conversion that every family shares. None of them
// talks to a driver or changes state.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <span>

#include "core/card_table.h"
#include "core/card_types.h"

namespace orvex {

// The largest size of memory the library obtains, copies or hands to a driver. Request blocks
// carry sizes and addresses in 32 bits, so a larger size is refused on every build, 64-bit ones
// included, before anything is sent.
inline constexpr uint64_t kMaxMemoryBytes = 0xFFFFFFFFu;

// A byte count formed in 64 bits as a memory size, or none when it is above kMaxMemoryBytes:
// every size is checked here before it is narrowed to size_t (32 bits on ORVEX-IO.dll).
inline std::optional<size_t> memorySize(uint64_t bytes) {
  if (bytes > kMaxMemoryBytes) return std::nullopt;
  return static_cast<size_t>(bytes);
}

// Checks a call against its card and family, in this order, and returns the first failure:
// ERR_BAD_HANDLE, ERR_NOT_REGISTERED, ERR_NOT_SUPPORTED, ERR_BAD_CHANNEL (each number in order
// against channelCount), ERR_COUNT_TOO_LARGE (transfer bytes against bufferSize; on CARD_H560A
// and CARD_H560B against 256 x bufferSize and a multiple of 4; on every card a size that does
// not fit in 32 bits), ERR_CONT_NOT_ALLOWED.
// The transfer size is 64-bit so that count x sample width never wraps.
// Inline, as is lookupRange: every request passes both, and out of line they cost about as
// much as the rest of the library's share of a request.
inline StatusCode checkRequest(FunctionCaps CardInfo::*caps, CardHandle card,
                               std::span<const uint16_t> channels, uint64_t transferBytes,
                               bool continuous) {
  if (StatusCode rc = checkHandle(card)) return rc;
  const CardSlot& slot = slotOf(card);
  const FunctionCaps& family = slot.info.*caps;
  if (!family.has(CAP_SUPPORTED)) return ERR_NOT_SUPPORTED;
  for (uint16_t channel : channels) {
    if (channel >= family.channelCount) return ERR_BAD_CHANNEL;
  }
  if (!memorySize(transferBytes)) return ERR_COUNT_TOO_LARGE;
  if (isH560(slot.cardType)) {
    if (transferBytes > 256 * uint64_t{family.bufferSize} || transferBytes % 4 != 0) {
      return ERR_COUNT_TOO_LARGE;
    }
  } else if (transferBytes > family.bufferSize) {
    return ERR_COUNT_TOO_LARGE;
  }
  if (continuous && !family.has(CAP_CONTINUOUS)) return ERR_CONT_NOT_ALLOWED;
  return NO_ERROR;
}

// The driver's setting for a range code of a registered card, or none when its range table
// does not hold the code. Never reads beyond the 20 entries, whatever rangeCount says.
inline std::optional<uint16_t> lookupRange(const CardSlot& slot, uint16_t rangeCode) {
  const size_t valid = std::min<size_t>(slot.info.rangeCount, kRangeSlots);
  for (size_t i = 0; i < valid; ++i) {
    if (slot.info.rangeTable[i].code == rangeCode) return slot.info.rangeTable[i].setting;
  }
  return std::nullopt;
}

// The timer divisor for a sample rate on a registered card, or none when the rate is refused:
// above the type's maximum, negative, zero or not a number, on a type without a timer, or
// giving a divisor of 2^32 or more.
inline std::optional<uint32_t> rateToDivisor(const CardSlot& slot, double sampleRate) {
  const std::optional<double> maxRate = maxSampleRate(slot.cardType);
  if (!maxRate) return std::nullopt;
  // Written so that NaN fails too: it compares false with everything.
  if (!(sampleRate > 0.0 && sampleRate <= *maxRate)) return std::nullopt;
  const double divisor = std::trunc(static_cast<double>(slot.info.baseClock) * 1000.0 / sampleRate);
  if (divisor >= 4294967296.0) return std::nullopt;
  return static_cast<uint32_t>(divisor);
}

}  // namespace orvex
