// Stress: thousands of switch-on, switch-off, switch-on-again and release cycles on one thread
// while another raises both interrupt sources as fast as it can. Built to run under
// ThreadSanitizer; what it asserts does not depend on timing: no callback or message of a
// notification after its stop returned, exactly the threads and events the sources that are on
// need after every call, deliveries while a source is on, nothing left at the end.
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "sim/interrupts.h"
#include "support/sim_fixture.h"
#include "tests/dio/recorder.h"

namespace orvex::test {
namespace {

constexpr int kCycles = 8000;

// What the callbacks check. Each switch-on uses one of two callbacks per source, alternately;
// `expected` names the one whose thread may deliver (0 while a control call runs, when the old
// thread may still finish a delivery and the new one may begin).
struct Board {
  std::atomic<int> expected[2] = {0, 0};
  std::atomic<int> violations{0};
  std::atomic<long> calls[2] = {0, 0};
  std::mutex m;
  std::condition_variable delivered;

  void hit(int source, int id) {
    const int e = expected[source].load(std::memory_order_acquire);
    if (e != 0 && e != id) violations.fetch_add(1);
    calls[source].fetch_add(1);
    { std::lock_guard lock(m); }
    delivered.notify_all();
  }
  // Waits until `source` has delivered once more than `before`.
  bool waitBeyond(int source, long before) {
    std::unique_lock lock(m);
    return delivered.wait_for(lock, kGuard, [&] { return calls[source].load() > before; });
  }
};

Board& board() {
  static Board b;
  return b;
}

void ORVEX_CALLBACK int1A() {
  board().hit(0, 1);
}
void ORVEX_CALLBACK int1B() {
  board().hit(0, 2);
}
void ORVEX_CALLBACK int2A() {
  board().hit(1, 1);
}
void ORVEX_CALLBACK int2B() {
  board().hit(1, 2);
}
constexpr OrvexCallback kCallbacks[2][2] = {{int1A, int1B}, {int2A, int2B}};

// Aborts the test program when the stress does not finish: a deadlock shows as a failure, not
// as a hang of the whole suite.
class Watchdog {
 public:
  explicit Watchdog(std::chrono::seconds limit)
      : thread_([this, limit] {
          std::unique_lock lock(m_);
          if (!cv_.wait_for(lock, limit, [&] { return done_; })) {
            std::fprintf(stderr, "interrupt stress did not finish: deadlock?\n");
            std::abort();
          }
        }) {}
  ~Watchdog() {
    {
      std::lock_guard lock(m_);
      done_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool done_ = false;
  std::thread thread_;
};

using InterruptStress = SimTest;

TEST_F(InterruptStress, CyclesWhileBothSourcesAreRaisedContinuously) {
  Watchdog watchdog(std::chrono::seconds(120));
  Board& b = board();
  auto sim = sim::install(CARD_H521, 0);
  CardHandle h = static_cast<CardHandle>(Register_Card(CARD_H521, 0));
  ASSERT_EQ(h, 0);
  const int cardEvents = simhost::counts().events;
  void* windows[2] = {simhost::createWindow(), simhost::createWindow()};

  std::atomic<bool> raising{true};
  std::thread raiser([&, e1 = sim::interruptEvent(*sim, 0), e2 = sim::interruptEvent(*sim, 1)] {
    while (raising.load(std::memory_order_relaxed)) {
      e1->signal();
      e2->signal();
    }
  });

  // Per source: whether it is on, the callback id of its thread, the generation (= message
  // number) of the current thread, and the newest generation whose stop has returned.
  bool on[2] = {false, false};
  int id[2] = {1, 1};
  uint32_t generation = 0;
  uint32_t current[2] = {0, 0};
  uint32_t floor[2] = {0, 0};
  int stale = 0;

  // Takes the source's window queue; every message must be of a thread not yet stopped when
  // the previous drain ran.
  auto drain = [&](int s) {
    for (const simhost::Message& m : simhost::takeMessages(windows[s])) {
      if (m.message <= floor[s] || m.wParam != 0 || m.lParam != 0) ++stale;
    }
  };
  // The source's thread is stopped: its messages so far are all queued; none may follow.
  auto stopped = [&](int s) {
    if (!on[s]) return;
    drain(s);
    floor[s] = current[s];
    on[s] = false;
  };
  auto switchOn = [&](int s) {
    b.expected[s].store(0);
    id[s] = 3 - id[s];
    const uint32_t message = ++generation;
    const auto call = s == 0 ? DIO_INT1_EventMessage : DIO_INT2_EventMessage;
    ASSERT_EQ(call(h, static_cast<int16_t>(generation & 0x7F), windows[s], message,
                   kCallbacks[s][id[s] - 1]),
              NO_ERROR);
    stopped(s);  // a thread that was running is stopped by now
    on[s] = true;
    current[s] = message;
    b.expected[s].store(id[s]);
  };
  auto switchOff = [&](int s) {
    b.expected[s].store(0);
    const auto call = s == 0 ? DIO_INT1_EventMessage : DIO_INT2_EventMessage;
    ASSERT_EQ(call(h, -1, nullptr, 0, nullptr), NO_ERROR);
    stopped(s);
  };

  uint32_t lcg = 12345;  // a fixed sequence of operations
  for (int cycle = 0; cycle < kCycles; ++cycle) {
    lcg = lcg * 1103515245u + 12345u;
    const int s = static_cast<int>((lcg >> 16) & 1u);
    switch ((lcg >> 17) % 8) {
      case 0:
      case 1:
      case 2:
        switchOn(s);  // on, or on again
        break;
      case 3:
      case 4:
        switchOff(s);
        break;
      case 5: {
        OrvexHandle events[2];
        ASSERT_EQ(DIO_SetDualInterrupt(h, 0, -1, events), NO_ERROR);
        break;
      }
      default:
        b.expected[0].store(0);
        b.expected[1].store(0);
        ASSERT_EQ(Release_Card(h), NO_ERROR);
        stopped(0);
        stopped(1);
        ASSERT_EQ(simhost::counts().events, 0);
        h = static_cast<CardHandle>(Register_Card(CARD_H521, 0));
        ASSERT_EQ(h, 0);
        break;
    }
    if (HasFatalFailure()) break;
    const int running = int{on[0]} + int{on[1]};
    const simhost::Counts c = simhost::counts();
    ASSERT_EQ(c.threads, running) << "cycle " << cycle;
    ASSERT_EQ(c.events, cardEvents + 2 * running) << "cycle " << cycle;
    ASSERT_EQ(c.badCloses, 0);
    // Now and then, prove that a source that is on delivers.
    if (cycle % 97 == 0 && on[s]) {
      ASSERT_TRUE(b.waitBeyond(s, b.calls[s].load())) << "cycle " << cycle;
    }
  }

  b.expected[0].store(0);
  b.expected[1].store(0);
  EXPECT_EQ(Release_Card(h), NO_ERROR);
  stopped(0);
  stopped(1);
  const long callsAfterRelease = b.calls[0].load() + b.calls[1].load();
  raising.store(false);
  raiser.join();
  drain(0);
  drain(1);

  EXPECT_EQ(b.violations.load(), 0) << "a callback ran after its stop returned";
  EXPECT_EQ(stale, 0) << "a message was posted after its stop returned";
  EXPECT_EQ(b.calls[0].load() + b.calls[1].load(), callsAfterRelease);
  EXPECT_GT(callsAfterRelease, 0);
  for (void* w : windows) simhost::destroyWindow(w);
}

}  // namespace
}  // namespace orvex::test
