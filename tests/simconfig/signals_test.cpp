// Configured analog-input signals read back through the library in volts: every shape on every
// card format, within one code of the shape's definition, with its frequency, amplitude and
// offset measured from the samples; clipping at the range's limits; seeded noise; the staircase
// where no signal is configured; several channels of one scan; single reads; and a
// double-buffered stream whose fill runs in pieces.
#include <algorithm>
#include <cmath>
#include <numbers>
#include <numeric>
#include <sstream>
#include <vector>

#include "config_fixture.h"
#include "sim/analog_input.h"

namespace orvex::test {
namespace {

using Signals = ConfigTest;

struct Wave {
  std::string shape;
  double amplitude, offset, frequency, phase;
};

// The shape's definition: x is the fraction of the period, 0 at the start of a rising sine.
double reference(const Wave& w, double seconds) {
  const double cycles = w.frequency * seconds + w.phase / 360.0;
  const double x = cycles - std::floor(cycles);
  const double a = w.amplitude;
  if (w.shape == "sine") return w.offset + a * std::sin(2 * std::numbers::pi * x);
  if (w.shape == "square") return w.offset + (x < 0.5 ? a : -a);
  if (w.shape == "triangle") return w.offset + (x < 0.5 ? -a + 4 * a * x : 3 * a - 4 * a * x);
  if (w.shape == "sawtooth") return w.offset - a + 2 * a * x;
  return w.offset;  // dc
}

std::string num(double v) {
  std::ostringstream out;
  out.precision(17);
  out << v;
  const std::string text = out.str();
  return text.find_first_of(".e") == std::string::npos ? text + ".0" : text;
}

std::string signalConfig(CardType type, uint16_t channel, const Wave& w) {
  return "[clock]\nmode = \"virtual\"\n[[card]]\ntype = \"" + shortName(type) +
         "\"\n[[card.ai]]\nchannel = " + std::to_string(channel) + "\nsignal = \"" + w.shape +
         "\"\namplitude = " + num(w.amplitude) + "\noffset = " + num(w.offset) +
         "\nfrequency = " + num(w.frequency) + "\nphase = " + num(w.phase) + "\n";
}

struct Format {
  CardType type;
  uint16_t range;
  double rate;  // requested; the K850 cards run at their fixed 40 MS/s
};

const Format kFormats[] = {
    {CARD_K710_1, RANGE_BI_5V, 10000}, {CARD_K710_2, RANGE_BI_5V, 10000},
    {CARD_K720, RANGE_BI_5V, 10000},   {CARD_K730, RANGE_BI_5V, 10000},
    {CARD_K740_1, RANGE_BI_5V, 10000}, {CARD_K740_2, RANGE_BI_10V, 10000},
    {CARD_K780_1, RANGE_BI_5V, 10000}, {CARD_K780_2, RANGE_BI_5V, 10000},
    {CARD_K780_3, RANGE_BI_5V, 10000}, {CARD_K850_1, RANGE_BI_5V, 40e6},
    {CARD_K850_2, RANGE_BI_5V, 40e6},
};

bool wideSamples(CardType t) {
  return t == CARD_K730 || t == CARD_K740_1 || t == CARD_K740_2;
}

// Acquires `count` samples of one channel synchronously and returns them in volts.
std::vector<double> acquireVolts(CardHandle h, CardType type, uint16_t channel, uint16_t range,
                                 uint32_t count, double rate) {
  if (type == CARD_K850_1 || type == CARD_K850_2) {
    EXPECT_EQ(AI_K850_Config(h, 0x200, 0, 0, 0, 0, 0), NO_ERROR);
  }
  std::vector<uint32_t> raw32(count);
  std::vector<uint16_t> raw16(count);
  void* buffer = wideSamples(type) ? static_cast<void*>(raw32.data()) : raw16.data();
  EXPECT_EQ(AI_ContReadChannel(h, channel, range, buffer, count, rate, MODE_SYNC), NO_ERROR);
  std::vector<double> volts(count);
  EXPECT_EQ(AI_ContVScale(h, range, buffer, volts.data(), static_cast<int32_t>(count)), NO_ERROR);
  return volts;
}

// Period in samples from the rising crossings of the mid level.
double measuredPeriod(const std::vector<double>& v, double mid) {
  std::vector<size_t> rising;
  for (size_t i = 1; i < v.size(); ++i) {
    if (v[i - 1] < mid && v[i] >= mid) rising.push_back(i);
  }
  if (rising.size() < 2) return 0;
  return static_cast<double>(rising.back() - rising.front()) /
         static_cast<double>(rising.size() - 1);
}

TEST_F(Signals, EveryShapeInEveryFormatWithinOneCode) {
  const char* shapes[] = {"sine", "square", "triangle", "sawtooth", "dc"};
  // 200 samples per period (the samples repeat: the fill keeps them as a table), and a period
  // that never comes back to the same samples (the fill works each out from its phase).
  const double periods[] = {200.0, 200.0 / 1.0123457};
  for (const Format& f : kFormats) {
    for (const char* shape : shapes) {
      for (const double period : periods) {
        SCOPED_TRACE(std::string(sim::cardTypeName(f.type)) + " " + shape + " " + num(period));
        // 20 periods; swing 0.5 .. 4.5 V fits every range used.
        const Wave w{shape, 2.0, 2.5, f.rate / period, 0};
        apply(signalConfig(f.type, 1, w));
        const CardHandle h = registerConfigured(f.type);
        const std::vector<double> v = acquireVolts(h, f.type, 1, f.range, 4000, f.rate);
        ASSERT_DOUBLE_EQ(lastStartRate(), f.rate);
        const double lsb = sim::levelRule(f.type, f.range)->lsb;
        const double t0 = static_cast<double>(sim::aiSim(card()).startedAt) * 1e-9;
        for (size_t k = 0; k < v.size(); ++k) {
          // At a jump the sample may fall on either side of it.
          const double t = t0 + static_cast<double>(k) / f.rate, e = 1e-6 / f.rate;
          const double d =
              std::min({std::abs(v[k] - reference(w, t)), std::abs(v[k] - reference(w, t - e)),
                        std::abs(v[k] - reference(w, t + e))});
          ASSERT_LE(d, lsb) << "sample " << k << ": " << v[k] << " V";
        }
        if (w.shape != "dc") {
          EXPECT_NEAR(measuredPeriod(v, w.offset), period, 1.0 / 19);
        }
        ASSERT_EQ(Release_Card(h), NO_ERROR);
        if (period != 200.0) continue;
        // With a sample on each peak: amplitude and offset from the extremes.
        const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
        const double swing = w.shape == "dc" ? 0 : w.amplitude;
        // The sawtooth's last sample of a period is one step (1/200 of its swing) below its top.
        const double step = w.shape == "sawtooth" ? 2 * swing / 200 : 0;
        EXPECT_NEAR(*hi, w.offset + swing, lsb + step);
        EXPECT_NEAR(*lo, w.offset - swing, lsb);
        EXPECT_NEAR((*hi + *lo) / 2, w.offset, lsb + step / 2);
      }
    }
  }
}

TEST_F(Signals, ClippedAtTheRangeLimitsLikeAConverter) {
  // +-8 V into the +-5 V range; the K850's 0 .. 5 V range clips below zero too.
  for (CardType type : {CARD_K720, CARD_K740_1, CARD_K850_1}) {
    SCOPED_TRACE(sim::cardTypeName(type));
    const double rate = type == CARD_K850_1 ? 40e6 : 10000;
    apply(signalConfig(type, 0, {"sine", 8, 0, rate / 100, 0}));
    const CardHandle h = registerConfigured(type);
    const std::vector<double> v = acquireVolts(h, type, 0, RANGE_BI_5V, 1000, rate);
    const sim::LevelRule rule = *sim::levelRule(type, RANGE_BI_5V);
    const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
    EXPECT_NEAR(*hi, 5.0, rule.lsb);
    EXPECT_NEAR(*lo, type == CARD_K850_1 ? 0.0 : -5.0, rule.lsb);
    EXPECT_EQ(*hi, rule.volts(rule.levelOf(100)));
    EXPECT_GT(std::count(v.begin(), v.end(), *hi), 100) << "the top of the sine is cut flat";
    ASSERT_EQ(Release_Card(h), NO_ERROR);
  }
}

// On the real-time clock an acquisition begins at a different moment in every program run: the
// noise depends on the acquisition's number and the sample's, never on that moment.
TEST_F(Signals, NoiseDoesNotDependOnWhenTheAcquisitionBegan) {
  auto runs = [&](double wait) {
    apply(signalConfig(CARD_K780_3, 2, {"noise", 0.5, 1.0, 1, 0}) + "seed = 7\n");
    const CardHandle h = registerConfigured(CARD_K780_3);
    sim::clock().advanceSeconds(wait);
    std::vector<double> first = acquireVolts(h, CARD_K780_3, 2, RANGE_BI_5V, 2000, 10000);
    sim::clock().advanceSeconds(wait);
    std::vector<double> second = acquireVolts(h, CARD_K780_3, 2, RANGE_BI_5V, 2000, 10000);
    EXPECT_EQ(Release_Card(h), NO_ERROR);
    return std::make_pair(first, second);
  };
  const auto a = runs(0.25), b = runs(3.7);
  EXPECT_EQ(a.first, b.first);
  EXPECT_EQ(a.second, b.second);
  EXPECT_NE(a.first, a.second) << "each acquisition has noise of its own";
}

TEST_F(Signals, NoiseIsUniformAroundTheOffsetAndRepeatsWithItsSeed) {
  auto noise = [&](uint64_t seed) {
    apply(signalConfig(CARD_K780_3, 2, {"noise", 0.5, 1.0, 1, 0}) +
          "seed = " + std::to_string(seed) + "\n");
    const CardHandle h = registerConfigured(CARD_K780_3);
    std::vector<double> v = acquireVolts(h, CARD_K780_3, 2, RANGE_BI_5V, 20000, 10000);
    EXPECT_EQ(Release_Card(h), NO_ERROR);
    return v;
  };
  const std::vector<double> a = noise(7), b = noise(7), c = noise(8);
  EXPECT_EQ(a, b) << "the same seed gives the same samples";
  EXPECT_NE(a, c);
  const double lsb = sim::levelRule(CARD_K780_3, RANGE_BI_5V)->lsb;
  const auto [lo, hi] = std::minmax_element(a.begin(), a.end());
  EXPECT_GE(*lo, 0.5 - lsb);
  EXPECT_LE(*hi, 1.5 + lsb);
  EXPECT_LT(*lo, 0.51);
  EXPECT_GT(*hi, 1.49);
  const double mean = std::accumulate(a.begin(), a.end(), 0.0) / static_cast<double>(a.size());
  EXPECT_NEAR(mean, 1.0, 0.01);
  // Uniform: each tenth of the width holds about a tenth of the samples.
  std::array<int, 10> bins{};
  for (double x : a) ++bins[std::clamp(static_cast<int>((x - 0.5) * 10), 0, 9)];
  for (int n : bins) EXPECT_NEAR(n, 2000, 250);
}

TEST_F(Signals, ChannelsWithoutASignalKeepTheirStaircase) {
  apply(signalConfig(CARD_K720, 1, {"sine", 1, 0, 10, 0}) +
        "[[card.ai]]\nchannel = 3\nsignal = \"staircase\"\n");
  const CardHandle h = registerConfigured(CARD_K720);
  std::vector<uint16_t> raw(1000);
  for (uint16_t channel : {0, 3}) {
    ASSERT_EQ(AI_ContReadChannel(h, channel, RANGE_BI_5V, raw.data(), 1000, 1000, MODE_SYNC),
              NO_ERROR);
    for (size_t i = 0; i < raw.size(); ++i) {
      ASSERT_EQ(raw[i], sim::aiRawSample(CARD_K720, channel, i)) << channel << " " << i;
    }
  }
}

TEST_F(Signals, AScanSamplesEachChannelAtItsOwnTime) {
  // Four channels multiplexed at 40 kS/s, each with a signal of its own, on the pair-exchanging
  // K780; channel 1 keeps its staircase between them.
  const Wave waves[4] = {{"sine", 1, 0, 50, 0},
                         {"", 0, 0, 0, 0},
                         {"triangle", 2, -1, 20, 90},
                         {"square", 3, 1, 35, 0}};
  std::string text = signalConfig(CARD_K780_1, 0, waves[0]);
  for (uint16_t c : {2, 3}) {
    text += "[[card.ai]]\nchannel = " + std::to_string(c) + "\nsignal = \"" + waves[c].shape +
            "\"\namplitude = " + num(waves[c].amplitude) + "\noffset = " + num(waves[c].offset) +
            "\nfrequency = " + num(waves[c].frequency) + "\nphase = " + num(waves[c].phase) + "\n";
  }
  apply(text);
  const CardHandle h = registerConfigured(CARD_K780_1);
  const uint16_t channels[4] = {0, 1, 2, 3};
  const uint16_t ranges[4] = {RANGE_BI_5V, RANGE_BI_5V, RANGE_BI_5V, RANGE_BI_5V};
  std::vector<uint16_t> raw(8000);
  ASSERT_EQ(AI_ContReadMultiChannels(h, 4, channels, ranges, raw.data(), 8000, 40000, MODE_SYNC),
            NO_ERROR);
  std::vector<double> v(raw.size());
  ASSERT_EQ(AI_ContVScale(h, RANGE_BI_5V, raw.data(), v.data(), 8000), NO_ERROR);
  const double lsb = sim::levelRule(CARD_K780_1, RANGE_BI_5V)->lsb;
  const double t0 = static_cast<double>(sim::aiSim(card()).startedAt) * 1e-9;
  for (size_t k = 0; k < v.size(); ++k) {
    const size_t c = k % 4;
    if (c == 1) {
      ASSERT_EQ(raw[k], sim::aiRawSample(CARD_K780_1, 1, k / 4)) << k;
      continue;
    }
    const double t = t0 + static_cast<double>(k) / 40000, e = 1e-9;
    const double d = std::min({std::abs(v[k] - reference(waves[c], t)),
                               std::abs(v[k] - reference(waves[c], t - e)),
                               std::abs(v[k] - reference(waves[c], t + e))});
    ASSERT_LE(d, lsb) << "sample " << k;
  }
}

TEST_F(Signals, SingleReadsSeeTheSignalAtTheClocksTime) {
  apply(signalConfig(CARD_K730, 4, {"sawtooth", 4, 0, 1, 0}));
  const CardHandle h = registerConfigured(CARD_K730);
  const double lsb = sim::levelRule(CARD_K730, RANGE_BI_5V)->lsb;
  for (double t : {0.0, 0.125, 0.5, 0.875}) {
    sim::clock().advance(static_cast<sim::Clock::Nanos>(t * 1e9) - sim::clock().now());
    double volts = 0;
    ASSERT_EQ(AI_VReadChannel(h, 4, RANGE_BI_5V, &volts), NO_ERROR);
    const double now = static_cast<double>(sim::clock().now()) * 1e-9;
    EXPECT_NEAR(volts, -4 + 8 * (now - std::floor(now)), lsb) << t;
  }
}

TEST_F(Signals, DoubleBufferedStreamFilledInPiecesMatchesTheSignal) {
  const Wave w{"sine", 3, 0.5, 7, 45};
  apply(signalConfig(CARD_K710_2, 0, w));
  const CardHandle h = registerConfigured(CARD_K710_2);
  ASSERT_EQ(AI_AsyncDblBufferMode(h, 1), NO_ERROR);
  ASSERT_EQ(AI_ContReadChannel(h, 0, RANGE_BI_5V, nullptr, 2000, 1000, MODE_ASYNC), NO_ERROR);
  const double t0 = static_cast<double>(sim::aiSim(card()).startedAt) * 1e-9;
  std::vector<int16_t> stream, half(1000);
  while (stream.size() < 6000) {
    sim::clock().advanceSeconds(0.13);  // not a multiple of a half: fills cut halves
    uint8_t ready = 0, stopped = 0;
    ASSERT_EQ(AI_AsyncDblBufferHalfReady(h, &ready, &stopped), NO_ERROR);
    if (ready == 0) continue;
    ASSERT_EQ(AI_AsyncDblBufferTransfer(h, half.data()), NO_ERROR);
    stream.insert(stream.end(), half.begin(), half.end());
  }
  uint32_t accessed = 0;
  ASSERT_EQ(AI_AsyncClear(h, &accessed), NO_ERROR);
  std::vector<double> v(stream.size());
  ASSERT_EQ(AI_ContVScale(h, RANGE_BI_5V, stream.data(), v.data(), static_cast<int32_t>(v.size())),
            NO_ERROR);
  const double lsb = sim::levelRule(CARD_K710_2, RANGE_BI_5V)->lsb;
  for (size_t k = 0; k < v.size(); ++k) {
    ASSERT_NEAR(v[k], reference(w, t0 + static_cast<double>(k) / 1000), lsb) << k;
  }
}

}  // namespace
}  // namespace orvex::test
