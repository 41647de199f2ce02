// A stand-in for the cards' interrupt lines, for programs that run the simulated cards for
// others (the examples of the development build, the Windows test host): while a card's driver
// has an interrupt source switched on, its event is raised every `period` of wall-clock time.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include "sim/sim.h"

namespace orvex::sim {

class InterruptHardware {
 public:
  explicit InterruptHardware(std::chrono::milliseconds period) : period_(period) {}
  ~InterruptHardware();
  InterruptHardware(const InterruptHardware&) = delete;
  InterruptHardware& operator=(const InterruptHardware&) = delete;

  // After each request (a request observer): follows which sources the driver now has on.
  void follow(const SimCard& card, const LoggedRequest& request);

 private:
  void run();

  std::chrono::milliseconds period_;
  std::mutex lock_;
  std::set<std::pair<const SimCard*, int>> on_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace orvex::sim
