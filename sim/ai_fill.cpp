#include "sim/ai_fill.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

#include "sim/signals.h"

namespace orvex::sim {

namespace {

constexpr uint64_t kChunk = 4096;                     // samples per chunk of the per-entry fill
constexpr size_t kMaxPatternBytes = size_t{4} << 20;  // largest period laid out in advance
constexpr uint64_t kMaxTable = uint64_t{1} << 16;     // longest signal period kept as a table

// sin(2 pi x) for 0 <= x < 1 from a table, linearly interpolated (error below 3e-7 of the peak).
class SineTable {
 public:
  SineTable() {
    for (size_t i = 0; i <= kSize; ++i) {
      values_[i] = std::sin(2 * std::numbers::pi * static_cast<double>(i) / kSize);
    }
  }
  double operator()(double x) const {
    const double at = x * kSize;
    const auto i = std::min(static_cast<size_t>(at), kSize - 1);
    const double frac = at - static_cast<double>(i);
    return values_[i] + (values_[i + 1] - values_[i]) * frac;
  }

 private:
  static constexpr size_t kSize = 4096;
  std::array<double, kSize + 1> values_{};
};

const SineTable& sineTable() {
  static const SineTable table;
  return table;
}

void store(uint8_t* at, uint32_t raw, uint32_t width) {
  if (width == 2) {
    wire::put16(at, static_cast<uint16_t>(raw));
  } else if (width == 4) {
    wire::put32(at, raw);
  } else {
    for (uint32_t b = 0; b < width; ++b) at[b] = b < 4 ? static_cast<uint8_t>(raw >> (8 * b)) : 0;
  }
}

uint64_t fixedCycles(double cycles) {  // the fraction of `cycles` in units of 2^-64
  const double frac = cycles - std::floor(cycles);
  return static_cast<uint64_t>(std::ldexp(frac, 63)) << 1;
}

// The number of samples after which a signal of `cycles` periods per sample repeats (a whole
// number of periods within 1e-9 of one), up to kMaxTable; 0 when it does not repeat that soon.
// Frequencies and rates are given as decimal numbers, so the period they mean is usually short.
uint64_t repeatLength(double cycles) {
  const double frac = cycles - std::floor(cycles);
  for (uint64_t p = 1; p <= kMaxTable; ++p) {
    const double whole = frac * static_cast<double>(p);
    if (std::abs(whole - std::round(whole)) <= 1e-9) return p;
  }
  return 0;
}

}  // namespace

struct AiFill {
  // periodic: computed from the phase; table: a periodic signal whose channel samples repeat
  // after table.size() samples, kept as those samples.
  enum class Kind : uint8_t { staircase, periodic, table, noise, wired };
  struct Entry {
    Kind kind = Kind::staircase;
    uint16_t channel = 0;
    std::vector<uint32_t> table;  // sample i of the channel: table[i & mask] (staircase),
                                  // table[i % size] (table)
    uint64_t mask = 0;
    Shape shape = Shape::dc;
    // Periodic and noise, in converter levels: level = round(clamp(b + a x s, lo, hi)) for the
    // shape's value s in -1 .. 1 (noise: uniform), which is the range's rule applied to
    // offset + amplitude x s volts.
    double a = 0, b = 0, lo = 0, hi = 0;
    AiEncoding encode;
    uint64_t phase0 = 0, step = 0;  // periodic: the phase of run sample k is phase0 + k x step
    uint64_t seedMix = 0;           // noise: sample i of the channel mixes seedMix ^ (base + i)
    uint64_t noiseBase = 0;         // the run's number x 2^40
    std::optional<LevelRule> rule;  // the converter of the entry's range
  };

  CardType type = CARD_NONE;
  AiBufferShape shape;
  std::vector<Entry> entries;    // one per sequence entry
  uint64_t period = 0;           // samples of `pattern` (0: fill entry by entry)
  std::vector<uint8_t> pattern;  // run sample k's bytes at (k % period) x width, pairs exchanged

  static uint32_t level(const Entry& e, double s) {
    // Non-negative (lo >= 0): adding a half rounds to nearest.
    const double half = std::clamp(e.b + e.a * s, e.lo, e.hi) + 0.5;
    return static_cast<uint32_t>(half);
  }
  // The shape's value at phase x (0 <= x < 1) of its period, the sine from the table.
  static double periodicValue(Shape shape, double x) { return unitShape(shape, x, sineTable()); }
  static double phaseOf(uint64_t phase) { return static_cast<double>(phase >> 11) * 0x1.0p-53; }
  static double noiseOf(const Entry& e, uint64_t i) {
    return unitNoise(e.seedMix, e.noiseBase + i);
  }

  // Run sample k (sample i of its channel).
  uint32_t raw(const Entry& e, uint64_t k, uint64_t i, uint32_t wiredRaw) const {
    switch (e.kind) {
      case Kind::staircase:
        return e.table[i & e.mask];
      case Kind::wired:
        return wiredRaw;
      case Kind::periodic:
        return e.encode(level(e, periodicValue(e.shape, phaseOf(e.phase0 + k * e.step))));
      case Kind::table:
        return e.table[i % e.table.size()];
      case Kind::noise:
        return e.encode(level(e, noiseOf(e, i)));
    }
    return 0;
  }
};

namespace {

// Writes the samples of one entry, kk, kk + n, ... below `end`, each where `place` puts it;
// `next(i)` makes the entry's sample i (in order).
template <uint32_t W, class Place, class Next>
void strided(uint8_t* buffer, uint64_t slots, uint64_t kk, uint64_t end, uint64_t n, Place place,
             Next next) {
  for (uint64_t i = kk / n; kk < end; kk += n, ++i) {
    const uint32_t raw = next(i);
    const uint64_t q = place(kk);
    if (q >= slots) continue;
    if constexpr (W == 2) {
      wire::put16(&buffer[q * 2], static_cast<uint16_t>(raw));
    } else {
      wire::put32(&buffer[q * 4], raw);
    }
  }
}

template <uint32_t W, class Place>
void fillEntry(const AiFill::Entry& e, uint32_t wiredRaw, uint8_t* buffer, uint64_t slots,
               uint64_t kk, uint64_t end, uint64_t n, Place place) {
  using Kind = AiFill::Kind;
  switch (e.kind) {
    case Kind::staircase:
      strided<W>(buffer, slots, kk, end, n, place, [&](uint64_t i) { return e.table[i & e.mask]; });
      return;
    case Kind::wired:
      strided<W>(buffer, slots, kk, end, n, place, [&](uint64_t) { return wiredRaw; });
      return;
    case Kind::table: {
      const uint64_t size = e.table.size();
      uint64_t t = (kk / n) % size;
      strided<W>(buffer, slots, kk, end, n, place, [&](uint64_t) {
        const uint32_t raw = e.table[t];
        if (++t == size) t = 0;
        return raw;
      });
      return;
    }
    case Kind::noise:
      strided<W>(buffer, slots, kk, end, n, place,
                 [&](uint64_t i) { return e.encode(AiFill::level(e, AiFill::noiseOf(e, i))); });
      return;
    case Kind::periodic: {
      uint64_t phase = e.phase0 + kk * e.step;
      const uint64_t advance = n * e.step;
      auto each = [&](auto value) {
        strided<W>(buffer, slots, kk, end, n, place, [&](uint64_t) {
          const double x = AiFill::phaseOf(phase);
          phase += advance;
          return e.encode(AiFill::level(e, value(x)));
        });
      };
      switch (e.shape) {  // one loop per shape, without a branch on it per sample
        case Shape::sine:
          each([](double x) { return sineTable()(x); });
          return;
        case Shape::square:
          each([](double x) { return x < 0.5 ? 1.0 : -1.0; });
          return;
        case Shape::triangle:
          each([](double x) { return x < 0.5 ? 4 * x - 1 : 3 - 4 * x; });
          return;
        case Shape::sawtooth:
          each([](double x) { return 2 * x - 1; });
          return;
        default:
          each([](double) { return 0.0; });
          return;
      }
    }
  }
}

}  // namespace

std::shared_ptr<const AiFill> prepareAiFill(SimCard& card, const AiSim& ai,
                                            const AiBufferShape& shape) {
  auto fill = std::make_shared<AiFill>();
  fill->type = card.type();
  fill->shape = shape;
  const uint32_t baseClock = card.description().baseClock;
  // Seconds per run sample, and the time of sample 0.
  const double period = baseClock == 0 ? 0 : ai.divisor / (baseClock * 1000.0);
  const double t0 = static_cast<double>(ai.startedAt) * 1e-9;
  bool allStaircase = true;
  uint64_t staircase = 1;
  for (size_t j = 0; j < ai.sequence.size(); ++j) {
    AiFill::Entry e;
    e.channel = ai.sequence[j];
    const uint16_t range = j < ai.ranges.size() ? ai.ranges[j] : 0;
    e.rule = levelRule(card.type(), range);
    e.encode = aiEncoding(card.type(), e.channel);
    const AiWiring& w = aiWiring(card);
    const auto signal = w.signals.find(e.channel);
    if (e.rule && w.loopback.count(e.channel) != 0) {
      e.kind = AiFill::Kind::wired;
    } else if (e.rule && signal != w.signals.end() && signal->second.shape != Shape::staircase) {
      const Signal& sig = signal->second;
      const LevelRule& r = *e.rule;
      e.shape = sig.shape;
      e.a = sig.amplitude / r.lsb;
      e.b = sig.offset / r.lsb + r.zero;
      e.lo = r.levelOf(r.low);
      e.hi = r.levelOf(r.high);
      if (sig.shape == Shape::noise) {
        e.kind = AiFill::Kind::noise;
        e.seedMix = noiseMix(sig.seed);
        // A function of the run's number and the sample's, not of the time the run began: on
        // the real-time clock the nth acquisition gives the same samples in every program run.
        e.noiseBase = ai.run << 40;
      } else {
        e.kind = AiFill::Kind::periodic;  // dc too: a periodic signal without a swing
        e.phase0 = fixedCycles(sig.frequency * t0 + sig.phase / 360.0);
        e.step = fixedCycles(sig.frequency * period);
        const double perSample =
            sig.shape == Shape::dc
                ? 0.0
                : sig.frequency * period * static_cast<double>(ai.sequence.size());
        if (const uint64_t length = repeatLength(perSample); length > 0) {
          // The channel's sample i has the phase of run sample j + n x i.
          const uint64_t first = e.phase0 + j * e.step, advance = ai.sequence.size() * e.step;
          e.table.resize(length);
          for (uint64_t t = 0; t < length; ++t) {
            const double x = AiFill::phaseOf(first + t * advance);
            e.table[t] = e.encode(AiFill::level(e, AiFill::periodicValue(e.shape, x)));
          }
          e.kind = AiFill::Kind::table;
        }
      }
    } else {
      // The staircase repeats after 128 samples of a channel on 12-bit cards, 2048 otherwise.
      const uint64_t length = aiLevel(card.type(), 0, 128) == 0 ? 128 : 2048;
      e.table.resize(length);
      for (uint64_t i = 0; i < length; ++i) e.table[i] = aiRawSample(card.type(), e.channel, i);
      e.mask = length - 1;
      staircase = std::max(staircase, length);
    }
    allStaircase = allStaircase && e.kind == AiFill::Kind::staircase;
    fill->entries.push_back(std::move(e));
  }
  const uint64_t n = fill->entries.size();
  const bool pairsAligned = !shape.exchange || ai.count % 2 == 0;
  if (allStaircase && n > 0 && pairsAligned && shape.width > 0 &&
      n * staircase * shape.width <= kMaxPatternBytes) {
    fill->period = n * staircase;
    fill->pattern.resize(fill->period * shape.width);
    for (uint64_t t = 0; t < fill->period; ++t) {
      const uint64_t k = shape.exchange ? t ^ 1 : t;
      const AiFill::Entry& e = fill->entries[k % n];
      store(&fill->pattern[t * shape.width], fill->raw(e, k, k / n, 0), shape.width);
    }
  }
  return fill;
}

void fillAi(SimCard& card, const AiSim& ai, uint64_t from, uint64_t to) {
  if (!ai.fill || ai.count == 0 || from >= to) return;
  const AiFill& f = *ai.fill;
  const uint32_t w = f.shape.width;
  const uint64_t n = f.entries.size();
  const std::span<uint8_t> buffer = card.buffer(Family::ai);
  if (w == 0 || n == 0) return;
  const uint64_t count = ai.count;
  const uint64_t slots = buffer.size() / w;  // a sample position at or past this is dropped

  // A wired output's level is read once per look: the output holds still in between.
  std::vector<uint32_t> wiredRaw(n, 0);
  for (uint64_t j = 0; j < n; ++j) {
    const AiFill::Entry& e = f.entries[j];
    if (e.kind == AiFill::Kind::wired) {
      wiredRaw[j] =
          e.encode(e.rule->levelOf(aoOutputVolts(card, aiWiring(card).loopback[e.channel])));
    }
  }
  // Position of run sample k within its block, after the pair exchange.
  auto placeOf = [&](uint64_t p) { return f.shape.exchange && (p ^ 1) < count ? p ^ 1 : p; };
  auto writeOne = [&](uint64_t base, uint64_t k) {
    const uint64_t q = base + placeOf(k % count);
    if (q < slots) store(&buffer[q * w], f.raw(f.entries[k % n], k, k / n, wiredRaw[k % n]), w);
  };

  for (uint64_t k = from; k < to;) {
    // One segment: the run samples that land in one pass over one block, in order.
    const uint64_t p = k % count;
    const uint64_t end = std::min(to, k + (count - p));
    const uint64_t base = ai.doubleBufferedRun && (k / count) % 2 == 1 ? f.shape.halfOffset : 0;
    if (f.period > 0) {
      uint64_t a = k, b = end;
      if (f.shape.exchange) {  // whole pairs from the pattern; a pair cut at either end alone
        if (a % 2 == 1) writeOne(base, a++);
        if (b > a && b % 2 == 1) writeOne(base, --b);
      }
      uint64_t at = base + a % count;  // sample position of run sample a (pairs stay pairs)
      for (uint64_t s = a; s < b;) {
        const uint64_t offset = s % f.period;
        uint64_t len = std::min(b - s, f.period - offset);
        if (at >= slots) break;
        len = std::min(len, slots - at);
        std::memcpy(&buffer[at * w], &f.pattern[offset * w], len * w);
        s += len;
        at += len;
      }
    } else {
      // Within the segment the block position runs on with the run sample.
      const uint64_t first = k - p;
      auto place = [&](uint64_t kk) { return base + placeOf(kk - first); };
      for (uint64_t c = k; c < end; c += kChunk) {
        const uint64_t cEnd = std::min(end, c + kChunk);
        for (uint64_t j = 0; j < n; ++j) {
          const AiFill::Entry& e = f.entries[j];
          const uint64_t kk = c + (j + n - c % n) % n;
          if (w == 2) {
            fillEntry<2>(e, wiredRaw[j], buffer.data(), slots, kk, cEnd, n, place);
          } else if (w == 4) {
            fillEntry<4>(e, wiredRaw[j], buffer.data(), slots, kk, cEnd, n, place);
          } else {
            for (uint64_t at = kk; at < cEnd; at += n) writeOne(base, at);
          }
        }
      }
    }
    k = end;
  }
}

}  // namespace orvex::sim
