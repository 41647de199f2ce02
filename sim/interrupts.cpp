#include "sim/families.h"
#include "sim/sim.h"

namespace orvex::sim {

void installInterrupts(SimCard& /*card*/) {}

}  // namespace orvex::sim
