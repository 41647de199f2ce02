// Simulated cards for the examples on the development build. Linked into every example, so the
// C programs themselves stay plain users of orvex-io.h: before main() runs, the default
// simulated card of every type is installed (board 0), as a machine with those cards would have.
//
// The simulated drivers run on their virtual clock, and every request to a driver lets 1 ms of
// it pass: an example that polls an asynchronous acquisition advances it by polling, and runs the
// same way every time.
//
// Interrupts: while a card's driver has an interrupt source switched on, a stand-in for the
// hardware raises it every 2 ms of wall-clock time.
#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include "core/control_codes.h"
#include "sim/interrupts.h"
#include "sim/sim.h"

namespace {

namespace sim = orvex::sim;

class InterruptHardware {
 public:
  // After each interrupt set-up request: note which sources the driver now has on.
  void follow(const sim::SimCard& card, const sim::LoggedRequest& request) {
    if (request.code != orvex::code::interruptSetup || !request.ok || request.in.size() < 10) {
      return;
    }
    bool anyOn = false;
    {
      std::lock_guard guard(lock_);
      for (int source = 0; source < 2; ++source) {
        auto key = std::make_pair(&card, source);
        if (request.in[2 + 4 * source] != 0) {
          on_.insert(key);
        } else {
          on_.erase(key);
        }
      }
      anyOn = !on_.empty();
    }
    if (anyOn && !thread_.joinable()) {
      stop_ = false;
      thread_ = std::thread([this] { run(); });
    } else if (!anyOn && thread_.joinable()) {
      stop_ = true;
      thread_.join();
    }
  }

  ~InterruptHardware() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }

 private:
  void run() {
    while (!stop_) {
      {
        std::lock_guard guard(lock_);
        for (const auto& [card, source] : on_) sim::raiseInterrupt(*card, source);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

  std::mutex lock_;
  std::set<std::pair<const sim::SimCard*, int>> on_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

InterruptHardware& hardware() {
  static InterruptHardware h;
  return h;
}

struct ExampleCards {
  ExampleCards() {
    sim::clock().setRealTime(false);
    sim::installDefaults();
    sim::setRequestObserver([](const sim::SimCard& card, const sim::LoggedRequest& request) {
      sim::clock().advance(1'000'000);
      hardware().follow(card, request);
    });
  }
};

const ExampleCards cards;

}  // namespace
