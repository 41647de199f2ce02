// Events for every connected page: the recent events in order, each page's stream reading on
// from its own cursor, and the latest event of each kind so that a page that connects later
// starts from the current state.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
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
  // Waits a little for events after `cursor`; false once the hub is closed.
  bool wait(uint64_t& cursor, std::string& out);
  void close();

 private:
  static constexpr size_t kKept = 256;
  std::mutex lock_;
  std::condition_variable changed_;
  std::deque<std::string> events_;
  std::map<std::string, std::string> latest_;
  uint64_t next_ = 0;
  bool closed_ = false;
};

}  // namespace orvex::tool::panel
