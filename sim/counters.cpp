#include "sim/families.h"
#include "sim/sim.h"

namespace orvex::sim {

void installCounters(SimCard& /*card*/) {}

}  // namespace orvex::sim
