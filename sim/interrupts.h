// The simulated drivers' interrupt sources INT1 and INT2: the set-up request (0xADC022C4) and
// signalling a source's event on demand, as the hardware would on an interrupt. The periodic
// interrupt hardware is in signals.h (addPeriodicInterrupt).
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "orvex-io-sys.h"

namespace orvex::sim {

class SimCard;

// Status word for a set-up block of the wrong length or with a reserved byte set.
inline constexpr int16_t kBadInterruptRequest = -1010;

// The driver's view of one source, as the last accepted set-up request left it.
struct InterruptSource {
  uint8_t enable = 0;
  uint8_t cardFlag = 0;
  uint8_t mode = 0;
};

struct InterruptState {
  std::array<InterruptSource, 2> sources{};
  int requests = 0;  // set-up requests accepted
};

// The card's interrupt state (created on first use; written by the request handler).
InterruptState& interruptState(SimCard& card);

// The event of a source (0 INT1, 1 INT2) as the card's description names it; nullptr when the
// card announces no interrupt events. Holding it lets a thread signal the source without
// touching the card again.
std::shared_ptr<simhost::Event> interruptEvent(const SimCard& card, int source);

// Signals the source's event once, whether or not the driver has the source enabled (a test
// that wants an interrupt gets one). False when the card has no such event.
bool raiseInterrupt(const SimCard& card, int source);

}  // namespace orvex::sim
