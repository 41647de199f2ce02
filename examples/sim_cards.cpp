// Simulated cards for the examples on the development build. Linked into every example, so the
// C programs themselves stay plain users of orvex-io.h: before main() runs, the default
// simulated card of every type is installed (board 0), as a machine with those cards would have.
//
// The simulated drivers run on their virtual clock, and every request to a driver lets 1 ms of
// it pass: an example that polls an asynchronous acquisition advances it by polling, and runs the
// same way every time.
//
// Interrupts: while a card's driver has an interrupt source switched on, a stand-in for the
// hardware raises it every 2 ms of wall-clock time.
#include <chrono>

#include "sim/interrupts.h"
#include "sim/sim.h"

namespace {

namespace sim = orvex::sim;

sim::InterruptHardware& hardware() {
  static sim::InterruptHardware h(std::chrono::milliseconds(2));
  return h;
}

struct ExampleCards {
  ExampleCards() {
    sim::clock().setRealTime(false);
    sim::installDefaults();
    sim::setRequestObserver([](const sim::SimCard& card, const sim::LoggedRequest& request) {
      sim::clock().advance(1'000'000);
      hardware().follow(card, request);
    });
  }
};

const ExampleCards cards;

}  // namespace
