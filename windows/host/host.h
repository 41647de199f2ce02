// The user-mode host of the stand-in driver: runs the simulated card drivers of the development
// build (sim/) on a thread of the test process and answers the requests that the relay driver
// passes on. Because the host lives in the calling process, the buffers of the simulated cards
// are at the addresses the cards report, as a real driver's mapped buffers would be, and a
// buffer address that the library sends (CARD_H560A/B) is the caller's memory.
#pragma once

namespace orvex::winhost {

// Opens the relay driver (\\.\OrvexRelay) and starts the relay thread. False when the driver
// is not running.
bool start();
// Stops the relay thread (the driver completes its pending request) and closes the driver.
void stop();

// Accounting of what the library holds, filled by the call-table hooks of the statically linked
// backend tests (hooks.cpp); the DLL tests have no hooks and skip it.
bool accountingAvailable();

}  // namespace orvex::winhost
