#include "core/guard.h"

#include <algorithm>
#include <cmath>

#include "core/card_types.h"

namespace orvex {

StatusCode checkHandle(CardHandle card) {
  if (card >= kSlotCount) return ERR_BAD_HANDLE;
  if (slotOf(card).inUse == 0) return ERR_NOT_REGISTERED;
  return NO_ERROR;
}

StatusCode checkRequest(FunctionCaps CardInfo::*caps, CardHandle card,
                        std::span<const uint16_t> channels, uint64_t transferBytes,
                        bool continuous) {
  if (StatusCode rc = checkHandle(card)) return rc;
  const CardSlot& slot = slotOf(card);
  const FunctionCaps& family = slot.info.*caps;
  if (!family.has(CAP_SUPPORTED)) return ERR_NOT_SUPPORTED;
  for (uint16_t channel : channels) {
    if (channel >= family.channelCount) return ERR_BAD_CHANNEL;
  }
  if (!memorySize(transferBytes)) {
    return ERR_COUNT_TOO_LARGE;
  }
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

std::optional<uint16_t> lookupRange(const CardSlot& slot, uint16_t rangeCode) {
  const size_t valid = std::min<size_t>(slot.info.rangeCount, kRangeSlots);
  for (size_t i = 0; i < valid; ++i) {
    if (slot.info.rangeTable[i].code == rangeCode) return slot.info.rangeTable[i].setting;
  }
  return std::nullopt;
}

std::optional<uint32_t> rateToDivisor(const CardSlot& slot, double sampleRate) {
  const std::optional<double> maxRate = maxSampleRate(slot.cardType);
  if (!maxRate) return std::nullopt;
  // Written so that NaN fails too: it compares false with everything.
  if (!(sampleRate > 0.0 && sampleRate <= *maxRate)) return std::nullopt;
  const double divisor = std::trunc(static_cast<double>(slot.info.baseClock) * 1000.0 / sampleRate);
  if (divisor >= 4294967296.0) return std::nullopt;
  return static_cast<uint32_t>(divisor);
}

}  // namespace orvex
