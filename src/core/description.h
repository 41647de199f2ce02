// The card description that a driver reports at registration (the describe request's reply),
// decoded, with its wire offsets. Shared with whatever stands in for a driver: this header and
// its siblings in the simulator's view (sys/orvex-sys.h) include one another by file name only.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "orvex-io.h"
#include "wire.h"

namespace orvex {

inline constexpr size_t kRangeSlots = 20;
inline constexpr size_t kNameBytes = 16;

// The driver's description of one function family (36 bytes on the wire).
struct FunctionCaps {
  uint16_t flags = 0;
  uint16_t channelCount = 0;
  uint16_t sampleBits = 0;
  uint16_t rangeListSize = 0;
  uint32_t bufferSize = 0;
  std::array<uint32_t, 2> view{};  // buffer, and its second half
  std::array<char, kNameBytes> eventName{};

  bool has(uint16_t cap) const { return (flags & cap) != 0; }
};

struct RangeEntry {
  uint16_t code = 0;     // what a caller passes
  uint16_t setting = 0;  // what the driver wants in its requests
};

// The card description, decoded from the 296-byte reply of the describe request.
struct CardInfo {
  static constexpr size_t kWireSize = 296;

  int16_t status = 0;
  uint16_t counterCount = 0;
  uint32_t baseClock = 0;  // timer base clock in kHz
  uint16_t rangeCount = 0;
  uint8_t hasIntEvents = 0;
  std::array<char, kNameBytes> int1EventName{};
  std::array<char, kNameBytes> int2EventName{};
  uint8_t hasAuxEvent = 0;
  std::array<char, kNameBytes> auxEventName{};
  FunctionCaps aiCaps, aoCaps, diCaps, doCaps;
  std::array<RangeEntry, kRangeSlots> rangeTable{};

  static CardInfo decode(const wire::Block<kWireSize>& block);
};

// A NUL-terminated name of a fixed 16-byte field, never read beyond the field.
inline std::string nameOf(const std::array<char, kNameBytes>& field) {
  size_t length = 0;
  while (length < field.size() && field[length] != '\0') ++length;
  return std::string(field.data(), length);
}

// Bytes per sample of a family: (sampleBits + 7) / 8.
inline uint32_t sampleBytes(const FunctionCaps& caps) {
  return (caps.sampleBits + 7u) / 8u;
}

}  // namespace orvex
