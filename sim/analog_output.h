// The simulated analog-output driver: what the library sent, for tests to read.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

namespace orvex::sim {

// Status words of the simulated AO driver.
inline constexpr int16_t kAoBadLength = -1401;   // the block is not the request's size
inline constexpr int16_t kAoBadChannel = -1402;  // channel not below the card's AO channels
inline constexpr int16_t kAoBadWidth = -1403;    // value width not (sampleBits + 7) / 8

struct AnalogOutputState {
  std::vector<uint16_t> configWords;                  // every configuration word accepted
  std::map<uint16_t, std::vector<uint32_t>> written;  // per channel, every value written
};

}  // namespace orvex::sim
