// orvex-simhost.exe: the default simulated card of every type (board 0) served through the
// stand-in driver to every other process, until `orvex-simhost --stop`. Applications (orvex.exe,
// the examples) then find the cards at their usual device paths, as on a machine with the cards.
// The cards run in real time; a switched-on interrupt source fires every 2 ms.
// `orvex-simhost --exit-on-request` ends its process abruptly inside its first request, before it
// replies: what a host that crashes or is killed mid-request leaves behind (the stand-in driver
// fails that request, and the next host serves as usual).
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "sim/signals.h"
#include "sim/sim.h"
#include "windows/host/host.h"
#include "windows/host/remote.h"

namespace {

constexpr const char* kStopEvent = "OrvexSimHostStop";

int stopRunningHost() {
  HANDLE stop = OpenEventA(EVENT_MODIFY_STATE, FALSE, kStopEvent);
  if (stop == nullptr) {
    std::fprintf(stderr, "orvex-simhost: no host is running\n");
    return 1;
  }
  SetEvent(stop);
  CloseHandle(stop);
  return 0;
}

int serve(bool exitOnRequest) {
  HANDLE stop = CreateEventA(nullptr, TRUE, FALSE, kStopEvent);
  if (stop == nullptr || GetLastError() == ERROR_ALREADY_EXISTS) {
    std::fprintf(stderr, "orvex-simhost: a host is already running\n");
    return 1;
  }
  namespace sim = orvex::sim;
  orvex::winhost::remote::enable();
  if (!orvex::winhost::start()) {
    std::fprintf(stderr, "orvex-simhost: the stand-in driver (\\\\.\\OrvexRelay) is not running\n");
    return 1;
  }
  sim::clock().setRealTime(true);
  sim::installDefaults();
  // A source fires while its driver has it on, without waiting for an open handle here.
  sim::addPeriodicInterrupts(2'000'000, sim::Timebase::wallClock);
  if (exitOnRequest) {
    sim::setRequestObserver([](const sim::SimCard& /*card*/, const sim::LoggedRequest& /*r*/) {
      TerminateProcess(GetCurrentProcess(), 3);
    });
  }
  std::printf("orvex-simhost: serving %zu simulated cards until 'orvex-simhost --stop'\n",
              sim::installed().size());
  std::fflush(stdout);
  WaitForSingleObject(stop, INFINITE);
  orvex::winhost::stop();
  sim::setRequestObserver(nullptr);
  sim::clearPeriodicInterrupts();
  CloseHandle(stop);
  std::printf("orvex-simhost: stopped\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 1) return serve(false);
  if (argc == 2 && std::strcmp(argv[1], "--stop") == 0) return stopRunningHost();
  if (argc == 2 && std::strcmp(argv[1], "--exit-on-request") == 0) return serve(true);
  std::fprintf(stderr, "usage: orvex-simhost [--stop | --exit-on-request]\n");
  return 2;
}
