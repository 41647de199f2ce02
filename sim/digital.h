// The simulated digital drivers: single-value port and line requests of every card with digital
// I/O, continuous DMA input and output of the digital cards, and pattern generation. Tests read
// and set this state through digitalState(card).
//
// Where continuous samples go:
// - single-buffered, CARD_H560A/CARD_H560B: the memory whose address came in `bufferAddress` of
//   the last accepted configuration (input written there, output read from there); a start
//   whose address does not resolve to count x width bytes is refused with kDigitalBadAddress;
// - single-buffered, every other card: the driver's own buffer from its start;
// - double-buffered, every card: the two halves of the driver's own buffer (view[0], view[1]),
//   round and round until the transfer is cleared.
// Sample width: the configured width code on CARD_H560A/CARD_H560B, sampleBits elsewhere.
// Input sample n of a run (counted from 0 at its start, across halves) is inputPattern(n), cut
// to the sample width. Output records every sample that left the port in `sent`, in order: a
// single-buffered run outputs its block max(repeatCount, 1) times. Time follows sim::clock():
// a run moves baseClock kHz / divisor samples per second; a synchronous start completes inside
// its request and lets the run's time pass.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "sim/sim.h"

namespace orvex::sim {

// Status words of the simulated digital drivers.
inline constexpr int16_t kDigitalNotSupported = -1101;  // the card lacks the function
inline constexpr int16_t kDigitalBadPort = -1102;       // port not below channelCount
inline constexpr int16_t kDigitalBadRequest = -1103;    // wrong length or field
inline constexpr int16_t kDigitalBadAddress = -1104;    // bufferAddress is not the run's memory

// The known pattern of digital input: sample n of a run. The low byte alone already differs
// between neighbours.
inline constexpr uint32_t inputPattern(uint64_t n) {
  return (static_cast<uint32_t>(n) * 0x9E3779B1u) ^ 0x5A5A5A5Au;
}

struct DigitalRun {
  bool active = false;  // moving samples as time passes
  bool doubleBuffered = false;
  uint32_t count = 0;  // samples of the block (of one half when double-buffered)
  uint32_t divisor = 0;
  uint16_t repeatCount = 0;
  uint16_t syncMode = 0;
  uint16_t port = 0;
  uint32_t width = 0;          // bytes per sample
  uint32_t bufferAddress = 0;  // single-buffered H560 runs
  Clock::Nanos startedAt = 0;
  uint64_t done = 0;   // samples moved so far
  uint64_t total = 0;  // samples of the whole run; 0 runs until cleared
  uint64_t halvesReported = 0;
};

struct DigitalDirection {
  wire::Block<16> config;       // the last configuration request accepted
  bool doubleBuffered = false;  // the last double-buffer mode request
  uint16_t hardwareStatus = 0;  // what the status request reports
  DigitalRun run;               // the last run started
  int starts = 0;
};

struct PatternEvent {
  bool start = false;
  uint32_t count = 0;
  uint32_t divisor = 0;
  uint32_t bufferAddress = 0;  // H560: bufferAddress of the last accepted DO configuration
};

struct DigitalState {
  std::map<uint16_t, uint32_t> inputPorts;   // what port reads see; unset: inputPattern(port)
  std::map<uint16_t, uint32_t> outputPorts;  // what each output port outputs; unset: 0
  DigitalDirection in, out;
  std::vector<uint32_t> sent;  // output samples that left the port, in order
  std::vector<PatternEvent> patterns;
  bool patternRunning = false;
};

DigitalState& digitalState(SimCard& card);

}  // namespace orvex::sim
