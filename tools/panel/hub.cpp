/*
 * Numbers events in one growing sequence, of which the deque holds the newest 256 and each
 * reader's cursor names the next to read.
 */
#include "panel/hub.h"

#include <algorithm>

namespace orvex::tool::panel {

void Hub::publish(const std::string& name, const Json& data, const std::string& key) {
  std::string event = "event: " + name + "\ndata: " + text(data) + "\n\n";
  {
    std::lock_guard guard(lock_);
    latest_[key.empty() ? name : key] = event;
    events_.push_back(std::move(event));
    if (events_.size() > kKept) events_.pop_front();
    ++next_;
  }
  // Outside the lock, since the server's listener takes its streams lock, which readStream holds
  // while it calls take().
  if (listener_) listener_();
}

uint64_t Hub::subscribe(std::string& state) {
  std::lock_guard guard(lock_);
  for (const auto& [name, event] : latest_) state += event;
  return next_;
}

bool Hub::take(uint64_t& cursor, std::string& out) {
  std::lock_guard guard(lock_);
  // With next_ 300 and 256 kept, first is 44, so cursor 10 jumps to 44.
  const uint64_t first = next_ - events_.size();
  cursor = std::max(cursor, first);  // a page too slow to keep up misses the oldest
  for (; cursor < next_; ++cursor) out += events_[cursor - first];
  return !closed_;
}

void Hub::close() {
  {
    std::lock_guard guard(lock_);
    closed_ = true;
  }
  if (listener_) listener_();
}

}  // namespace orvex::tool::panel
