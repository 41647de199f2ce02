// Simulated card drivers: stand-ins for the kernel drivers of every card type, good enough to
// test an application against. A simulated card is installed under the device path that
// registration forms; it answers the describe request with its description, owns its
// acquisition buffers and events, logs every request byte for byte, and can be told to fail.
// Each function family adds its own request handlers and state (see families.h).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "orvex-io-sys.h"

namespace orvex::sim {

// ---- Time ----

// The simulated drivers' clock. Virtual by default: time moves only when a test advances it.
// In real-time mode it follows the wall clock, and synchronous operations take as long as the
// hardware would.
class Clock {
 public:
  using Nanos = int64_t;
  Nanos now() const;
  void advance(Nanos ns);  // virtual mode only
  void advanceSeconds(double seconds) { advance(static_cast<Nanos>(seconds * 1e9)); }
  void setRealTime(bool realTime);
  bool realTime() const { return realTime_; }
  // Lets `ns` of time pass: advances the virtual clock, or sleeps in real-time mode.
  void pass(Nanos ns);
  void reset();  // virtual mode, time 0, no request step
  // Virtual mode: each driver request first lets `ns` pass, so a program that polls moves its
  // acquisition on and runs the same way every time (0: time moves only when advanced).
  void setRequestStep(Nanos ns) { requestStep_ = ns; }
  Nanos requestStep() const { return requestStep_; }
  // Called with the new time whenever the virtual clock moves (periodic interrupts).
  void setAdvanceHook(std::function<void(Nanos now)> hook) { advanceHook_ = std::move(hook); }

 private:
  bool realTime_ = false;
  Nanos virtualNow_ = 0;
  Nanos requestStep_ = 0;
  std::function<void(Nanos)> advanceHook_;
  Nanos realBase_ = 0;
  std::chrono::steady_clock::time_point realStart_{};
};
Clock& clock();

// a x b / c in exact integer arithmetic, saturating at UINT64_MAX (c must not be 0). The
// product is formed in 128 bits, also where the compiler has no 128-bit type (32-bit Windows).
inline uint64_t mulDiv(uint64_t a, uint64_t b, uint64_t c) {
  const uint64_t aLo = a & 0xFFFFFFFFu, aHi = a >> 32, bLo = b & 0xFFFFFFFFu, bHi = b >> 32;
  const uint64_t p0 = aLo * bLo, p1 = aLo * bHi, p2 = aHi * bLo, p3 = aHi * bHi;
  const uint64_t mid = (p0 >> 32) + (p1 & 0xFFFFFFFFu) + (p2 & 0xFFFFFFFFu);
  const uint64_t lo = (p0 & 0xFFFFFFFFu) | (mid << 32);
  const uint64_t hi = p3 + (p1 >> 32) + (p2 >> 32) + (mid >> 32);
  if (hi >= c) return UINT64_MAX;  // the quotient does not fit in 64 bits
  uint64_t quotient = 0, remainder = hi;
  for (int bit = 63; bit >= 0; --bit) {
    const bool carry = (remainder >> 63) != 0;
    remainder = (remainder << 1) | ((lo >> bit) & 1u);
    quotient <<= 1;
    if (carry || remainder >= c) {
      remainder -= c;
      quotient |= 1u;
    }
  }
  return quotient;
}

// Samples a timer of `baseClockKHz` / `divisor` produces in `elapsed` ns (divisor 0 counts as 1).
inline uint64_t samplesIn(Clock::Nanos elapsed, uint32_t baseClockKHz, uint32_t divisor) {
  if (elapsed <= 0) return 0;
  const uint64_t perSample = uint64_t{divisor == 0 ? 1u : divisor} * 1000000u;  // ns x kHz
  return mulDiv(static_cast<uint64_t>(elapsed), baseClockKHz, perSample);
}

// The time in ns that `samples` take at `baseClockKHz` / `divisor` (0 for a clock of 0).
inline Clock::Nanos durationOf(uint64_t samples, uint32_t baseClockKHz, uint32_t divisor) {
  if (baseClockKHz == 0) return 0;
  const uint64_t perSample = uint64_t{divisor == 0 ? 1u : divisor} * 1000000u;
  const uint64_t ns = mulDiv(samples, perSample, baseClockKHz);
  return ns > uint64_t{INT64_MAX} ? INT64_MAX : static_cast<Clock::Nanos>(ns);
}

// ---- Status words ----

// Each simulated driver refuses with status words from a range of its own, so that a refusal
// tells which driver refused and why: -1000 a request no driver knows (kUnknownRequest),
// -1001 analog input (analog_input.h), -1010 interrupt set-up (interrupts.h), -1101.. digital
// (digital.h), -1201.. counters (counters.h), -1301.. port direction (ports.h), -1401.. analog
// output (analog_output.h).
inline constexpr int16_t kUnknownRequest = -1000;

// Refuses a request: `status` into the status word (when the block is long enough to have one)
// and false, the handlers' "not completed".
inline bool refuse(std::span<uint8_t> block, int16_t status) {
  if (block.size() >= 2) wire::put16(block.data(), static_cast<uint16_t>(status));
  return false;
}

// ---- Cards ----

enum class Family { ai, ao, di, dout };

struct LoggedRequest {
  uint32_t code = 0;
  std::vector<uint8_t> in;   // the block as the library sent it
  std::vector<uint8_t> out;  // the block as the driver returned it
  bool ok = false;           // the driver completed the request

  uint16_t in16(size_t at) const { return wire::get16(&in.at(at)); }
  uint32_t in32(size_t at) const { return wire::get32(&in.at(at)); }
};

class SimCard : public simhost::Device {
 public:
  // A request handler: reads the block, answers in place. Returns true to complete the
  // request; false fails it, and the status word at offset 0 is what the library reads.
  using Handler = std::function<bool(SimCard& card, std::span<uint8_t> block)>;

  SimCard(CardType type, uint16_t board, const CardInfo& description);
  ~SimCard() override;
  SimCard(const SimCard&) = delete;
  SimCard& operator=(const SimCard&) = delete;

  CardType type() const { return type_; }
  uint16_t board() const { return board_; }
  std::string path() const;

  // The description the describe request reports. A test may change any field before the card
  // is registered; buffers and events follow the description at the next describe request.
  CardInfo& description() { return description_; }
  const CardInfo& description() const { return description_; }

  // The driver-owned buffer of a family (bufferSize bytes; x256 on CARD_H560A/CARD_H560B).
  std::span<uint8_t> buffer(Family family);
  // The caps of a family in the description.
  FunctionCaps& caps(Family family);

  // A named event of the card (created when the description names it).
  std::shared_ptr<simhost::Event> event(const std::string& name) const;

  // Handlers, one per control code; a later registration replaces an earlier one.
  void on(uint32_t code, Handler handler);
  // The handler of a code (empty when none), for wrapping it.
  Handler handler(uint32_t code) const;
  // Per-family state, created on first use.
  template <class T>
  T& state() {
    static const size_t index = nextStateIndex();
    if (index >= states_.size()) states_.resize(index + 1);
    auto& slot = states_[index];
    if (!slot) slot = std::make_shared<T>();
    return *static_cast<T*>(slot.get());
  }

  // Reply overrides, for hostile replies (positions past the count, half indexes other than 0
  // and 1, names without a NUL): after the handler of `code` has completed a request, the
  // override changes the reply in place. Refused requests are left as the handler left them.
  using ReplyPatch = std::function<void(std::span<uint8_t> reply)>;
  // One patch of the whole reply per code; a later one replaces it, nullptr removes it.
  void overrideReply(uint32_t code, ReplyPatch patch);
  // The field reads `value` in every completed reply of `code` (applied before the code's
  // whole-reply patch); a later value of the same field replaces it.
  void overrideField(uint32_t code, const wire::Field& field, uint32_t value);
  void clearOverride(uint32_t code, const wire::Field& field);
  void clearOverrides();

  // Fault injection.
  void failOpen(bool fail) { failOpen_ = fail; }
  // The next request with this code fails with `status` in its status word.
  void failNext(uint32_t code, int16_t status) {
    failNext_[code] = status;
    injected_ = true;
  }
  // Every request with this code fails with `status` until cleared with clearFailure.
  void failAlways(uint32_t code, int16_t status) {
    failAlways_[code] = status;
    injected_ = true;
  }
  // Every nth request with this code (n, 2n, ... from now) fails with `status`.
  void failEvery(uint32_t code, int16_t status, uint32_t nth) {
    failEvery_[code] = {status, nth == 0 ? 1 : nth, 0};
    injected_ = true;
  }
  void clearFailure(uint32_t code) {
    failAlways_.erase(code);
    failNext_.erase(code);
    failEvery_.erase(code);
  }

  // The request log: every request since the last clearLog, or the latest kLogLimit / 2 at
  // least once more than kLogLimit were made. Read it while no other thread sends requests.
  static constexpr size_t kLogLimit = size_t{1} << 16;
  const std::vector<LoggedRequest>& log() const { return log_; }
  std::vector<LoggedRequest> requests(uint32_t code) const;
  void clearLog();

  int openHandles() const { return openHandles_.load(); }
  // When a handle of this card was last closed, on a sequence shared by all cards (0: never).
  uint64_t lastClosedAt() const { return lastClosedAt_; }

  // simhost::Device. Requests of one card are answered one at a time: the library lets two
  // threads drive two directions of one card at once, and the log, the spare buffers and the
  // families' state are the card's.
  bool open() override;
  bool control(uint32_t code, uint8_t* block, uint32_t length) override;
  void close() override;

 private:
  bool describe(std::span<uint8_t> block);
  void syncResources();
  static size_t nextStateIndex();
  // The slot of a drivers' control code in codeHandlers_ (kCodeSlots for any other code).
  static constexpr size_t slotOf(uint32_t code) {
    const uint32_t offset = code - kFirstCode;
    return offset % 4 == 0 && offset / 4 < kCodeSlots ? offset / 4 : kCodeSlots;
  }
  const Handler* find(uint32_t code) const;
  // Refuses the request when a fault is set for it (true), else leaves it alone (false).
  bool refusedByFault(uint32_t code, std::span<uint8_t> bytes);
  // The overrides of a completed reply.
  void patchReply(uint32_t code, std::span<uint8_t> bytes);

  // What every request touches comes first, on as few cache lines as may be.
  // The drivers' codes (control_codes.h: first to last, in steps of 4) index a flat table of
  // handlers, any other code goes to the map.
  static constexpr uint32_t kFirstCode = code::kFirst;
  static constexpr size_t kCodeSlots = (code::kLast - kFirstCode) / 4 + 1;
  std::vector<Handler> codeHandlers_ = std::vector<Handler>(kCodeSlots);
  std::mutex requestLock_;  // held for the whole of a request
  std::vector<LoggedRequest> log_;
  std::vector<LoggedRequest> spare_;  // cleared entries whose byte buffers the next ones reuse
  // Indexed by a number per type, handed out at the type's first use.
  std::vector<std::shared_ptr<void>> states_;
  // Set by the first fault or override: until then no request looks into their maps.
  bool injected_ = false;
  CardType type_;
  uint16_t board_;
  CardInfo description_;
  std::map<Family, std::vector<uint8_t, simhost::DriverAllocator<uint8_t>>> buffers_;
  std::map<std::string, std::shared_ptr<simhost::Event>> events_;
  std::map<uint32_t, Handler> otherHandlers_;
  std::map<uint32_t, int16_t> failNext_, failAlways_;
  struct EveryNth {
    int16_t status;
    uint32_t nth;
    uint32_t seen;
  };
  std::map<uint32_t, EveryNth> failEvery_;
  // Per code: field patches by offset, and the whole-reply patch under kWholeReply (last).
  static constexpr size_t kWholeReply = SIZE_MAX;
  std::map<uint32_t, std::map<size_t, ReplyPatch>> overrides_;
  bool failOpen_ = false;
  std::atomic<int> openHandles_{0};  // read by the periodic interrupts' thread
  uint64_t lastClosedAt_ = 0;
};

// "CARD_K780_1" for CARD_K780_1; nullptr above the last type.
const char* cardTypeName(CardType type);

// The default description of a card type: what a real card of that kind could report.
CardInfo defaultDescription(CardType type, uint16_t board);
// The 296-byte describe reply of a description.
void encodeDescription(const CardInfo& info, uint8_t* reply);

// ---- The installed cards ----

// Installs a card under its device path (replacing one already there) with its default
// description, or with `description`.
std::shared_ptr<SimCard> install(CardType type, uint16_t board = 0);
std::shared_ptr<SimCard> install(CardType type, uint16_t board, const CardInfo& description);
std::shared_ptr<SimCard> find(CardType type, uint16_t board = 0);
void remove(CardType type, uint16_t board = 0);
void removeAll();
// Every card type on board 0.
void installDefaults();
std::vector<std::shared_ptr<SimCard>> installed();

// Called for every request of every card after the driver answered (the tool's trace).
void setRequestObserver(std::function<void(const SimCard&, const LoggedRequest&)> observer);

}  // namespace orvex::sim
