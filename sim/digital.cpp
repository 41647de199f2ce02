#include "sim/families.h"
#include "sim/sim.h"

namespace orvex::sim {

void installDigital(SimCard& /*card*/) {}

}  // namespace orvex::sim
