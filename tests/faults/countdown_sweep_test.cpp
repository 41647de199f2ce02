// The countdown fault sweep: each operation runs once to count its platform calls (devices,
// requests, events, threads, fixed memory, address translation, output files), then once for
// each k = 1 .. n with the k-th call failing. Every run must report the failure (unless a rule
// below says that failure is silent; a failed file call with the file's own status), leave
// nothing open once its card is released, return (a watchdog ends the program when a call
// hangs), and leave the library able to register a card again.
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "orvex-io-sys.h"
#include "support/sim_fixture.h"

namespace orvex::test {
namespace {

// Ends the program when an operation has not returned within the limit: a hang would otherwise
// stop the whole test run with no word of where.
class Watchdog {
 public:
  Watchdog() : thread_([this] { watch(); }) {}
  ~Watchdog() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  void arm(std::string what) {
    std::lock_guard lock(mutex_);
    what_ = std::move(what);
    armed_ = true;
    ++generation_;
    changed_.notify_all();
  }
  void disarm() {
    std::lock_guard lock(mutex_);
    armed_ = false;
    changed_.notify_all();
  }

 private:
  static constexpr std::chrono::seconds kLimit{60};

  void watch() {
    std::unique_lock lock(mutex_);
    while (!done_) {
      if (!armed_) {
        changed_.wait(lock);
        continue;
      }
      const uint64_t generation = generation_;
      if (!changed_.wait_for(lock, kLimit,
                             [&] { return done_ || !armed_ || generation_ != generation; })) {
        std::fprintf(stderr, "countdown sweep: %s did not return within %lld s\n", what_.c_str(),
                     static_cast<long long>(kLimit.count()));
        std::fflush(stderr);
        std::_Exit(3);
      }
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::string what_;
  bool armed_ = false, done_ = false;
  uint64_t generation_ = 0;
  std::thread thread_;
};

// A failure that the operation does not report, by a documented rule.
struct SilentRule {
  const char* call;  // the platform call that failed
  uint32_t code;     // its control code (requests), or 0 for any
  const char* reason;
};

// Failed while the source is switched on: the source is on in the driver, no notification
// thread runs, and the enabling call returns NO_ERROR (a notification thread that cannot be
// made is not the application's error). The thread's own waits fail after the call returned.
const SilentRule kNoThread[] = {
    {"createStopEvent", 0, "the thread's events were not created: no thread, NO_ERROR"},
    {"startThread", 0, "the thread was not created: no thread, NO_ERROR"},
    {"waitEither", 0, "the notification thread's wait failed: it ends, after the call returned"},
};
// Stopping a source or releasing a card cannot fail: what stops is stopped whatever a call on
// the way reports.
const SilentRule kStop[] = {
    {"setEvent", 0, "a stop always succeeds; the thread is woken another way"},
    {"waitEither", 0, "the notification thread's wait failed: it ends on its own"},
};
// The stop flag of AI_AsyncDblBufferHalfReady comes from a second request; when it fails, the
// flag reads 0 and the caller asks again.
const SilentRule kHalfReadyStop[] = {
    {"controlRequest", code::aiAsyncCheck, "the stop flag of the half-ready call reads 0"},
};

constexpr uint32_t kCount = 1000;
constexpr double kRate = 1000.0;

struct Operation {
  const char* name;
  CardType type;
  std::function<void(CardHandle)> setup;  // before the countdown: made without faults
  std::function<StatusCode(CardHandle)> run;
  std::vector<SilentRule> silent;
};

void ORVEX_CALLBACK onInterrupt() {}

class Sweep : public SimTest {
 protected:
  std::string file(const char* name) { return tempPath(std::string("sweep_") + name); }
  void* buffer() { return samples_.data(); }

  std::vector<Operation> operations();

  // One run of the operation, the countdown set to fail call `k` (0: none). Returns the status
  // and, through `calls`, the platform calls it made.
  StatusCode runOnce(const Operation& op, uint64_t k, uint64_t& calls, CardHandle& handle) {
    card_ = sim::install(op.type, 0);
    handle = 0;
    if (op.name != std::string("Register_Card")) {
      const StatusCode h = Register_Card(op.type, 0);
      EXPECT_GE(h, 0) << op.name << ": the setup's registration failed";
      handle = static_cast<CardHandle>(h);
      if (op.setup) op.setup(handle);
    }
    sim::clock().advanceSeconds(0.5);
    watchdog_.arm(std::string(op.name) + " with call " + std::to_string(k) + " failing");
    // The notification threads' own calls belong to the step that set them going: the counts
    // are taken once every thread waits.
    simhost::settleThreads();
    const uint64_t before = simhost::platformCalls();
    simhost::failPlatformCall(k);
    const StatusCode rc = op.run(handle);
    simhost::settleThreads();
    simhost::failPlatformCall(0);
    calls = simhost::platformCalls() - before;
    watchdog_.disarm();
    return rc;
  }

  // The application's end of everything: each direction cleared, sources off, every card
  // released. Then nothing may be open, and a fresh registration must work.
  bool endAndCheck(const Operation& op, uint64_t k) {
    watchdog_.arm(std::string(op.name) + " with call " + std::to_string(k) + " failing: the end");
    for (CardHandle h = 0; h < kSlotCount; ++h) {
      AI_AsyncClear(h, nullptr);
      DI_AsyncClear(h, nullptr);
      DO_AsyncClear(h, nullptr);
      Release_Card(h);
    }
    const simhost::Counts c = simhost::counts();
    const bool clean = c.devices == 0 && c.events == 0 && c.threads == 0 && c.memoryBlocks == 0 &&
                       c.files == 0 && c.badCloses == 0;
    EXPECT_TRUE(clean) << op.name << ", call " << k << " failing: left open " << c.devices
                       << " devices, " << c.events << " events, " << c.threads << " threads, "
                       << c.memoryBlocks << " blocks, " << c.files << " files; " << c.badCloses
                       << " bad closes";
    simhost::resetBadCloses();
    const StatusCode fresh = Register_Card(op.type, 0);
    EXPECT_GE(fresh, 0) << op.name << ", call " << k << " failing: no registration afterwards";
    if (fresh >= 0) Release_Card(static_cast<CardHandle>(fresh));
    sim::removeAll();
    watchdog_.disarm();
    return clean;
  }

  Watchdog watchdog_;
  std::vector<uint8_t> samples_ = std::vector<uint8_t>(size_t{4} * 2 * kCount);
  void* window_ = simhost::createWindow();
};

std::vector<Operation> Sweep::operations() {
  auto aiStart = [this](uint16_t mode) {
    return [this, mode](CardHandle h) {
      return AI_ContReadChannel(h, 0, RANGE_BI_5V, buffer(), kCount, kRate, mode);
    };
  };
  auto aiFile = [this](uint16_t mode) {
    return [this, mode](CardHandle h) {
      return AI_ContReadChannelToFile(h, 0, RANGE_BI_5V, file("ai.txt").c_str(), 0, kCount, kRate,
                                      mode);
    };
  };
  auto diStart = [this](uint16_t mode) {
    return
        [this, mode](CardHandle h) { return DI_ContReadPort(h, 0, buffer(), kCount, kRate, mode); };
  };
  auto diFile = [this](uint16_t mode) {
    return [this, mode](CardHandle h) {
      return DI_ContReadPortToFile(h, 0, file("di.dat").c_str(), 0, kCount, kRate, mode);
    };
  };
  auto doStart = [this](uint16_t mode) {
    return [this, mode](CardHandle h) {
      return DO_ContWritePort(h, 0, buffer(), kCount, 1, kRate, mode);
    };
  };
  auto both = [](auto first, auto second) {
    return [first, second](CardHandle h) {
      first(h);
      second(h);
    };
  };
  auto aiDouble = [](CardHandle h) { AI_AsyncDblBufferMode(h, 1); };
  auto diDouble = [](CardHandle h) { DI_AsyncDblBufferMode(h, 1); };
  auto doDouble = [](CardHandle h) { DO_AsyncDblBufferMode(h, 1); };
  auto h560Width = [](CardHandle h) { DI_H560A_Config(h, 16, 0, 0, 0, 0, 0, 0); };
  auto aiCheck = [](CardHandle h) {
    uint8_t stopped = 0;
    uint32_t count = 0;
    return AI_AsyncCheck(h, &stopped, &count);
  };
  auto aiClear = [](CardHandle h) { return AI_AsyncClear(h, nullptr); };
  auto diCheck = [](CardHandle h) {
    uint8_t stopped = 0;
    uint32_t count = 0;
    return DI_AsyncCheck(h, &stopped, &count);
  };
  auto diClear = [](CardHandle h) { return DI_AsyncClear(h, nullptr); };
  auto doCheck = [](CardHandle h) {
    uint8_t stopped = 0;
    uint32_t count = 0;
    return DO_AsyncCheck(h, &stopped, &count);
  };
  auto doClear = [](CardHandle h) { return DO_AsyncClear(h, nullptr); };
  auto aiHalf = [this](CardHandle h) {
    uint8_t ready = 0, stopped = 0;
    if (StatusCode rc = AI_AsyncDblBufferHalfReady(h, &ready, &stopped)) return rc;
    return AI_AsyncDblBufferTransfer(h, buffer());
  };
  auto aiHalfFile = [](CardHandle h) {
    uint8_t ready = 0, stopped = 0;
    if (StatusCode rc = AI_AsyncDblBufferHalfReady(h, &ready, &stopped)) return rc;
    return AI_AsyncDblBufferTransfer(h, nullptr);
  };
  auto release = [](CardHandle h) { return Release_Card(h); };
  auto diHalf = [this](CardHandle h) {
    uint8_t ready = 0;
    if (StatusCode rc = DI_AsyncDblBufferHalfReady(h, &ready)) return rc;
    return DI_AsyncDblBufferTransfer(h, buffer());
  };
  auto intOn = [this](uint16_t source) {
    return [this, source](CardHandle h) {
      return source == 0 ? DIO_INT1_EventMessage(h, 0, window_, 0x401, onInterrupt)
                         : DIO_INT2_EventMessage(h, 0, window_, 0x402, onInterrupt);
    };
  };
  auto intOff = [](CardHandle h) { return DIO_INT1_EventMessage(h, -1, nullptr, 0, nullptr); };
  auto intBoth = [intOn](CardHandle h) {
    intOn(0)(h);
    intOn(1)(h);
  };
  const std::vector<SilentRule> none;
  const std::vector<SilentRule> noThread(std::begin(kNoThread), std::end(kNoThread));
  const std::vector<SilentRule> stop(std::begin(kStop), std::end(kStop));
  std::vector<SilentRule> onAgain = noThread;
  onAgain.insert(onAgain.end(), std::begin(kStop), std::end(kStop));
  const std::vector<SilentRule> halfReady(std::begin(kHalfReadyStop), std::end(kHalfReadyStop));

  return {
      {"Register_Card", CARD_K710_1, nullptr,
       [](CardHandle) {
         const StatusCode rc = Register_Card(CARD_K710_1, 0);
         return rc >= 0 ? StatusCode{NO_ERROR} : rc;
       },
       none},
      {"AI start, memory, asynchronous", CARD_K720, nullptr, aiStart(0), none},
      {"AI start, double buffer", CARD_K720, aiDouble, aiStart(0), none},
      {"AI check", CARD_K720, aiStart(0), aiCheck, none},
      {"AI start, file, synchronous", CARD_K720, nullptr, aiFile(1), none},
      {"AI start, file, asynchronous", CARD_K720, nullptr, aiFile(0), none},
      {"AI clear, memory", CARD_K720, aiStart(0), aiClear, none},
      {"AI clear, file", CARD_K720, aiFile(0), aiClear, none},
      {"AI half ready and transfer", CARD_K720, both(aiDouble, aiStart(0)), aiHalf, halfReady},
      {"AI half ready and transfer, file", CARD_K720, both(aiDouble, aiFile(0)), aiHalfFile,
       halfReady},
      {"AI clear, double buffer", CARD_K720, both(aiDouble, aiStart(0)), aiClear, none},
      {"AI clear, double buffer, file", CARD_K720, both(aiDouble, aiFile(0)), aiClear, none},
      {"H510 DI start, memory, synchronous", CARD_H510, nullptr, diStart(1), none},
      {"H510 DI start, memory, asynchronous", CARD_H510, nullptr, diStart(0), none},
      {"H510 DI start, file, synchronous", CARD_H510, nullptr, diFile(1), none},
      {"H510 DI start, double buffer", CARD_H510, diDouble, diStart(0), none},
      {"H510 DI check", CARD_H510, diStart(0), diCheck, none},
      {"H510 DI clear, memory", CARD_H510, diStart(0), diClear, none},
      {"H510 DI clear, file", CARD_H510, diFile(0), diClear, none},
      {"H510 DI half ready and transfer", CARD_H510, both(diDouble, diStart(0)), diHalf, none},
      {"H510 DI clear, double buffer", CARD_H510, both(diDouble, diStart(0)), diClear, none},
      {"H560 DI start, memory, asynchronous", CARD_H560A, h560Width, diStart(0), none},
      {"H560 DI start, file (temporary block), synchronous", CARD_H560A, h560Width, diFile(1),
       none},
      {"H560 DI start, file (temporary block), asynchronous", CARD_H560A, h560Width, diFile(0),
       none},
      {"H560 DI start, double buffer", CARD_H560A, both(h560Width, diDouble), diStart(0), none},
      {"H560 DI check", CARD_H560A, both(h560Width, diStart(0)), diCheck, none},
      {"H560 DI clear, memory", CARD_H560A, both(h560Width, diStart(0)), diClear, none},
      {"H560 DI clear, file", CARD_H560A, both(h560Width, diFile(0)), diClear, none},
      {"H510 DO start, synchronous", CARD_H510, nullptr, doStart(1), none},
      {"H510 DO start, asynchronous", CARD_H510, nullptr, doStart(0), none},
      {"H510 DO start, double buffer", CARD_H510, doDouble, doStart(0), none},
      {"H510 DO check", CARD_H510, doStart(0), doCheck, none},
      {"H510 DO clear", CARD_H510, doStart(0), doClear, none},
      {"H560 DO start, asynchronous", CARD_H560A, nullptr, doStart(0), none},
      {"H560 DO check", CARD_H560A, doStart(0), doCheck, none},
      {"H560 DO clear", CARD_H560A, doStart(0), doClear, none},
      {"INT1 on", CARD_H510, nullptr, intOn(0), noThread},
      {"INT2 on", CARD_H510, nullptr, intOn(1), noThread},
      {"INT1 on again", CARD_H510, intOn(0), intOn(0), onAgain},
      {"INT1 off", CARD_H510, intOn(0), intOff, stop},
      {"Release_Card, both sources on", CARD_H510, intBoth, release, stop},
  };
}

// The status a failed output-file call must give: a file that cannot be opened or emptied is
// ERR_FILE_OPEN, samples that cannot be written ERR_FILE_WRITE. Any failure status will do for
// the other calls.
StatusCode expectedStatus(const simhost::Injection& injected) {
  const std::string call = injected.call;
  if (call == "openFile" || call == "truncateFile") return ERR_FILE_OPEN;
  if (call == "writeFile" || call == "flushFile" || call == "closeFile") return ERR_FILE_WRITE;
  return NO_ERROR;
}

bool isSilent(const Operation& op, const simhost::Injection& injected) {
  for (const SilentRule& rule : op.silent) {
    if (std::strcmp(rule.call, injected.call) == 0 &&
        (rule.code == 0 || rule.code == injected.code)) {
      return true;
    }
  }
  return false;
}

TEST_F(Sweep, EveryPlatformFailureIsReportedAndLeavesNothingBehind) {
  // The table: platform calls counted, faults injected, runs that left something open, wrong
  // statuses, hangs (a hang ends the program first), and failures silent by a rule.
  std::printf("%-52s | %5s | %5s | %5s | %6s | %5s | %6s\n", "operation", "calls", "fault", "leaks",
              "status", "hangs", "silent");
  for (const Operation& op : operations()) {
    SCOPED_TRACE(op.name);
    uint64_t n = 0;
    CardHandle handle = 0;
    ASSERT_EQ(runOnce(op, 0, n, handle), NO_ERROR) << op.name << " fails without a fault";
    endAndCheck(op, 0);
    ASSERT_GT(n, 0u) << op.name << " makes no platform call";
    int injected = 0, leaks = 0, wrong = 0, silent = 0;
    for (uint64_t k = 1; k <= n; ++k) {
      const uint64_t before = simhost::injectedFailures();
      uint64_t calls = 0;
      const StatusCode rc = runOnce(op, k, calls, handle);
      const bool hit = simhost::injectedFailures() != before;
      const simhost::Injection what = simhost::lastInjection();
      if (hit) ++injected;
      const StatusCode expected = expectedStatus(what);
      if (hit && rc == NO_ERROR && isSilent(op, what)) ++silent;
      if (hit && !isSilent(op, what) &&
          (rc == NO_ERROR || (expected != NO_ERROR && rc != expected))) {
        ++wrong;
        ADD_FAILURE() << op.name << ": call " << k << " (" << what.call << std::hex << " 0x"
                      << what.code << std::dec << ") failed, yet the status is " << rc;
      }
      if (!endAndCheck(op, k)) ++leaks;
    }
    std::printf("%-52s | %5llu | %5d | %5d | %6d | %5d | %6d\n", op.name,
                static_cast<unsigned long long>(n), injected, leaks, wrong, 0, silent);
  }
  std::fflush(stdout);
}

}  // namespace
}  // namespace orvex::test
