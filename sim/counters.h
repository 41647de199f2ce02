// The simulated counters and the counter card's configuration, for tests to read and predict.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "sim/sim.h"

namespace orvex::sim {

// Status words of the simulated counter drivers.
inline constexpr int16_t kCtrBadLength = -1201;   // the block is not the request's size
inline constexpr int16_t kCtrBadCounter = -1202;  // index not below the card's counter count
inline constexpr int16_t kCtrBadMode = -1203;     // mode above 5
inline constexpr int16_t kCtrBadOption = -1204;   // option flag above 1
inline constexpr int16_t kCtrBadState = -1205;    // reset state above 1

// A counter counts down by one every kCounterTickNs of the simulated clock from the count it
// was loaded with, wrapping at 32 bits; a configuration may give it another rate.
inline constexpr Clock::Nanos kCounterTickNs = 1000;  // 1 MHz
inline constexpr uint64_t kCounterRateMilliHz = 1'000'000'000;

struct SimCounter {
  uint16_t mode = 0;
  uint16_t option = 0;
  uint32_t loaded = 0;                         // the count of the last set-up
  uint16_t resetState = 0;                     // the state of the last reset
  bool running = false;                        // set up, or reset with state 0: counting
  Clock::Nanos since = 0;                      // when it last started counting from `loaded`
  uint64_t rateMilliHz = kCounterRateMilliHz;  // counts per 1000 s

  // The present count at time `now`. A reset returns the count to `loaded`; state 1 holds it
  // there, state 0 lets it count again from the moment of the reset.
  uint32_t countAt(Clock::Nanos now) const {
    if (!running) {
      return loaded;
    }
    const uint64_t ticks =
        now <= since ? 0
                     : mulDiv(static_cast<uint64_t>(now - since), rateMilliHz, 1'000'000'000'000);
    return static_cast<uint32_t>(loaded - ticks);
  }
};

// One bank per card; it has as many counters as the card's description reports when a request
// arrives.
struct CounterBank {
  std::vector<SimCounter> counters;
};

// The counter card's configuration (CARD_J610 only). The driver answers every accepted request
// with the configuration it now holds: word A as sent, word B with its own bits in place of
// bit 5 and bits 7-15, and bytes 6-15 of its own (revision, count of accepted requests).
struct CounterCardState {
  static constexpr uint16_t libraryBitsB = 0x005F;  // counters 9 and 10, CK1, debounce

  uint16_t wordA = 0;
  uint16_t wordB = 0;
  uint16_t ownBitsB = 0;       // what the driver reports in word B's other bits
  uint16_t revision = 0x0610;  // bytes 6-7 of every reply
  uint32_t accepted = 0;       // bytes 8-11 of every reply, after counting this request
  std::vector<std::array<uint8_t, 16>> received;  // every accepted request as it arrived
};

}  // namespace orvex::sim
