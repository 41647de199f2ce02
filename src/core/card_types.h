// The card-type table: the driver device name of each type and the rules the library ties to it.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "orvex-io.h"

namespace orvex {

inline constexpr uint16_t kSlotCount = 32;    // card handles 0 .. 31
inline constexpr uint16_t kMaxCardType = 30;  // the highest CardType

namespace detail {
struct TypeRules {
  const char* name;
  double maxRate;  // 0: no timer for the library
};

inline constexpr std::array<TypeRules, 31> kTypes{{
    {"", 0},                 // CARD_NONE
    {"ORVG410", 0},          // CARD_G410_1
    {"ORVG410", 0},          // CARD_G410_2
    {"ORVG420", 0},          // CARD_G420_1
    {"ORVG420", 0},          // CARD_G420_2
    {"ORVH510", 2000000},    // CARD_H510
    {"ORVH521", 0},          // CARD_H521
    {"ORVH522", 0},          // CARD_H522
    {"ORVH523", 0},          // CARD_H523
    {"ORVH531", 0},          // CARD_H531
    {"ORVH532", 0},          // CARD_H532
    {"ORVH541", 0},          // CARD_H541
    {"ORVH542", 0},          // CARD_H542
    {"ORVH550", 0},          // CARD_H550
    {"ORVH560A", 10000000},  // CARD_H560A
    {"ORVH560B", 10000000},  // CARD_H560B
    {"ORVH571", 0},          // CARD_H571
    {"ORVH572", 0},          // CARD_H572
    {"ORVH573", 0},          // CARD_H573
    {"ORVJ610", 0},          // CARD_J610
    {"ORVK710", 100000},     // CARD_K710_1
    {"ORVK710", 100000},     // CARD_K710_2
    {"ORVK720", 110000},     // CARD_K720
    {"ORVK730", 25000},      // CARD_K730
    {"ORVK740", 100000},     // CARD_K740_1
    {"ORVK740", 100000},     // CARD_K740_2
    {"ORVK780", 330000},     // CARD_K780_1
    {"ORVK780", 330000},     // CARD_K780_2
    {"ORVK780", 330000},     // CARD_K780_3
    {"ORVK850", 40000000},   // CARD_K850_1
    {"ORVK850", 40000000},   // CARD_K850_2
}};

}  // namespace detail

// The name of a card type as the public header spells it ("CARD_K780_1"); nullptr above
// CARD_K850_2.
inline const char* cardTypeName(CardType type) {
  static constexpr const char* kNames[] = {
      "CARD_NONE",   "CARD_G410_1", "CARD_G410_2", "CARD_G420_1", "CARD_G420_2", "CARD_H510",
      "CARD_H521",   "CARD_H522",   "CARD_H523",   "CARD_H531",   "CARD_H532",   "CARD_H541",
      "CARD_H542",   "CARD_H550",   "CARD_H560A",  "CARD_H560B",  "CARD_H571",   "CARD_H572",
      "CARD_H573",   "CARD_J610",   "CARD_K710_1", "CARD_K710_2", "CARD_K720",   "CARD_K730",
      "CARD_K740_1", "CARD_K740_2", "CARD_K780_1", "CARD_K780_2", "CARD_K780_3", "CARD_K850_1",
      "CARD_K850_2"};
  static_assert(std::size(kNames) == detail::kTypes.size());
  return type < std::size(kNames) ? kNames[type] : nullptr;
}

// The card-name entry that forms the middle of the device path ("" for CARD_NONE). Types above
// 30 give nullptr.
inline const char* cardName(CardType type) {
  return type < detail::kTypes.size() ? detail::kTypes[type].name : nullptr;
}

// The maximum sample rate of the card type's timer in samples per second; none for a type
// whose timer the library does not drive.
inline std::optional<double> maxSampleRate(CardType type) {
  if (type >= detail::kTypes.size() || detail::kTypes[type].maxRate == 0) return std::nullopt;
  return detail::kTypes[type].maxRate;
}

// The device path of a card: "\\.\" + card name + "W" + board number in lower-case hex.
inline std::string devicePath(CardType type, uint16_t boardNo) {
  char path[64];
  const char* name = cardName(type);
  std::snprintf(path, sizeof path, "\\\\.\\%sW%x", name != nullptr ? name : "",
                static_cast<unsigned>(boardNo));
  return path;
}

constexpr bool isH560(CardType t) {
  return t == CARD_H560A || t == CARD_H560B;
}
constexpr bool isK780(CardType t) {
  return t == CARD_K780_1 || t == CARD_K780_2 || t == CARD_K780_3;
}
constexpr bool isK850(CardType t) {
  return t == CARD_K850_1 || t == CARD_K850_2;
}
// Types whose analog-input samples are 32-bit words, whatever the driver reports.
constexpr bool hasWideAiSamples(CardType t) {
  return t == CARD_K730 || t == CARD_K740_1 || t == CARD_K740_2;
}

}  // namespace orvex
