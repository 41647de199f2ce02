// The six analog-input configuration calls. Each starts from the stored request, so fields it
// does not own (outputSetting of the digital-output configuration among them) survive it, and
// stores the whole block before the driver has seen it: a refused configuration stays stored
// and goes out again with the next continuous start.
#include "ai/ai.h"
#include "core/guard.h"

namespace orvex::ai {
namespace {

struct Fields {
  uint16_t configWord = 0;
  std::optional<uint16_t> param1, param2;
};

StatusCode configure(CardHandle card, const Fields& fields) {
  if (StatusCode rc = checkRequest(kCaps, card, {}, 0, false)) return rc;
  CardSlot& slot = slotOf(card);
  ConfigBlock block = slot.aiOp.configCopy;
  block.set(ai_config::configWord, fields.configWord);
  if (fields.param1) block.set(ai_config::param1, *fields.param1);
  if (fields.param2) block.set(ai_config::param2, *fields.param2);
  slot.aiOp.configCopy = block;
  return send(slot, code::aiConfig, block);
}

// Only bits 0 to 9 of the combined configuration word reach the driver.
constexpr uint16_t kWordBits = 0x3FF;

}  // namespace
}  // namespace orvex::ai

using namespace orvex;
using orvex::ai::configure;

StatusCode ORVEX_CALL AI_K710_Config(CardHandle card, uint16_t configWord, uint16_t param1,
                                     uint16_t param2) {
  return configure(card, {configWord, param1, param2});
}

StatusCode ORVEX_CALL AI_K720_Config(CardHandle card, uint16_t configWord) {
  return configure(card, {configWord, {}, {}});
}

StatusCode ORVEX_CALL AI_K730_Config(CardHandle card, uint16_t configWord) {
  return configure(card, {configWord, {}, {}});
}

StatusCode ORVEX_CALL AI_K740_Config(CardHandle card, uint16_t configWord) {
  return configure(card, {configWord, {}, {}});
}

StatusCode ORVEX_CALL AI_K780_Config(CardHandle card, uint16_t w1, uint16_t w2, uint16_t param1,
                                     uint16_t param2) {
  const auto word = static_cast<uint16_t>((w1 | w2) & ai::kWordBits);
  return configure(card, {word, param1, param2});
}

StatusCode ORVEX_CALL AI_K850_Config(CardHandle card, uint16_t w1, uint16_t w2, uint16_t w3,
                                     uint16_t w4, uint16_t param1, uint16_t param2) {
  const auto word = static_cast<uint16_t>((w1 | w2 | w3 | w4) & ai::kWordBits);
  return configure(card, {word, param1, param2});
}
