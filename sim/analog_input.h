// The simulated analog-input drivers of every card type with analog input.
//
// Signals. Channel c carries a staircase of its own: sample i of the channel has the level
// (c mod 32) x 128 + (i mod 128) on 12-bit cards and (c mod 32) x 2048 + (i mod 2048) on 16-bit
// cards, stored in the card type's own data format (aiRawSample), so the channel of a sample
// and its place in the channel's sequence can be read back from its value.
//
// Acquisition. A start acquires the channel sequence over and over (aiSequence): one channel
// when multiChannel is 0; the listed channels when the request carries several entries or the
// card is a K780; otherwise, for a single entry c, the scan 0 .. c (ascending cards) or c .. 0.
// At baseClock x 1000 / divisor samples per second:
// - syncMode 1: the whole block is in the buffer when the start completes; the clock passes
//   count / rate.
// - double-buffer mode: the halves fill in turn with `count` samples each, without end (or for
//   stopAfterHalves halves); the half-ready request reports each completed half once.
// - syncMode 2: the buffer of `count` samples fills cyclically until the clear.
// - any other syncMode: one pass of `count` samples, then the acquisition stops (the progress
//   word then reports wrapped, position 0).
// Progress, wrap, half-ready and stop follow sim::clock(). On the K780 cards the buffer holds
// each pair of samples exchanged, as that hardware stores them.
//
// Strictness: requests of a wrong length, a start with no or more than 255 entries, a channel
// not below channelCount, a divisor of 0 or a block larger than the buffer (half buffer in
// double-buffer mode) fail with kAiBadRequest.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "sim/sim.h"

namespace orvex::sim {

inline constexpr int16_t kAiBadRequest = -1001;

// The level of sample i of channel c (see above).
uint32_t aiLevel(CardType type, uint16_t channel, uint64_t i);
// Sample i of channel c as the card's buffer holds it before any pair exchange: a 32-bit word
// on CARD_K730, CARD_K740_1 and CARD_K740_2, the low 16 bits otherwise.
uint32_t aiRawSample(CardType type, uint16_t channel, uint64_t i);
// That sample in volts for a range code of the card; NaN when the card has no rule for it.
double aiVolts(CardType type, uint16_t range, uint16_t channel, uint64_t i);

struct AiFill;  // sim/ai_fill.h

// The analog-input state of a simulated card (SimCard::state<AiSim>()).
struct AiSim {
  std::array<uint8_t, 16> config{};  // the last configuration request
  uint16_t doubleBuffered = 0;       // the last mode request's value
  uint64_t singleReads = 0;          // single reads answered: the next read gives sample number
  uint64_t starts = 0;               // acquisitions started (the next one's number)

  // The acquisition of the last start.
  bool started = false;
  bool stopped = true;
  uint32_t count = 0;
  uint32_t divisor = 0;
  uint16_t syncMode = 0;
  bool doubleBufferedRun = false;
  std::vector<uint16_t> sequence;      // the channels sampled in turn
  std::vector<uint16_t> ranges;        // the range code of each, from the entries' settings
  std::shared_ptr<const AiFill> fill;  // how the run's samples are made
  int64_t startedAt = 0;               // clock time of the start
  uint64_t run = 0;                    // the number of this acquisition (0 for the first)
  uint64_t acquired = 0;               // samples in the buffer so far
  uint64_t halvesReported = 0;
  uint16_t lastHalf = 0;
  uint64_t stopAfterHalves = 0;  // double-buffer mode: stop after this many halves (0: never)
};

AiSim& aiSim(SimCard& card);

// The channel of acquisition sample k of the last start, and its number within its channel.
uint16_t aiChannelOf(const AiSim& ai, uint64_t k);
uint64_t aiIndexOf(const AiSim& ai, uint64_t k);

}  // namespace orvex::sim
