// A card's release ends the library's claim on the buffers and files of that card's operations:
// whatever the next card in the slot is told to deliver, nothing lands in them.
#include <cstdio>
#include <filesystem>
#include <vector>

#include "support/sim_fixture.h"

namespace orvex::test {
namespace {

using ReleaseClaims = SimTest;

constexpr uint32_t kCount = 64;
constexpr uint8_t kUntouched = 0xEE;

// A caller buffer of `bytes` and as many guard bytes again behind it, all set to kUntouched.
std::vector<uint8_t> callerBuffer(size_t bytes) {
  return std::vector<uint8_t>(2 * bytes, kUntouched);
}
bool untouched(const std::vector<uint8_t>& buffer) {
  for (uint8_t b : buffer) {
    if (b != kUntouched) return false;
  }
  return true;
}

struct Case {
  const char* what;
  CardType first, second;
  uint16_t firstBits, secondBits;  // 0: the type's own description
  bool digital;
};

// The first card starts into a buffer sized for its own samples and is released uncleared; a
// card with wider samples takes its slot and clears (or transfers a half, after switching the
// mode on without a start of its own).
TEST_F(ReleaseClaims, ALaterCardInTheSlotWritesNothingIntoAnEarlierCardsBuffer) {
  const Case cases[] = {
      {"analog 12-bit, then 32-bit", CARD_K710_1, CARD_K740_1, 0, 0, false},
      {"analog 16-bit, same width", CARD_K780_3, CARD_K780_3, 0, 0, false},
      {"digital 8-bit, then 32-bit", CARD_H510, CARD_H510, 8, 32, true},
  };
  for (const Case& c : cases) {
    for (bool transfer : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (transfer ? ", transfer" : ", clear"));
      auto install = [](CardType type, uint16_t bits, bool digital) {
        CardInfo d = sim::defaultDescription(type, 0);
        if (bits != 0) (digital ? d.diCaps : d.aiCaps).sampleBits = bits;
        return sim::install(type, 0, d);
      };
      const size_t width = ((c.firstBits != 0 ? c.firstBits : (c.digital ? 32 : 16)) + 7) / 8;
      std::vector<uint8_t> buffer = callerBuffer(kCount * width);
      registerInstalled(install(c.first, c.firstBits, c.digital));
      const StatusCode started =
          c.digital ? DI_ContReadPort(0, 0, buffer.data(), kCount, 1000, 0)
                    : AI_ContReadChannel(0, 0, RANGE_BI_5V, buffer.data(), kCount, 1000, 0);
      ASSERT_EQ(started, NO_ERROR);
      ASSERT_EQ(Release_Card(0), NO_ERROR);

      ASSERT_EQ(registerInstalled(install(c.second, c.secondBits, c.digital)), 0);
      sim::clock().advanceSeconds(1);
      std::vector<uint8_t> half = callerBuffer(4);
      if (transfer) {
        ASSERT_EQ(c.digital ? DI_AsyncDblBufferMode(0, 1) : AI_AsyncDblBufferMode(0, 1), NO_ERROR);
        const StatusCode rc = c.digital ? DI_AsyncDblBufferTransfer(0, half.data())
                                        : AI_AsyncDblBufferTransfer(0, half.data());
        EXPECT_EQ(rc, NO_ERROR);
        EXPECT_TRUE(untouched(half)) << "a transfer without a start of this card delivers nothing";
      } else {
        const StatusCode rc = c.digital ? DI_AsyncClear(0, nullptr) : AI_AsyncClear(0, nullptr);
        EXPECT_EQ(rc, NO_ERROR);
      }
      EXPECT_TRUE(untouched(buffer)) << "the released card's buffer was written";
      ASSERT_EQ(Release_Card(0), NO_ERROR);
    }
  }
}

// An asynchronous file start that is never cleared: the release closes its file, and the next
// card's clear neither writes into it nor leaves a handle open.
TEST_F(ReleaseClaims, ReleaseClosesTheFileOfAnUnclearedStart) {
  const std::string path = tempPath("release_claims.txt");
  const std::string raw = tempPath("release_claims.dat");
  for (bool digital : {false, true}) {
    SCOPED_TRACE(digital ? "digital" : "analog");
    const std::string& file = digital ? raw : path;
    std::remove(file.c_str());
    const CardType type = digital ? CARD_H510 : CARD_K710_1;
    registerCard(type);
    const StatusCode started =
        digital ? DI_ContReadPortToFile(0, 0, file.c_str(), 0, kCount, 1000, 0)
                : AI_ContReadChannelToFile(0, 0, RANGE_BI_5V, file.c_str(), 0, kCount, 1000, 0);
    ASSERT_EQ(started, NO_ERROR);
    ASSERT_EQ(Release_Card(0), NO_ERROR);
    EXPECT_EQ(simhost::counts().files, 0) << "the release left the file open";

    registerCard(type);
    sim::clock().advanceSeconds(1);
    EXPECT_EQ(digital ? DI_AsyncClear(0, nullptr) : AI_AsyncClear(0, nullptr), NO_ERROR);
    EXPECT_EQ(std::filesystem::file_size(file), 0u) << "the next card's clear wrote the file";
    ASSERT_EQ(Release_Card(0), NO_ERROR);
    std::remove(file.c_str());
  }
}

}  // namespace
}  // namespace orvex::test
