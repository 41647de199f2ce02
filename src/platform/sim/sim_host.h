// The host side of the in-process platform backend: what simulated card drivers, tests and tools
// use to stand in for the operating system. Only the development build has it; ORVEX-IO.dll does
// not. The library itself reaches all of this only through platform.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Exported from the development library for the simulated drivers, tests and tools outside it;
// the simulated library, which has them inside, defines it empty and exports the calls alone.
#if !defined(ORVEX_SIM_API)
#if defined(__GNUC__)
#define ORVEX_SIM_API __attribute__((visibility("default")))
#else
#define ORVEX_SIM_API
#endif
#endif

namespace orvex::simhost {

// A device that a path opens: a simulated card driver.
class ORVEX_SIM_API Device {
 public:
  virtual ~Device();
  // Called on each open of the path; false makes the open fail.
  virtual bool open() { return true; }
  // One control request, block in and out in place (see platform::controlRequest).
  virtual bool control(uint32_t code, uint8_t* block, uint32_t length) = 0;
  // Called when a handle of this device is closed.
  virtual void close() {}
};

// Installs `device` under `path` (replacing what was there). Handles already open stay bound to
// the device they opened.
ORVEX_SIM_API void installDevice(const std::string& path, std::shared_ptr<Device> device);
ORVEX_SIM_API void removeDevice(const std::string& path);
ORVEX_SIM_API std::vector<std::string> devicePaths();

// A named event that a driver creates; the library opens it by name. Auto-reset events release
// one wait per signal; manual-reset ones stay signalled until reset.
class ORVEX_SIM_API Event {
 public:
  virtual ~Event();
  virtual void signal() = 0;
  virtual void reset() = 0;
  virtual bool isSignalled() const = 0;
};
ORVEX_SIM_API std::shared_ptr<Event> createEvent(const std::string& name, bool manualReset = false);
// The event behind a handle that the library handed out (nullptr when it is none).
ORVEX_SIM_API std::shared_ptr<Event> eventOf(void* handle);

// Windows that receive posted messages.
struct Message {
  uint32_t message;
  uintptr_t wParam;
  intptr_t lParam;
};
ORVEX_SIM_API void* createWindow();
ORVEX_SIM_API void destroyWindow(void* window);  // later posts to it fail silently
ORVEX_SIM_API std::vector<Message> takeMessages(void* window);

// Fault injection: one primitive for the platform calls a test makes fail on purpose, the same
// in both simulated hosts (this in-process one and the Windows stand-in). setFault replaces the
// fault of its kind of call: the nth call from now (1 = the next one, on any thread) and the
// count - 1 after it fail the way that call fails on a real system; count 0 fails every call
// from the nth on, until a fault with nth 0 cancels it.
//   eventOpen    openEvent (the named event is not there)
//   setEvent     setEvent
//   wait         waitEither (at once, whatever its events hold)
//   threadStart  startThread
//   fixedMemory  obtainFixedMemory
//   fileWrite    writeFile and flushFile take no bytes, and closeFile closes but reports the
//                failure, as on a full disk (bytes already handed over may still reach the file)
enum class FaultCall { eventOpen, setEvent, wait, threadStart, fixedMemory, fileWrite };
inline constexpr size_t kFaultCalls = 6;
struct Fault {
  FaultCall call = FaultCall::eventOpen;
  int nth = 0;    // 0: no fault
  int count = 1;  // 0: every call from the nth on
};
ORVEX_SIM_API void setFault(const Fault& fault);
// For the hosts: one call of the kind is made now; true when a fault makes it fail.
bool faultFails(FaultCall call);
// The number of waitEither calls so far, failed ones included.
ORVEX_SIM_API uint64_t waitCalls();
// A countdown over every platform call that can fail (device open and control request, event
// open, stop-event creation and set, wait, thread start, fixed memory, the translation of a
// driver's address, and the output files' open, truncate, write, flush and close): the nth such
// call from now (1 = the next one, on any thread) fails the way that call fails on a real system
// (a request as if the driver wrote nothing back, an address that does not resolve, a write to a
// full disk, a close that reports an error yet closes); 0 cancels. Drivers' own use of the
// address space is not counted.
ORVEX_SIM_API void failPlatformCall(uint64_t nth);
// The same over the output files' calls alone: the nth open, truncate, write, flush or close of
// a file from now fails; 0 cancels. Both countdowns may run at once.
ORVEX_SIM_API void failFileCall(uint64_t nth);
// Returns once every thread the library started is blocked in a wait or has ended, so that the
// calls a notification thread makes on its own are counted before the caller looks.
ORVEX_SIM_API void settleThreads();
// The calls that failPlatformCall counts, made so far, and how many of them it made fail.
ORVEX_SIM_API uint64_t platformCalls();
ORVEX_SIM_API uint64_t injectedFailures();
// The last call that failPlatformCall made fail: its name ("controlRequest", "openEvent", ...)
// and, for a control request, its code (0 otherwise).
struct Injection {
  const char* call = "";
  uint32_t code = 0;
};
ORVEX_SIM_API Injection lastInjection();

// Accounting of what the library holds open.
struct Counts {
  int devices = 0;       // open device handles
  int events = 0;        // open event handles (named and stop events)
  int threads = 0;       // thread handles not yet joined or closed
  int memoryBlocks = 0;  // fixed memory blocks not yet released
  int files = 0;         // output files not yet closed
  int badCloses = 0;     // closes or releases of handles that were not open
};
ORVEX_SIM_API Counts counts();
// Clears the badCloses counter (the others follow what is open).
ORVEX_SIM_API void resetBadCloses();

// The 32-bit address space of the simulated process. Drivers register their buffers so that the
// addresses they report resolve; the library's toAddress32 registers caller memory itself.
ORVEX_SIM_API uint32_t addressOf(const void* pointer, size_t bytes);
ORVEX_SIM_API void* pointerAt(uint32_t address, size_t bytes);
// The memory of a simulated driver's buffer, which it reports as its views: where a 32-bit
// address reaches it, as a real driver maps its buffer (below 4 GiB in a 64-bit Windows process).
// allocateDriverMemory throws std::bad_alloc when none can be had.
ORVEX_SIM_API void* allocateDriverMemory(size_t bytes);
ORVEX_SIM_API void releaseDriverMemory(void* memory, size_t bytes);
template <class T>
struct DriverAllocator {
  using value_type = T;
  DriverAllocator() = default;
  template <class U>
  explicit DriverAllocator(const DriverAllocator<U>& /*other*/) {}
  T* allocate(size_t n) { return static_cast<T*>(allocateDriverMemory(n * sizeof(T))); }
  void deallocate(T* p, size_t n) { releaseDriverMemory(p, n * sizeof(T)); }
  friend bool operator==(const DriverAllocator&, const DriverAllocator&) { return true; }
};
// The `bytes` of memory from `pointer` are about to be freed: the addresses of regions that begin
// in them resolve no more. Otherwise a later allocation inside the freed memory would be given
// an address in the old region, and that region would reach past it into freed memory.
ORVEX_SIM_API void forgetAddresses(const void* pointer, size_t bytes);
// What the library may do with the `bytes` of memory from `address` (the pages of a driver's
// view as the process sees them): read and write, read only, or nothing (the view no longer
// resolves). A driver reaches its memory through pointerAt whatever the protection. Memory is
// readWrite until protected; protecting it readWrite again lifts the protection.
enum class Protection { readWrite, readOnly, none };
ORVEX_SIM_API void protect(uint32_t address, size_t bytes, Protection protection);

// The library's process-attach and process-detach notifications, as the loader would give them.
ORVEX_SIM_API void processAttach();
ORVEX_SIM_API void processDetach();

}  // namespace orvex::simhost
