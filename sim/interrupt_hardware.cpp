/*
 * Raises the events of switched-on interrupt sources from a background thread, which follow()
 * starts with the first source on and stops with the last one off. on_ is shared with that thread
 * and guarded by lock_.
 */
#include "sim/interrupt_hardware.h"

#include "core/control_codes.h"
#include "sim/interrupts.h"

namespace orvex::sim {

void InterruptHardware::follow(const SimCard& card, const LoggedRequest& request) {
  if (request.code != orvex::code::interruptSetup || !request.ok || request.in.size() < 10) {
    return;
  }
  bool anyOn = false;
  {
    std::lock_guard guard(lock_);
    for (int source = 0; source < 2; ++source) {
      auto key = std::make_pair(&card, source);
      // The enable bytes sit at offsets 2 and 6, within the ten bytes checked above.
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
    // Joined outside the lock, because run() needs lock_ to finish its round.
    thread_.join();
  }
}

InterruptHardware::~InterruptHardware() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

void InterruptHardware::run() {
  while (!stop_) {
    {
      std::lock_guard guard(lock_);
      for (const auto& [card, source] : on_) raiseInterrupt(*card, source);
    }
    std::this_thread::sleep_for(period_);
  }
}

}  // namespace orvex::sim
