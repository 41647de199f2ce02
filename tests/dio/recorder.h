// What the notification callbacks of the interrupt tests saw. Callbacks are plain functions
// without arguments, so they report into one shared recorder; tests wait on it with a generous
// timeout that only guards against a hang.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "orvex-io-sys.h"
#include "orvex-io.h"

namespace orvex::test {

inline constexpr auto kGuard = std::chrono::seconds(20);

class Recorder {
 public:
  static Recorder& get() {
    static Recorder r;
    return r;
  }

  void reset() {
    std::lock_guard lock(m_);
    for (int s = 0; s < 2; ++s) {
      calls_[s] = 0;
      window_[s] = nullptr;
      action_[s] = nullptr;
      seen_[s].clear();
    }
  }
  // The window whose queue the callback of `source` takes at each call (the messages posted
  // before the callback ran).
  void watch(int source, void* window) {
    std::lock_guard lock(m_);
    window_[source] = window;
  }
  // Something the callback of `source` does on the notification thread before it reports.
  void onCall(int source, std::function<void()> action) {
    std::lock_guard lock(m_);
    action_[source] = std::move(action);
  }

  // The callback body.
  void hit(int source) {
    std::function<void()> action;
    void* window = nullptr;
    {
      std::lock_guard lock(m_);
      action = action_[source];
      window = window_[source];
    }
    std::vector<simhost::Message> queued;
    if (window != nullptr) queued = simhost::takeMessages(window);
    if (action) action();
    {
      std::lock_guard lock(m_);
      ++calls_[source];
      seen_[source].push_back(std::move(queued));
    }
    changed_.notify_all();
  }

  int calls(int source) {
    std::lock_guard lock(m_);
    return calls_[source];
  }
  // Waits until `source` has been called back `n` times in all; false on the guard timeout.
  bool waitCalls(int source, int n) {
    std::unique_lock lock(m_);
    return changed_.wait_for(lock, kGuard, [&] { return calls_[source] >= n; });
  }
  // The messages queued at each callback of `source`, in call order.
  std::vector<std::vector<simhost::Message>> seen(int source) {
    std::lock_guard lock(m_);
    return seen_[source];
  }

 private:
  std::mutex m_;
  std::condition_variable changed_;
  int calls_[2] = {};
  void* window_[2] = {};
  std::function<void()> action_[2];
  std::vector<std::vector<simhost::Message>> seen_[2];
};

inline void ORVEX_CALLBACK onInt1() {
  Recorder::get().hit(0);
}
inline void ORVEX_CALLBACK onInt2() {
  Recorder::get().hit(1);
}

// Waits for a condition that another thread makes true (a thread ending on its own, a message
// arriving without a callback to report it); false on the guard timeout.
template <class Condition>
bool eventually(Condition condition) {
  const auto deadline = std::chrono::steady_clock::now() + kGuard;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

}  // namespace orvex::test
