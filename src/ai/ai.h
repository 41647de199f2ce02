// Internal declarations shared by the analog-input calls: the voltage rule of a card type and
// range, the start sequence of the continuous calls, and the sizes of the acquisition buffer.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <vector>

#include "ai/delivery.h"
#include "core/card_table.h"
#include "core/card_types.h"
#include "core/requests.h"

namespace orvex::ai {

inline constexpr FunctionCaps CardInfo::*kCaps = &CardInfo::aiCaps;

// ---- Voltage scaling ----

// How the code k is taken from the low 16 bits r of a raw sample.
enum class Code : uint8_t {
  signedShift4,    // (int16)r >> 4
  signed16,        // (int16)r
  offsetShift4,    // (r >> 4) - 2048
  unsignedShift4,  // r >> 4
  offsetMask12,    // (r & 0xFFF) - 2048
  unsignedMask12,  // r & 0xFFF
  signedPlusHalf,  // (int16)r + 32768
  unsigned16,      // r
};

// volts = k x factor, factor = FS / N computed once in double precision.
struct VoltRule {
  Code code;
  double factor;
};

// The rule of a card type for a caller's range code; none when the pair has no conversion.
std::optional<VoltRule> voltRule(CardType type, uint16_t rangeCode);

inline int32_t codeOf(Code code, uint32_t raw) {
  const auto r = static_cast<uint16_t>(raw);
  const auto s = static_cast<int16_t>(r);
  switch (code) {
    case Code::signedShift4:
      return s >> 4;
    case Code::signed16:
      return s;
    case Code::offsetShift4:
      return (r >> 4) - 2048;
    case Code::unsignedShift4:
      return r >> 4;
    case Code::offsetMask12:
      return (r & 0xFFF) - 2048;
    case Code::unsignedMask12:
      return r & 0xFFF;
    case Code::signedPlusHalf:
      return s + 32768;
    case Code::unsigned16:
      break;
  }
  return r;
}

inline double toVolts(const VoltRule& rule, uint32_t raw) {
  return codeOf(rule.code, raw) * rule.factor;
}

// ---- Acquisition buffer ----

// Samples the acquisition buffer holds; 0 when the driver reports a sample width of 0.
inline uint32_t capacity(const FunctionCaps& caps) {
  const uint32_t width = sampleBytes(caps);
  // The usual widths by a shift: a division costs a tenth of the delivery of 1 Ki samples.
  if (width == 2) return caps.bufferSize / 2;
  if (width == 4) return caps.bufferSize / 4;
  return width == 0 ? 0 : caps.bufferSize / width;
}

// Samples one half of the buffer holds in double-buffer mode.
inline uint32_t halfCapacity(const FunctionCaps& caps) {
  return capacity(caps) / 2;
}

// Whether deliveries of this card exchange the samples of each pair.
inline bool exchangesPairs(const CardSlot& slot) {
  return exchangesSamplePairs(slot.cardType) && sampleBytes(slot.info.aiCaps) == 2;
}

// ---- The start sequence ----

struct Entry {
  uint16_t channel = 0;
  uint16_t setting = 0;
};

// What a start sends: the entries of its request and its multiChannel flag; channelsPerScan is
// what a file start records (the caller's list length, not the number of request entries).
struct StartPlan {
  std::array<Entry, start_request::maxEntries> entries{};
  uint16_t entryCount = 0;
  uint16_t multiChannel = 0;
  uint16_t channelsPerScan = 1;
};

// Where a start delivers: the caller's buffer, or a text file opened by the start.
struct Sink {
  void* buffer = nullptr;
  const char* fileName = nullptr;  // a file start when set
  uint8_t append = 0;
  bool toFile = false;
};

// The checks of each start kind; on success `plan` holds the request entries.
StatusCode planSingle(CardHandle card, uint16_t channel, uint16_t range, uint32_t count,
                      StartPlan& plan);
StatusCode planList(CardHandle card, uint16_t entries, const uint16_t* channels,
                    const uint16_t* ranges, uint32_t count, StartPlan& plan);
StatusCode planScan(CardHandle card, uint16_t lastChannel, uint16_t range, uint32_t count,
                    StartPlan& plan);

// The channel list 0 .. lastChannel with one range code, as a scan on a K780 card runs it.
// lastChannel has passed the channel check, so the list has at most 65535 entries.
class ScanList {
 public:
  ScanList(uint16_t lastChannel, uint16_t range);
  uint16_t entries() const { return static_cast<uint16_t>(channels_.size()); }
  const uint16_t* channels() const { return channels_.data(); }
  const uint16_t* ranges() const { return ranges_.data(); }

 private:
  std::vector<uint16_t> channels_, ranges_;
};

// A scan on a K780 card: the handle, registration and last-channel checks that come before the
// list is built. Sets `asList` when the card is a K780 and the scan runs as a list.
StatusCode checkListScan(CardHandle card, uint16_t lastChannel, bool& asList);

// Steps from the halving of the count on: file, record, divisor, configuration, start request,
// synchronous delivery.
StatusCode runStart(CardHandle card, const StartPlan& plan, uint32_t count, double sampleRate,
                    uint16_t syncMode, const Sink& sink);

// ---- Blocks of the acquisition buffer (delivery.h) ----
// Each is clamped to the memory that the buffer (or half) holds, whatever count or position the
// caller or the driver gave; empty when the driver's view does not resolve.

// `count` samples from the start of the buffer.
SampleBlock bufferBlock(const CardSlot& slot, uint32_t count);
// The wrapped buffer of `count` samples in acquisition order: from `position` on, then from the
// start. A position past the count is taken as the count (the block is then unrotated).
SampleBlock rotatedBlock(const CardSlot& slot, uint32_t count, uint32_t position);
// `count` samples from the start of the half the driver named (any index but 0: the second).
SampleBlock halfBlock(const CardSlot& slot, uint16_t half, uint32_t count);

}  // namespace orvex::ai
