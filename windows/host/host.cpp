// sim_host.h over the Windows stand-in: card devices and named events are created by the relay
// driver, requests arrive through it, windows are real message-only windows, and 32-bit
// addresses are plain pointers: the cards' buffers lie below 4 GiB, as a real driver maps its
// views, and memory above has no address.
#include "windows/host/host.h"

#include <map>
#include <mutex>
#include <new>
#include <thread>

#include "orvex-io-sys.h"
#include "sim/sim.h"
#include "src/platform/win32/low_memory.h"
#include "windows/driver/relay_protocol.h"
#include "windows/host/high_memory.h"
#include "windows/host/host_state.h"
#include "windows/host/remote.h"

namespace orvex::simhost {

Device::~Device() = default;
Event::~Event() = default;

}  // namespace orvex::simhost

namespace orvex::winhost {

// Created on first use and never deleted, so hooks and threads that still run during process exit
// find it intact.
HostState& hostState() {
  static auto* s = new HostState;
  return *s;
}

namespace {

HANDLE relay = INVALID_HANDLE_VALUE;
std::thread relayThread;

bool relayCall(DWORD code, void* in, DWORD inBytes, void* out, DWORD outBytes) {
  DWORD returned = 0;
  return DeviceIoControl(relay, code, in, inBytes, out, outBytes, &returned, nullptr) != FALSE;
}

// Copies at most 63 characters into a zeroed structure, so the name is terminated whatever its
// length; a longer one is cut.
RelayName relayName(const std::string& name, bool manualReset = false) {
  RelayName r{};
  name.copy(r.name, sizeof r.name - 1);
  r.manualReset = manualReset ? 1 : 0;
  return r;
}

// "\\.\NAME" -> "NAME"
std::string linkName(const std::string& path) {
  return path.rfind("\\\\.\\", 0) == 0 ? path.substr(4) : path;
}

void serve() {
  auto request = std::make_unique<RelayRequest>();
  auto reply = std::make_unique<RelayReply>();
  for (;;) {
    if (!relayCall(RELAY_NEXT, nullptr, 0, request.get(), sizeof *request)) return;
    if (request->id == 0) return;
    std::shared_ptr<simhost::Device> device;
    {
      HostState& s = hostState();
      std::lock_guard lock(s.lock);
      auto it = s.byIndex.find(request->device);
      if (it != s.byIndex.end()) device = it->second;
    }
    const uint32_t length = std::min<uint32_t>(request->length, RELAY_MAX_BLOCK);
    std::memcpy(reply->block, request->block, length);
    bool ok = false;
    if (device) {
      const bool remote = remote::enabled();
      if (remote) remote::beforeRequest(request->process, request->device);
      ok = device->control(request->code, reply->block, length);
      if (remote) remote::afterRequest();
    } else if (length >= kStatusField.end()) {
      // No such card: the word of a request no simulated driver knows.
      wire::put(reply->block, kStatusField, static_cast<uint16_t>(sim::kUnknownRequest));
    }
    reply->id = request->id;
    reply->ok = ok ? 1 : 0;
    reply->length = length;
    relayCall(RELAY_REPLY, reply.get(), sizeof *reply, nullptr, 0);
  }
}

// Owns its handle and calls Windows directly instead of going through the hooks, so the host's own
// event handles do not appear in counts().
class WinEvent final : public simhost::Event {
 public:
  WinEvent(HANDLE handle, bool manualReset) : handle_(handle), manualReset_(manualReset) {}
  ~WinEvent() override { CloseHandle(handle_); }
  void signal() override { SetEvent(handle_); }
  void reset() override { ResetEvent(handle_); }
  bool isSignalled() const override {
    if (WaitForSingleObject(handle_, 0) != WAIT_OBJECT_0) return false;
    // A successful wait resets an auto-reset event, so it is set again here; a manual-reset event
    // is left signalled by the wait.
    if (!manualReset_) SetEvent(handle_);  // looking must not consume it
    return true;
  }

 private:
  HANDLE handle_;
  bool manualReset_;
};

}  // namespace

// Must succeed before cards or events are installed, since those go through the same relay handle.
// False means the driver's device could not be opened.
bool start() {
  relay = CreateFileA("\\\\.\\OrvexRelay", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                      FILE_ATTRIBUTE_NORMAL, nullptr);
  if (relay == INVALID_HANDLE_VALUE) return false;
  relayThread = std::thread(serve);
  return true;
}

void stop() {
  if (relay == INVALID_HANDLE_VALUE) return;
  // The order matters: the quit makes serve's fetch return id 0, the join waits for it to leave
  // its loop, and only then is the handle it uses closed. Requests already queued in the driver
  // are answered first.
  relayCall(RELAY_QUIT, nullptr, 0, nullptr, 0);
  if (relayThread.joinable()) relayThread.join();
  CloseHandle(relay);
  relay = INVALID_HANDLE_VALUE;
}

bool accountingAvailable() {
  return hostState().hooked;
}

}  // namespace orvex::winhost

namespace orvex::simhost {

using winhost::hostState;

// The driver assigns the index, so the card can be entered only after the call; until then serve
// answers its requests with -1000. Installing a known path again gets the same index and replaces
// the card behind it. When the driver refuses, nothing is entered.
void installDevice(const std::string& path, std::shared_ptr<Device> device) {
  RelayName name = winhost::relayName(winhost::linkName(path));
  uint32_t index = 0;
  if (!winhost::relayCall(RELAY_ADD_DEVICE, &name, sizeof name, &index, sizeof index)) return;
  if (winhost::remote::enabled()) winhost::remote::adopt(index);
  auto& s = hostState();
  std::lock_guard lock(s.lock);
  s.byIndex[index] = device;
  s.byPath[path] = device;
}

void removeDevice(const std::string& path) {
  RelayName name = winhost::relayName(winhost::linkName(path));
  // The link goes first, so new opens fail before the card leaves the maps.
  winhost::relayCall(RELAY_REMOVE_DEVICE, &name, sizeof name, nullptr, 0);
  auto& s = hostState();
  std::lock_guard lock(s.lock);
  auto it = s.byPath.find(path);
  if (it == s.byPath.end()) return;
  // The index is not known here, so the entry is found by its card pointer. This must precede the
  // erase below, which invalidates `it`.
  std::erase_if(s.byIndex, [&](const auto& entry) { return entry.second == it->second; });
  s.byPath.erase(it);
}

std::vector<std::string> devicePaths() {
  auto& s = hostState();
  std::lock_guard lock(s.lock);
  std::vector<std::string> paths;
  for (const auto& entry : s.byPath) paths.push_back(entry.first);
  return paths;
}

std::shared_ptr<Event> createEvent(const std::string& name, bool manualReset) {
  RelayName request = winhost::relayName(name, manualReset);
  if (!winhost::relayCall(RELAY_CREATE_EVENT, &request, sizeof request, nullptr, 0)) return nullptr;
  // The driver makes the event, and the host then opens it by its plain name as any user process
  // would; both steps must succeed.
  HANDLE handle = OpenEventA(EVENT_MODIFY_STATE | SYNCHRONIZE, FALSE, name.c_str());
  if (handle == nullptr) return nullptr;
  auto event = std::make_shared<winhost::WinEvent>(handle, manualReset);
  auto& s = hostState();
  std::lock_guard lock(s.lock);
  // The map does not keep the event alive: eventOf has to lock the entry, and gets null once the
  // holders of the returned pointer have let go.
  s.events[name] = event;
  return event;
}

std::shared_ptr<Event> eventOf(void* handle) {
  auto& s = hostState();
  std::lock_guard lock(s.lock);
  auto it = s.handles.find(handle);
  if (it == s.handles.end() || it->second.kind != winhost::HandleKind::event) return nullptr;
  auto named = s.events.find(it->second.name);
  return named == s.events.end() ? nullptr : named->second.lock();
}

// Message-only windows, all owned by one thread of the host, so that any thread may read their
// queues (a Windows queue is read only by its owner). takeMessages asks the owner, by a sent
// message, to move everything already posted to the window into a list: a post made before the
// call is always seen.
namespace {

// Requests to the window thread. They work only when sent: its loop never dispatches, so a posted
// message with one of these numbers would be stored like any other.
constexpr UINT kCreate = WM_APP + 0x3F00;
constexpr UINT kDrain = WM_APP + 0x3F01;
constexpr UINT kDestroy = WM_APP + 0x3F02;

struct Windows {
  std::mutex lock;
  // One list for each window made by kCreate. An entry must exist for messages to be stored, and
  // it outlives its window.
  std::map<HWND, std::vector<Message>> queued;
  HWND control = nullptr;
  std::once_flag started;
};
Windows& windows() {
  static auto* w = new Windows;
  return *w;
}

void keep(const MSG& msg) {
  Windows& w = windows();
  std::lock_guard lock(w.lock);
  // Messages for a window without a list, such as the control window, or for the thread itself are
  // dropped.
  auto it = w.queued.find(msg.hwnd);
  if (it != w.queued.end()) it->second.push_back({msg.message, msg.wParam, msg.lParam});
}

LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case kCreate: {
      HWND created = CreateWindowExA(0, "OrvexHostWindow", "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                     nullptr, nullptr);
      Windows& w = windows();
      std::lock_guard lock(w.lock);
      // Creates the empty list, without which keep would discard everything posted to the new
      // window.
      w.queued[created];
      return reinterpret_cast<LRESULT>(created);
    }
    case kDrain: {
      // Runs on the owning thread, the only one that can read this queue. What the main loop
      // fetched earlier is already in the list, so the drained messages follow in posting order.
      MSG msg;
      while (PeekMessageA(&msg, window, 0, 0, PM_REMOVE)) keep(msg);
      return 0;
    }
    case kDestroy:
      // Windows lets only the thread that created a window destroy it, hence the detour through a
      // sent message.
      DestroyWindow(window);
      return 0;
    default:
      return DefWindowProcA(window, message, wParam, lParam);
  }
}

void windowThread(HANDLE ready) {
  WNDCLASSA windowClass{};
  windowClass.lpfnWndProc = windowProc;
  windowClass.lpszClassName = "OrvexHostWindow";
  RegisterClassA(&windowClass);
  windows().control = CreateWindowExA(0, "OrvexHostWindow", "", 0, 0, 0, 0, 0, HWND_MESSAGE,
                                      nullptr, nullptr, nullptr);
  // Signalled only after `control` is set, so that controlWindow cannot return it too early.
  SetEvent(ready);
  MSG msg;
  while (GetMessageA(&msg, nullptr, 0, 0) > 0) keep(msg);
}

HWND controlWindow() {
  Windows& w = windows();
  // The first caller starts the thread and waits for it; callers arriving meanwhile block in
  // call_once until the control window exists.
  std::call_once(w.started, [] {
    HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::thread(windowThread, ready).detach();
    WaitForSingleObject(ready, INFINITE);
    CloseHandle(ready);
  });
  return w.control;
}

}  // namespace

void* createWindow() {
  return reinterpret_cast<void*>(SendMessageA(controlWindow(), kCreate, 0, 0));
}

void destroyWindow(void* window) {
  auto hwnd = static_cast<HWND>(window);
  if (IsWindow(hwnd)) SendMessageA(hwnd, kDestroy, 0, 0);
}

std::vector<Message> takeMessages(void* window) {
  auto hwnd = static_cast<HWND>(window);
  // The send returns once the owner has emptied the queue. It must happen before the lock below is
  // taken, because keep needs that lock on the other thread. For a destroyed window the send is
  // skipped and what was stored earlier is still returned.
  if (IsWindow(hwnd)) SendMessageA(hwnd, kDrain, 0, 0);
  Windows& w = windows();
  std::lock_guard lock(w.lock);
  auto it = w.queued.find(hwnd);
  if (it == w.queued.end()) return {};
  std::vector<Message> taken;
  // Swapping empties the list but leaves its entry, so later messages are still collected.
  taken.swap(it->second);
  return taken;
}

// Works from the hooks' records, so it reflects only what was acquired after installHooks ran.
Counts counts() {
  auto& s = hostState();
  std::lock_guard lock(s.lock);
  Counts c;
  for (const auto& entry : s.handles) {
    switch (entry.second.kind) {
      case winhost::HandleKind::device:
        ++c.devices;
        break;
      case winhost::HandleKind::event:
        ++c.events;
        break;
      case winhost::HandleKind::thread:
        ++c.threads;
        break;
      case winhost::HandleKind::memory:
        ++c.memoryBlocks;
        break;
      case winhost::HandleKind::file:
        ++c.files;
        break;
    }
  }
  c.badCloses = s.badCloses;
  return c;
}

void resetBadCloses() {
  auto& s = hostState();
  std::lock_guard lock(s.lock);
  s.badCloses = 0;
}

void* allocateDriverMemory(size_t bytes) {
  void* memory = winhost::lowBlock(bytes);
  if (memory == nullptr) throw std::bad_alloc();
  return memory;
}

void releaseDriverMemory(void* memory, size_t /*bytes*/) {
  winhost::releaseLowBlock(memory);
}

uint32_t addressOf(const void* pointer, size_t bytes) {
  if (winhost::remote::enabled()) return winhost::remote::addressOf(pointer, bytes);
  if (!platform::win32::below4GiB(pointer, bytes == 0 ? 1 : bytes)) return 0;
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pointer));
}

void* pointerAt(uint32_t address, size_t bytes) {
  if (winhost::remote::enabled()) return winhost::remote::pointerAt(address, bytes);
  return reinterpret_cast<void*>(static_cast<uintptr_t>(address));
}

// Where an address is the pointer itself there is nothing to forget; the served mode keeps its
// regions as before.
void forgetAddresses(const void*, size_t) {}

// Seen by the statically linked backend through its VirtualQuery hook (hooks.cpp): the pages
// stay as they are, so the simulated driver keeps writing them.
void protect(uint32_t address, size_t bytes, Protection protection) {
  auto& s = hostState();
  std::lock_guard lock(s.lock);
  // An earlier entry is replaced only when it starts at exactly this address; readWrite just
  // removes it. The end is exclusive: 0x100 bytes at 0x5000 cover 0x5000 up to, but not including,
  // 0x5100.
  std::erase_if(s.protections,
                [&](const winhost::HostState::Protected& p) { return p.begin == address; });
  if (protection != Protection::readWrite) {
    s.protections.push_back({address, uintptr_t{address} + bytes, protection});
  }
}

}  // namespace orvex::simhost
