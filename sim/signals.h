// What the simulated inputs carry beyond their checkable default patterns: signals in volts on
// analog-input channels, analog outputs wired back to analog inputs, digital output ports wired
// to input ports, digital-input patterns, and periodic interrupts. The configuration file sets
// them (sim/config.cpp); a card without any keeps today's staircases and patterns.
//
// A signal is quantised like a converter would: clipped at the limits of the range in use,
// rounded to the nearest level, and stored in the card type's own data format (aiEncode).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "sim/sim.h"

namespace orvex::sim {

enum class Shape : uint8_t { staircase, dc, sine, square, triangle, sawtooth, noise };

// The shapes in one place: the value at phase x (0 <= x < 1) of the period, between -1 and 1
// (dc and the staircase: 0). `sine` computes sin(2 pi x); the fill passes its table.
template <class Sine>
inline double unitShape(Shape shape, double x, const Sine& sine) {
  switch (shape) {
    case Shape::sine:
      return sine(x);
    case Shape::square:  // high for the first half of the period
      return x < 0.5 ? 1.0 : -1.0;
    case Shape::triangle:  // rises from -1 at x = 0 to +1 at x = 0.5
      return x < 0.5 ? 4 * x - 1 : 3 - 4 * x;
    case Shape::sawtooth:  // rises from -1 to +1 over the period
      return 2 * x - 1;
    default:
      return 0;
  }
}

// A counter-based generator: the same (seed, n) always gives the same value, in any order.
inline uint64_t noiseMix(uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}
// Uniform noise in [-1, 1): value number n of the noise whose seed mixes to seedMix
// (noiseMix(seed)).
inline double unitNoise(uint64_t seedMix, uint64_t n) {
  return static_cast<double>(noiseMix(seedMix ^ n) >> 11) * 0x1.0p-52 - 1;
}

struct Signal {
  Shape shape = Shape::staircase;
  double amplitude = 1.0;  // V: the peak of a periodic shape, the half-width of uniform noise
  double offset = 0.0;     // V
  double frequency = 1.0;  // Hz
  double phase = 0.0;      // degrees
  uint64_t seed = 0;       // noise

  // The value in volts at `cycles` (frequency x time + phase / 360; the fraction alone counts),
  // for noise the value of sample number `n`.
  double valueAt(double cycles, uint64_t n) const;
  double valueAtTime(double seconds, uint64_t n) const {
    return valueAt(frequency * seconds + phase / 360.0, n);
  }
};

// One card type's conversion for one range code: volts = (level - zero) x lsb for levels
// 0 .. maxLevel; a converter saturates at `low` and `high` volts.
struct LevelRule {
  double zero = 0;
  double lsb = 1;
  uint32_t maxLevel = 0;
  double low = 0, high = 0;

  double volts(uint32_t level) const { return (static_cast<double>(level) - zero) * lsb; }
  // The level a converter gives for `volts`: clipped, then rounded to the nearest level.
  uint32_t levelOf(double volts) const;
};
std::optional<LevelRule> levelRule(CardType type, uint16_t range);

// A level of analog-input channel `channel` as the card's buffer holds it (before the K780 pair
// exchange): 12-bit left-aligned two's complement (K710_1) or offset binary (K720, K780_1/2,
// with the channel in the low bits), 12-bit offset binary in a 32-bit word with the channel in
// the upper half (K730), 16-bit two's complement (K710_2, K780_3; sign-extended to 32 bits on
// K740), 16-bit unsigned (K850).
uint32_t aiEncode(CardType type, uint16_t channel, uint32_t level);
// The same as one affine step, for fills that encode many levels of one channel:
// raw = ((level x mul + add) & mask) | tag, in 32-bit arithmetic.
struct AiEncoding {
  uint32_t mul = 1, add = 0, mask = 0xFFFF, tag = 0;
  uint32_t operator()(uint32_t level) const { return ((level * mul + add) & mask) | tag; }
};
AiEncoding aiEncoding(CardType type, uint16_t channel);

// What the simulated card's analog-input channels carry, when configured.
struct AiWiring {
  std::map<uint16_t, Signal> signals;     // per AI channel
  std::map<uint16_t, uint16_t> loopback;  // AI channel -> AO channel of the same card
  double aoReference = -10.0;             // CARD_K720: the outputs' reference voltage
};
AiWiring& aiWiring(SimCard& card);

// The volts an analog output channel puts out now: its last written code through the card's own
// conversion (0 V before the first write; NaN on a card whose output cannot be decoded).
double aoOutputVolts(SimCard& card, uint16_t channel);

// The volts analog-input channel `channel` sees at time `ns` (noise sample `n`), when the
// configuration gives it a signal or wires it to an output; none for the staircase.
std::optional<double> aiWiredVolts(SimCard& card, uint16_t channel, Clock::Nanos ns, uint64_t n);

// Digital input port patterns and wiring.
enum class DiPattern : uint8_t { counter, walkingBit, constant };
struct DiSource {
  DiPattern pattern = DiPattern::constant;
  uint32_t value = 0;    // constant: the value; counter: the first value
  double rate = 1000.0;  // counter, walking bit: steps per second of the clock
  uint16_t bits = 8;     // walking bit: the width it walks across
};
struct DiWiring {
  std::map<uint16_t, DiSource> patterns;  // per DI port
  std::map<uint16_t, uint16_t> loopback;  // DI port -> DO port of the same card
};
DiWiring& diWiring(SimCard& card);
// What DI port `port` reads now when configured (a pattern or a wired output); none otherwise.
std::optional<uint32_t> diWiredValue(SimCard& card, uint16_t port);

// Periodic interrupts, the simulated cards' interrupt hardware: while the card's driver has the
// source (0 INT1, 1 INT2) switched on, it is raised once per `period`, counted on
// - Timebase::drivers: the simulated drivers' clock (the virtual clock as it advances; in real
//   time from a thread of its own, which runs while an open card has a source on);
// - Timebase::wallClock: the wall clock whatever the drivers' clock does, from that thread, for
//   as long as the source is on (for programs whose virtual clock stands still while they wait
//   for an interrupt, and for a host whose clients' opens it does not see).
// Add a source before its card's driver receives the set-up request that switches it on.
enum class Timebase : uint8_t { drivers, wallClock };
void addPeriodicInterrupt(const std::shared_ptr<SimCard>& card, int source, Clock::Nanos period,
                          Timebase timebase = Timebase::drivers);
// Both sources of every installed card that announces interrupt events.
void addPeriodicInterrupts(Clock::Nanos period, Timebase timebase);
void clearPeriodicInterrupts();
// Ends the real-time thread and waits for it (the simulated library calls it as it unloads); a
// source switched on later starts it again.
void stopPeriodicInterrupts();

}  // namespace orvex::sim
