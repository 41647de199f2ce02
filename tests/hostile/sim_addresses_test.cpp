// The simulated host's 32-bit addresses follow the memory they stand for: a simulated card's
// buffer that is freed (the card gone, or the buffer reallocated for a new size) resolves no
// more, so a driver view that names it cannot lead the library into freed memory.
#include "support/sim_fixture.h"

namespace orvex::test {
namespace {

using SimAddresses = SimTest;

TEST_F(SimAddresses, AFreedCardBufferNoLongerResolves) {
  uint32_t view = 0, bytes = 0;
  {
    std::shared_ptr<sim::SimCard> card = sim::install(CARD_K720, 0);
    view = card->description().aiCaps.view[0];
    bytes = card->description().aiCaps.bufferSize;
    ASSERT_NE(simhost::pointerAt(view, bytes), nullptr);
    sim::remove(CARD_K720, 0);
  }
  EXPECT_EQ(simhost::pointerAt(view, 1), nullptr) << "the card is gone, its buffer resolves";
}

TEST_F(SimAddresses, AReallocatedBufferTakesItsOldAddressesAlong) {
  registerCard(CARD_K720);
  const uint32_t view = card().description().aiCaps.view[0];
  const uint32_t bytes = card().description().aiCaps.bufferSize;
  ASSERT_EQ(Release_Card(0), NO_ERROR);
  card().description().aiCaps.bufferSize = bytes / 2;
  ASSERT_GE(Register_Card(CARD_K720, 0), 0);  // the describe reallocates the buffer
  EXPECT_EQ(simhost::pointerAt(view, bytes), nullptr) << "the old buffer's range resolves";
}

}  // namespace
}  // namespace orvex::test
