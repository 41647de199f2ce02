// Simulated cards for the examples on the development build. Linked into every example, so the
// C programs themselves stay plain users of orvex-io.h: before main() runs, the default
// simulated card of every type is installed (board 0), as a machine with those cards would have.
//
// The simulated drivers run on their virtual clock, and every request to a driver lets 1 ms of
// it pass: an example that polls an asynchronous acquisition advances it by polling, and runs the
// same way every time.
//
// Interrupts: while a card's driver has an interrupt source switched on, the simulated interrupt
// hardware raises it every 2 ms of wall-clock time (the virtual clock stands still while an
// example waits for one).
#include "sim/signals.h"
#include "sim/sim.h"

namespace {

namespace sim = orvex::sim;

struct ExampleCards {
  ExampleCards() {
    sim::clock().setRealTime(false);
    sim::installDefaults();
    sim::addPeriodicInterrupts(2'000'000, sim::Timebase::wallClock);
    sim::setRequestObserver(
        [](const sim::SimCard& /*card*/, const sim::LoggedRequest& /*request*/) {
          sim::clock().advance(1'000'000);
        });
  }
  // The interrupt hardware's thread ends before the cards and the library go away.
  ~ExampleCards() { sim::stopPeriodicInterrupts(); }
  ExampleCards(const ExampleCards&) = delete;
  ExampleCards& operator=(const ExampleCards&) = delete;
};

const ExampleCards cards;

}  // namespace
