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

}  // namespace

struct AiFill {
  enum class Kind : uint8_t { staircase, periodic, noise, wired };
  struct Entry {
    Kind kind = Kind::staircase;
    uint16_t channel = 0;
    std::vector<uint32_t> table;  // staircase: raw sample i of the channel is table[i & mask]
    uint64_t mask = 0;
    Signal signal;                  // periodic and noise
    std::optional<LevelRule> rule;  // the converter of the entry's range
    uint64_t phase0 = 0, step = 0;  // periodic: the phase of run sample k is phase0 + k x step
    uint64_t noiseBase = 0;         // noise: sample i of the channel is noise sample noiseBase + i
  };

  CardType type = CARD_NONE;
  AiBufferShape shape;
  std::vector<Entry> entries;    // one per sequence entry
  uint64_t period = 0;           // samples of `pattern` (0: fill entry by entry)
  std::vector<uint8_t> pattern;  // run sample k's bytes at (k % period) x width, pairs exchanged

  uint32_t raw(const Entry& e, uint64_t k, uint64_t i, uint32_t wiredRaw) const {
    switch (e.kind) {
      case Kind::staircase:
        return e.table[i & e.mask];
      case Kind::wired:
        return wiredRaw;
      case Kind::periodic: {
        const double x = std::ldexp(static_cast<double>(e.phase0 + k * e.step), -64);
        const Signal& s = e.signal;
        const double v =
            s.shape == Shape::sine ? s.offset + s.amplitude * sineTable()(x) : s.valueAt(x, 0);
        return aiEncode(type, e.channel, e.rule->levelOf(v));
      }
      case Kind::noise:
        return aiEncode(type, e.channel, e.rule->levelOf(e.signal.valueAt(0, e.noiseBase + i)));
    }
    return 0;
  }
};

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
    const AiWiring& w = aiWiring(card);
    const auto signal = w.signals.find(e.channel);
    if (e.rule && w.loopback.count(e.channel) != 0) {
      e.kind = AiFill::Kind::wired;
    } else if (e.rule && signal != w.signals.end() && signal->second.shape != Shape::staircase) {
      e.signal = signal->second;
      if (e.signal.shape == Shape::noise) {
        e.kind = AiFill::Kind::noise;
        e.noiseBase = static_cast<uint64_t>(ai.startedAt) * 0x9E3779B97F4A7C15ull;
      } else {
        e.kind = AiFill::Kind::periodic;  // dc too: a periodic signal without a swing
        const double f = e.signal.frequency;
        e.phase0 = fixedCycles(f * t0 + e.signal.phase / 360.0);
        e.step = fixedCycles(f * period);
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
          aiEncode(f.type, e.channel,
                   e.rule->levelOf(aoOutputVolts(card, aiWiring(card).loopback[e.channel])));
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
      for (uint64_t c = k; c < end; c += kChunk) {
        const uint64_t cEnd = std::min(end, c + kChunk);
        for (uint64_t j = 0; j < n; ++j) {
          const AiFill::Entry& e = f.entries[j];
          uint64_t kk = c + (j + n - c % n) % n;
          for (uint64_t i = kk / n; kk < cEnd; kk += n, ++i) {
            const uint64_t q = base + placeOf(kk % count);
            if (q < slots) store(&buffer[q * w], f.raw(e, kk, i, wiredRaw[j]), w);
          }
        }
      }
    }
    k = end;
  }
}

}  // namespace orvex::sim
