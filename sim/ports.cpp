#include "sim/families.h"
#include "sim/sim.h"

namespace orvex::sim {

void installPorts(SimCard& /*card*/) {}

}  // namespace orvex::sim
