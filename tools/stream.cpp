#include "stream.h"

#include <algorithm>
#include <cmath>

#include "common.h"

namespace orvex::tool {

StatusCode completedHalves(CardHandle h, double started, double cardRate, uint32_t halfCount,
                           uint64_t& halves) {
  uint8_t stopped = 0;
  uint32_t position = 0;
  if (const StatusCode s = AI_AsyncCheck(h, &stopped, &position); s != NO_ERROR) return s;
  // The progress word says where the card is within a half, not which half: the clock tells the
  // halves, the position corrects the clock's drift from the card's timer.
  const double byClock = (now() - started) * cardRate;
  const double n = std::round((byClock - std::min<double>(position, halfCount)) / halfCount);
  halves = static_cast<uint64_t>(std::max(0.0, n));
  return NO_ERROR;
}

HalfStream::HalfStream(CardHandle card, double cardRate, uint32_t halfCount)
    : card_(card), cardRate_(cardRate), halfCount_(std::max(1u, halfCount)) {}

void HalfStream::start() {
  started_ = now();
}

double HalfStream::elapsed() const {
  return now() - started_;
}

HalfStream::Poll HalfStream::fail(const char* call, StatusCode status) {
  failedCall_ = call;
  failure_ = status;
  return Poll::failed;
}

HalfStream::Poll HalfStream::poll(void* buffer) {
  uint8_t ready = 0, stopped = 0;
  if (const StatusCode s = AI_AsyncDblBufferHalfReady(card_, &ready, &stopped); s != NO_ERROR) {
    return fail("AI_AsyncDblBufferHalfReady", s);
  }
  if (ready == 0) return stopped != 0 ? Poll::stopped : Poll::none;
  uint64_t before = 0;
  if (const StatusCode s = completedHalves(card_, started_, cardRate_, halfCount_, before);
      s != NO_ERROR) {
    return fail("AI_AsyncCheck", s);
  }
  // The ready half is the last one the card completed; any between it and the previous one
  // taken were overwritten before anyone took them.
  const auto index = static_cast<int64_t>(std::max<uint64_t>(before, 1) - 1);
  if (index > last_ + 1) lost_ += static_cast<uint64_t>(index - last_ - 1);
  if (stallHalf_ != 0 && taken_ + 1 == stallHalf_) pass(stall_);
  if (const StatusCode s = AI_AsyncDblBufferTransfer(card_, buffer); s != NO_ERROR) {
    return fail("AI_AsyncDblBufferTransfer", s);
  }
  ++taken_;
  last_ = std::max(index, last_ + 1);
  uint64_t after = 0;
  if (const StatusCode s = completedHalves(card_, started_, cardRate_, halfCount_, after);
      s != NO_ERROR) {
    return fail("AI_AsyncCheck", s);
  }
  // Half k + 1 completed before the transfer ended: the card was writing half k + 2 over it.
  if (after >= static_cast<uint64_t>(last_) + 2) ++late_;
  return Poll::taken;
}

std::string HalfStream::lossText() const {
  std::string what;
  if (lost_ != 0) {
    what = std::to_string(lost_) + " halves (" + std::to_string(lost_ * halfCount_) +
           " samples) overwritten before transfer";
  }
  if (late_ != 0) {
    what += (what.empty() ? "" : ", ") + std::to_string(late_) +
            " halves transferred late (partly overwritten)";
  }
  return what;
}

}  // namespace orvex::tool
