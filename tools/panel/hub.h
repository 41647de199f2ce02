// Events for every connected page: the recent events in order, each page's stream reading on
// from its own cursor, and the latest event of each kind so that a page that connects later
// starts from the current state. The hub waits for no reader: the server's fan-out takes what
// is there for each stream, so a slow page only misses the oldest events.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "panel/json.h"

namespace orvex::tool::panel {

class Hub {
 public:
  // `key` names what the event is the state of (default: its name), e.g. one output channel.
  void publish(const std::string& name, const Json& data, const std::string& key = {});
  // The current state and the cursor after it.
  uint64_t subscribe(std::string& state);
  // Appends the events after `cursor` to `out` and moves the cursor past them, without waiting;
  // false once the hub is closed.
  bool take(uint64_t& cursor, std::string& out);
  void close();
  // Called after every publish and at the close, outside the hub's lock (set before publishing).
  void onChange(std::function<void()> listener) { listener_ = std::move(listener); }

 private:
  static constexpr size_t kKept = 256;
  std::mutex lock_;
  std::function<void()> listener_;
  std::deque<std::string> events_;
  std::map<std::string, std::string> latest_;
  uint64_t next_ = 0;
  bool closed_ = false;
};

}  // namespace orvex::tool::panel
