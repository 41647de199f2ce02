// Default descriptions of the simulated cards: what a real card of each type could report.
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <type_traits>

#include "orvex-io-sys.h"
#include "sim/sim.h"

namespace orvex::sim {

const char* cardTypeName(CardType type) {
  return orvex::cardTypeName(type);
}

namespace {

// Board numbers are printed in hex, so board 10 with tag AI ends in a_AI. snprintf cuts a name
// that is too long for the field and still ends it with a zero byte; a type without a name gets an
// empty prefix.
std::array<char, kNameBytes> eventName(CardType type, uint16_t board, const char* tag) {
  std::array<char, kNameBytes> field{};
  const char* name = cardName(type);
  std::snprintf(field.data(), field.size(), "%s%x_%s", name != nullptr ? name : "",
                static_cast<unsigned>(board), tag);
  return field;
}

FunctionCaps family(uint16_t flags, uint16_t channels, uint16_t bits, uint16_t rangeListSize = 0,
                    uint32_t bufferSize = 0) {
  FunctionCaps c;
  c.flags = flags;
  c.channelCount = channels;
  c.sampleBits = bits;
  c.rangeListSize = rangeListSize;
  c.bufferSize = bufferSize;
  return c;
}

// A code's setting is its position in the list, so the order matters: on CARD_K710_1, RANGE_BI_10V
// gets setting 0, RANGE_BI_0V625 gets 4 and rangeCount becomes 5. The list must fit rangeTable;
// the longest one here has nine entries.
void ranges(CardInfo& info, std::initializer_list<uint16_t> codes) {
  uint16_t setting = 0;
  for (uint16_t code : codes) info.rangeTable[setting] = {code, setting}, ++setting;
  info.rangeCount = setting;
}

constexpr uint16_t kDigital = CAP_SUPPORTED;
// CAP_CONTINUOUS is what start(), progress() and halfReady() in sim/digital.cpp demand; families
// with only kDigital have those requests refused.
constexpr uint16_t kDma = CAP_SUPPORTED | CAP_CONTINUOUS;
constexpr uint16_t kAiList = CAP_SUPPORTED | CAP_LIST | CAP_CONTINUOUS;

void multifunctionDigital(CardInfo& info, uint16_t counters) {
  info.diCaps = family(kDigital, 1, 16);
  info.doCaps = family(kDigital, 1, 16);
  info.counterCount = counters;
}

}  // namespace

CardInfo defaultDescription(CardType type, uint16_t board) {
  CardInfo info;
  switch (type) {
    case CARD_NONE:
      // Returns before the event names are filled in, so CARD_NONE announces no events.
      return info;
    case CARD_G410_1:
    case CARD_G410_2:
    case CARD_G420_1:
    case CARD_G420_2:
      // The comparison relies on the G410 types being numbered before the G420 types: the first
      // two get 4 output channels, the other two 8.
      info.aoCaps = family(kDigital, type <= CARD_G410_2 ? 4 : 8, 16);
      info.diCaps = family(kDigital, 1, 8);
      info.doCaps = family(kDigital, 1, 8);
      break;
    case CARD_H510:
      info.baseClock = 40000;
      info.diCaps = family(kDma, 1, 32, 0, 1 << 20);
      info.doCaps = family(kDma, 1, 32, 0, 1 << 20);
      break;
    case CARD_H560A:
    case CARD_H560B:
      info.baseClock = 100000;
      info.diCaps = family(kDma, 1, 32, 0, 4096);  // units of 256 bytes: 1 MiB
      info.doCaps = family(kDma, 1, 32, 0, 4096);
      break;
    case CARD_J610:
      info.baseClock = 10000;
      info.counterCount = 10;
      info.diCaps = family(kDigital, 1, 16);
      info.doCaps = family(kDigital, 1, 16);
      break;
    case CARD_K710_1:
    case CARD_K710_2:
      info.baseClock = 40000;
      info.aiCaps =
          family(kAiList | CAP_LIST_ZERO_END, 16, type == CARD_K710_1 ? 12 : 16, 1, 128 * 1024);
      ranges(info, {RANGE_BI_10V, RANGE_BI_5V, RANGE_BI_2V5, RANGE_BI_1V25, RANGE_BI_0V625});
      info.aoCaps = family(kDigital, 2, 12);
      multifunctionDigital(info, 3);
      break;
    case CARD_K720:
      info.baseClock = 40000;
      info.aiCaps = family(kAiList | CAP_LIST_ASCENDING, 16, 12, 16, 128 * 1024);
      ranges(info, {RANGE_BI_10V, RANGE_BI_5V, RANGE_BI_2V5, RANGE_BI_1V25, RANGE_BI_0V625,
                    RANGE_UNI_10V, RANGE_UNI_5V, RANGE_UNI_2V5, RANGE_UNI_1V25});
      info.aoCaps = family(kDigital, 2, 12);
      multifunctionDigital(info, 3);
      break;
    case CARD_K730:
      info.baseClock = 10000;
      // Reports 16-bit samples; the library takes its samples as 32-bit words.
      info.aiCaps = family(kAiList | CAP_LIST_ASCENDING, 16, 16, 0, 256 * 1024);
      ranges(info, {RANGE_BI_10V, RANGE_BI_5V, RANGE_BI_0V5, RANGE_BI_0V05, RANGE_BI_1V,
                    RANGE_BI_0V1, RANGE_UNI_10V, RANGE_UNI_1V, RANGE_UNI_0V1});
      multifunctionDigital(info, 0);
      break;
    case CARD_K740_1:
    case CARD_K740_2:
      info.baseClock = 40000;
      info.aiCaps = family(kAiList, 8, 32, 8, 256 * 1024);
      if (type == CARD_K740_1) {
        ranges(info, {RANGE_BI_10V, RANGE_BI_5V, RANGE_BI_2V5, RANGE_BI_1V25});
      } else {
        ranges(info, {RANGE_BI_10V, RANGE_BI_1V, RANGE_BI_0V1, RANGE_BI_0V01});
      }
      multifunctionDigital(info, 2);
      break;
    case CARD_K780_1:
    case CARD_K780_2:
    case CARD_K780_3:
      info.baseClock = 40000;
      info.aiCaps = family(kAiList, 32, type == CARD_K780_3 ? 16 : 12, 512, 1 << 20);
      if (type == CARD_K780_2) {
        ranges(info, {RANGE_BI_5V, RANGE_BI_0V5, RANGE_BI_0V05, RANGE_BI_0V005, RANGE_UNI_10V,
                      RANGE_UNI_1V, RANGE_UNI_0V1, RANGE_UNI_0V01});
      } else {
        ranges(info, {RANGE_BI_5V, RANGE_BI_2V5, RANGE_BI_1V25, RANGE_BI_0V625, RANGE_UNI_10V,
                      RANGE_UNI_5V, RANGE_UNI_2V5, RANGE_UNI_1V25});
      }
      info.aoCaps = family(kDigital, 2, 12);
      multifunctionDigital(info, 3);
      break;
    case CARD_K850_1:
    case CARD_K850_2:
      info.baseClock = 80000;
      info.aiCaps = family(kAiList | CAP_LIST_ASCENDING, 4, 16, 4, 8 << 20);
      ranges(info, {RANGE_BI_5V, RANGE_BI_1V});
      break;
    default:  // the plain digital-I/O cards
      // The remainder spreads the port count over 2, 4, 6 and 8: a type value with remainder 3
      // gets 2 + 3 * 2 = 8 ports of 8 bits.
      info.diCaps = family(kDigital, static_cast<uint16_t>(2 + (type % 4) * 2), 8);
      info.doCaps = family(kDigital, static_cast<uint16_t>(2 + (type % 4) * 2), 8);
      break;
  }
  // Every family the card has announces its event; every card with digital input has the two
  // interrupt sources.
  const std::pair<FunctionCaps*, const char*> families[] = {
      {&info.aiCaps, "AI"}, {&info.aoCaps, "AO"}, {&info.diCaps, "DI"}, {&info.doCaps, "DO"}};
  // caps points into info, so the assignment changes the description being returned although the
  // table itself is const. Unsupported families keep the event name CardInfo starts with.
  for (const auto& [caps, tag] : families) {
    if (caps->has(CAP_SUPPORTED)) caps->eventName = eventName(type, board, tag);
  }
  // interruptEvent() returns no event while hasIntEvents is 0. CARD_K850_1 and CARD_K850_2 set
  // only aiCaps, so they stay without interrupt events.
  if (info.diCaps.has(CAP_SUPPORTED)) {
    info.hasIntEvents = 1;
    info.int1EventName = eventName(type, board, "I1");
    info.int2EventName = eventName(type, board, "I2");
  }
  return info;
}

// reply must hold at least kWireSize bytes. It is cleared first so that bytes no field covers go
// out as 0 and not as what the caller's buffer held.
void encodeDescription(const CardInfo& info, uint8_t* reply) {
  std::memset(reply, 0, CardInfo::kWireSize);
  info_layout::visit(info, [&](const wire::Field& f, const auto& member) {
    using T = std::remove_cvref_t<decltype(member)>;
    // member arrives as a reference, and is_integral is false for reference types, so the test
    // needs the bare type T; otherwise integers would take the copy branch too. Integers are
    // widened to 32 bits for wire::put, and other members are copied byte for byte.
    if constexpr (std::is_integral_v<T>) {
      wire::put(reply, f, static_cast<uint32_t>(member));
    } else {
      std::memcpy(reply + f.offset, member.data(), member.size());
    }
  });
}

}  // namespace orvex::sim
