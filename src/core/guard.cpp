#include "core/guard.h"

#include <algorithm>
#include <cmath>

#include "core/card_types.h"

namespace orvex {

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
