/*
 * Records what an interrupt set-up request asks of a card's two sources, and signals a source's
 * event on demand. The two paths meet only in the card: the handler writes InterruptState, while
 * raising goes by the description's event names and never reads that state.
 */
#include "sim/interrupts.h"

#include "sim/families.h"
#include "sim/sim.h"

namespace orvex::sim {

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
    if (block.size() != interrupt_setup::size) return refuse(block, kBadInterruptRequest);
    // Edits a copy and stores it only after both sources pass, so a reserved byte set for source 1
    // leaves source 0 and the request count as they were.
    InterruptState next = interruptState(c);
    for (int source = 0; source < 2; ++source) {
      namespace r = interrupt_setup;
      auto byte = [&block](const wire::Field& f) {
        return static_cast<uint8_t>(wire::get(block.data(), f));
      };
      if (byte(r::reserved[source]) != 0) return refuse(block, kBadInterruptRequest);
      next.sources[source] = {byte(r::enable[source]), byte(r::cardFlag[source]),
                              byte(r::mode[source])};
    }
    ++next.requests;
    interruptState(c) = next;
    wire::put16(block.data(), 0);
    return true;
  });
}

}  // namespace orvex::sim
