// The simulated port-direction driver: knows which ports exist and refuses the others.
#include "sim/ports.h"

#include <algorithm>

#include "sim/families.h"
#include "sim/sim.h"

namespace orvex::sim {

namespace {

// A portCount that is set wins even at 0, which makes every port unknown. Otherwise, with 2 input
// and 4 output channels supported, the result is 4 and ports 0 to 3 exist.
uint16_t portsOf(SimCard& card, const PortState& state) {
  if (state.portCount) {
    return *state.portCount;
  }
  uint16_t ports = 0;
  for (const FunctionCaps* caps : {&card.description().diCaps, &card.description().doCaps}) {
    if (caps->has(CAP_SUPPORTED)) {
      ports = std::max(ports, caps->channelCount);
    }
  }
  return ports;
}

}  // namespace

void installPorts(SimCard& card) {
  card.on(code::portDirection, [](SimCard& c, std::span<uint8_t> block) {
    // Must come first: the field reads below rely on a full-size block.
    if (block.size() != port_direction::size) {
      return refuse(block, kPortBadLength);
    }
    auto& state = c.state<PortState>();
    const uint16_t port = wire::get(block.data(), port_direction::port);
    const auto flag = static_cast<uint8_t>(wire::get(block.data(), port_direction::directionFlag));
    // Checked before the flag, so a request wrong in both gets kPortUnknown.
    if (port >= portsOf(c, state)) {
      return refuse(block, kPortUnknown);
    }
    if (flag > 1) {
      return refuse(block, kPortBadFlag);
    }
    // Reached only by valid requests; a repeated port overwrites its direction but adds another
    // entry to accepted.
    state.direction[port] = flag;
    state.accepted.emplace_back(port, flag);
    wire::put16(block.data(), 0);
    return true;
  });
}

}  // namespace orvex::sim
