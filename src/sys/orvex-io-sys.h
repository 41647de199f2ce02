// What the simulated card drivers, the tests, the tools and the benchmarks may use of the
// library's internals: the little-endian wire encoding, the control codes, the request layouts,
// the card description and the card-type table, and the host side of the in-process platform
// backend. Everything else under src/ is the library's own; the targets that link the simulator
// get this directory on their include path, not src/.
//
// The headers named here include one another by file name (a sibling in the same directory), so
// that this header works without src/ on the include path.
#pragma once

#include "../core/card_types.h"
#include "../core/control_codes.h"
#include "../core/description.h"
#include "../core/layouts.h"
#include "../core/ranges.h"
#include "../core/wire.h"
#include "../platform/sim/sim_host.h"
