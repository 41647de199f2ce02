#include "sim/signals.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <numbers>
#include <thread>

#include "sim/analog_output.h"
#include "sim/digital.h"
#include "sim/interrupts.h"

namespace orvex::sim {

double Signal::valueAt(double cycles, uint64_t n) const {
  if (shape == Shape::noise) return offset + amplitude * unitNoise(noiseMix(seed), n);
  const double x = cycles - std::floor(cycles);  // 0 <= x < 1
  return offset + amplitude * unitShape(shape, x, [](double at) {
                    return std::sin(2 * std::numbers::pi * at);
                  });
}

uint32_t LevelRule::levelOf(double v) const {
  // aoOutputVolts can hand over NaN, which clamp would let through and which has no defined
  // conversion to an integer; it reads as 0 V.
  if (std::isnan(v)) v = 0;
  v = std::clamp(v, low, high);
  // With zero 2048 and lsb 10/2048, 5 V gives 1024 + 2048 = level 3072.
  const double level = std::round(v / lsb + zero);
  return static_cast<uint32_t>(std::clamp(level, 0.0, static_cast<double>(maxLevel)));
}

std::optional<LevelRule> levelRule(CardType type, uint16_t range) {
  const double fs = rangeFullScale(range);
  if (fs == 0) return std::nullopt;
  // Relies on the order of the range codes: every code from RANGE_UNI_10V upwards is taken as
  // unipolar.
  const bool unipolar = range >= RANGE_UNI_10V;
  LevelRule r;
  switch (type) {
    case CARD_K710_1:
      if (unipolar) return std::nullopt;
      r = {2048, fs / 2048, 4095};
      break;
    case CARD_K710_2:
    case CARD_K740_1:
    case CARD_K740_2:
      if (unipolar) return std::nullopt;
      r = {32768, fs / 32768, 65535};
      break;
    case CARD_K720:
    case CARD_K730:
    case CARD_K780_1:
    case CARD_K780_2:
      r = unipolar ? LevelRule{0, fs / 4095, 4095} : LevelRule{2048, fs / 2048, 4095};
      break;
    case CARD_K780_3:
      r = unipolar ? LevelRule{0, fs / 65535, 65535} : LevelRule{32768, fs / 32768, 65535};
      break;
    case CARD_K850_1:
      // Level 0 is 0 V even on a bipolar range, so the limits below become 0 and fs, and full
      // scale is level 512 although the word could hold more.
      r = {0, fs / 512, 65535};
      break;
    case CARD_K850_2:
      r = {0, fs / 2048, 65535};
      break;
    default:
      return std::nullopt;
  }
  // The limits are the narrower of the range and what the levels can express. For ±10 V in 12
  // bits, high is 2047 x 10 / 2048, about 9.995 V, not 10 V.
  r.low = std::max(unipolar ? 0.0 : -fs, r.volts(0));
  r.high = std::min(fs, r.volts(r.maxLevel));
  return r;
}

AiEncoding aiEncoding(CardType type, uint16_t channel) {
  const uint32_t low4 = channel & 0xFu;
  switch (type) {
    case CARD_K710_1:  // 12-bit two's complement, left-aligned; the low bits carry noise
      // The add wraps in 32 bits and the mask trims it: level 2048 gives 0, level 0 gives 0x8000,
      // each with the channel's low four bits added.
      return {16, static_cast<uint32_t>(-2048 * 16), 0xFFFF, low4};
    case CARD_K720:
    case CARD_K780_1:
    case CARD_K780_2:  // 12-bit offset binary, left-aligned
      return {16, 0, 0xFFFF, low4};
    case CARD_K730:  // 12-bit offset binary in a 32-bit word; the upper half tags the channel
      return {1, 0, 0xFFFF, uint32_t{channel} << 16};
    case CARD_K740_1:
    case CARD_K740_2:  // 16-bit two's complement, sign-extended to a 32-bit word
      // The full mask keeps the sign extension: level 0 becomes 0xFFFF8000.
      return {1, static_cast<uint32_t>(-32768), 0xFFFFFFFF, 0};
    case CARD_K710_2:
    case CARD_K780_3:  // 16-bit two's complement
      return {1, static_cast<uint32_t>(-32768), 0xFFFF, 0};
    default:  // K850: 16-bit unsigned
      return {1, 0, 0xFFFF, 0};
  }
}

uint32_t aiEncode(CardType type, uint16_t channel, uint32_t level) {
  return aiEncoding(type, channel)(level);
}

AiWiring& aiWiring(SimCard& card) {
  return card.state<AiWiring>();
}

DiWiring& diWiring(SimCard& card) {
  return card.state<DiWiring>();
}

// The inverse of the library's voltage-to-code rules of the cards that have analog input and
// output (the configuration word of the last AO configuration request picks the K710's rule).
double aoOutputVolts(SimCard& card, uint16_t channel) {
  const AnalogOutputState& ao = card.state<AnalogOutputState>();
  auto it = ao.written.find(channel);
  if (it == ao.written.end() || it->second.empty()) return 0.0;
  const uint32_t code = it->second.back();
  const auto asSigned = static_cast<double>(static_cast<int16_t>(static_cast<uint16_t>(code)));
  const auto asUnsigned = static_cast<double>(code & 0xFFFF);
  switch (card.type()) {
    case CARD_K710_1:
    case CARD_K710_2: {
      const uint16_t word = ao.configWords.empty() ? 0 : ao.configWords.back();
      // Both scales span ±10 V over different codes: signed 4095 / 409.5 is 10 V, while unsigned 0
      // is -10 V and 4095 is +10 V.
      return word == 0 ? asSigned / 409.5 : asUnsigned / 204.75 - 10.0;
    }
    case CARD_K720:
      // The output inverts its reference, so with the default -10 V a code of 4095 gives +10 V.
      return -asSigned * aiWiring(card).aoReference / 4095.0;
    case CARD_K780_1:
    case CARD_K780_2:
    case CARD_K780_3:
      return asUnsigned / 204.75 - 10.0;
    default:
      return std::nan("");
  }
}

std::optional<double> aiWiredVolts(SimCard& card, uint16_t channel, Clock::Nanos ns, uint64_t n) {
  AiWiring& w = aiWiring(card);
  // A wired output takes precedence over a signal set on the same channel.
  if (auto wire = w.loopback.find(channel); wire != w.loopback.end()) {
    return aoOutputVolts(card, wire->second);
  }
  auto it = w.signals.find(channel);
  if (it == w.signals.end() || it->second.shape == Shape::staircase) return std::nullopt;
  return it->second.valueAtTime(static_cast<double>(ns) * 1e-9, n);
}

std::optional<uint32_t> diWiredValue(SimCard& card, uint16_t port) {
  DiWiring& w = diWiring(card);
  if (auto wire = w.loopback.find(port); wire != w.loopback.end()) {
    return digitalState(card).outputPorts[wire->second];
  }
  auto it = w.patterns.find(port);
  if (it == w.patterns.end()) return std::nullopt;
  const DiSource& p = it->second;
  // Whole steps only: 2.5 ms at 1000 steps per second is 2. The floor at 0 is needed because a
  // negative double has no defined conversion to an unsigned integer.
  const auto steps = static_cast<uint64_t>(
      std::max<double>(0, static_cast<double>(clock().now()) * 1e-9 * p.rate));
  switch (p.pattern) {
    case DiPattern::counter:
      return static_cast<uint32_t>(p.value + steps);
    case DiPattern::walkingBit:
      // The clamp prevents a modulo by 0 and a shift beyond bit 31. With 8 bits, step 10 lights
      // bit 2 and reads 4.
      return uint32_t{1} << (steps % std::clamp<uint16_t>(p.bits, 1, 32));
    case DiPattern::constant:
      break;
  }
  return p.value;
}

// ---- Periodic interrupts ----

namespace {

struct PeriodicSource {
  std::shared_ptr<SimCard> card;
  int source = 0;
  Clock::Nanos period = 0;
  Timebase timebase = Timebase::drivers;
  // Shared with the card's Flags, so the set-up handler can switch it without searching the
  // sources.
  std::shared_ptr<std::atomic<bool>> on;  // the driver has the source switched on
  int64_t lastDue = 0;

  // Counted by the thread rather than by the virtual clock's advances.
  bool threaded() const { return timebase == Timebase::wallClock || clock().realTime(); }
};

Clock::Nanos wallNow() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

Clock::Nanos timeOf(Timebase timebase) {
  return timebase == Timebase::wallClock ? wallNow() : clock().now();
}

class Periodic {
 public:
  void add(const std::shared_ptr<SimCard>& card, int source, Clock::Nanos period,
           Timebase timebase) {
    auto on = std::make_shared<std::atomic<bool>>(false);
    std::lock_guard guard(lock_);
    // The set-up handler stays the driver's; afterwards the source's state is noted for the
    // ticking side, which may run on another thread.
    std::shared_ptr<Flags>& flags = flags_[card.get()];
    if (!flags) {
      flags = std::make_shared<Flags>();
      SimCard::Handler setup = card->handler(code::interruptSetup);
      card->on(code::interruptSetup, [this, setup, flags](SimCard& c, std::span<uint8_t> b) {
        const bool ok = setup && setup(c, b);
        std::lock_guard g(lock_);
        for (int s = 0; s < 2; ++s) {
          const bool sourceOn = interruptState(c).sources[s].enable != 0;
          for (auto& f : (*flags)[s]) f->store(sourceOn);
        }
        bool threadedOn = false;
        for (const PeriodicSource& p : sources_)
          threadedOn = threadedOn || (p.on->load() && p.threaded());
        if (threadedOn) startLocked();
        return ok;
      });
    }
    (*flags)[source].push_back(on);
    sources_.push_back({card, source, period, timebase, on, timeOf(timebase) / period});
    clock().setAdvanceHook([this](Clock::Nanos now) { tick(Timebase::drivers, now); });
  }

  void clear() {
    stop();
    std::lock_guard guard(lock_);
    sources_.clear();
    flags_.clear();
  }

  // Ends the real-time thread and waits for it: nothing of the library's code may run once the
  // library is unloaded.
  void stop() {
    std::thread ending;
    {
      std::lock_guard guard(lock_);
      stop_ = true;
      ending = std::move(thread_);
    }
    wake_.notify_all();
    if (ending.joinable()) ending.join();
    std::lock_guard guard(lock_);
    stop_ = false;
  }

  // The sources counted on `timebase`, whose time is now `now`.
  void tick(Timebase timebase, Clock::Nanos now) {
    std::vector<std::pair<std::shared_ptr<SimCard>, int>> raise;
    {
      std::lock_guard guard(lock_);
      for (PeriodicSource& p : sources_) {
        if (p.timebase != timebase) continue;
        const int64_t due = now / p.period;
        if (p.on->load() && due > p.lastDue) raise.emplace_back(p.card, p.source);
        p.lastDue = std::max(p.lastDue, due);
      }
    }
    for (const auto& [card, source] : raise) raiseInterrupt(*card, source);
  }

 private:
  // A source was switched on: the thread runs (again) unless it already does. A thread that
  // ended by itself has left the lock for good and is joined at once.
  void startLocked() {
    if (running_ || stop_) return;
    if (thread_.joinable()) thread_.join();
    running_ = true;
    thread_ = std::thread([this] { run(); });
  }

  // Raises the threaded sources that are on while a card with such a source on is open (a
  // wall-clock source: while it is on); then it ends by itself (the last card released or the
  // last source off), and the next switch-on starts it again.
  void run() {
    std::unique_lock guard(lock_);
    while (!stop_) {
      Clock::Nanos shortest = 10'000'000;
      bool live = false;
      for (const PeriodicSource& p : sources_) {
        shortest = std::min(shortest, p.period);
        live = live || (p.on->load() && p.threaded() &&
                        (p.timebase == Timebase::wallClock || p.card->openHandles() > 0));
      }
      if (!live) break;
      wake_.wait_for(guard, std::chrono::nanoseconds(std::max<Clock::Nanos>(shortest / 4, 50'000)),
                     [this] { return stop_; });
      if (stop_) break;
      guard.unlock();
      if (clock().realTime()) tick(Timebase::drivers, clock().now());
      tick(Timebase::wallClock, wallNow());
      guard.lock();
    }
    running_ = false;
  }

  std::mutex lock_;
  std::condition_variable wake_;
  std::vector<PeriodicSource> sources_;
  using Flags = std::array<std::vector<std::shared_ptr<std::atomic<bool>>>, 2>;
  std::map<const SimCard*, std::shared_ptr<Flags>> flags_;
  std::thread thread_;
  bool running_ = false;  // the thread has not yet left its loop
  bool stop_ = false;
};

Periodic& periodic() {
  static auto* p = new Periodic;  // never destroyed: its stop() runs when the library unloads
  return *p;
}

}  // namespace

void addPeriodicInterrupt(const std::shared_ptr<SimCard>& card, int source, Clock::Nanos period,
                          Timebase timebase) {
  if (period > 0 && (source == 0 || source == 1)) periodic().add(card, source, period, timebase);
}

void addPeriodicInterrupts(Clock::Nanos period, Timebase timebase) {
  for (const std::shared_ptr<SimCard>& card : installed()) {
    if (card->description().hasIntEvents == 0 || !card->handler(code::interruptSetup)) continue;
    for (int source = 0; source < 2; ++source) addPeriodicInterrupt(card, source, period, timebase);
  }
}

void clearPeriodicInterrupts() {
  periodic().clear();
}

void stopPeriodicInterrupts() {
  periodic().stop();
}

}  // namespace orvex::sim
