// The global options, and stopping a long subcommand: Ctrl-C, or --stop-after in tests.
#include <atomic>
#include <csignal>

#include "common.h"

namespace orvex::tool {

namespace {

std::atomic<bool> interrupted{false};
double stopAt = 0;  // drivers' clock time of --stop-after

}  // namespace

Globals& globals() {
  static Globals g;
  return g;
}

void armStopAfter() {
  if (globals().stopAfter > 0) stopAt = now() + globals().stopAfter;
}

void catchInterrupt() {
  std::signal(SIGINT, [](int) { interrupted = true; });
}

bool stopRequested() {
  return interrupted || (stopAt > 0 && now() >= stopAt);
}

}  // namespace orvex::tool
