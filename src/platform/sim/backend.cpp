// The in-process platform backend of the development build. Devices are simulated card drivers
// installed through sim_host.h; events, threads, windows and fixed memory are plain C++ objects.
// Every handle the library holds is a registered Object, so the accounting can tell what is
// open and a close of something that is not open is counted instead of crashing.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <new>
#include <thread>
#include <unordered_set>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/platform.h"
#include "platform/sim/sim_host.h"

#if defined(_WIN32)
#if !defined(NOMINMAX)
#define NOMINMAX
#endif
#if !defined(WIN32_LEAN_AND_MEAN)
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#endif

namespace orvex::simhost {

Device::~Device() = default;
Event::~Event() = default;

namespace {

// One lock and one condition variable for all simulated events: waits on two events at once
// stay simple, and simulated signalling is never the bottleneck.
std::mutex& eventLock() {
  static auto* m = new std::mutex;
  return *m;
}
std::condition_variable& eventChanged() {
  static auto* cv = new std::condition_variable;
  return *cv;
}

class EventImpl final : public Event {
 public:
  explicit EventImpl(bool manualReset) : manualReset_(manualReset) {}
  void signal() override {
    {
      std::lock_guard lock(eventLock());
      signalled_ = true;
    }
    eventChanged().notify_all();
  }
  void reset() override {
    std::lock_guard lock(eventLock());
    signalled_ = false;
  }
  bool isSignalled() const override {
    std::lock_guard lock(eventLock());
    return signalled_;
  }
  // Caller holds eventLock().
  bool signalledLocked() const { return signalled_; }
  bool consumeLocked() {
    if (!signalled_) return false;
    if (!manualReset_) signalled_ = false;
    return true;
  }

 private:
  bool manualReset_;
  bool signalled_ = false;
};

// What settleThreads looks at, under eventLock(): the threads that startThread made and that
// have not ended, and the pairs of events that those blocked in a wait wait on.
int& runningThreads() {
  static int n = 0;
  return n;
}
std::vector<std::pair<const EventImpl*, const EventImpl*>>& blockedWaits() {
  static auto* waits = new std::vector<std::pair<const EventImpl*, const EventImpl*>>;
  return *waits;
}
void threadsRunning(int change) {
  {
    std::lock_guard lock(eventLock());
    runningThreads() += change;
  }
  eventChanged().notify_all();
}

struct Window {
  bool alive = true;
  std::vector<Message> queue;
};

enum class Kind { device, event, thread, memory, file };

struct Object {
  Kind kind;
  std::shared_ptr<Device> device;
  std::shared_ptr<EventImpl> event;
  std::thread thread;
  void* memory = nullptr;
  std::FILE* file = nullptr;
};

struct Region {
  const uint8_t* base;
  size_t length;
  uint32_t address;
};

struct Protected {
  uint32_t address;
  size_t bytes;
  Protection protection;
};

struct State {
  std::mutex lock;
  std::map<std::string, std::shared_ptr<Device>> devices;
  std::map<std::string, std::weak_ptr<EventImpl>> namedEvents;
  std::unordered_set<Object*> objects;
  std::unordered_set<Window*> windows;
  std::vector<Region> regions;
  std::vector<Protected> protections;
  uint32_t nextAddress = kFirstAddress;
  uint64_t waitCalls = 0;
  // The file calls' failure countdown: read without the lock on every call, so that a file
  // write takes no lock while none is set.
  std::atomic<uint64_t> fileCountdown{0};
  uint64_t injectedFailures = 0;
  Injection lastInjection;
  int badCloses = 0;

  static constexpr uint32_t kFirstAddress = 0x10000000;
  static constexpr uint32_t kLastAddress = 0xF0000000;
};

// Leaked on purpose: unload notifications run after static destructors.
State& state() {
  static auto* s = new State;
  return *s;
}

// Runs `countdown` down by one; true when it reaches 0 now. Caller holds the state lock.
bool expires(std::atomic<uint64_t>& countdown) {
  const uint64_t left = countdown.load(std::memory_order_relaxed);
  if (left == 0) return false;
  countdown.store(left - 1, std::memory_order_relaxed);
  return left == 1;
}

// The count of fallible platform calls and the countdown that fails one of them: read and
// written without the lock, and constant-initialised, so that every request reaches them
// without the state's first-use check.
struct CallCounters {
  std::atomic<uint64_t> calls{0};
  std::atomic<uint64_t> countdown{0};  // written under the state lock
};
constinit CallCounters callCounters;

bool injectCountedFailure(const char* call, uint32_t code) {
  State& s = state();
  std::lock_guard lock(s.lock);
  if (!expires(callCounters.countdown)) return false;
  ++s.injectedFailures;
  s.lastInjection = {call, code};
  return true;
}

// Counts a fallible platform call; true when the countdown makes this one fail.
inline bool injectFailure(const char* call, uint32_t code = 0) {
  // A load and a store, not a locked add: on every request that would cost as much as the rest
  // of the library's share. Exact on one thread; calls racing on two may count once.
  callCounters.calls.store(callCounters.calls.load(std::memory_order_relaxed) + 1,
                           std::memory_order_relaxed);
  if (callCounters.countdown.load(std::memory_order_relaxed) == 0) return false;
  return injectCountedFailure(call, code);
}

// An output file's call, counted like every other; true when either countdown makes it fail.
bool injectFileFailure(const char* call) {
  const bool failed = injectFailure(call);
  State& s = state();
  if (s.fileCountdown.load(std::memory_order_relaxed) == 0) return failed;
  std::lock_guard lock(s.lock);
  if (!expires(s.fileCountdown) || failed) return failed;
  ++s.injectedFailures;
  s.lastInjection = {call, 0};
  return true;
}
// The device of the latest lookup: repeated requests on one card then take no lock. A close
// clears it (under the lock, before the object goes), so it never names a closed object.
std::atomic<Object*> recentDevice{nullptr};

Object* track(Object* object) {
  State& s = state();
  std::lock_guard lock(s.lock);
  s.objects.insert(object);
  return object;
}

// Takes the object out of the registry when it is open and of the right kind; counts a bad
// close otherwise.
Object* untrack(void* handle, Kind kind) {
  if (handle == nullptr) return nullptr;
  State& s = state();
  std::lock_guard lock(s.lock);
  auto* object = static_cast<Object*>(handle);
  auto it = s.objects.find(object);
  if (it == s.objects.end() || object->kind != kind) {
    ++s.badCloses;
    return nullptr;
  }
  if (recentDevice.load(std::memory_order_relaxed) == object) {
    recentDevice.store(nullptr, std::memory_order_release);
  }
  s.objects.erase(it);
  return object;
}

Object* lookupLocked(void* handle, Kind kind) {
  State& s = state();
  std::lock_guard lock(s.lock);
  auto* object = static_cast<Object*>(handle);
  auto it = s.objects.find(object);
  if (it == s.objects.end() || object->kind != kind) return nullptr;
  if (kind == Kind::device) recentDevice.store(object, std::memory_order_release);
  return object;
}

// Small enough to be inlined: the latest device without a call.
inline Object* lookup(void* handle, Kind kind) {
  if (kind == Kind::device && handle != nullptr &&
      recentDevice.load(std::memory_order_acquire) == handle) {
    return static_cast<Object*>(handle);
  }
  return lookupLocked(handle, kind);
}

}  // namespace

// A device replaced or removed is let go after the lock: its destructor may call back in.
void installDevice(const std::string& path, std::shared_ptr<Device> device) {
  State& s = state();
  std::lock_guard lock(s.lock);
  std::swap(s.devices[path], device);
}

void removeDevice(const std::string& path) {
  std::shared_ptr<Device> removed;
  State& s = state();
  std::lock_guard lock(s.lock);
  const auto it = s.devices.find(path);
  if (it == s.devices.end()) return;
  removed = std::move(it->second);
  s.devices.erase(it);
}

std::vector<std::string> devicePaths() {
  State& s = state();
  std::lock_guard lock(s.lock);
  std::vector<std::string> paths;
  for (const auto& entry : s.devices) paths.push_back(entry.first);
  return paths;
}

std::shared_ptr<Event> createEvent(const std::string& name, bool manualReset) {
  auto event = std::make_shared<EventImpl>(manualReset);
  State& s = state();
  std::lock_guard lock(s.lock);
  s.namedEvents[name] = event;
  return event;
}

std::shared_ptr<Event> eventOf(void* handle) {
  Object* object = lookup(handle, Kind::event);
  return object ? object->event : nullptr;
}

void* createWindow() {
  auto* window = new Window;
  State& s = state();
  std::lock_guard lock(s.lock);
  s.windows.insert(window);
  return window;
}

void destroyWindow(void* window) {
  State& s = state();
  std::lock_guard lock(s.lock);
  auto it = s.windows.find(static_cast<Window*>(window));
  if (it != s.windows.end()) (*it)->alive = false;  // kept so that late posts stay harmless
}

std::vector<Message> takeMessages(void* window) {
  State& s = state();
  std::lock_guard lock(s.lock);
  auto it = s.windows.find(static_cast<Window*>(window));
  if (it == s.windows.end()) return {};
  std::vector<Message> taken;
  taken.swap((*it)->queue);
  return taken;
}

uint64_t waitCalls() {
  State& s = state();
  std::lock_guard lock(s.lock);
  return s.waitCalls;
}

void failPlatformCall(uint64_t nth) {
  State& s = state();
  std::lock_guard lock(s.lock);
  callCounters.countdown = nth;
}

void settleThreads() {
  std::unique_lock lock(eventLock());
  for (;;) {
    int blocked = 0;
    for (const auto& [a, b] : blockedWaits()) {
      if (!a->signalledLocked() && !b->signalledLocked()) ++blocked;
    }
    if (blocked == runningThreads()) return;
    eventChanged().wait_for(lock, std::chrono::milliseconds(1));
  }
}

void failFileCall(uint64_t nth) {
  State& s = state();
  std::lock_guard lock(s.lock);
  s.fileCountdown = nth;
}

uint64_t platformCalls() {
  return callCounters.calls.load();
}

uint64_t injectedFailures() {
  State& s = state();
  std::lock_guard lock(s.lock);
  return s.injectedFailures;
}

Injection lastInjection() {
  State& s = state();
  std::lock_guard lock(s.lock);
  return s.lastInjection;
}

Counts counts() {
  State& s = state();
  std::lock_guard lock(s.lock);
  Counts c;
  for (const Object* object : s.objects) {
    switch (object->kind) {
      case Kind::device:
        ++c.devices;
        break;
      case Kind::event:
        ++c.events;
        break;
      case Kind::thread:
        ++c.threads;
        break;
      case Kind::memory:
        ++c.memoryBlocks;
        break;
      case Kind::file:
        ++c.files;
        break;
    }
  }
  c.badCloses = s.badCloses;
  return c;
}

void resetBadCloses() {
  State& s = state();
  std::lock_guard lock(s.lock);
  s.badCloses = 0;
}

// The simulated process's 32-bit space is a translation (addressOf): any memory has an address.
void* allocateDriverMemory(size_t bytes) {
  return ::operator new(bytes);
}

void releaseDriverMemory(void* memory, size_t /*bytes*/) {
  ::operator delete(memory);
}

// Addresses are handed out from a 32-bit space, 64 KiB aligned, by a bump pointer that wraps
// around when the space is used up; a region reused that way loses its old translation.
uint32_t addressOf(const void* pointer, size_t bytes) {
  if (pointer == nullptr) return 0;
  const auto* p = static_cast<const uint8_t*>(pointer);
  const size_t length = std::max<size_t>(bytes, 1);
  State& s = state();
  std::lock_guard lock(s.lock);
  for (const Region& r : s.regions) {
    if (p >= r.base && length <= r.length && static_cast<size_t>(p - r.base) <= r.length - length) {
      return r.address + static_cast<uint32_t>(p - r.base);
    }
  }
  if (length > State::kLastAddress - State::kFirstAddress) return 0;
  const uint64_t span = (static_cast<uint64_t>(length) + 0xFFFF) & ~uint64_t{0xFFFF};
  if (s.nextAddress + span > State::kLastAddress) s.nextAddress = State::kFirstAddress;
  const uint32_t address = s.nextAddress;
  s.nextAddress = static_cast<uint32_t>(s.nextAddress + span);
  std::erase_if(s.regions, [&](const Region& r) {
    return r.address < address + span && address < r.address + r.length;
  });
  s.regions.push_back({p, length, address});
  std::erase_if(s.protections, [&](const Protected& q) {
    return q.address < address + span && address < q.address + q.bytes;
  });
  return address;
}

namespace {
// The region that holds `bytes` from `address`, or null. Caller holds the state lock.
Region* regionAt(State& s, uint32_t address, size_t bytes) {
  if (address == 0) return nullptr;
  for (Region& r : s.regions) {
    if (address >= r.address && address - r.address <= r.length &&
        bytes <= r.length - (address - r.address)) {
      return &r;
    }
  }
  return nullptr;
}
}  // namespace

void forgetAddresses(const void* pointer, size_t bytes) {
  if (pointer == nullptr || bytes == 0) return;
  const auto* p = static_cast<const uint8_t*>(pointer);
  State& s = state();
  std::lock_guard lock(s.lock);
  std::erase_if(s.regions, [&](const Region& r) {
    return r.base >= p && static_cast<size_t>(r.base - p) < bytes;
  });
}

void* pointerAt(uint32_t address, size_t bytes) {
  State& s = state();
  std::lock_guard lock(s.lock);
  const Region* r = regionAt(s, address, bytes);
  return r == nullptr ? nullptr : const_cast<uint8_t*>(r->base) + (address - r->address);
}

void protect(uint32_t address, size_t bytes, Protection protection) {
  State& s = state();
  std::lock_guard lock(s.lock);
  std::erase_if(s.protections, [&](const Protected& p) { return p.address == address; });
  if (protection != Protection::readWrite) s.protections.push_back({address, bytes, protection});
}

namespace {
// The library's view of `bytes` from `address`: null when no region holds them, or a
// protection over any of them does not allow the access.
void* libraryPointerAt(uint32_t address, size_t bytes, bool write) {
  State& s = state();
  std::lock_guard lock(s.lock);
  const Region* r = regionAt(s, address, bytes);
  if (r == nullptr) return nullptr;
  const uint64_t end = uint64_t{address} + std::max<size_t>(bytes, 1);
  for (const Protected& p : s.protections) {
    const bool overlaps = p.address < end && address < uint64_t{p.address} + p.bytes;
    if (overlaps && (p.protection == Protection::none || write)) return nullptr;
  }
  return const_cast<uint8_t*>(r->base) + (address - r->address);
}
}  // namespace

void processAttach() {
  orvex::onProcessAttach();
}
void processDetach() {
  orvex::onProcessDetach();
}

}  // namespace orvex::simhost

namespace orvex::platform {

using simhost::injectFailure;
using simhost::injectFileFailure;
using simhost::Kind;
using simhost::Object;
using simhost::state;

Handle openDevice(const char* path) {
  if (injectFailure("openDevice")) return nullptr;
  std::shared_ptr<simhost::Device> device;
  {
    auto& s = state();
    std::lock_guard lock(s.lock);
    auto it = s.devices.find(path);
    if (it == s.devices.end()) return nullptr;
    device = it->second;
  }
  if (!device->open()) return nullptr;
  return simhost::track(new Object{Kind::device, std::move(device), nullptr, {}, nullptr});
}

bool controlRequest(Handle device, uint32_t code, uint8_t* block, uint32_t length) {
  if (injectFailure("controlRequest", code))
    return false;  // as sent: the driver wrote nothing back
  Object* object = simhost::lookup(device, Kind::device);
  if (object == nullptr) return false;
  return object->device->control(code, block, length);
}

void closeDevice(Handle device) {
  Object* object = simhost::untrack(device, Kind::device);
  if (object == nullptr) return;
  object->device->close();
  delete object;
}

Handle openEvent(const char* name) {
  if (injectFailure("openEvent")) return nullptr;
  std::shared_ptr<simhost::EventImpl> event;
  {
    auto& s = state();
    std::lock_guard lock(s.lock);
    if (simhost::faultFails(simhost::FaultCall::eventOpen)) return nullptr;
    auto it = s.namedEvents.find(name);
    if (it == s.namedEvents.end()) return nullptr;
    event = it->second.lock();
    if (!event) return nullptr;
  }
  return simhost::track(new Object{Kind::event, nullptr, std::move(event), {}, nullptr});
}

Handle createStopEvent() {
  if (injectFailure("createStopEvent")) return nullptr;
  return simhost::track(
      new Object{Kind::event, nullptr, std::make_shared<simhost::EventImpl>(true), {}, nullptr});
}

bool setEvent(Handle event) {
  if (injectFailure("setEvent") || simhost::faultFails(simhost::FaultCall::setEvent)) {
    return false;
  }
  Object* object = simhost::lookup(event, Kind::event);
  if (object == nullptr) return false;
  object->event->signal();
  return true;
}

void closeEvent(Handle event) {
  delete simhost::untrack(event, Kind::event);
}

WaitResult waitEither(Handle first, Handle second) {
  if (injectFailure("waitEither")) return WaitResult::failed;
  {
    auto& s = state();
    std::lock_guard lock(s.lock);
    ++s.waitCalls;
  }
  if (simhost::faultFails(simhost::FaultCall::wait)) return WaitResult::failed;
  Object* a = simhost::lookup(first, Kind::event);
  Object* b = simhost::lookup(second, Kind::event);
  if (a == nullptr || b == nullptr) return WaitResult::failed;
  // The shared_ptrs keep both events alive through the wait even if a handle is closed.
  std::shared_ptr<simhost::EventImpl> ea = a->event;
  std::shared_ptr<simhost::EventImpl> eb = b->event;
  std::unique_lock lock(simhost::eventLock());
  auto& blocked = simhost::blockedWaits();
  for (;;) {
    if (ea->consumeLocked()) return WaitResult::first;
    if (eb->consumeLocked()) return WaitResult::second;
    const std::pair<const simhost::EventImpl*, const simhost::EventImpl*> pair{ea.get(), eb.get()};
    blocked.push_back(pair);
    simhost::eventChanged().wait(lock);
    blocked.erase(std::find(blocked.begin(), blocked.end(), pair));
  }
}

Handle startThread(ThreadFunction function, void* argument) {
  if (injectFailure("startThread") || simhost::faultFails(simhost::FaultCall::threadStart)) {
    return nullptr;
  }
  auto* object = new Object{Kind::thread, nullptr, nullptr, {}, nullptr};
  simhost::threadsRunning(+1);
  try {
    object->thread = std::thread([function, argument] {
      function(argument);
      simhost::threadsRunning(-1);
    });
  } catch (...) {
    simhost::threadsRunning(-1);
    delete object;
    return nullptr;
  }
  return simhost::track(object);
}

void joinThread(Handle thread) {
  Object* object = simhost::untrack(thread, Kind::thread);
  if (object == nullptr) return;
  if (object->thread.joinable()) object->thread.join();
  delete object;
}

void closeThread(Handle thread) {
  Object* object = simhost::untrack(thread, Kind::thread);
  if (object == nullptr) return;
  if (object->thread.joinable()) object->thread.detach();
  delete object;
}

bool isCurrentThread(Handle thread) {
  Object* object = simhost::lookup(thread, Kind::thread);
  return object != nullptr && object->thread.get_id() == std::this_thread::get_id();
}

void postMessage(void* window, uint32_t message) {
  {
    auto& s = state();
    std::lock_guard lock(s.lock);
    auto it = s.windows.find(static_cast<simhost::Window*>(window));
    if (it != s.windows.end()) {
      if ((*it)->alive) (*it)->queue.push_back({message, 0, 0});
      return;
    }
  }
#if defined(_WIN32)
  // The simulated library on Windows: the application's windows are real ones.
  PostMessageA(static_cast<HWND>(window), message, 0, 0);
#endif
}

FixedBlock obtainFixedMemory(size_t bytes) {
  if (injectFailure("obtainFixedMemory") || simhost::faultFails(simhost::FaultCall::fixedMemory)) {
    return {};
  }
  void* memory = std::calloc(std::max<size_t>(bytes, 1), 1);
  if (memory == nullptr) return {};
  auto* object = new Object{Kind::memory, nullptr, nullptr, {}, memory};
  return {memory, simhost::track(object)};
}

void releaseFixedMemory(FixedBlock block) {
  Object* object = simhost::untrack(block.handle, Kind::memory);
  if (object == nullptr) return;
  std::free(object->memory);
  delete object;
}

// Files are the host's C streams: the development build runs on the host's file system.
Handle openFile(const char* name, FileKind kind) {
  if (name == nullptr) return nullptr;
  if (injectFileFailure("openFile")) return nullptr;
  std::FILE* file = std::fopen(name, kind == FileKind::text ? "a" : "ab");
  if (file == nullptr) return nullptr;
  // Unbuffered: both writers hand over large pieces (a raw block, 256 KiB of text), which a stream
  // buffer would only copy once more and split in two writes.
  std::setvbuf(file, nullptr, _IONBF, 0);
  auto* object = new Object{Kind::file, nullptr, nullptr, {}, nullptr};
  object->file = file;
  return simhost::track(object);
}

bool truncateFile(Handle file) {
  if (injectFileFailure("truncateFile")) return false;
  Object* object = simhost::lookup(file, Kind::file);
  if (object == nullptr) return false;
  if (std::fflush(object->file) != 0) return false;
  // Only a regular file has a length: a device such as /dev/null, or a pipe, is written as it is.
  struct stat status {};
  const int fd = fileno(object->file);
  if (fstat(fd, &status) != 0) return false;
  return !S_ISREG(status.st_mode) || ftruncate(fd, 0) == 0;
}

bool writeFile(Handle file, const void* data, size_t bytes) {
  if (injectFileFailure("writeFile")) return false;  // as a full disk: nothing taken
  Object* object = simhost::lookup(file, Kind::file);
  if (object == nullptr || simhost::faultFails(simhost::FaultCall::fileWrite)) return false;
  return bytes == 0 || std::fwrite(data, 1, bytes, object->file) == bytes;
}

bool flushFile(Handle file) {
  if (injectFileFailure("flushFile")) return false;
  Object* object = simhost::lookup(file, Kind::file);
  return object != nullptr && !simhost::faultFails(simhost::FaultCall::fileWrite) &&
         std::fflush(object->file) == 0;
}

bool closeFile(Handle file) {
  if (file == nullptr) return true;
  const bool injected = injectFileFailure("closeFile");  // it closes all the same
  Object* object = simhost::untrack(file, Kind::file);
  if (object == nullptr) return false;
  const bool flushed =
      !simhost::faultFails(simhost::FaultCall::fileWrite) && std::fflush(object->file) == 0;
  const bool closed = std::fclose(object->file) == 0;
  delete object;
  return flushed && closed && !injected;
}

uint32_t toAddress32(const void* pointer, size_t bytes) {
  return simhost::addressOf(pointer, bytes);
}

void* fromAddress32(uint32_t address, size_t bytes, Access access) {
  if (injectFailure("fromAddress32")) return nullptr;
  return simhost::libraryPointerAt(address, bytes, access == Access::write);
}

}  // namespace orvex::platform

// The shared library's load and unload are the process-attach and process-detach notifications.
__attribute__((constructor)) static void orvexLoad() {
  orvex::onProcessAttach();
}
__attribute__((destructor)) static void orvexUnload() {
  orvex::onProcessDetach();
}
