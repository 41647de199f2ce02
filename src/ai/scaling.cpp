// Single-point reads and the conversion of raw samples into volts. The conversion is the
// library's own table of data formats and full scales per card type and range code; the driver
// takes no part in it. A pair without a rule leaves the caller's double as it was.
#include <array>
#include <initializer_list>

#include "ai/ai.h"
#include "ai/convert.h"
#include "core/guard.h"
#include "core/ranges.h"

namespace orvex::ai {
namespace {

struct Row {
  CardType type = CARD_NONE;
  std::initializer_list<uint16_t> ranges;
  Code code = Code::unsigned16;
  double divisor = 1;  // N
};

// clang-format off
constexpr Row kRows[] = {
    {CARD_K710_1, {1, 2, 3, 4, 5},     Code::signedShift4,   2048},
    {CARD_K710_2, {1, 2, 3, 4, 5},     Code::signed16,       32768},
    {CARD_K720,   {1, 2, 3, 4, 5},     Code::offsetShift4,   2048},
    {CARD_K720,   {15, 16, 17, 18},    Code::unsignedShift4, 4095},
    {CARD_K730,   {1, 2, 7, 8, 10, 11}, Code::offsetMask12,  2048},
    {CARD_K730,   {15, 19, 20},        Code::unsignedMask12, 4095},
    {CARD_K740_1, {1, 2, 3, 4},        Code::signed16,       32768},
    {CARD_K740_2, {1, 10, 11, 12},     Code::signed16,       32768},
    {CARD_K780_1, {2, 3, 4, 5},        Code::offsetShift4,   2048},
    {CARD_K780_1, {15, 16, 17, 18},    Code::unsignedShift4, 4095},
    {CARD_K780_2, {2, 7, 8, 9},        Code::offsetShift4,   2048},
    {CARD_K780_2, {15, 19, 20, 21},    Code::unsignedShift4, 4095},
    {CARD_K780_3, {2, 3, 4, 5},        Code::signed16,       32768},
    {CARD_K780_3, {15, 16, 17, 18},    Code::signedPlusHalf, 65535},
    {CARD_K850_1, {2, 10},             Code::unsigned16,     512},
    {CARD_K850_2, {2, 10},             Code::unsigned16,     2048},
};
// clang-format on

// The rows laid out by card type and range code, so that a scaling call finds its rule without a
// search. The factors are the same quotients, formed by the compiler in double precision.
struct RuleSlot {
  VoltRule rule{};
  bool valid = false;
};
constexpr uint16_t kMaxRuleRange = RANGE_UNI_0V01;
using RuleTable = std::array<std::array<RuleSlot, kMaxRuleRange + 1>, kMaxCardType + 1>;

constexpr RuleTable makeRules() {
  RuleTable table{};
  for (const Row& row : kRows) {
    for (uint16_t r : row.ranges)
      table[row.type][r] = {{row.code, rangeFullScale(r) / row.divisor}, true};
  }
  return table;
}
constexpr RuleTable kRules = makeRules();

// The guard and range check that every scaling call makes first.
StatusCode checkScaling(CardHandle card, uint16_t range) {
  if (StatusCode rc = checkRequest(kCaps, card, {}, 0, false)) return rc;
  if (!lookupRange(slotOf(card), range)) return ERR_BAD_RANGE;
  return NO_ERROR;
}

}  // namespace

std::optional<VoltRule> voltRule(CardType type, uint16_t rangeCode) {
  if (type > kMaxCardType || rangeCode > kMaxRuleRange) return std::nullopt;
  const RuleSlot& slot = kRules[type][rangeCode];
  if (!slot.valid) return std::nullopt;
  return slot.rule;
}

}  // namespace orvex::ai

using namespace orvex;

StatusCode ORVEX_CALL AI_ReadChannel(CardHandle card, uint16_t channel, uint16_t range,
                                     uint16_t* value) {
  if (StatusCode rc = checkRequest(ai::kCaps, card, {&channel, 1}, 0, false)) return rc;
  const CardSlot& slot = slotOf(card);
  const std::optional<uint16_t> setting = lookupRange(slot, range);
  if (!setting) return ERR_BAD_RANGE;
  uint32_t valueBytes = sampleBytes(slot.info.aiCaps);
  // These cards deliver 32-bit words in continuous acquisition but read 16-bit values singly.
  if (hasWideAiSamples(slot.cardType)) valueBytes /= 2;
  single_value::Block block;
  block.set(single_value::channel, channel);
  block.set(single_value::setting, *setting);
  block.set(single_value::valueBytes, static_cast<uint16_t>(valueBytes));
  if (StatusCode rc = send(slot, code::aiRead, block)) return rc;
  store(value, static_cast<uint16_t>(block.get(single_value::value)));
  return NO_ERROR;
}

StatusCode ORVEX_CALL AI_VReadChannel(CardHandle card, uint16_t channel, uint16_t range,
                                      double* voltage) {
  uint16_t raw = 0;
  if (StatusCode rc = AI_ReadChannel(card, channel, range, &raw)) return rc;
  if (auto rule = ai::voltRule(slotOf(card).cardType, range))
    store(voltage, ai::toVolts(*rule, raw));
  return NO_ERROR;
}

StatusCode ORVEX_CALL AI_VScale(CardHandle card, uint16_t range, uint32_t raw, double* voltage) {
  if (StatusCode rc = ai::checkScaling(card, range)) return rc;
  if (auto rule = ai::voltRule(slotOf(card).cardType, range))
    store(voltage, ai::toVolts(*rule, raw));
  return NO_ERROR;
}

StatusCode ORVEX_CALL AI_ContVScale(CardHandle card, uint16_t range, const void* raw,
                                    double* voltages, int32_t count) {
  if (StatusCode rc = ai::checkScaling(card, range)) return rc;
  const CardType type = slotOf(card).cardType;
  const std::optional<ai::VoltRule> rule = ai::voltRule(type, range);
  if (!rule || count <= 0 || raw == nullptr || voltages == nullptr) return NO_ERROR;
  ai::convertSamples(ai::bestKernel(), *rule, raw, hasWideAiSamples(type) ? 4 : 2, voltages,
                     static_cast<size_t>(count));
  return NO_ERROR;
}
