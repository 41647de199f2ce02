// The card types: the catalogue (orvex-io-catalog.h) as the library reads it, and the rules
// the library ties to particular types.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "orvex-io-catalog.h"

namespace orvex {

inline constexpr uint16_t kSlotCount = 32;  // card handles 0 .. 31
// The highest CardType: the catalogue's last row.
inline constexpr uint16_t kMaxCardType = ORVEX_CARD_TYPE_COUNT - 1;

namespace detail {
// The catalogue's rows in value order, so that a type indexes its row.
inline constexpr CardType kCatalogTypes[] = {
#define ORVEX_CATALOG_TYPE(type, device, rate, counter, samples) type,
    ORVEX_CARD_TABLE(ORVEX_CATALOG_TYPE)
#undef ORVEX_CATALOG_TYPE
};
constexpr bool rowsInValueOrder() {
  for (size_t i = 0; i < std::size(kCatalogTypes); ++i) {
    if (kCatalogTypes[i] != i) return false;
  }
  return true;
}
static_assert(rowsInValueOrder(), "ORVEX_CARD_TABLE lists the types 0, 1, 2, ... in order");
}  // namespace detail

// The name of a card type as the public header spells it ("CARD_K780_1"); nullptr above
// kMaxCardType.
inline const char* cardTypeName(CardType type) {
  return orvex_card_type_name(type);
}

// The card-name entry that forms the middle of the device path ("" for CARD_NONE); nullptr
// above kMaxCardType.
inline const char* cardName(CardType type) {
  return orvex_card_device_name(type);
}

// The maximum sample rate of the card type's timer in samples per second; none for a type
// whose timer the library does not drive.
inline std::optional<double> maxSampleRate(CardType type) {
  const double rate = orvex_card_max_rate(type);
  if (rate == 0) return std::nullopt;
  return rate;
}

// The application's number of the card's first counter (0, or 1 on CARD_J610).
inline uint16_t firstCounter(CardType type) {
  return orvex_card_first_counter(type);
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
inline bool hasWideAiSamples(CardType t) {
  return orvex_card_ai_samples(t) == ORVEX_AI_SAMPLES_WORDS;
}
// Types whose hardware stores each pair of 16-bit analog-input samples exchanged.
inline bool exchangesSamplePairs(CardType t) {
  return orvex_card_ai_samples(t) == ORVEX_AI_SAMPLES_PAIRS;
}

}  // namespace orvex
