// `orvex int watch`: switch an interrupt source on and report its notifications until
// interrupted, a count or a duration.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include "common.h"

namespace orvex::tool {

namespace {

// The library's callback takes no arguments: the notifications meet the main thread here.
struct Notifications {
  // The lock guards count, which only grows; watch compares it with the number it has printed, so
  // several notifications between two looks are not lost.
  std::mutex lock;
  std::condition_variable arrived;
  uint64_t count = 0;
};
// A function-local static is initialised once even if two threads arrive together, which matters
// because the callback may run on a thread of the library.
Notifications& notifications() {
  static Notifications n;
  return n;
}

// Only counts and wakes; the printing is left to watch. The lock is released before notifying, so
// the woken thread need not wait for it.
void ORVEX_CALLBACK onInterrupt() {
  Notifications& n = notifications();
  {
    std::lock_guard guard(n.lock);
    ++n.count;
  }
  n.arrived.notify_all();
}

struct WatchOptions {
  CardOptions card;
  int source = 1;
  int16_t mode = 0;
  uint64_t count = 0;     // 0: until Ctrl-C or the duration
  double duration = 0;    // 0: no limit
  uint64_t simulate = 0;  // development build: the simulated hardware raises the source this often
  double interval = 0.1;  // seconds between simulated interrupts
};

using Switch = StatusCode(ORVEX_CALL*)(CardHandle, int16_t, OrvexWindow, uint32_t, OrvexCallback);

int watch(const WatchOptions& o) {
  if (o.source != 1 && o.source != 2) {
    std::fprintf(stderr, "orvex: --source: 1 (INT1) or 2 (INT2)\n");
    return kExitUsage;
  }
  if (o.simulate != 0 && !(o.interval > 0 && o.interval <= 86400)) {
    std::fprintf(stderr, "orvex: --interval: more than 0 and at most 86400 seconds\n");
    return kExitUsage;
  }
  int exitCode = kExitOk;
  auto card = Card::open(o.card, exitCode);
  if (!card) return exitCode;
  const Switch switchSource = o.source == 1 ? DIO_INT1_EventMessage : DIO_INT2_EventMessage;
  const char* call = o.source == 1 ? "DIO_INT1_EventMessage" : "DIO_INT2_EventMessage";
  if (o.mode < 0) {
    std::fprintf(stderr, "orvex: --mode: 0..255 (a negative mode switches the source off)\n");
    return kExitUsage;
  }
  // The simulated interrupt hardware learns of the source from the set-up request that
  // switches it on, so it is in place first.
  std::string why;
  std::function<void()> stopHardware;
  if (o.simulate != 0 && !globals().simulatedLibrary) {
    stopHardware =
        simulatePeriodicInterrupt(card->type(), card->board(), o.source, o.interval, why);
  }
  ORVEX_TOOL_CHECK(switchSource(card->handle(), o.mode, nullptr, 0, onInterrupt), call);
  std::printf("INT%d on (mode %d): watching%s\n", o.source, o.mode,
              o.count == 0 && o.duration == 0 && o.simulate == 0 ? " until Ctrl-C" : "");
  std::fflush(stdout);
  catchInterrupt();

  if (o.simulate != 0 && globals().simulatedLibrary) {
    std::fprintf(stderr,
                 "orvex: --simulate is not available with --simulated: there the configuration "
                 "file makes interrupt sources fire\n");
    switchSource(card->handle(), -1, nullptr, 0, nullptr);
    return kExitUsage;
  }
  if (o.simulate != 0 && !stopHardware) {
    std::fprintf(stderr, "orvex: --simulate: %s\n", why.c_str());
    switchSource(card->handle(), -1, nullptr, 0, nullptr);
    return kExitUsage;
  }

  Notifications& n = notifications();
  const double started = now();
  uint64_t reported = 0, periods = 0;
  // Simulated interrupts stop at their number, and --count still stops earlier.
  uint64_t wanted = o.simulate != 0 ? o.simulate : o.count;
  if (o.count != 0) wanted = std::min(wanted, o.count);
  auto lastPeriod = std::chrono::steady_clock::now();
  bool lost = false;
  while (!stopRequested()) {
    if (wanted != 0 && reported >= wanted) break;
    if (o.duration > 0 && now() - started >= o.duration) break;
    // One period of the drivers' clock at a time, each once the last interrupt was reported.
    if (stopHardware && periods < o.simulate && reported >= periods) {
      pass(o.interval);
      ++periods;
      lastPeriod = std::chrono::steady_clock::now();
    } else if (stopHardware &&
               std::chrono::steady_clock::now() - lastPeriod > std::chrono::seconds(5)) {
      lost = true;  // the library's thread never called back
      break;
    }
    std::unique_lock guard(n.lock);
    // Short waits keep Ctrl-C and the duration responsive.
    n.arrived.wait_for(guard, std::chrono::milliseconds(50), [&] { return n.count > reported; });
    while (reported < n.count) {
      ++reported;
      std::printf("notification %llu at %.3f s\n", static_cast<unsigned long long>(reported),
                  now() - started);
    }
    std::fflush(stdout);
  }
  ORVEX_TOOL_CHECK(switchSource(card->handle(), -1, nullptr, 0, nullptr), call);
  if (stopHardware) stopHardware();
  std::printf("INT%d off: %llu notifications\n", o.source,
              static_cast<unsigned long long>(reported));
  if (lost) {
    std::fprintf(stderr, "orvex: int watch: interrupt %llu brought no notification\n",
                 static_cast<unsigned long long>(periods));
    return kExitStatus;
  }
  return kExitOk;
}

}  // namespace

void addInterruptCommands(CLI::App& app, Action& action) {
  CLI::App* in = app.add_subcommand("int", "interrupt notifications");
  in->require_subcommand(1);
  auto o = std::make_shared<WatchOptions>();
  CLI::App* w = in->add_subcommand("watch", "switch a source on and report its notifications");
  addCardOptions(*w, o->card);
  w->add_option("--source", o->source, "1 (INT1) or 2 (INT2)")->capture_default_str();
  w->add_option("--mode", o->mode, "the driver's mode byte, 0..255")->capture_default_str();
  w->add_option("-n,--count", o->count, "stop after this many notifications");
  w->add_option("-d,--duration", o->duration, "stop after this many seconds");
  w->add_option(
      "--simulate", o->simulate,
      "simulated cards: raise the source this many times, one per interval, and report each");
  w->add_option("--interval", o->interval, "seconds between simulated interrupts")
      ->capture_default_str();
  w->callback([&action, o] { action = [o] { return watch(*o); }; });
}

}  // namespace orvex::tool
