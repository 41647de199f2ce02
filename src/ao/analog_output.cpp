// Analog output: configuration, raw writes, and the voltage-to-code conversion that the
// library does itself per card type.
#include <cmath>
#include <cstdint>
#include <optional>

#include "core/card_types.h"
#include "core/guard.h"
#include "core/requests.h"

namespace orvex {

namespace {

// AoConfigRequest, 16 bytes. Offset 2 is also where aoOp.configCopy keeps the AO configuration
// word that the conversion reads.

StatusCode guardAo(CardHandle card) {
  return checkRequest(&CardInfo::aoCaps, card, {}, 0, false);
}

StatusCode guardAo(CardHandle card, uint16_t channel) {
  const uint16_t channels[] = {channel};
  return checkRequest(&CardInfo::aoCaps, card, channels, 0, false);
}

uint16_t aoConfigWord(const CardSlot& slot) {
  return static_cast<uint16_t>(slot.aoOp.configCopy.get(ao_config::word));
}

// The low 16 bits of the value truncated toward zero, taken through a 64-bit integer. A finite
// value beyond the 64-bit range is an integer already; fmod keeps exactly its low bits (the
// result is below 2^16 in magnitude, with the value's sign), so such a value gets the same
// code that exact integer arithmetic would give, and the float-to-integer conversion never
// leaves its defined range. The caller has ruled out NaN and infinities.
int16_t lowSixteenBits(double value) {
  constexpr double kInt64Limit = 9223372036854775808.0;  // 2^63
  if (!(std::fabs(value) < kInt64Limit)) {
    value = std::fmod(value, 65536.0);
  }
  const auto whole = static_cast<int64_t>(value);
  return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint64_t>(whole)));
}

struct Conversion {
  StatusCode status = NO_ERROR;
  std::optional<int16_t> code;  // none: the card type (or its configuration word) has no rule
};

// aoVoltsToCode. The multipliers are used exactly as written; 3276.7000000000003 and
// 1638.3500000000001 are one unit in the last place above the doubles nearest to 3276.7 and
// 1638.35, so that full scale truncates to 32767. All arithmetic is in double precision; a
// 32-bit x86 build must compute in SSE2 registers (-msse2 -mfpmath=sse), since x87 extended
// precision can move a product across an integer before it is truncated.
Conversion aoVoltsToCode(const CardSlot& slot, uint16_t channel, double v) {
  double value = 0.0;
  switch (slot.cardType) {
    case CARD_G410_1:
    case CARD_G420_1:
      value = v * 3276.7000000000003;
      break;
    case CARD_G410_2:
    case CARD_G420_2:
      switch (aoConfigWord(slot)) {
        case 0:
          value = v * 1638.3500000000001;
          break;
        case 1:
          value = (v - 5.0) * 1638.3500000000001;
          break;
        case 3:
          value = (v - 4.0) * 2047.9375;
          break;
        default:
          return {};
      }
      break;
    case CARD_K710_1:
    case CARD_K710_2:
      value = aoConfigWord(slot) == 0 ? v * 409.5 : (v + 10.0) * 204.75;
      break;
    case CARD_K720: {
      // Only channels 0 and 1 have a reference voltage.
      if (channel >= slot.aoRefVoltage.size()) {
        return {ERR_BAD_CHANNEL, std::nullopt};
      }
      const double r = slot.aoRefVoltage[channel];
      if (v * r > 0.0) {
        return {ERR_VOLTAGE_POLARITY, std::nullopt};
      }
      // A reference of zero (accepted by AO_K720_Config) gives no finite quotient.
      if (r == 0.0) {
        return {ERR_BAD_REF_VOLTAGE, std::nullopt};
      }
      const double quotient = v / (-r);
      value = quotient * 4095.0;
      break;
    }
    case CARD_K780_1:
    case CARD_K780_2:
    case CARD_K780_3:
      value = (v + 10.0) * 204.75;
      break;
    default:
      return {};
  }
  // NaN or infinite voltages, and products that overflow, have no integer to truncate to.
  if (!std::isfinite(value)) {
    return {ERR_BAD_RANGE, std::nullopt};
  }
  return {NO_ERROR, lowSixteenBits(value)};
}

StatusCode writeCode(const CardSlot& slot, uint16_t channel, uint16_t code) {
  single_value::Block block;
  block.set(single_value::channel, channel);
  block.set(single_value::valueBytes, static_cast<uint16_t>(sampleBytes(slot.info.aoCaps)));
  block.set(single_value::value, code);
  return send(slot, code::aoWrite, block);
}

// AO_G410A_Config and AO_G420A_Config: the request is kept before it is sent, and stays kept
// when the driver refuses it.
StatusCode sendAoConfig(CardHandle card, uint16_t configWord) {
  if (StatusCode rc = guardAo(card)) {
    return rc;
  }
  CardSlot& slot = slotOf(card);
  ConfigBlock block;
  block.set(ao_config::word, configWord);
  slot.aoOp.configCopy = block;
  return send(slot, code::aoConfig, block);
}

}  // namespace

}  // namespace orvex

using namespace orvex;

StatusCode ORVEX_CALL AO_G410A_Config(CardHandle card, uint16_t configWord) {
  return sendAoConfig(card, configWord);
}

StatusCode ORVEX_CALL AO_G420A_Config(CardHandle card, uint16_t configWord) {
  return sendAoConfig(card, configWord);
}

StatusCode ORVEX_CALL AO_K710_Config(CardHandle card, uint16_t configWord) {
  if (StatusCode rc = guardAo(card)) {
    return rc;
  }
  slotOf(card).aoOp.configCopy.set(ao_config::word, configWord);
  return NO_ERROR;
}

StatusCode ORVEX_CALL AO_K720_Config(CardHandle card, uint16_t channel, double refVoltage) {
  if (StatusCode rc = guardAo(card, channel)) {
    return rc;
  }
  CardSlot& slot = slotOf(card);
  // The guard admits every channel the card reports; only two have a reference voltage.
  if (channel >= slot.aoRefVoltage.size()) {
    return ERR_BAD_CHANNEL;
  }
  // Written so that NaN is refused too.
  if (!(refVoltage >= -10.0 && refVoltage <= 10.0)) {
    return ERR_BAD_REF_VOLTAGE;
  }
  slot.aoRefVoltage[channel] = refVoltage;
  return NO_ERROR;
}

StatusCode ORVEX_CALL AO_WriteChannel(CardHandle card, uint16_t channel, uint16_t code) {
  if (StatusCode rc = guardAo(card, channel)) {
    return rc;
  }
  return writeCode(slotOf(card), channel, code);
}

StatusCode ORVEX_CALL AO_VScale(CardHandle card, uint16_t channel, double voltage, int16_t* code) {
  if (StatusCode rc = guardAo(card, channel)) {
    return rc;
  }
  const Conversion conversion = aoVoltsToCode(slotOf(card), channel, voltage);
  // Without a rule there is no code: NO_ERROR, and the caller's variable stays as it was.
  if (conversion.code) {
    store(code, *conversion.code);
  }
  return conversion.status;
}

StatusCode ORVEX_CALL AO_VWriteChannel(CardHandle card, uint16_t channel, double voltage) {
  if (StatusCode rc = guardAo(card, channel)) {
    return rc;
  }
  const CardSlot& slot = slotOf(card);
  const Conversion conversion = aoVoltsToCode(slot, channel, voltage);
  if (conversion.status != NO_ERROR) {
    return conversion.status;
  }
  // No rule, no code: nothing is written, and the write is not reported as done.
  if (!conversion.code) {
    return ERR_NOT_SUPPORTED;
  }
  return writeCode(slot, channel, static_cast<uint16_t>(*conversion.code));
}
