// The simulated hosts' fault primitive (sim_host.h): one countdown per kind of call, kept here
// for both hosts, which ask faultFails on each call of a kind.
#include <array>
#include <mutex>

#include "sim_host.h"  // the same directory: both hosts build this file

namespace orvex::simhost {

namespace {

struct Faults {
  std::mutex lock;
  std::array<Fault, kFaultCalls> byCall{};
};

// Leaked on purpose: the library's threads may ask it up to the process's end.
Faults& faults() {
  static auto* f = new Faults;
  return *f;
}

}  // namespace

void setFault(const Fault& fault) {
  const auto at = static_cast<size_t>(fault.call);
  if (at >= kFaultCalls) return;
  Faults& f = faults();
  std::lock_guard guard(f.lock);
  f.byCall[at] = fault.nth > 0 ? fault : Fault{fault.call, 0, 0};
}

bool faultFails(FaultCall call) {
  const auto at = static_cast<size_t>(call);
  if (at >= kFaultCalls) return false;
  Faults& f = faults();
  std::lock_guard guard(f.lock);
  Fault& fault = f.byCall[at];
  if (fault.nth <= 0) return false;
  if (fault.nth > 1) {
    --fault.nth;
    return false;
  }
  if (fault.count <= 0) return true;  // every call from here on
  if (--fault.count == 0) fault.nth = 0;
  return true;
}

}  // namespace orvex::simhost
