#include "sim/families.h"
#include "sim/sim.h"

namespace orvex::sim {

void installAnalogOutput(SimCard& /*card*/) {}

}  // namespace orvex::sim
