#include "sim/interrupts.h"

#include "sim/families.h"
#include "sim/sim.h"

namespace orvex::sim {

namespace {

// Status word for a set-up block of the wrong length or with a reserved byte set.
constexpr int16_t kBadInterruptRequest = -1010;

constexpr size_t kRequestSize = 10;
constexpr size_t kFirstByte[2] = {2, 6};  // enable, card flag, reserved, mode of each source

}  // namespace

InterruptState& interruptState(SimCard& card) {
  return card.state<InterruptState>();
}

std::shared_ptr<simhost::Event> interruptEvent(const SimCard& card, int source) {
  const CardInfo& d = card.description();
  if (d.hasIntEvents == 0 || source < 0 || source > 1) return nullptr;
  return card.event(nameOf(source == 0 ? d.int1EventName : d.int2EventName));
}

bool raiseInterrupt(const SimCard& card, int source) {
  std::shared_ptr<simhost::Event> event = interruptEvent(card, source);
  if (!event) return false;
  event->signal();
  return true;
}

void installInterrupts(SimCard& card) {
  card.on(code::interruptSetup, [](SimCard& c, std::span<uint8_t> block) {
    auto refuse = [&] {
      if (block.size() >= 2) wire::put16(block.data(), static_cast<uint16_t>(kBadInterruptRequest));
      return false;
    };
    if (block.size() != kRequestSize) return refuse();
    InterruptState next = interruptState(c);
    for (int source = 0; source < 2; ++source) {
      const uint8_t* p = block.data() + kFirstByte[source];
      if (p[2] != 0) return refuse();
      next.sources[source] = {p[0], p[1], p[3]};
    }
    ++next.requests;
    interruptState(c) = next;
    wire::put16(block.data(), 0);
    return true;
  });
}

}  // namespace orvex::sim
