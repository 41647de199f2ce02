#include "sim/families.h"
#include "sim/sim.h"

namespace orvex::sim {

void installAnalogInput(SimCard& /*card*/) {}

}  // namespace orvex::sim
