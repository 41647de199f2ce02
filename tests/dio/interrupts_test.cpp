// Interrupt sources: the set-up request on the wire, notification threads delivering messages
// and callbacks, and every way of stopping them.
#include <optional>
#include <vector>

#include "sim/interrupts.h"
#include "support/sim_fixture.h"
#include "tests/dio/recorder.h"

namespace orvex::test {
namespace {

constexpr uint32_t kInterruptSetup = 0xADC022C4;

using Bytes = std::vector<uint8_t>;

class Interrupts : public SimTest {
 protected:
  void SetUp() override {
    SimTest::SetUp();
    Recorder::get().reset();
  }
  void TearDown() override {
    for (void* w : windows_) simhost::destroyWindow(w);
    SimTest::TearDown();
    Recorder::get().reset();
  }

  void* window() {
    windows_.push_back(simhost::createWindow());
    return windows_.back();
  }

  // The bytes of the last interrupt set-up request of the current card.
  Bytes lastRequest() {
    const auto sent = card().requests(kInterruptSetup);
    return sent.empty() ? Bytes{} : sent.back().in;
  }
  size_t requestsSent() { return card().requests(kInterruptSetup).size(); }

  bool raise(int source) { return sim::raiseInterrupt(card(), source); }

  // Registers a card and notes how many events the registered cards hold.
  CardHandle use(CardType type) {
    const CardHandle h = registerCard(type);
    cardEvents_ = simhost::counts().events;
    return h;
  }
  // Events the library holds beyond the cards' own: two per notification thread (its stop and
  // start events) until the thread has ended.
  int threadEvents() { return simhost::counts().events - cardEvents_; }

  int cardEvents_ = 0;

  std::vector<void*> windows_;
};

int threads() {
  return simhost::counts().threads;
}

TEST_F(Interrupts, RequestCarriesBothSourcesAsTheNotificationCallsLeftThem) {
  enum Call { int1, int2, dual };
  struct Step {
    Call call;
    int16_t mode, mode2;  // mode2: INT2 mode of DIO_SetDualInterrupt
    Bytes expected;
  };
  // Slots keep the card flag and mode bytes of earlier cards, so each sequence starts by
  // switching both sources on.
  const Step h521[] = {
      {int1, 0x0103, 0, {}},
      {int2, 5, 0, {0, 0, 1, 1, 0, 3, 1, 1, 0, 5}},
      {int1, -1, 0, {0, 0, 0, 1, 0, 3, 1, 1, 0, 5}},  // off keeps card flag and mode
      {dual, 7, -2, {0, 0, 1, 1, 0, 7, 0, 1, 0, 0}},
      {int2, INT16_MIN, 0, {0, 0, 0, 1, 0, 3, 0, 1, 0, 5}},  // dual left the cache alone
      {int2, 0, 0, {0, 0, 0, 1, 0, 3, 1, 1, 0, 0}},
      {int1, 0x7FFF, 0, {0, 0, 1, 1, 0, 0xFF, 1, 1, 0, 0}},
  };
  const Step h522[] = {
      {int1, 2, 0, {}},
      {int2, 0x0180, 0, {0, 0, 1, 0, 0, 2, 1, 0, 0, 0x80}},  // card flag 0 when switched on
      {int1, -5, 0, {0, 0, 0, 0, 0, 2, 1, 0, 0, 0x80}},
      {dual, 1, 0x0204, {0, 0, 1, 1, 0, 1, 1, 1, 0, 4}},  // dual: card flag 1 on every type
      {dual, -1, -1, {0, 0, 0, 1, 0, 0, 0, 1, 0, 0}},
      {int2, -1, 0, {0, 0, 0, 0, 0, 2, 0, 0, 0, 0x80}},
  };
  for (const auto& [type, steps] :
       {std::pair{CARD_H521, std::vector<Step>(std::begin(h521), std::end(h521))},
        std::pair{CARD_H522, std::vector<Step>(std::begin(h522), std::end(h522))}}) {
    const CardHandle h = registerCard(type);
    for (const Step& step : steps) {
      OrvexHandle events[2] = {};
      const StatusCode rc =
          step.call == int1   ? DIO_INT1_EventMessage(h, step.mode, nullptr, 0, nullptr)
          : step.call == int2 ? DIO_INT2_EventMessage(h, step.mode, nullptr, 0, nullptr)
                              : DIO_SetDualInterrupt(h, step.mode, step.mode2, events);
      EXPECT_EQ(rc, NO_ERROR);
      const auto sent = card().requests(kInterruptSetup);
      ASSERT_FALSE(sent.empty());
      EXPECT_EQ(sent.back().in.size(), 10u);
      if (!step.expected.empty()) {
        EXPECT_EQ(sent.back().in, step.expected)
            << "card type " << type << ", step " << (&step - steps.data());
      }
    }
    Release_Card(h);
  }

  // Registration switches both sources off in the cache and keeps their card flag and mode.
  const CardHandle h = registerCard(CARD_H522);
  ASSERT_EQ(DIO_INT1_EventMessage(h, 9, nullptr, 0, nullptr), NO_ERROR);
  ASSERT_EQ(DIO_INT2_EventMessage(h, 4, nullptr, 0, nullptr), NO_ERROR);
  Release_Card(h);
  ASSERT_EQ(registerCard(CARD_H521), h);
  ASSERT_EQ(DIO_INT2_EventMessage(h, -1, nullptr, 0, nullptr), NO_ERROR);
  EXPECT_EQ(lastRequest(), (Bytes{0, 0, 0, 0, 0, 9, 0, 0, 0, 4}));
}

TEST_F(Interrupts, GuardRefusesBeforeAnythingIsSent) {
  const CardHandle k850 = registerCard(CARD_K850_1);  // no digital input
  const struct {
    CardHandle card;
    StatusCode expected;
  } cases[] = {{32, ERR_BAD_HANDLE},
               {0xFFFF, ERR_BAD_HANDLE},
               {7, ERR_NOT_REGISTERED},
               {k850, ERR_NOT_SUPPORTED}};
  for (const auto& c : cases) {
    OrvexHandle events[2] = {&events, &events};
    EXPECT_EQ(DIO_INT1_EventMessage(c.card, 0, nullptr, 0, onInt1), c.expected);
    EXPECT_EQ(DIO_INT2_EventMessage(c.card, -1, nullptr, 0, onInt2), c.expected);
    EXPECT_EQ(DIO_SetDualInterrupt(c.card, 0, 0, events), c.expected);
    EXPECT_EQ(events[0], &events) << "a refused call hands out nothing";
  }
  EXPECT_TRUE(card().log().empty());
  EXPECT_EQ(threads(), 0);
}

TEST_F(Interrupts, EachSignalPostsTheMessageThenCallsBack) {
  const CardHandle h = use(CARD_H521);
  void* w = window();
  Recorder::get().watch(0, w);
  ASSERT_EQ(DIO_INT1_EventMessage(h, 0, w, 0x8001, onInt1), NO_ERROR);
  EXPECT_EQ(threads(), 1);
  for (int n = 1; n <= 3; ++n) {
    ASSERT_TRUE(raise(0));
    ASSERT_TRUE(Recorder::get().waitCalls(0, n));
  }
  ASSERT_EQ(DIO_INT1_EventMessage(h, -1, nullptr, 0, nullptr), NO_ERROR);
  // Each callback found exactly the one message of its signal already posted.
  const auto seen = Recorder::get().seen(0);
  ASSERT_EQ(seen.size(), 3u);
  for (const auto& queued : seen) {
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_EQ(queued[0].message, 0x8001u);
    EXPECT_EQ(queued[0].wParam, 0u);
    EXPECT_EQ(queued[0].lParam, 0);
  }
  EXPECT_TRUE(simhost::takeMessages(w).empty());
  EXPECT_EQ(Recorder::get().calls(1), 0) << "INT2 is not involved";
}

TEST_F(Interrupts, MessageAndCallbackAreEachOptional) {
  const CardHandle h = use(CARD_H521);
  void* w = window();

  // No message when the message number is 0 or the window is empty; the callback still runs.
  Recorder::get().watch(1, w);
  ASSERT_EQ(DIO_INT2_EventMessage(h, 0, w, 0, onInt2), NO_ERROR);
  ASSERT_TRUE(raise(1));
  ASSERT_TRUE(Recorder::get().waitCalls(1, 1));
  ASSERT_EQ(DIO_INT2_EventMessage(h, 0, nullptr, 0x400, onInt2), NO_ERROR);
  ASSERT_TRUE(raise(1));
  ASSERT_TRUE(Recorder::get().waitCalls(1, 2));
  ASSERT_EQ(DIO_INT2_EventMessage(h, -1, nullptr, 0, nullptr), NO_ERROR);
  for (const auto& queued : Recorder::get().seen(1)) EXPECT_TRUE(queued.empty());
  EXPECT_TRUE(simhost::takeMessages(w).empty());

  // No callback: only the message, once per signal.
  ASSERT_EQ(DIO_INT2_EventMessage(h, 0, w, 0x401, nullptr), NO_ERROR);
  for (int n = 0; n < 2; ++n) {
    ASSERT_TRUE(raise(1));
    std::vector<simhost::Message> got;
    ASSERT_TRUE(eventually([&] {
      got = simhost::takeMessages(w);
      return !got.empty();
    }));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].message, 0x401u);
  }
  // A destroyed window makes the post fail silently; the thread goes on.
  ASSERT_EQ(DIO_INT2_EventMessage(h, 0, w, 0x402, onInt2), NO_ERROR);
  simhost::destroyWindow(w);
  for (int n = 3; n <= 4; ++n) {
    ASSERT_TRUE(raise(1));
    ASSERT_TRUE(Recorder::get().waitCalls(1, n));
  }
  EXPECT_EQ(Recorder::get().calls(1), 4);
}

TEST_F(Interrupts, SwitchingOnAgainLeavesOneThreadDeliveringTheNewRecord) {
  const CardHandle h = use(CARD_H521);
  void* first = window();
  void* second = window();
  ASSERT_EQ(DIO_INT1_EventMessage(h, 0, first, 0x500, onInt1), NO_ERROR);
  Recorder::get().watch(0, second);
  ASSERT_EQ(DIO_INT1_EventMessage(h, 1, second, 0x501, onInt1), NO_ERROR);
  EXPECT_EQ(threads(), 1);
  EXPECT_EQ(threadEvents(), 2);
  for (int n = 1; n <= 2; ++n) {
    ASSERT_TRUE(raise(0));
    ASSERT_TRUE(Recorder::get().waitCalls(0, n));
  }
  ASSERT_EQ(DIO_INT1_EventMessage(h, -1, nullptr, 0, nullptr), NO_ERROR);
  for (const auto& queued : Recorder::get().seen(0)) {
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_EQ(queued[0].message, 0x501u);
  }
  EXPECT_TRUE(simhost::takeMessages(first).empty());
  EXPECT_TRUE(simhost::takeMessages(second).empty());
  EXPECT_EQ(Recorder::get().calls(0), 2);
}

TEST_F(Interrupts, NothingIsDeliveredAfterOffOrRelease) {
  const CardHandle h = use(CARD_H521);
  void* w1 = window();
  void* w2 = window();
  Recorder::get().watch(0, w1);
  Recorder::get().watch(1, w2);
  ASSERT_EQ(DIO_INT1_EventMessage(h, 0, w1, 0x600, onInt1), NO_ERROR);
  ASSERT_TRUE(raise(0));
  ASSERT_TRUE(Recorder::get().waitCalls(0, 1));
  ASSERT_EQ(DIO_INT1_EventMessage(h, -1, w1, 0x600, onInt1), NO_ERROR);
  EXPECT_EQ(threads(), 0);
  EXPECT_EQ(threadEvents(), 0);
  ASSERT_TRUE(raise(0));

  // Release with both sources notifying stops both threads before it closes the events.
  // The signal raised while INT1 was off is still pending in its event.
  ASSERT_EQ(DIO_INT1_EventMessage(h, 0, w1, 0x601, onInt1), NO_ERROR);
  ASSERT_TRUE(Recorder::get().waitCalls(0, 2));
  ASSERT_EQ(DIO_INT2_EventMessage(h, 0, w2, 0x602, onInt2), NO_ERROR);
  EXPECT_EQ(threads(), 2);
  ASSERT_TRUE(raise(1));
  ASSERT_TRUE(Recorder::get().waitCalls(1, 1));
  const size_t sent = requestsSent();
  EXPECT_EQ(Release_Card(h), NO_ERROR);
  EXPECT_EQ(requestsSent(), sent) << "release sends nothing";
  const simhost::Counts c = simhost::counts();
  EXPECT_EQ(c.threads, 0);
  EXPECT_EQ(c.events, 0);
  EXPECT_EQ(c.badCloses, 0);
  ASSERT_TRUE(raise(0));
  ASSERT_TRUE(raise(1));

  EXPECT_EQ(Recorder::get().calls(0), 2);
  EXPECT_EQ(Recorder::get().calls(1), 1);
  EXPECT_TRUE(simhost::takeMessages(w1).empty());
  EXPECT_TRUE(simhost::takeMessages(w2).empty());
}

TEST_F(Interrupts, RefusedOrThreadlessSourceIsOnButDoesNotNotify) {
  const CardHandle h = use(CARD_H521);
  ASSERT_EQ(DIO_INT1_EventMessage(h, 0, nullptr, 0, onInt1), NO_ERROR);
  ASSERT_EQ(threads(), 1);

  // The running thread is stopped before the request; the refusal starts no new one.
  card().failNext(kInterruptSetup, -77);
  EXPECT_EQ(DIO_INT1_EventMessage(h, 3, nullptr, 0, onInt1), -77);
  EXPECT_EQ(threads(), 0);
  EXPECT_EQ(threadEvents(), 0);
  ASSERT_TRUE(raise(0));
  // INT1 stays switched on in the cache: the next request for INT2 carries it.
  ASSERT_EQ(DIO_INT2_EventMessage(h, -1, nullptr, 0, nullptr), NO_ERROR);
  EXPECT_EQ(lastRequest()[2], 1);
  EXPECT_EQ(lastRequest()[5], 3);

  // A thread that cannot be created is not reported either.
  simhost::setFault({simhost::FaultCall::threadStart, 1, 0});
  EXPECT_EQ(DIO_INT2_EventMessage(h, 4, nullptr, 0, onInt2), NO_ERROR);
  simhost::setFault({simhost::FaultCall::threadStart, 0});
  EXPECT_EQ(threads(), 0);
  EXPECT_EQ(threadEvents(), 0);
  EXPECT_EQ(lastRequest()[6], 1);
  ASSERT_TRUE(raise(1));

  // A refused switch-off still switches the source off in the cache.
  card().failNext(kInterruptSetup, -78);
  EXPECT_EQ(DIO_INT2_EventMessage(h, -1, nullptr, 0, nullptr), -78);
  ASSERT_EQ(DIO_INT1_EventMessage(h, -1, nullptr, 0, nullptr), NO_ERROR);
  EXPECT_EQ(lastRequest()[6], 0);

  EXPECT_EQ(Recorder::get().calls(0) + Recorder::get().calls(1), 0);
}

TEST_F(Interrupts, SourceWithoutAnEventIsOnButDoesNotNotify) {
  CardInfo d = sim::defaultDescription(CARD_H521, 0);
  d.hasIntEvents = 0;
  const CardHandle h = registerInstalled(sim::install(CARD_H521, 0, d));
  const int cardEvents = simhost::counts().events;
  EXPECT_EQ(DIO_INT1_EventMessage(h, 0, nullptr, 0, onInt1), NO_ERROR);
  EXPECT_EQ(requestsSent(), 1u);
  EXPECT_EQ(threads(), 0);
  EXPECT_EQ(simhost::counts().events, cardEvents);
  OrvexHandle events[2] = {&events, &events};
  EXPECT_EQ(DIO_SetDualInterrupt(h, 0, 0, events), NO_ERROR);
  EXPECT_EQ(events[0], nullptr);
  EXPECT_EQ(events[1], nullptr);
}

TEST_F(Interrupts, FailedWaitEndsTheThreadWithoutSpinningOrNotifying) {
  const CardHandle h = use(CARD_H521);
  // The thread's waits: its start, the first signal, then one that fails whenever it comes.
  const uint64_t before = simhost::waitCalls();
  simhost::setFault({simhost::FaultCall::wait, 3});
  ASSERT_EQ(DIO_INT1_EventMessage(h, 0, nullptr, 0, onInt1), NO_ERROR);
  ASSERT_TRUE(raise(0));
  ASSERT_TRUE(Recorder::get().waitCalls(0, 1));
  ASSERT_TRUE(raise(0));
  ASSERT_EQ(DIO_INT1_EventMessage(h, -1, nullptr, 0, nullptr), NO_ERROR);
  EXPECT_EQ(simhost::waitCalls() - before, 3u) << "after the failed wait the thread ended";
  EXPECT_EQ(Recorder::get().calls(0), 1);
  simhost::setFault({simhost::FaultCall::wait, 0});
}

TEST_F(Interrupts, DualInterruptHandsOutTheEventsEvenWhenRefusedAndLeavesThreadsAlone) {
  const CardHandle h = use(CARD_H521);
  ASSERT_EQ(DIO_INT1_EventMessage(h, 0, nullptr, 0, onInt1), NO_ERROR);
  card().failNext(kInterruptSetup, -90);
  OrvexHandle events[2] = {};
  EXPECT_EQ(DIO_SetDualInterrupt(h, -1, -1, events), -90);
  EXPECT_EQ(simhost::eventOf(events[0]), sim::interruptEvent(card(), 0));
  EXPECT_EQ(simhost::eventOf(events[1]), sim::interruptEvent(card(), 1));
  EXPECT_NE(events[0], events[1]);
  // A null room receives nothing; the request still goes out.
  EXPECT_EQ(DIO_SetDualInterrupt(h, -1, -1, nullptr), NO_ERROR);
  EXPECT_EQ(requestsSent(), 3u);
  EXPECT_EQ(threads(), 1);
  ASSERT_TRUE(raise(0));
  EXPECT_TRUE(Recorder::get().waitCalls(0, 1)) << "INT1 still notifies";
}

// The start gate of a notification thread cannot be set: the thread would wait at it for
// ever, so it is stopped again at once and the enabling call says nothing will be delivered.
// Off, on again and the release then work as ever, on both sources.
TEST_F(Interrupts, ThreadWhoseGateCannotBeOpenedIsStoppedAndReported) {
  const CardHandle h = use(CARD_H521);
  using Switch = StatusCode(ORVEX_CALL*)(CardHandle, int16_t, OrvexWindow, uint32_t, OrvexCallback);
  const Switch calls[2] = {DIO_INT1_EventMessage, DIO_INT2_EventMessage};
  const OrvexCallback callbacks[2] = {onInt1, onInt2};
  for (int source = 0; source < 2; ++source) {
    SCOPED_TRACE(testing::Message() << "INT" << source + 1);
    simhost::setFault({simhost::FaultCall::setEvent, 1});
    EXPECT_EQ(calls[source](h, 0, nullptr, 0, callbacks[source]), ERR_DELIVERY_FAILED);
    EXPECT_EQ(threads(), 0);
    EXPECT_EQ(threadEvents(), 0);
    EXPECT_EQ(lastRequest()[2 + 4 * source], 1) << "the source is on in the driver";
    EXPECT_EQ(calls[source](h, -1, nullptr, 0, nullptr), NO_ERROR);
    ASSERT_EQ(calls[source](h, 0, nullptr, 0, callbacks[source]), NO_ERROR);
    ASSERT_TRUE(raise(source));
    EXPECT_TRUE(Recorder::get().waitCalls(source, 1));
    ASSERT_EQ(calls[source](h, -1, nullptr, 0, nullptr), NO_ERROR);
  }
  simhost::setFault({simhost::FaultCall::setEvent, 1});
  EXPECT_EQ(DIO_INT1_EventMessage(h, 0, nullptr, 0, onInt1), ERR_DELIVERY_FAILED);
  EXPECT_EQ(Release_Card(h), NO_ERROR);
  EXPECT_EQ(threads(), 0);
}

// A stop whose set-event fails once tries again; one that cannot wake the thread at all returns
// at once and leaves the thread to end by itself: woken by the source, it delivers nothing and
// frees what it holds. Off, on again and the release never wait for a thread nothing wakes.
TEST_F(Interrupts, StopThatCannotSetItsEventNeverHangs) {
  const CardHandle h = use(CARD_H521);
  ASSERT_EQ(DIO_INT1_EventMessage(h, 0, nullptr, 0, onInt1), NO_ERROR);
  simhost::setFault({simhost::FaultCall::setEvent, 1});
  EXPECT_EQ(DIO_INT1_EventMessage(h, -1, nullptr, 0, nullptr), NO_ERROR);
  EXPECT_EQ(threads(), 0);
  EXPECT_EQ(threadEvents(), 0) << "woken by the second try and joined";

  ASSERT_EQ(DIO_INT1_EventMessage(h, 0, nullptr, 0, onInt1), NO_ERROR);
  simhost::setFault({simhost::FaultCall::setEvent, 1, 2});
  EXPECT_EQ(DIO_INT1_EventMessage(h, -1, nullptr, 0, nullptr), NO_ERROR);
  EXPECT_EQ(threads(), 0) << "the handle is closed without waiting";
  EXPECT_EQ(threadEvents(), 2) << "the thread still waits";
  ASSERT_TRUE(raise(0));
  EXPECT_TRUE(eventually([&] { return threadEvents() == 0; }));
  EXPECT_EQ(Recorder::get().calls(0), 0) << "a stopped source delivers nothing";

  for (const bool release : {false, true}) {
    SCOPED_TRACE(release ? "release" : "on again");
    ASSERT_EQ(DIO_INT2_EventMessage(h, 0, nullptr, 0, onInt2), NO_ERROR);
    simhost::setFault({simhost::FaultCall::setEvent, 1, 2});
    EXPECT_EQ(release ? Release_Card(h) : DIO_INT2_EventMessage(h, 0, nullptr, 0, onInt2),
              NO_ERROR);
    if (!release) {
      EXPECT_EQ(threads(), 1) << "the new thread";
      ASSERT_EQ(DIO_INT2_EventMessage(h, -1, nullptr, 0, nullptr), NO_ERROR);
    }
    // Only the abandoned thread waits now: the signal ends it.
    EXPECT_EQ(threads(), 0);
    ASSERT_TRUE(raise(1));
    EXPECT_TRUE(
        eventually([&] { return simhost::counts().events == (release ? 0 : cardEvents_); }));
    EXPECT_EQ(Recorder::get().calls(1), 0);
  }
}

// ---- Stops requested from inside the callback, on the notification thread ----

TEST_F(Interrupts, CallbackSwitchesItsOwnSourceOff) {
  const CardHandle h = use(CARD_H521);
  StatusCode inside = 1;
  Recorder::get().onCall(0, [&] { inside = DIO_INT1_EventMessage(h, -1, nullptr, 0, nullptr); });
  // Signalled before the thread starts: the first callback comes at once.
  ASSERT_TRUE(raise(0));
  ASSERT_EQ(DIO_INT1_EventMessage(h, 0, nullptr, 0, onInt1), NO_ERROR);
  ASSERT_TRUE(Recorder::get().waitCalls(0, 1));
  EXPECT_EQ(inside, NO_ERROR);
  EXPECT_EQ(lastRequest()[2], 0);
  EXPECT_EQ(threads(), 0) << "the handle was closed inside the callback";
  // The thread frees its own events once the callback has returned.
  EXPECT_TRUE(eventually([&] { return threadEvents() == 0; }));
  ASSERT_TRUE(raise(0));
  EXPECT_EQ(Recorder::get().calls(0), 1);
}

TEST_F(Interrupts, CallbackSwitchesItsOwnSourceOnAgain) {
  const CardHandle h = use(CARD_H521);
  void* w = window();
  Recorder::get().onCall(0, [&] {
    Recorder::get().onCall(0, nullptr);
    Recorder::get().watch(0, w);
    DIO_INT1_EventMessage(h, 0, w, 0x700, onInt1);
  });
  ASSERT_EQ(DIO_INT1_EventMessage(h, 0, nullptr, 0, onInt1), NO_ERROR);
  ASSERT_TRUE(raise(0));
  ASSERT_TRUE(Recorder::get().waitCalls(0, 1));
  EXPECT_EQ(threads(), 1);
  EXPECT_TRUE(eventually([&] { return threadEvents() == 2; }));
  ASSERT_TRUE(raise(0));
  ASSERT_TRUE(Recorder::get().waitCalls(0, 2));
  const auto seen = Recorder::get().seen(0);
  ASSERT_EQ(seen[1].size(), 1u) << "the new thread delivers the new record";
  EXPECT_EQ(seen[1][0].message, 0x700u);
}

TEST_F(Interrupts, CallbackReleasesTheCardWithBothSourcesNotifying) {
  const CardHandle h = use(CARD_H521);
  StatusCode inside = 1;
  Recorder::get().onCall(0, [&] { inside = Release_Card(h); });
  ASSERT_EQ(DIO_INT2_EventMessage(h, 0, nullptr, 0, onInt2), NO_ERROR);
  ASSERT_EQ(DIO_INT1_EventMessage(h, 0, nullptr, 0, onInt1), NO_ERROR);
  ASSERT_TRUE(raise(0));
  ASSERT_TRUE(Recorder::get().waitCalls(0, 1));
  EXPECT_EQ(inside, NO_ERROR);
  EXPECT_EQ(threads(), 0);
  EXPECT_TRUE(eventually([] { return simhost::counts().events == 0; }));
  EXPECT_EQ(simhost::counts().devices, 0);
  ASSERT_TRUE(raise(0));
  ASSERT_TRUE(raise(1));
  EXPECT_EQ(Recorder::get().calls(0), 1);
  EXPECT_EQ(Recorder::get().calls(1), 0);
}

TEST_F(Interrupts, UnloadStopsTheThreadsOfEveryCard) {
  const CardHandle a = registerCard(CARD_H521);
  auto first = card_;
  const CardHandle b = registerCard(CARD_J610);
  ASSERT_EQ(DIO_INT1_EventMessage(a, 0, nullptr, 0, onInt1), NO_ERROR);
  ASSERT_EQ(DIO_INT2_EventMessage(a, 0, nullptr, 0, onInt2), NO_ERROR);
  ASSERT_EQ(DIO_INT2_EventMessage(b, 0, nullptr, 0, onInt2), NO_ERROR);
  ASSERT_TRUE(raise(1));
  ASSERT_TRUE(Recorder::get().waitCalls(1, 1));
  EXPECT_EQ(threads(), 3);

  simhost::processDetach();
  const simhost::Counts c = simhost::counts();
  EXPECT_EQ(c.threads, 0);
  EXPECT_EQ(c.events, 0);
  EXPECT_EQ(c.devices, 0);
  ASSERT_TRUE(sim::raiseInterrupt(*first, 0));
  ASSERT_TRUE(sim::raiseInterrupt(*first, 1));
  ASSERT_TRUE(raise(1));
  EXPECT_EQ(Recorder::get().calls(0), 0);
  EXPECT_EQ(Recorder::get().calls(1), 1);
  simhost::processAttach();
}

}  // namespace
}  // namespace orvex::test
