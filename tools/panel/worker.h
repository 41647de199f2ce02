// The card's thread: it alone makes the panel's library calls. The HTTP side hands it commands
// and reads what it publishes to the hub: the scope's halves, the ports and counters, the
// interrupt notifications and the failures of its polls.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "common.h"
#include "panel/describe.h"
#include "panel/hub.h"
#include "panel/scope.h"
#include "stream.h"

namespace orvex::tool::panel {

class Worker {
 public:
  Worker(const Card& card, Hub& hub, std::vector<Span> outputs)
      : card_(card), hub_(hub), d_(card.info()), outputs_(std::move(outputs)) {}

  void start(std::vector<uint16_t> channels, uint16_t range, double rate);
  // Stops the acquisition and switches the interrupts off before it returns.
  void stop();
  // Runs `command` on the card's thread and returns its answer.
  Json call(std::function<Json()> command);

  // Commands (on the card's thread).
  Json scopeStart(std::vector<uint16_t> channels, uint16_t range, double rate);
  Json writeAo(uint16_t channel, double volts);
  Json writeLine(uint16_t port, uint16_t line, uint16_t state);
  Json setupCounter(uint16_t counter, uint16_t mode, uint32_t count);
  Json resetCounter(uint16_t counter);
  Json switchInterrupt(int source, bool on);

 private:
  using Clock = std::chrono::steady_clock;
  void loop();
  void scopeStop();
  void scopePoll();
  void pollIo(bool force);
  void pollInterrupts();
  void reportOnce(const char* call, StatusCode status);

  const Card& card_;
  Hub& hub_;
  const CardInfo& d_;
  const std::vector<Span> outputs_;
  std::thread thread_;
  std::mutex lock_;
  std::condition_variable wake_;
  std::deque<std::packaged_task<Json()>> queue_;
  bool stopping_ = false;

  // The running acquisition.
  bool running_ = false;
  std::vector<uint16_t> order_;  // channel of each entry, as the buffer holds them
  std::vector<uint16_t> shown_;  // the channels asked for
  std::vector<size_t> entryOf_;  // each shown channel's entry in a scan
  uint16_t range_ = 0;
  double channelRate_ = 0;            // samples/s of each channel
  uint32_t halfCount_ = 0;            // samples of a half, all entries
  double cardRate_ = 0;               // samples/s of all entries together
  std::optional<HalfStream> stream_;  // the running acquisition's halves, lost and late
  uint32_t width_ = 2;                // bytes per sample as delivered
  std::vector<uint8_t> raw_;
  std::vector<double> volts_;  // one piece of the half, in volts
  ScopePass pass_;

  std::string lastIo_;
  Clock::time_point lastIoAt_{};
  bool intOn_[2] = {false, false};
  bool intQuietSaid_[2] = {false, false};
  Clock::time_point intOnAt_[2]{};
  uint64_t intSeen_[2] = {0, 0};
  Clock::time_point started_ = Clock::now();
  std::string lastError_;
};

}  // namespace orvex::tool::panel
