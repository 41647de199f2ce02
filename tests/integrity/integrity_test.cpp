// The data-integrity run: real-time double-buffered acquisitions, into memory and into the text
// file, on several card types, for a set time. Every sample must arrive exactly once, in order,
// on its channel: the staircase of each channel says which channel a sample came from and where
// it stands in that channel's sequence.
//
// The run lasts ORVEX_INTEGRITY_SECONDS per case (1 by default, the test command's short run);
// a long run: ORVEX_INTEGRITY_SECONDS=3600 build/default/tests/test_integrity. Halves take a
// quarter of a second, so an application that looks every millisecond never falls behind.
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "orvex-io-sys.h"
#include "sim/analog_input.h"
#include "support/sim_fixture.h"

namespace orvex::test {
namespace {

constexpr uint32_t kHalf = 4000;  // samples per half: a whole number of scans of every case
constexpr double kRate = 16000.0;
constexpr sim::Clock::Nanos kPoll = 1000000;  // 1 ms

double runSeconds() {
  const char* text = std::getenv("ORVEX_INTEGRITY_SECONDS");
  const double seconds = text != nullptr ? std::atof(text) : 0.0;
  return seconds > 0 ? seconds : 1.0;
}

struct Case {
  CardType type;
  std::vector<uint16_t> channels;
  bool toFile;
};

class Integrity : public SimTest {
 protected:
  void TearDown() override {
    sim::clock().setRealTime(false);
    SimTest::TearDown();
  }

  // Acquisition sample k as the application must see it: the buffer's word, taken as signed
  // where the card's samples are 32-bit words.
  int64_t expected(CardType type, uint64_t k) {
    const sim::AiSim& ai = sim::aiSim(card());
    const uint32_t raw = sim::aiRawSample(type, sim::aiChannelOf(ai, k), sim::aiIndexOf(ai, k));
    return hasWideAiSamples(type) ? int64_t{static_cast<int32_t>(raw)} : int64_t{raw};
  }
};

TEST_F(Integrity, EverySampleArrivesOnceInOrderOnItsChannel) {
  const double seconds = runSeconds();
  const std::string path = tempPath("integrity.txt");
  const Case cases[] = {
      {CARD_K720, {0, 1, 2, 3}, false},   {CARD_K740_1, {0, 1, 2, 3, 4, 5, 6, 7}, false},
      {CARD_K780_1, {5, 0, 2, 7}, true},  {CARD_K850_1, {0, 1, 2, 3}, true},
      {CARD_K720, {0, 1, 2, 3, 4}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.type) + (c.toFile ? " into the file" : " into memory"));
    const CardHandle h = registerCard(c.type);
    const size_t width = hasWideAiSamples(c.type) ? 4 : 2;
    const auto entries = static_cast<uint16_t>(c.channels.size());
    const std::vector<uint16_t> ranges(entries, card().description().rangeTable[0].code);
    ASSERT_EQ(AI_AsyncDblBufferMode(h, 1), NO_ERROR);
    sim::clock().setRealTime(true);
    const StatusCode started =
        c.toFile ? AI_ContReadMultiChannelsToFile(h, entries, c.channels.data(), ranges.data(),
                                                  path.c_str(), 0, 2 * kHalf, kRate, 0)
                 : AI_ContReadMultiChannels(h, entries, c.channels.data(), ranges.data(), nullptr,
                                            2 * kHalf, kRate, 0);
    ASSERT_EQ(started, NO_ERROR);
    // A half lost or taken twice shifts every later sample by a half: the staircase must not
    // repeat after exactly a half, or the shift would go unseen.
    ASSERT_NE(expected(c.type, 0), expected(c.type, kHalf)) << "the staircase repeats each half";

    std::vector<uint8_t> half(size_t{kHalf} * width);
    std::vector<uint8_t> stream;
    uint64_t halves = 0;
    const sim::Clock::Nanos end =
        sim::clock().now() + static_cast<sim::Clock::Nanos>(seconds * 1e9);
    while (sim::clock().now() < end) {
      uint8_t ready = 0, stopped = 0;
      ASSERT_EQ(AI_AsyncDblBufferHalfReady(h, &ready, &stopped), NO_ERROR);
      ASSERT_EQ(stopped, 0);
      if (ready == 0) {
        sim::clock().pass(kPoll);
        continue;
      }
      ASSERT_EQ(AI_AsyncDblBufferTransfer(h, c.toFile ? nullptr : half.data()), NO_ERROR);
      if (!c.toFile) stream.insert(stream.end(), half.begin(), half.end());
      ++halves;
    }
    ASSERT_EQ(AI_AsyncClear(h, nullptr), NO_ERROR);
    sim::clock().setRealTime(false);
    ASSERT_GE(halves, 2u) << "the run is shorter than two halves";
    EXPECT_EQ(sim::aiSim(card()).halvesReported, halves) << "a half was reported and not taken";

    std::vector<int64_t> samples;
    if (c.toFile) {
      std::ifstream in(path);
      std::string line;
      while (std::getline(in, line)) {
        std::istringstream numbers(line);
        size_t perLine = 0;
        for (int64_t v; numbers >> v; ++perLine) samples.push_back(v);
        ASSERT_EQ(perLine, entries) << "line " << samples.size() / entries << " is not one scan";
      }
      std::remove(path.c_str());
    } else {
      for (size_t i = 0; i < stream.size(); i += width) {
        const uint32_t raw = width == 4 ? wire::get32(&stream[i]) : wire::get16(&stream[i]);
        samples.push_back(width == 4 ? int64_t{static_cast<int32_t>(raw)} : int64_t{raw});
      }
    }
    ASSERT_EQ(samples.size(), halves * kHalf);
    for (uint64_t k = 0; k < samples.size(); ++k) {
      ASSERT_EQ(samples[k], expected(c.type, k)) << "sample " << k;
    }
    ASSERT_EQ(Release_Card(h), NO_ERROR);
  }
}

}  // namespace
}  // namespace orvex::test
