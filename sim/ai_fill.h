// How the simulated analog-input drivers put acquired samples into their buffers, at little cost
// per sample: prepared once per start, then each look at the clock writes only the samples
// acquired since the last one.
//
// - When every channel of the run carries its staircase, the run's samples repeat with a period
//   of (entries x staircase length) samples: that period is laid out once, in the card's format
//   and with the K780 pair exchange done, and the buffer is filled by block copies from it.
// - Otherwise each sequence entry has a source of its own (a staircase table, a signal computed
//   from the sample's phase, noise, a wired output), and the buffer is filled a cache-sized
//   chunk at a time, entry by entry.
// Both give exactly the samples that aiRawSample and the configured signals define.
#pragma once

#include <cstdint>
#include <memory>

#include "sim/analog_input.h"

namespace orvex::sim {

struct AiBufferShape {
  uint32_t width = 0;       // bytes per sample
  uint64_t halfOffset = 0;  // samples from the first half to the second (double buffering)
  bool exchange = false;    // K780: the samples of each pair trade places
};

std::shared_ptr<const AiFill> prepareAiFill(SimCard& card, const AiSim& ai,
                                            const AiBufferShape& shape);
// Writes run samples [from, to) where the card would have put them.
void fillAi(SimCard& card, const AiSim& ai, uint64_t from, uint64_t to);

}  // namespace orvex::sim
