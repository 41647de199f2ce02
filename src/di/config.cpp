// Digital-input configuration and single reads. A configuration is stored only once the driver
// has accepted it, as the block came back; the starts re-send it.
#include "core/guard.h"
#include "digital/digital.h"

using namespace orvex;

namespace {

StatusCode checkInput(CardHandle card, std::span<const uint16_t> channels = {}) {
  return checkRequest(&CardInfo::diCaps, card, channels, 0, false);
}

StatusCode sendAndStore(CardHandle card, ConfigBlock& block) {
  CardSlot& slot = slotOf(card);
  if (StatusCode rc = send(slot, code::diConfig, block)) {
    return rc;
  }
  slot.diOp.configCopy = block;
  return NO_ERROR;
}

}  // namespace

StatusCode ORVEX_CALL DI_H510_Config(CardHandle card, uint16_t settingWord, uint16_t optionMask1,
                                     uint16_t optionMask2, uint16_t optionMask3) {
  if (StatusCode rc = checkInput(card)) {
    return rc;
  }
  ConfigBlock block = digital::h510Config(
      settingWord, static_cast<uint16_t>(optionMask1 | optionMask2 | optionMask3));
  return sendAndStore(card, block);
}

StatusCode ORVEX_CALL DI_H560A_Config(CardHandle card, uint16_t portWidth, uint16_t settingWord,
                                      uint16_t selector, uint16_t optionA, uint16_t optionB,
                                      uint8_t flagA, uint8_t flagB) {
  if (StatusCode rc = checkInput(card)) {
    return rc;
  }
  std::optional<ConfigBlock> block =
      digital::h560Config(portWidth, settingWord, selector, optionA, optionB);
  if (!block) {
    return ERR_BAD_PORT_WIDTH;
  }
  uint32_t control = block->get(digital::config::control);
  if (flagA != 0) {
    control |= 1u << digital::config::flagAShift;
  }
  if (flagB != 0) {
    control |= 1u << digital::config::flagBShift;
  }
  block->set(digital::config::control, control);
  return sendAndStore(card, *block);
}

StatusCode ORVEX_CALL DI_H560B_Config(CardHandle card, uint16_t portWidth, uint16_t settingWord,
                                      uint16_t selector, uint16_t optionA, uint8_t extraValue,
                                      uint8_t flagA, uint8_t flagB) {
  if (StatusCode rc = checkInput(card)) {
    return rc;
  }
  std::optional<ConfigBlock> block =
      digital::h560Config(portWidth, settingWord, selector, optionA, 0);
  if (!block) {
    return ERR_BAD_PORT_WIDTH;
  }
  block->set(digital::config::extraValue, extraValue);
  block->set(digital::config::extraFlags,
             static_cast<uint8_t>((flagA != 0 ? 1 : 0) | (flagB != 0 ? 2 : 0)));
  return sendAndStore(card, *block);
}

// The port is the driver's to check; the width comes from the card's description, not from the
// stored configuration.
StatusCode ORVEX_CALL DI_ReadPort(CardHandle card, uint16_t port, uint32_t* value) {
  if (StatusCode rc = checkInput(card)) {
    return rc;
  }
  const CardSlot& slot = slotOf(card);
  const auto width = static_cast<uint16_t>(sampleBytes(slot.info.diCaps));
  return digital::portRequest(slot, code::diRead, port, 0, width, 0, value);
}

// The driver picks the line out of the port; its value is handed on, neither shifted nor masked
// to one bit.
StatusCode ORVEX_CALL DI_ReadLine(CardHandle card, uint16_t port, uint16_t line, uint16_t* state) {
  return digital::readLine(card, digital::kInput, code::diRead, port, line, state);
}
