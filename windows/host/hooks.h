// Hooks on the Win32 backend's call table for the statically linked tests: they pass every
// call on to Windows, keep the accounting of what the library holds (simhost::counts) and apply
// the simulated hosts' fault primitive (simhost::setFault) and a simulated card's failOpen.
#pragma once

namespace orvex::winhost {

void installHooks();

}  // namespace orvex::winhost
