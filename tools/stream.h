// Taking the halves of a double-buffered analog-input run, and counting what went wrong: one
// implementation for `orvex ai stream` and the panel.
//
// The card fills half 0, 1, 2... of its buffer in turn, half k + 2 into the memory of half k, and
// its ready report names no half: it is the latest one completed. Two things can go wrong when
// the taker falls behind, and they are counted apart:
//  - lost: a half overwritten before it was taken. The card completed it, then completed the
//    next one and began writing over it, and nobody took it meanwhile; its samples are gone.
//  - late: a half taken after the next half began, that is after the card completed half k + 1
//    and began writing half k + 2 into the memory of half k, before the transfer ended. The
//    half was delivered, but its first samples may already be the newer ones.
// Neither is visible to the library (it keeps no copy of a half, and AI_AsyncCheck tells the
// position within the current half, not which half), so both come from the drivers' clock since
// the start and the card's position in its half.
#pragma once

#include <cstdint>
#include <string>

#include "orvex-io.h"

namespace orvex::tool {

// How many halves a double-buffered acquisition has completed since `started` (a now()), from
// the elapsed time and the card's position in its current half. A status when the check fails.
StatusCode completedHalves(CardHandle h, double started, double cardRate, uint32_t halfCount,
                           uint64_t& halves);

class HalfStream {
 public:
  // `cardRate`: samples/s the card's timer really runs at (timerRate); `halfCount`: samples of
  // all channels together in one half.
  HalfStream(CardHandle card, double cardRate, uint32_t halfCount);

  // Starts the clock: call right after the start call returned.
  void start();

  enum class Poll {
    none,     // no half ready yet
    taken,    // a half was transferred (into the buffer, or the run's file) and counted
    stopped,  // no half ready and the card has stopped
    failed,   // a call failed: failedCall() and failure() say which and why
  };
  // Asks the card once whether a half is ready and, when one is, transfers it into `buffer`
  // (AI_AsyncDblBufferTransfer; nullptr when the library writes the run's file).
  Poll poll(void* buffer);

  uint64_t taken() const { return taken_; }  // halves transferred
  uint64_t lost() const { return lost_; }    // halves overwritten before they were taken
  uint64_t late() const { return late_; }    // halves taken after the next half began
  // The index (0-based, on the card's count) of the half taken last; the one taken first is not
  // necessarily 0, and halves lost leave gaps.
  uint64_t lastIndex() const { return last_ < 0 ? 0 : static_cast<uint64_t>(last_); }
  // Halves the card has gone through up to the last one taken (lastIndex() + 1; 0 before any).
  uint64_t covered() const { return static_cast<uint64_t>(last_ + 1); }
  uint32_t halfCount() const { return halfCount_; }
  // Seconds on the drivers' clock since start().
  double elapsed() const;

  // "" when nothing was lost or late, else what was: "2 halves (20000 samples) overwritten
  // before transfer, 1 halves transferred late (partly overwritten)".
  std::string lossText() const;

  const char* failedCall() const { return failedCall_; }
  StatusCode failure() const { return failure_; }

  // Tests: before the `half`-th transfer (1-based) let `seconds` pass on the drivers' clock, as a
  // busy application would.
  void stallBefore(uint64_t half, double seconds) {
    stallHalf_ = half;
    stall_ = seconds;
  }

 private:
  Poll fail(const char* call, StatusCode status);

  CardHandle card_;
  double cardRate_;
  uint32_t halfCount_;
  double started_ = 0;
  uint64_t taken_ = 0, lost_ = 0, late_ = 0;
  int64_t last_ = -1;
  const char* failedCall_ = nullptr;
  StatusCode failure_ = NO_ERROR;
  uint64_t stallHalf_ = 0;
  double stall_ = 0;
};

}  // namespace orvex::tool
