// Simulated cards for the examples on the development build. Linked into every example, so the
// C programs themselves stay plain users of orvex-io.h: before main() runs, the default
// simulated card of every type is installed (board 0), as a machine with those cards would have.
//
// The simulated drivers run on their virtual clock, and every request to a driver lets 1 ms of
// it pass: an example that polls an asynchronous acquisition advances it by polling, runs the
// same way every time, and never waits for the wall clock.
#include "sim/sim.h"

namespace {

struct ExampleCards {
  ExampleCards() {
    namespace sim = orvex::sim;
    sim::clock().setRealTime(false);
    sim::installDefaults();
    sim::setRequestObserver(
        [](const sim::SimCard&, const sim::LoggedRequest&) { sim::clock().advance(1'000'000); });
  }
};

const ExampleCards cards;

}  // namespace
