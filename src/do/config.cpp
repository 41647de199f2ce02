// Digital-output configuration, single writes and read-backs. Unlike digital input, a
// configuration is stored before it is sent and stays stored when the driver refuses it.
#include "core/guard.h"
#include "digital/digital.h"

using namespace orvex;

namespace {

StatusCode checkOutput(CardHandle card, std::span<const uint16_t> channels = {}) {
  return checkRequest(&CardInfo::doCaps, card, channels, 0, false);
}

StatusCode storeAndSend(CardHandle card, ConfigBlock& block) {
  CardSlot& slot = slotOf(card);
  slot.doOp.configCopy = block;
  return send(slot, code::doConfig, block);
}

}  // namespace

StatusCode ORVEX_CALL DO_H510_Config(CardHandle card, uint16_t settingWord, uint16_t optionMask1,
                                     uint16_t optionMask2) {
  if (StatusCode rc = checkOutput(card)) {
    return rc;
  }
  ConfigBlock block =
      digital::h510Config(settingWord, static_cast<uint16_t>(optionMask1 | optionMask2));
  return storeAndSend(card, block);
}

StatusCode ORVEX_CALL DO_H560A_Config(CardHandle card, uint16_t portWidth, uint16_t settingWord,
                                      uint16_t selector, uint16_t optionA, uint16_t optionB) {
  if (StatusCode rc = checkOutput(card)) {
    return rc;
  }
  std::optional<ConfigBlock> block =
      digital::h560Config(portWidth, settingWord, selector, optionA, optionB);
  if (!block) {
    return ERR_BAD_PORT_WIDTH;
  }
  return storeAndSend(card, *block);
}

StatusCode ORVEX_CALL DO_H560B_Config(CardHandle card, uint16_t portWidth, uint16_t settingWord,
                                      uint16_t selector, uint16_t optionA, uint8_t extraValue,
                                      uint32_t extraLong) {
  if (StatusCode rc = checkOutput(card)) {
    return rc;
  }
  std::optional<ConfigBlock> block =
      digital::h560Config(portWidth, settingWord, selector, optionA, 0);
  if (!block) {
    return ERR_BAD_PORT_WIDTH;
  }
  block->set(digital::config::extraValue, extraValue);
  block->set(digital::config::extraLong, extraLong);
  return storeAndSend(card, *block);
}

// The output setting of the multifunction cards lives in their stored analog-input
// configuration, so the analog-input starts carry it along; it goes out with the
// digital-output configuration code.
StatusCode ORVEX_CALL EDO_K710_Config(CardHandle card, uint16_t outputSetting) {
  if (StatusCode rc = checkRequest(&CardInfo::aiCaps, card, {}, 0, false)) {
    return rc;
  }
  CardSlot& slot = slotOf(card);
  ConfigBlock block = slot.aiOp.configCopy;
  block.set(ai_config::outputSetting, outputSetting);
  slot.aiOp.configCopy = block;
  return send(slot, code::doConfig, block);
}

// The port is the driver's to check; the value goes out unmasked.
StatusCode ORVEX_CALL DO_WritePort(CardHandle card, uint16_t port, uint32_t value) {
  if (StatusCode rc = checkOutput(card)) {
    return rc;
  }
  const CardSlot& slot = slotOf(card);
  const auto width = static_cast<uint16_t>(sampleBytes(slot.info.doCaps));
  return digital::portRequest(slot, code::doWrite, port, 0, width, value, nullptr);
}

// One request with the line and its state: the driver changes the line, the library reads
// nothing first.
StatusCode ORVEX_CALL DO_WriteLine(CardHandle card, uint16_t port, uint16_t line, uint16_t state) {
  const uint16_t channels[] = {port};
  if (StatusCode rc = checkOutput(card, channels)) {
    return rc;
  }
  return digital::portRequest(slotOf(card), code::doWrite, port, line, 0, state, nullptr);
}

StatusCode ORVEX_CALL DO_ReadPort(CardHandle card, uint16_t port, uint32_t* value) {
  const uint16_t channels[] = {port};
  if (StatusCode rc = checkOutput(card, channels)) {
    return rc;
  }
  const CardSlot& slot = slotOf(card);
  const auto width = static_cast<uint16_t>(sampleBytes(slot.info.doCaps));
  return digital::portRequest(slot, code::doReadBack, port, 0, width, 0, value);
}

StatusCode ORVEX_CALL DO_ReadLine(CardHandle card, uint16_t port, uint16_t line, uint16_t* state) {
  return digital::readLine(card, digital::kOutput, code::doReadBack, port, line, state);
}
