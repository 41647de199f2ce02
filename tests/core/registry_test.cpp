// Registration, release, load and unload, and the accessors, through the exported calls.
#include <cstring>
#include <string>

#include "orvex-io-sys.h"
#include "support/sim_fixture.h"

namespace orvex::test {
namespace {

using Registry = SimTest;

TEST_F(Registry, RegistersSendsTheDescribeRequestAndReleases) {
  auto sim = sim::install(CARD_K710_1, 0);
  const StatusCode handle = Register_Card(CARD_K710_1, 0);
  ASSERT_EQ(handle, 0);

  // One request: the describe code with a zero-filled 296-byte block.
  ASSERT_EQ(sim->log().size(), 1u);
  const sim::LoggedRequest& describe = sim->log()[0];
  EXPECT_EQ(describe.code, 0xADC02040u);
  EXPECT_EQ(describe.in, std::vector<uint8_t>(296, 0));
  EXPECT_EQ(sim->openHandles(), 1);

  // The description is kept: the view comes back as the driver reported it.
  uint32_t view = 0;
  EXPECT_EQ(AI_GetView(0, &view), NO_ERROR);
  EXPECT_EQ(view, sim->description().aiCaps.view[0]);
  EXPECT_NE(view, 0u);

  // AI, AO, DI, DO events and INT1, INT2 are open.
  EXPECT_EQ(simhost::counts().events, 6);
  EXPECT_EQ(Release_Card(0), NO_ERROR);
  EXPECT_EQ(sim->openHandles(), 0);
  EXPECT_EQ(simhost::counts().events, 0);
  EXPECT_EQ(sim->log().size(), 1u) << "release sends nothing";
}

TEST_F(Registry, DevicePathFromCardNameAndHexBoard) {
  struct Case {
    CardType type;
    uint16_t board;
    const char* path;
  };
  const Case cases[] = {
      {CARD_K710_1, 0, "\\\\.\\ORVK710W0"},         {CARD_K710_2, 26, "\\\\.\\ORVK710W1a"},
      {CARD_H560A, 9, "\\\\.\\ORVH560AW9"},         {CARD_H560A, 10, "\\\\.\\ORVH560AWa"},
      {CARD_G410_2, 16, "\\\\.\\ORVG410W10"},       {CARD_NONE, 3, "\\\\.\\W3"},
      {CARD_K850_2, 0xFFFF, "\\\\.\\ORVK850Wffff"},
  };
  for (const Case& c : cases) {
    const std::string expected = c.path;
    EXPECT_EQ(sim::install(c.type, c.board)->path(), expected);
    const StatusCode handle = Register_Card(c.type, c.board);
    EXPECT_GE(handle, 0) << expected;
    Release_Card(static_cast<CardHandle>(handle));
  }
  // Type 1 and type 2 open the same device.
  sim::removeAll();
  auto g410 = sim::install(CARD_G410_1, 0);
  EXPECT_EQ(Register_Card(CARD_G410_2, 0), 0);
  EXPECT_EQ(g410->openHandles(), 1);
}

TEST_F(Registry, RefusesBadTypesAndMissingDevices) {
  sim::installDefaults();
  EXPECT_EQ(Register_Card(ORVEX_CARD_TYPE_COUNT, 0), ERR_BAD_CARD_TYPE);
  EXPECT_EQ(Register_Card(0xFFFF, 0), ERR_BAD_CARD_TYPE);
  EXPECT_EQ(simhost::counts().devices, 0);
  // CARD_NONE passes the type check and tries \\.\W0, which nothing provides.
  EXPECT_EQ(Register_Card(CARD_NONE, 0), ERR_DRIVER_OPEN);
  EXPECT_EQ(Register_Card(CARD_K710_1, 1), ERR_DRIVER_OPEN);
  sim::find(CARD_K720)->failOpen(true);
  EXPECT_EQ(Register_Card(CARD_K720, 0), ERR_DRIVER_OPEN);
  // Nothing was taken: the next registration gets slot 0.
  EXPECT_EQ(Register_Card(CARD_K730, 0), 0);
}

TEST_F(Registry, DriverRefusalIsPassedOnAndNeverLooksLikeAHandle) {
  auto sim = sim::install(CARD_K780_1);
  sim->failNext(0xADC02040, -100);
  EXPECT_EQ(Register_Card(CARD_K780_1, 0), -100);
  EXPECT_EQ(sim->openHandles(), 0);
  // A refusal with a status word of 0 or above is reported as the driver not opening.
  sim->failNext(0xADC02040, 0);
  EXPECT_EQ(Register_Card(CARD_K780_1, 0), ERR_DRIVER_OPEN);
  sim->failNext(0xADC02040, 7);
  EXPECT_EQ(Register_Card(CARD_K780_1, 0), ERR_DRIVER_OPEN);
  EXPECT_EQ(sim->openHandles(), 0);
  EXPECT_EQ(Register_Card(CARD_K780_1, 0), 0);
}

TEST_F(Registry, EachFailingEventOpenLeavesNothingOpen) {
  // Announce every event the description can carry: INT1, INT2, aux and the four families.
  CardInfo d = sim::defaultDescription(CARD_K710_1, 0);
  d.hasAuxEvent = 1;
  std::memcpy(d.auxEventName.data(), "ORVK7100_AX", 12);
  auto sim = sim::install(CARD_K710_1, 0, d);
  // Fail the 1st open, then the 2nd, ... until a registration opens all seven.
  int failed = 0;
  for (int nth = 1;; ++nth) {
    simhost::failEventOpen(nth);
    const StatusCode rc = Register_Card(CARD_K710_1, 0);
    simhost::failEventOpen(0);
    if (rc >= 0) {
      EXPECT_EQ(rc, 0) << "the failed attempts took no slot";
      EXPECT_EQ(simhost::counts().events, 7);
      break;
    }
    ++failed;
    EXPECT_EQ(rc, ERR_EVENT_OPEN) << "failing open " << nth;
    const simhost::Counts c = simhost::counts();
    EXPECT_EQ(c.events, 0) << "failing open " << nth;
    EXPECT_EQ(c.devices, 0) << "failing open " << nth;
  }
  EXPECT_EQ(failed, 7);
}

TEST_F(Registry, DescriptionFieldsAreReadAtTheirWireOffsets) {
  // Written at literal offsets, so that the decoder cannot share a mistake with the encoder.
  auto sim = sim::install(CARD_K710_1, 0);
  sim->overrideReply(code::describe, [](std::span<uint8_t> block) {
    uint8_t* r = block.data();
    wire::put16(r + 8, 2);                  // counterCount
    wire::put32(r + 12, 20000);             // baseClock, kHz
    wire::put16(r + 16, 1);                 // rangeCount
    wire::put16(r + 216, RANGE_BI_2V5);     // rangeTable[0].code
    wire::put16(r + 218, 0x77);             // rangeTable[0].setting
    wire::put16(r + 72 + 2, 4);             // aiCaps.channelCount
    wire::put16(r + 72 + 4, 8);             // aiCaps.sampleBits
    wire::put32(r + 72 + 12, 0x11223344);   // aiCaps.view[0]
    wire::put32(r + 144 + 12, 0x55667788);  // diCaps.view[0]
    wire::put32(r + 180 + 12, 0x99AABBCC);  // doCaps.view[0]
  });
  ASSERT_EQ(Register_Card(CARD_K710_1, 0), 0);
  uint32_t view = 0;
  EXPECT_EQ(AI_GetView(0, &view), NO_ERROR);
  EXPECT_EQ(view, 0x11223344u);
  EXPECT_EQ(DI_GetView(0, &view), NO_ERROR);
  EXPECT_EQ(view, 0x55667788u);
  EXPECT_EQ(DO_GetView(0, &view), NO_ERROR);
  EXPECT_EQ(view, 0x99AABBCCu);
  EXPECT_EQ(CTR_Reset(0, 2, 0), ERR_BAD_COUNTER);
  EXPECT_EQ(CTR_Reset(0, 1, 0), NO_ERROR);
  uint16_t raw = 0;
  EXPECT_EQ(AI_ReadChannel(0, 4, RANGE_BI_2V5, &raw), ERR_BAD_CHANNEL);
  EXPECT_EQ(AI_ReadChannel(0, 0, RANGE_BI_10V, &raw), ERR_BAD_RANGE);
  sim->clearLog();
  AI_ReadChannel(0, 3, RANGE_BI_2V5, &raw);
  ASSERT_EQ(sim->log().size(), 1u);
  EXPECT_EQ(sim->log()[0].in16(4), 0x77) << "the setting of the table's first entry";
  EXPECT_EQ(sim->log()[0].in16(6), 1) << "one byte per 8-bit sample";
  sim->clearLog();
  AI_ContReadChannel(0, 0, RANGE_BI_2V5, nullptr, 10, 1000, MODE_ASYNC);
  ASSERT_FALSE(sim->requests(code::aiStart).empty());
  EXPECT_EQ(sim->requests(code::aiStart)[0].in32(6), 20000u) << "20 MHz / 1000 samples/s";
}

TEST_F(Registry, AnnouncedEventThatDoesNotExistFailsRegistration) {
  CardInfo d = sim::defaultDescription(CARD_H510, 0);
  auto sim = sim::install(CARD_H510, 0, d);
  // The driver announces an event under a name it never created.
  sim->overrideReply(code::describe, [](std::span<uint8_t> block) {
    uint8_t* reply = block.data();
    std::memcpy(reply + 72 + 20, "NOSUCHEVENT", 12);
  });
  EXPECT_EQ(Register_Card(CARD_H510, 0), ERR_EVENT_OPEN);
}

TEST_F(Registry, NamesWithoutTerminatorAreReadWithinTheirField) {
  CardInfo d = sim::defaultDescription(CARD_H521, 0);
  std::memset(d.int1EventName.data(), 'A', 16);  // 16 characters, no NUL
  auto sim = sim::install(CARD_H521, 0, d);
  ASSERT_TRUE(sim->event(std::string(16, 'A')));
  ASSERT_EQ(Register_Card(CARD_H521, 0), 0);
  EXPECT_EQ(simhost::counts().events, 4);  // DI, DO, INT1, INT2
}

TEST_F(Registry, ThirtyTwoSlotsLowestFreeFirst) {
  for (uint16_t board = 0; board < 33; ++board) sim::install(CARD_H531, board);
  for (uint16_t board = 0; board < 32; ++board) EXPECT_EQ(Register_Card(CARD_H531, board), board);
  EXPECT_EQ(Register_Card(CARD_H531, 32), ERR_NO_FREE_SLOT);
  EXPECT_EQ(Release_Card(5), NO_ERROR);
  EXPECT_EQ(Register_Card(CARD_H531, 32), 5);
}

TEST_F(Registry, SecondRegistrationOfTheSameCardOpensItAgain) {
  auto sim = sim::install(CARD_J610);
  EXPECT_EQ(Register_Card(CARD_J610, 0), 0);
  EXPECT_EQ(Register_Card(CARD_J610, 0), 1);
  EXPECT_EQ(sim->openHandles(), 2);
}

TEST_F(Registry, CardWithoutEventsLeavesEveryHandleNull) {
  CardInfo d = sim::defaultDescription(CARD_K850_1, 0);
  d.aiCaps.eventName = {};
  auto sim = sim::install(CARD_K850_1, 0, d);
  ASSERT_EQ(Register_Card(CARD_K850_1, 0), 0);
  EXPECT_EQ(simhost::counts().events, 0);
  OrvexHandle event = reinterpret_cast<OrvexHandle>(1);
  EXPECT_EQ(AI_GetEvent(0, &event), NO_ERROR);
  EXPECT_EQ(event, nullptr);
}

TEST_F(Registry, ReleaseAndAccessorsOnBadHandles) {
  EXPECT_EQ(Release_Card(32), ERR_BAD_HANDLE);
  EXPECT_EQ(Release_Card(0), ERR_NOT_REGISTERED);
  const CardHandle h = registerCard(CARD_H510);
  ASSERT_EQ(Release_Card(h), NO_ERROR);
  EXPECT_EQ(Release_Card(h), ERR_NOT_REGISTERED) << "a second release closes nothing";

  OrvexHandle event = nullptr;
  uint32_t view = 77;
  EXPECT_EQ(DI_GetEvent(32, &event), ERR_BAD_HANDLE);
  EXPECT_EQ(DI_GetEvent(h, &event), ERR_NOT_REGISTERED);
  EXPECT_EQ(DO_GetView(40, &view), ERR_BAD_HANDLE);
  EXPECT_EQ(DO_GetView(h, &view), ERR_NOT_REGISTERED);
  EXPECT_EQ(event, nullptr);
  EXPECT_EQ(view, 77u);
}

TEST_F(Registry, AccessorsHandOutEventsAndViews) {
  const CardHandle h = registerCard(CARD_H510);
  const CardInfo& d = card().description();
  OrvexHandle di = nullptr, dout = nullptr, ai = reinterpret_cast<OrvexHandle>(1), ao = ai;
  EXPECT_EQ(DI_GetEvent(h, &di), NO_ERROR);
  EXPECT_EQ(DO_GetEvent(h, &dout), NO_ERROR);
  EXPECT_EQ(AI_GetEvent(h, &ai), NO_ERROR);
  EXPECT_EQ(AO_GetEvent(h, &ao), NO_ERROR);
  EXPECT_EQ(ai, nullptr) << "no analog input on this card";
  EXPECT_EQ(ao, nullptr);
  EXPECT_NE(di, dout);
  // The DI handle is signalled when the driver signals the DI event.
  auto event = simhost::eventOf(di);
  ASSERT_TRUE(event);
  EXPECT_FALSE(event->isSignalled());
  card().event(nameOf(d.diCaps.eventName))->signal();
  EXPECT_TRUE(event->isSignalled());

  uint32_t view = 0;
  EXPECT_EQ(DI_GetView(h, &view), NO_ERROR);
  EXPECT_EQ(view, d.diCaps.view[0]);
  EXPECT_EQ(DO_GetView(h, &view), NO_ERROR);
  EXPECT_EQ(view, d.doCaps.view[0]);
  // A family the card lacks: whatever the driver reported.
  EXPECT_EQ(AI_GetView(h, &view), NO_ERROR);
  EXPECT_EQ(view, 0u);
  EXPECT_EQ(AI_GetView(h, nullptr), NO_ERROR) << "a null place receives nothing";

  // After release the handle handed out earlier is closed.
  Release_Card(h);
  EXPECT_FALSE(simhost::eventOf(di));
}

TEST_F(Registry, UnloadReleasesEveryCardLowestSlotFirst) {
  auto first = sim::install(CARD_K720, 0);
  auto second = sim::install(CARD_K730, 0);
  sim::install(CARD_K740_1, 0);
  ASSERT_EQ(Register_Card(CARD_K720, 0), 0);
  ASSERT_EQ(Register_Card(CARD_K740_1, 0), 1);
  ASSERT_EQ(Register_Card(CARD_K740_1, 0), 2);
  ASSERT_EQ(Register_Card(CARD_K730, 0), 3);
  Release_Card(1);
  Release_Card(2);
  // Registered now: 0 (K720) and 3 (K730).
  simhost::processDetach();
  EXPECT_EQ(first->openHandles(), 0);
  EXPECT_EQ(second->openHandles(), 0);
  EXPECT_LT(first->lastClosedAt(), second->lastClosedAt()) << "slot 0 is released first";
  EXPECT_EQ(simhost::counts().events, 0);
  // After the next load the table is empty.
  simhost::processAttach();
  EXPECT_EQ(Release_Card(0), ERR_NOT_REGISTERED);
  EXPECT_EQ(Register_Card(CARD_K720, 0), 0);
}

// The backend keeps the device of the latest request at hand: requests alternating between cards
// and after a release and a new registration still reach their own card only.
TEST_F(Registry, RequestsReachTheirOwnCardAcrossReleases) {
  auto first = sim::install(CARD_K720, 0);
  auto second = sim::install(CARD_K730, 0);
  ASSERT_EQ(Register_Card(CARD_K720, 0), 0);
  ASSERT_EQ(Register_Card(CARD_K730, 0), 1);
  first->clearLog();
  second->clearLog();
  uint16_t status = 0;
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(AI_ContStatus(0, &status), NO_ERROR);
    EXPECT_EQ(AI_ContStatus(1, &status), NO_ERROR);
  }
  EXPECT_EQ(first->log().size(), 3u);
  EXPECT_EQ(second->log().size(), 3u);
  ASSERT_EQ(Release_Card(0), NO_ERROR);
  EXPECT_EQ(AI_ContStatus(0, &status), ERR_NOT_REGISTERED);
  ASSERT_EQ(Register_Card(CARD_K730, 0), 0);
  first->clearLog();
  second->clearLog();
  EXPECT_EQ(AI_ContStatus(0, &status), NO_ERROR);
  EXPECT_EQ(AI_ContStatus(1, &status), NO_ERROR);
  EXPECT_EQ(first->log().size(), 0u);
  EXPECT_EQ(second->log().size(), 2u);
  EXPECT_EQ(second->openHandles(), 2);
}

// A log that nobody clears keeps the latest requests and stops growing.
TEST_F(Registry, AnUnclearedLogKeepsItsLatestRequests) {
  const CardHandle h = registerCard(CARD_K720);
  const size_t limit = sim::SimCard::kLogLimit;
  uint16_t status = 0;
  for (size_t i = 0; i < limit; ++i) AI_ContStatus(h, &status);
  EXPECT_EQ(card().log().size(), limit);
  uint16_t value = 0;
  EXPECT_EQ(AI_ReadChannel(h, 0, RANGE_BI_5V, &value), NO_ERROR);
  EXPECT_EQ(card().log().size(), limit / 2 + 1);
  EXPECT_EQ(card().log().back().code, code::aiRead);
  EXPECT_EQ(card().log().front().code, code::aiStatus);
}

}  // namespace
}  // namespace orvex::test
