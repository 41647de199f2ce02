// The simulated analog-output driver: what the library sent, for tests to read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

namespace orvex::sim {

// Status words of the simulated AO driver.
inline constexpr int16_t kAoBadLength = -1401;   // the block is not the request's size
inline constexpr int16_t kAoBadChannel = -1402;  // channel not below the card's AO channels
inline constexpr int16_t kAoBadWidth = -1403;    // value width not (sampleBits + 7) / 8

// What was accepted, in order: every configuration word and, per channel, every value written,
// or the latest kHistoryLimit / 2 at least once more than kHistoryLimit came (a program on the
// simulated library may write outputs for days).
struct AnalogOutputState {
  static constexpr size_t kHistoryLimit = size_t{1} << 16;
  std::vector<uint16_t> configWords;
  std::map<uint16_t, std::vector<uint32_t>> written;
};

}  // namespace orvex::sim
