// A hostile driver session: one card whose describe reply and request replies are corrupted,
// and whose output files now and then fail to write, while a sequence of exported calls runs
// against it, every choice taken from a Chooser (a seeded generator in the hostile-driver test,
// the fuzzer's input in fuzz/). Nothing about the results is predicted; what must always hold is
// that no call crashes, hangs or leaves a sanitizer report, that no caller or small driver buffer
// is written beyond its size, that a release succeeds and that nothing stays open once the card
// is gone.
#pragma once

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "orvex-io-sys.h"
#include "orvex-io.h"
#include "sim/analog_input.h"
#include "sim/digital.h"
#include "sim/interrupts.h"
#include "sim/sim.h"

namespace orvex::test::hostile {

// Where every choice of a session comes from.
class Chooser {
 public:
  virtual ~Chooser() = default;
  // A number in 0 .. n - 1 (n > 0).
  virtual size_t pick(size_t n) = 0;
  // Any 32-bit word.
  virtual uint32_t word() = 0;
  // One of `codes`, for a request the driver is told to refuse.
  virtual uint32_t controlCode(const uint32_t* codes, size_t n) { return codes[pick(n)]; }
  // False once the choices are used up: the session then ends its calls.
  virtual bool more() const { return true; }
};

// Choices from a seeded generator: the same seed, the same session.
class SeededChooser final : public Chooser {
 public:
  explicit SeededChooser(uint32_t seed) : rng_(seed) {}
  size_t pick(size_t n) override { return std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }
  uint32_t word() override { return static_cast<uint32_t>(rng_()); }

 private:
  std::mt19937 rng_;
};

constexpr int kCallsPerRound = 28;
constexpr size_t kMaxBytes = size_t{64} * 1024;  // largest caller buffer
constexpr uint32_t kMaxCount = 2048;             // counts that come with a real buffer
constexpr size_t kGuardBytes = 32;

uint8_t guardByte(size_t i) {
  return static_cast<uint8_t>(0xA5 ^ (i * 7));
}

// Caller memory with guard bytes behind each block. Blocks live until the round ends: the H560
// cards keep writing into a memory start's buffer after the call returned.
class CallerMemory {
 public:
  uint8_t* get(size_t bytes) {
    auto block = std::make_unique<uint8_t[]>(bytes + kGuardBytes);
    for (size_t i = 0; i < bytes; ++i) block[i] = static_cast<uint8_t>(i * 13);
    for (size_t i = 0; i < kGuardBytes; ++i) block[bytes + i] = guardByte(i);
    uint8_t* p = block.get();
    blocks_.push_back({std::move(block), bytes});
    return p;
  }
  template <class T>
  T* get(size_t count) {
    return reinterpret_cast<T*>(get(count * sizeof(T)));
  }

  // The first block whose guard was overwritten, or -1.
  long damaged() const {
    for (size_t b = 0; b < blocks_.size(); ++b) {
      for (size_t i = 0; i < kGuardBytes; ++i) {
        if (blocks_[b].memory[blocks_[b].bytes + i] != guardByte(i)) return static_cast<long>(b);
      }
    }
    return -1;
  }
  size_t size(long block) const { return blocks_[static_cast<size_t>(block)].bytes; }
  void clear() {
    for (const Block& b : blocks_) simhost::forgetAddresses(b.memory.get(), b.bytes + kGuardBytes);
    blocks_.clear();
  }

 private:
  struct Block {
    std::unique_ptr<uint8_t[]> memory;
    size_t bytes;
  };
  std::vector<Block> blocks_;
};

// Small registered buffers that a corrupted view may point at; guarded like caller memory and
// alive for the whole program, so an address that resolves to them never dangles.
struct SmallBuffers {
  static constexpr size_t kSizes[] = {1, 7, 64, 1000};
  std::vector<std::vector<uint8_t>> memory;
  std::vector<uint32_t> address;
  SmallBuffers() {
    for (size_t bytes : kSizes) {
      memory.emplace_back(bytes + kGuardBytes);
      for (size_t i = 0; i < kGuardBytes; ++i) memory.back()[bytes + i] = guardByte(i);
      address.push_back(simhost::addressOf(memory.back().data(), bytes));
    }
  }
  bool intact() const {
    for (size_t b = 0; b < memory.size(); ++b) {
      for (size_t i = 0; i < kGuardBytes; ++i) {
        if (memory[b][kSizes[b] + i] != guardByte(i)) return false;
      }
    }
    return true;
  }
};

// A status word for a refusal: 0 and positive values included.
int16_t hostileStatus(Chooser& choose) {
  static constexpr int16_t kWords[] = {0, 1, 2, 0x7FFF, -1, -32768, -5, -1000};
  return choose.word() % 3 == 0 ? static_cast<int16_t>(choose.word())
                                : kWords[choose.word() % std::size(kWords)];
}

// Whether a reply may be turned from completed into refused or back. Digital input's
// configuration, start and clear stay truthful: a driver that lies about them keeps writing
// into a staging block the library has released, which no library could prevent. An analog
// start the driver refused is not reported as made: the library would rightly keep the
// caller's buffer until a clear, which that driver refuses too, and the buffer would have to
// outlive the round's card.
bool mayFlip(uint32_t c, bool ok) {
  if (c == code::aiStart) return ok;
  return c != code::describe && c != code::diConfig && c != code::diStart &&
         c != code::diAsyncClear;
}

// Sits between the library and the simulated card and corrupts replies after the card has
// answered, so the card's own state stays that of a working driver.
class HostileDevice : public simhost::Device {
 public:
  HostileDevice(std::shared_ptr<sim::SimCard> card, Chooser& choose)
      : card_(std::move(card)), choose_(choose) {}

  bool hostile = true;

  bool open() override { return card_->open(); }
  void close() override { card_->close(); }

  bool control(uint32_t c, uint8_t* block, uint32_t length) override {
    bool ok = card_->control(c, block, length);
    if (!hostile || c == code::describe || pick(4) != 0) return ok;
    if (ok) {
      corrupt(c, block, length);
    }
    if (mayFlip(c, ok) && pick(3) == 0) {
      ok = !ok;
      if (!ok && length >= 2) wire::put16(block, static_cast<uint16_t>(statusWord()));
    }
    return ok;
  }

  int16_t statusWord() { return hostileStatus(choose_); }

 private:
  size_t pick(size_t n) { return choose_.pick(n); }

  uint32_t progressWord() {
    static constexpr uint32_t kWords[] = {0,          1,          0x0FFFFFFF, 0x80000000,
                                          0x8FFFFFFF, 0xFFFFFFFF, 0x7FFFFFFF, 0x80000001};
    return pick(3) == 0 ? static_cast<uint32_t>(choose_.word()) : kWords[pick(std::size(kWords))];
  }

  void corrupt(uint32_t c, uint8_t* block, uint32_t length) {
    switch (c) {
      case code::aiAsyncCheck:
      case code::aiAsyncClear:
      case code::diAsyncCheck:
      case code::diAsyncClear:
      case code::doAsyncCheck:
      case code::doAsyncClear:
        if (length >= async_progress::size) {
          wire::put(block, async_progress::progress, progressWord());
          wire::put(block, async_progress::stopped, choose_.word());
        }
        return;
      case code::aiHalfReady:
      case code::diHalfReady:
        if (length >= half_ready::size) {
          static constexpr uint16_t kHalves[] = {0, 1, 2, 3, 0x8000, 0xFFFF};
          wire::put(block, half_ready::halfReady, choose_.word());
          wire::put(block, half_ready::halfIndex, kHalves[pick(std::size(kHalves))]);
        }
        return;
      default:
        // Anything else: random bytes over the reply, the status word included.
        for (uint32_t i = 0; i < length && i < 64; ++i) {
          if (pick(3) == 0) block[i] = static_cast<uint8_t>(choose_.word());
        }
        return;
    }
  }

  std::shared_ptr<sim::SimCard> card_;
  Chooser& choose_;
};

std::atomic<int> callbacks{0};
void ORVEX_CALLBACK onInterrupt() {
  callbacks.fetch_add(1, std::memory_order_relaxed);
}

// The fields of the describe reply that size the caller's buffers, as the library reads them.
struct Reply {
  uint16_t aiBits = 0, diBits = 0, doBits = 0;
  std::vector<uint16_t> rangeCodes;
};

// One session runs rounds; each round installs a card, registers it, makes its calls, ends
// every operation, releases the card and checks that nothing stayed open. A round that finds a
// fault returns false and says what in failure().
class Session {
 public:
  // Files go into `directory` (with a trailing separator); `window` receives posted messages.
  Session(std::string directory, void* window)
      : directory_(std::move(directory)), window_(window) {}
  ~Session() {
    for (const std::string& path : files_) std::filesystem::remove(path);
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  bool round(int r, Chooser& choose, int maxCalls) {
    choose_ = &choose;
    const bool ok = runRound(r, maxCalls);
    choose_ = nullptr;
    return ok;
  }
  const std::string& failure() const { return failure_; }

 private:
  size_t pick(size_t n) { return choose_->pick(n); }
  uint32_t word() { return choose_->word(); }
  bool chance(size_t n) { return pick(n) == 0; }
  uint16_t u16() { return static_cast<uint16_t>(word()); }

  template <class T, size_t N>
  T oneOf(const T (&values)[N]) {
    return values[pick(N)];
  }

  // ---- The describe reply ----

  uint32_t hostileView(uint8_t* reply, size_t family) {
    namespace l = info_layout;
    const size_t families[] = {l::aiCaps, l::aoCaps, l::diCaps, l::doCaps};
    switch (pick(6)) {
      case 0:
        return 0;
      case 1:  // below every address the simulated host hands out
        return static_cast<uint32_t>(1 + pick(0x0FFFFFFF));
      case 2:  // above them
        return static_cast<uint32_t>(0xF0000000u + pick(0x0FFFFFFF));
      case 3:
        return small_.address[pick(small_.address.size())];
      case 4:  // another family's buffer, or one byte into it
        return wire::get(reply + families[pick(4)], l::caps::view0) +
               static_cast<uint32_t>(pick(2));
      default:
        return wire::get(reply + families[family], l::caps::view1);
    }
  }

  void corruptCaps(uint8_t* reply, size_t family) {
    namespace l = info_layout;
    const size_t offsets[] = {l::aiCaps, l::aoCaps, l::diCaps, l::doCaps};
    uint8_t* p = reply + offsets[family];
    switch (pick(8)) {
      case 0: {
        static constexpr uint16_t kFlags[] = {0, 0xFFFF, CAP_SUPPORTED,
                                              CAP_SUPPORTED | CAP_CONTINUOUS | CAP_LIST};
        wire::put(p, l::caps::flags, chance(2) ? oneOf(kFlags) : u16());
        break;
      }
      case 1: {
        static constexpr uint16_t kChannels[] = {0, 1, 2, 255, 256, 0xFFFF};
        wire::put(p, l::caps::channelCount, chance(3) ? u16() : oneOf(kChannels));
        break;
      }
      case 2: {
        static constexpr uint16_t kBits[] = {0, 1, 7, 8, 9, 16, 17, 24, 32, 33, 64, 0xFFFF};
        wire::put(p, l::caps::sampleBits, oneOf(kBits));
        break;
      }
      case 3: {
        static constexpr uint16_t kSizes[] = {0, 1, 2, 255, 256, 0xFFFF};
        wire::put(p, l::caps::rangeListSize, oneOf(kSizes));
        break;
      }
      case 4: {
        static constexpr uint32_t kBytes[] = {0,          1,          3,          64,     4096,
                                              0x7FFFFFFF, 0xFFFFFFFF, 0x00FFFFFF, 1 << 20};
        wire::put(p, l::caps::bufferSize, oneOf(kBytes));
        break;
      }
      case 5:
        wire::put(p, l::caps::view0, hostileView(reply, family));
        break;
      case 6:
        wire::put(p, l::caps::view1, hostileView(reply, family));
        break;
      default:  // a name without its NUL, which no event has
        for (size_t i = 0; i < kNameBytes; ++i) {
          p[l::caps::eventName.offset + i] = static_cast<uint8_t>('A' + pick(26));
        }
        break;
    }
  }

  void corruptReply(uint8_t* reply) {
    namespace l = info_layout;
    const size_t n = pick(7);
    for (size_t k = 0; k < n; ++k) {
      switch (pick(10)) {
        case 0:
        case 1:
        case 2:
        case 3:
          corruptCaps(reply, pick(4));
          break;
        case 4: {
          static constexpr uint16_t kCounters[] = {0, 1, 11, 0xFFFF};
          wire::put(reply, l::counterCount, oneOf(kCounters));
          break;
        }
        case 5: {
          static constexpr uint32_t kClocks[] = {0, 1, 0xFFFFFFFF, 40000, 0x80000000};
          wire::put(reply, l::baseClock, oneOf(kClocks));
          break;
        }
        case 6: {
          static constexpr uint16_t kCounts[] = {0, 20, 21, 255, 0xFFFF};
          wire::put(reply, l::rangeCount, oneOf(kCounts));
          break;
        }
        case 7:
          for (size_t i = 0; i < 4 * kRangeSlots; ++i) {
            if (chance(4)) reply[l::rangeTable + i] = static_cast<uint8_t>(word());
          }
          break;
        case 8:
          wire::put(reply, chance(2) ? l::hasIntEvents : l::hasAuxEvent, word());
          break;
        default: {
          const size_t names[] = {l::int1EventName.offset, l::int2EventName.offset,
                                  l::auxEventName.offset};
          const size_t at = names[pick(3)];
          for (size_t i = 0; i < kNameBytes; ++i) reply[at + i] = static_cast<uint8_t>(word());
          break;
        }
      }
    }
    wire::put(reply, l::status, chance(4) ? u16() : uint16_t{0});
  }

  void readReply(const uint8_t* reply) {
    namespace l = info_layout;
    reply_.aiBits = static_cast<uint16_t>(wire::get(reply + l::aiCaps, l::caps::sampleBits));
    reply_.diBits = static_cast<uint16_t>(wire::get(reply + l::diCaps, l::caps::sampleBits));
    reply_.doBits = static_cast<uint16_t>(wire::get(reply + l::doCaps, l::caps::sampleBits));
    reply_.rangeCodes.clear();
    for (size_t i = 0; i < kRangeSlots; ++i) {
      reply_.rangeCodes.push_back(wire::get16(reply + l::rangeTable + 4 * i));
    }
  }

  // ---- Arguments ----

  // Bytes per sample the application sizes its buffers with: what the library derives from the
  // reply, and on the H560 cards at least the widest width code.
  size_t aiWidth() const { return hasWideAiSamples(type_) ? 4 : (reply_.aiBits + 7u) / 8u; }
  size_t digitalWidth(uint16_t bits) const {
    const size_t width = (bits + 7u) / 8u;
    return isH560(type_) ? std::max<size_t>(width, 4) : width;
  }

  uint32_t count(size_t width) {
    static constexpr uint32_t kCounts[] = {0, 1, 2, 3, 4, 7, 8, 16, 63, 64, 256, 1000, kMaxCount};
    uint32_t n = chance(2) ? static_cast<uint32_t>(pick(65)) : oneOf(kCounts);
    if (width > 0 && n * width > kMaxBytes) n = static_cast<uint32_t>(kMaxBytes / width);
    return n;
  }
  // A count that may be huge; huge ones come without a buffer.
  uint32_t wildCount(size_t width, bool& huge) {
    huge = chance(8);
    if (!huge) return count(width);
    static constexpr uint32_t kHuge[] = {0x10000, 0x0FFFFFFF, 0x10000000, 0x7FFFFFFF, 0xFFFFFFFF};
    return oneOf(kHuge);
  }
  uint16_t channel() { return chance(6) ? u16() : static_cast<uint16_t>(pick(40)); }
  uint16_t range() {
    if (chance(5)) return u16();
    return reply_.rangeCodes[pick(reply_.rangeCodes.size())];
  }
  double rate() {
    static constexpr double kRates[] = {1000.0, 10000.0, 100000.0, 2e6,  1e7,  4e7,
                                        1.0,    0.5,     0.0,      -1.0, 1e12, 1e-300};
    if (chance(12)) return std::numeric_limits<double>::quiet_NaN();
    return oneOf(kRates);
  }
  // The file starts take a plain channel and rate half the time: most other starts are refused
  // before the file is opened, and the file's own failures need files that are written.
  uint16_t fileChannel() { return chance(2) ? uint16_t{0} : channel(); }
  double fileRate() { return chance(2) ? 1000.0 : rate(); }
  uint16_t syncMode() {
    static constexpr uint16_t kModes[] = {0, 1, 1, 2, 3, 0xFFFF};
    return oneOf(kModes);
  }
  std::string file(const char* tag) {
    std::string path = directory_ + "orvex_hostile_" + tag + std::to_string(pick(2)) + ".dat";
    files_.insert(path);
    return path;
  }
  // A caller's out-parameter: a guarded place, or now and then none.
  template <class T>
  T* out() {
    return chance(10) ? nullptr : memory_.get<T>(1);
  }
  uint8_t* samples(uint32_t n, size_t width, bool huge) {
    if (huge || chance(10)) return nullptr;
    return memory_.get(size_t{n} * width);
  }
  // A double-buffer transfer's buffer: as large as the largest count any start may have
  // recorded for the slot (the record outlives registrations), or none when that is too large.
  uint8_t* transferBuffer(uint64_t recorded, size_t width) {
    const uint64_t bytes = recorded * width;
    if (bytes > kMaxBytes || chance(10)) return nullptr;
    return memory_.get(static_cast<size_t>(bytes));
  }
  // Counts a start may have left recorded: a start that succeeded recorded its own count (or
  // half of it); one that failed may have recorded its count too.
  static void noteStart(uint64_t& recorded, uint32_t n, StatusCode rc) {
    recorded = rc == NO_ERROR ? n : std::max<uint64_t>(recorded, n);
  }

  // ---- Hostile driver state ----

  void stirDriver() {
    sim::DigitalState& d = sim::digitalState(*card_);
    auto maybe = [&](std::initializer_list<uint32_t> codes, const wire::Field& field,
                     uint32_t value) {
      const bool clear = chance(2);
      for (uint32_t c : codes) {
        if (clear) {
          card_->clearOverride(c, field);
        } else {
          card_->overrideField(c, field, value);
        }
      }
    };
    switch (pick(9)) {
      case 0:
        maybe({code::aiAsyncCheck, code::aiAsyncClear}, async_progress::progress,
              static_cast<uint32_t>(chance(2) ? word() : (word() | 0x80000000u)));
        break;
      case 1:
        maybe({code::aiAsyncCheck, code::aiAsyncClear}, async_progress::stopped,
              static_cast<uint8_t>(word()));
        break;
      case 2:
        maybe({code::aiHalfReady}, half_ready::halfReady, static_cast<uint8_t>(word()));
        maybe({code::aiHalfReady}, half_ready::halfIndex,
              chance(2)   ? uint16_t{2}
              : chance(2) ? uint16_t{0xFFFF}
                          : u16());
        break;
      case 3:
        maybe({code::aiStatus}, cont_status::hardwareStatus, u16());
        d.in.hardwareStatus = u16();
        d.out.hardwareStatus = u16();
        break;
      case 4:
        maybe({code::diHalfReady}, half_ready::halfIndex,
              chance(2)   ? uint16_t{2}
              : chance(2) ? uint16_t{0xFFFF}
                          : u16());
        break;
      case 5:
        maybe({code::diAsyncCheck, code::diAsyncClear, code::doAsyncCheck, code::doAsyncClear},
              async_progress::progress, static_cast<uint32_t>(word()));
        break;
      case 6:  // a full disk or an I/O error: one of the next output-file calls fails
        simhost::failFileCall(1 + pick(4));
        break;
      default: {
        static constexpr uint32_t kCodes[] = {
            code::aiConfig,        code::aoConfig,        code::diConfig,
            code::doConfig,        code::portDirection,   code::counterConfig,
            code::aiAsyncCheck,    code::diAsyncCheck,    code::doAsyncCheck,
            code::aiAsyncClear,    code::diAsyncClear,    code::doAsyncClear,
            code::aiHalfReady,     code::diHalfReady,     code::aiDblBufferMode,
            code::diDblBufferMode, code::doDblBufferMode, code::aiStart,
            code::diStart,         code::doStart,         code::aiRead,
            code::aoWrite,         code::diRead,          code::doWrite,
            code::doReadBack,      code::counterRead,     code::counterSetup,
            code::counterReset,    code::interruptSetup,  code::aiStatus,
            code::diStatus,        code::doStatus,        code::patternStop,
            code::patternStart};
        const uint32_t c = choose_->controlCode(kCodes, std::size(kCodes));
        card_->failNext(c, hostileStatus(*choose_));
        failed_.insert(c);
        break;
      }
    }
  }

  void calmDriver() {
    device_->hostile = false;
    for (uint32_t c : failed_) card_->clearFailure(c);
    failed_.clear();
    for (uint32_t c : {code::aiAsyncCheck, code::aiAsyncClear, code::diAsyncCheck,
                       code::diAsyncClear, code::doAsyncCheck, code::doAsyncClear}) {
      card_->clearOverride(c, async_progress::progress);
      card_->clearOverride(c, async_progress::stopped);
    }
    for (uint32_t c : {code::aiHalfReady, code::diHalfReady}) {
      card_->clearOverride(c, half_ready::halfReady);
      card_->clearOverride(c, half_ready::halfIndex);
    }
    card_->clearOverride(code::aiStatus, cont_status::hardwareStatus);
  }

  // ---- The calls ----

  void call(CardHandle h) {
    const CardHandle target = chance(40) ? static_cast<CardHandle>(pick(34)) : h;
    const size_t op = pick(56);
    trail_ += ' ' + std::to_string(op);
    switch (op) {
      // Analog-input configuration and single reads.
      case 0:
        AI_K710_Config(target, u16(), u16(), u16());
        break;
      case 1:
        AI_K720_Config(target, u16());
        AI_K730_Config(target, u16());
        AI_K740_Config(target, u16());
        break;
      case 2:
        AI_K780_Config(target, u16(), u16(), u16(), u16());
        AI_K850_Config(target, u16(), u16(), u16(), u16(), u16(), u16());
        break;
      case 3:
        AI_ReadChannel(target, channel(), range(), out<uint16_t>());
        break;
      case 4:
        AI_VReadChannel(target, channel(), range(), out<double>());
        break;
      case 5:
        AI_VScale(target, range(), static_cast<uint32_t>(word()), out<double>());
        break;
      case 6: {
        const int32_t n =
            chance(8) ? -static_cast<int32_t>(pick(5)) : static_cast<int32_t>(pick(300));
        const size_t raw = n > 0 ? static_cast<size_t>(n) * (hasWideAiSamples(type_) ? 4 : 2) : 0;
        const size_t volts = n > 0 ? static_cast<size_t>(n) : 0;
        AI_ContVScale(target, range(), memory_.get(raw), memory_.get<double>(volts), n);
        break;
      }
      // Continuous analog input.
      case 7:
      case 8: {
        bool huge = false;
        const uint32_t n = wildCount(aiWidth(), huge);
        noteStart(aiRecorded_, n,
                  AI_ContReadChannel(target, channel(), range(), samples(n, aiWidth(), huge), n,
                                     rate(), syncMode()));
        break;
      }
      case 9:
      case 10: {
        bool huge = false;
        const uint32_t n = wildCount(aiWidth(), huge);
        const size_t entries = chance(10) ? 256 + pick(10) : 1 + pick(6);
        std::vector<uint16_t> channels(entries), ranges(entries);
        const uint16_t r = range();
        for (size_t i = 0; i < entries; ++i) {
          channels[i] = chance(3) ? channel() : static_cast<uint16_t>(i);
          ranges[i] = chance(4) ? range() : r;
        }
        if (chance(2)) std::reverse(channels.begin(), channels.end());
        noteStart(aiRecorded_, n,
                  AI_ContReadMultiChannels(target, static_cast<uint16_t>(entries), channels.data(),
                                           ranges.data(), samples(n, aiWidth(), huge), n, rate(),
                                           syncMode()));
        break;
      }
      case 11: {
        bool huge = false;
        const uint32_t n = wildCount(aiWidth(), huge);
        noteStart(aiRecorded_, n,
                  AI_ContScanChannels(target, channel(), range(), samples(n, aiWidth(), huge), n,
                                      rate(), syncMode()));
        break;
      }
      case 12: {
        bool huge = false;
        const uint32_t n = wildCount(aiWidth(), huge);
        noteStart(
            aiRecorded_, n,
            AI_ContReadChannelToFile(target, fileChannel(), range(), file("ai").c_str(),
                                     static_cast<uint8_t>(pick(2)), n, fileRate(), syncMode()));
        break;
      }
      case 13: {
        bool huge = false;
        const uint32_t n = wildCount(aiWidth(), huge);
        const uint16_t channels[3] = {0, 1, 2}, ranges[3] = {range(), range(), range()};
        noteStart(aiRecorded_, n,
                  AI_ContReadMultiChannelsToFile(target, static_cast<uint16_t>(1 + pick(3)),
                                                 channels, ranges, file("ai").c_str(),
                                                 static_cast<uint8_t>(pick(2)), n, fileRate(),
                                                 syncMode()));
        break;
      }
      case 14: {
        bool huge = false;
        const uint32_t n = wildCount(aiWidth(), huge);
        noteStart(
            aiRecorded_, n,
            AI_ContScanChannelsToFile(target, fileChannel(), range(), file("ai").c_str(),
                                      static_cast<uint8_t>(pick(2)), n, fileRate(), syncMode()));
        break;
      }
      case 15:
        AI_AsyncCheck(target, out<uint8_t>(), out<uint32_t>());
        break;
      case 16:
        AI_AsyncClear(target, out<uint32_t>());
        break;
      case 17:
        AI_ContStatus(target, out<uint16_t>());
        AI_InitialMemoryAllocated(target, out<uint32_t>());
        break;
      case 18:
        AI_AsyncDblBufferMode(target, static_cast<uint8_t>(chance(3) ? word() : pick(2)));
        break;
      case 19:
      case 20:
        AI_AsyncDblBufferHalfReady(target, out<uint8_t>(), out<uint8_t>());
        AI_AsyncDblBufferTransfer(target, transferBuffer(aiRecorded_, aiWidth()));
        break;
      case 21: {
        AI_GetEvent(target, out<OrvexHandle>());
        AO_GetEvent(target, out<OrvexHandle>());
        DI_GetEvent(target, out<OrvexHandle>());
        DO_GetEvent(target, out<OrvexHandle>());
        AI_GetView(target, out<uint32_t>());
        DI_GetView(target, out<uint32_t>());
        DO_GetView(target, out<uint32_t>());
        break;
      }
      // Digital input.
      case 22:
        DI_H510_Config(target, u16(), u16(), u16(), u16());
        break;
      case 23: {
        static constexpr uint16_t kWidths[] = {0, 8, 16, 32, 32, 4, 24, 0xFFFF};
        if (chance(2)) {
          DI_H560A_Config(target, oneOf(kWidths), u16(), u16(), u16(), u16(),
                          static_cast<uint8_t>(word()), static_cast<uint8_t>(word()));
        } else {
          DI_H560B_Config(target, oneOf(kWidths), u16(), u16(), u16(), static_cast<uint8_t>(word()),
                          static_cast<uint8_t>(word()), static_cast<uint8_t>(word()));
        }
        break;
      }
      case 24:
        DI_ReadPort(target, channel(), out<uint32_t>());
        DI_ReadLine(target, channel(), u16(), out<uint16_t>());
        break;
      case 25:
      case 26: {
        bool huge = false;
        const size_t width = digitalWidth(reply_.diBits);
        const uint32_t n = isH560(type_) ? count(width) : wildCount(width, huge);
        noteStart(
            diRecorded_, n,
            DI_ContReadPort(target, channel(), samples(n, width, huge), n, rate(), syncMode()));
        break;
      }
      case 27: {
        bool huge = false;
        const size_t width = digitalWidth(reply_.diBits);
        const uint32_t n = isH560(type_) ? count(width) : wildCount(width, huge);
        noteStart(diRecorded_, n,
                  DI_ContReadPortToFile(target, fileChannel(), file("di").c_str(),
                                        static_cast<uint8_t>(pick(2)), n, fileRate(), syncMode()));
        break;
      }
      case 28:
        DI_AsyncCheck(target, out<uint8_t>(), out<uint32_t>());
        break;
      case 29:
        DI_AsyncClear(target, out<uint32_t>());
        break;
      case 30:
        DI_AsyncDblBufferMode(target, static_cast<uint8_t>(chance(3) ? word() : pick(2)));
        break;
      case 31:
      case 32:
        DI_AsyncDblBufferHalfReady(target, out<uint8_t>());
        DI_AsyncDblBufferTransfer(target, transferBuffer(diRecorded_, (reply_.diBits + 7u) / 8u));
        break;
      case 33:
        DI_ContStatus(target, out<uint16_t>());
        DI_InitialMemoryAllocated(target, out<uint32_t>());
        break;
      // Digital output.
      case 34:
        DO_H510_Config(target, u16(), u16(), u16());
        EDO_K710_Config(target, u16());
        break;
      case 35: {
        static constexpr uint16_t kWidths[] = {0, 8, 16, 32, 32, 4, 24, 0xFFFF};
        if (chance(2)) {
          DO_H560A_Config(target, oneOf(kWidths), u16(), u16(), u16(), u16());
        } else {
          DO_H560B_Config(target, oneOf(kWidths), u16(), u16(), u16(), static_cast<uint8_t>(word()),
                          static_cast<uint32_t>(word()));
        }
        break;
      }
      case 36:
        DO_WritePort(target, channel(), static_cast<uint32_t>(word()));
        DO_WriteLine(target, channel(), u16(), u16());
        DO_ReadPort(target, channel(), out<uint32_t>());
        DO_ReadLine(target, channel(), u16(), out<uint16_t>());
        break;
      case 37:
      case 38: {
        const size_t width = digitalWidth(reply_.doBits);
        const uint32_t n = count(width);
        // A double-buffered asynchronous run outputs without end and the simulated driver
        // records every sample: such a run is started synchronously here.
        uint16_t mode = syncMode();
        if (sim::digitalState(*card_).out.doubleBuffered) mode = 1;
        DO_ContWritePort(target, channel(), samples(n, width, false), n,
                         static_cast<uint16_t>(pick(4)), rate(), mode);
        break;
      }
      case 39:
        DO_AsyncCheck(target, out<uint8_t>(), out<uint32_t>());
        DO_AsyncClear(target, out<uint32_t>());
        break;
      case 40:
        DO_AsyncDblBufferMode(target, static_cast<uint8_t>(chance(3) ? word() : pick(2)));
        DO_ContStatus(target, out<uint16_t>());
        DO_InitialMemoryAllocated(target, out<uint32_t>());
        break;
      case 41: {
        const size_t width = digitalWidth(reply_.doBits);
        const uint32_t n = count(width);
        DO_PGStart(target, samples(n, width, false), n, rate());
        if (chance(2)) DO_PGStop(target);
        break;
      }
      // Analog output.
      case 42:
        AO_G410A_Config(target, static_cast<uint16_t>(chance(2) ? pick(4) : u16()));
        AO_G420A_Config(target, static_cast<uint16_t>(chance(2) ? pick(4) : u16()));
        AO_K710_Config(target, static_cast<uint16_t>(pick(2)));
        break;
      case 43: {
        static constexpr double kRefs[] = {-10.0, -5.0, 0.0, 5.0, 10.0, 11.0};
        AO_K720_Config(target, channel(), oneOf(kRefs));
        break;
      }
      case 44: {
        static constexpr double kVolts[] = {-10.0, -1.0, 0.0, 2.5, 10.0, 1e300, -1e300, 1e20};
        AO_WriteChannel(target, channel(), u16());
        AO_VScale(target, channel(), oneOf(kVolts), out<int16_t>());
        AO_VWriteChannel(target, channel(), chance(8) ? std::nan("") : oneOf(kVolts));
        break;
      }
      // Counters.
      case 45:
        CTR_Setup(target, channel(), static_cast<uint16_t>(pick(7)), static_cast<uint32_t>(word()),
                  static_cast<uint16_t>(pick(3)));
        CTR_Reset(target, channel(), static_cast<uint16_t>(pick(3)));
        break;
      case 46:
        CTR_Read(target, channel(), out<uint32_t>());
        break;
      case 47:
        CTR_J610_ClkSrc_Config(target, channel(), u16());
        CTR_J610_CK1_Config(target, static_cast<uint16_t>(pick(3)));
        CTR_J610_Debounce_Config(target, static_cast<uint16_t>(pick(3)));
        break;
      // Port direction and interrupts.
      case 48:
        DIO_PortConfig(target, channel(), static_cast<uint16_t>(pick(4)));
        break;
      case 49:
      case 50: {
        const int16_t mode = chance(3) ? int16_t{-1} : static_cast<int16_t>(u16());
        OrvexWindow w = chance(2) ? window_ : nullptr;
        OrvexCallback cb = chance(2) ? onInterrupt : nullptr;
        if (chance(2)) {
          DIO_INT1_EventMessage(target, mode, w, 0x400 + pick(3), cb);
        } else {
          DIO_INT2_EventMessage(target, mode, w, 0x400 + pick(3), cb);
        }
        break;
      }
      case 51:
        DIO_SetDualInterrupt(target, static_cast<int16_t>(u16()), static_cast<int16_t>(u16()),
                             chance(10) ? nullptr : memory_.get<OrvexHandle>(2));
        break;
      case 52:
        sim::raiseInterrupt(*card_, static_cast<int>(pick(2)));
        break;
      // Time and the driver's own hostility.
      case 53:
        sim::clock().advance(static_cast<sim::Clock::Nanos>(pick(chance(4) ? 2000000 : 20000)));
        break;
      default:
        stirDriver();
        break;
    }
  }

  bool fail(std::string what) {
    failure_ = std::move(what);
    return false;
  }

  bool checkMemory(int round, int step) {
    const long damaged = memory_.damaged();
    const std::string at = "round " + std::to_string(round) + " step " + std::to_string(step);
    if (damaged != -1) {
      return fail(at + ": written past a " + std::to_string(memory_.size(damaged)) +
                  "-byte caller buffer; calls" + trail_);
    }
    if (!small_.intact()) return fail(at + ": written past a small driver buffer; calls" + trail_);
    return true;
  }

  // The descriptors of this process open on the session's files (whatever else the process
  // opens meanwhile, a fuzzer's corpus for one, is not the library's).
  int openFiles() const {
    int n = 0;
    const std::string prefix = directory_ + "orvex_hostile_";
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
      std::error_code error;
      const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
      if (!error && target.starts_with(prefix)) ++n;
    }
    return n;
  }

  bool runRound(int r, int maxCalls) {
    static constexpr CardType kTypes[] = {
        CARD_G410_1, CARD_G410_2, CARD_G420_1, CARD_G420_2, CARD_H510,   CARD_H521,
        CARD_H522,   CARD_H531,   CARD_H550,   CARD_H560A,  CARD_H560B,  CARD_H560A,
        CARD_H560B,  CARD_H510,   CARD_H573,   CARD_J610,   CARD_K710_1, CARD_K710_2,
        CARD_K720,   CARD_K730,   CARD_K740_1, CARD_K740_2, CARD_K780_1, CARD_K780_2,
        CARD_K780_3, CARD_K850_1, CARD_K850_2, CARD_K780_1, CARD_K720,   CARD_K740_1};
    type_ = oneOf(kTypes);
    aiRecorded_ = diRecorded_ = 0;  // the release of the last round ended its starts' records
    trail_ = " (type " + std::to_string(type_) + "):";
    const uint16_t board = static_cast<uint16_t>(pick(2));
    card_ = sim::install(type_, board);
    CardInfo& d = card_->description();
    // Smaller driver buffers: counts reach past them more often, and the rounds stay quick
    // (megabyte buffers cost most of the time under the sanitizers).
    for (FunctionCaps* caps : {&d.aiCaps, &d.diCaps, &d.doCaps}) {
      if (caps->bufferSize == 0) continue;
      static constexpr uint32_t kSmall[] = {4, 64, 256, 4096, 65536};
      caps->bufferSize = std::min(caps->bufferSize, oneOf(kSmall) / (isH560(type_) ? 16u : 1u));
    }
    // A family event whose name fills all 16 bytes: the reply carries it without a NUL.
    if (d.diCaps.has(CAP_SUPPORTED) && chance(8)) {
      std::memcpy(d.diCaps.eventName.data(), "HOSTILE_DI_EVT_X", kNameBytes);
    }
    card_->overrideReply(code::describe, [this](std::span<uint8_t> block) {
      uint8_t* reply = block.data();
      if (!chance(5)) corruptReply(reply);
      readReply(reply);
    });
    if (chance(30)) card_->failNext(code::describe, hostileStatus(*choose_));
    device_ = std::make_shared<HostileDevice>(card_, *choose_);
    device_->hostile = false;
    simhost::installDevice(card_->path(), device_);

    const StatusCode handle = Register_Card(type_, board);
    const std::string at = "round " + std::to_string(r);
    if (handle >= static_cast<StatusCode>(kSlotCount)) return fail(at + ": a handle above 31");
    if (handle >= 0) {
      const auto h = static_cast<CardHandle>(handle);
      device_->hostile = true;
      // A disk that fills up from the start of the round on, now and then.
      simhost::failFileCall(chance(4) ? 1 + pick(6) : 0);
      int step = 0;
      for (; step < maxCalls && choose_->more(); ++step) {
        call(h);
        if (!checkMemory(r, step)) return false;
      }
      calmDriver();
      // The application's end of every operation: with a truthful driver these succeed, and
      // they release what the starts obtained. A file failure still pending meets the clears'
      // writes: they report it and release all the same.
      const std::function<void()> ends[] = {
          [h] { AI_AsyncClear(h, nullptr); }, [h] { DI_AsyncClear(h, nullptr); },
          [h] { DO_AsyncClear(h, nullptr); }, [h] { DO_PGStop(h); }};
      for (int e = 0; e < 4; ++e) {
        ends[e]();
        if (!checkMemory(r, step + e)) return false;
      }
      if (Release_Card(h) != NO_ERROR) return fail(at + ": the release failed; calls" + trail_);
    }
    simhost::failFileCall(0);
    calmDriver();
    card_->overrideReply(code::describe, nullptr);
    simhost::removeDevice(card_->path());
    sim::remove(type_, board);
    device_.reset();
    card_.reset();
    memory_.clear();
    simhost::takeMessages(window_);

    const simhost::Counts c = simhost::counts();
    const std::pair<int, const char*> held[] = {
        {c.devices, "device handles"}, {c.events, "event handles"},
        {c.threads, "threads"},        {c.memoryBlocks, "fixed memory blocks"},
        {c.files, "output files"},     {c.badCloses, "closes of handles not open"}};
    for (const auto& [n, what] : held) {
      if (n != 0) return fail(at + ": " + std::to_string(n) + " " + what + " left; calls" + trail_);
    }
    if (openFiles() != 0) return fail(at + ": a file was left open; calls" + trail_);
    return true;
  }

  Chooser* choose_ = nullptr;
  std::shared_ptr<sim::SimCard> card_;
  std::string directory_;
  std::string failure_;
  CardType type_ = CARD_NONE;
  std::shared_ptr<HostileDevice> device_;
  Reply reply_;
  CallerMemory memory_;
  SmallBuffers small_;
  std::set<uint32_t> failed_;
  std::set<std::string> files_;
  std::string trail_;  // the calls of the round, for the failure message
  uint64_t aiRecorded_ = 0, diRecorded_ = 0;
  void* window_ = nullptr;
};

}  // namespace orvex::test::hostile
