#include "windows/host/hooks.h"

#include <algorithm>

#include "platform/platform.h"
#include "platform/win32/syscalls.h"
#include "windows/host/high_memory.h"
#include "windows/host/host_state.h"

namespace orvex::winhost {

namespace {

// Keyed by the handle value alone, so a value the system hands out again simply replaces an older
// record.
void track(void* handle, HandleKind kind, const std::string& name = {}) {
  HostState& s = hostState();
  std::lock_guard lock(s.lock);
  s.handles[handle] = {kind, name};
}

// False (and a bad close counted) when the handle is not held as `kind`.
bool untrack(void* handle, HandleKind kind) {
  HostState& s = hostState();
  std::lock_guard lock(s.lock);
  auto it = s.handles.find(handle);
  // A handle recorded as another kind also counts as a bad close, and its record stays.
  if (it == s.handles.end() || it->second.kind != kind) {
    ++s.badCloses;
    return false;
  }
  s.handles.erase(it);
  return true;
}

HANDLE WINAPI createFile(LPCSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                         DWORD disposition, DWORD flags, HANDLE templ) {
  std::shared_ptr<simhost::Device> device;
  {
    // The lock covers only the lookup. The shared pointer keeps the card alive while open() runs
    // without the lock, even if the card is removed meanwhile.
    HostState& s = hostState();
    std::lock_guard lock(s.lock);
    auto it = s.byPath.find(path);
    if (it != s.byPath.end()) device = it->second;
  }
  // The driver cannot refuse an open under Wine; a simulated refusal is applied here.
  if (device && !device->open()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  HANDLE h = ::CreateFileA(path, access, share, security, disposition, flags, templ);
  if (h == INVALID_HANDLE_VALUE) {
    // Takes back the device->open() above, so the simulated card does not count an open that
    // Windows refused.
    if (device) device->close();
    return h;
  }
  // The path is stored as the name because closeHandle uses it to find the card to notify.
  track(h, HandleKind::device, path);
  return h;
}

HANDLE WINAPI openEvent(DWORD access, BOOL inherit, LPCSTR name) {
  if (simhost::faultFails(simhost::FaultCall::eventOpen)) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  HANDLE h = ::OpenEventA(access, inherit, name);
  if (h != nullptr) track(h, HandleKind::event, name);
  return h;
}

HANDLE WINAPI createEvent(LPSECURITY_ATTRIBUTES security, BOOL manual, BOOL initial, LPCSTR name) {
  HANDLE h = ::CreateEventA(security, manual, initial, name);
  if (h != nullptr) track(h, HandleKind::event);
  return h;
}

HANDLE WINAPI createThread(LPSECURITY_ATTRIBUTES security, SIZE_T stack,
                           LPTHREAD_START_ROUTINE start, LPVOID parameter, DWORD flags,
                           LPDWORD id) {
  if (simhost::faultFails(simhost::FaultCall::threadStart)) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  // Tracked before it runs, so that a thread ending at once cannot race the accounting.
  HANDLE h = ::CreateThread(security, stack, start, parameter, flags | CREATE_SUSPENDED, id);
  if (h == nullptr) return h;
  track(h, HandleKind::thread);
  if ((flags & CREATE_SUSPENDED) == 0) ResumeThread(h);
  return h;
}

BOOL WINAPI closeHandle(HANDLE h) {
  HandleKind kind = HandleKind::device;
  {
    HostState& s = hostState();
    std::lock_guard lock(s.lock);
    auto it = s.handles.find(h);
    // An unrecorded handle is counted as a bad close but still passed on, so the caller sees the
    // system's own result.
    if (it == s.handles.end()) {
      ++s.badCloses;
      return ::CloseHandle(h);
    }
    kind = it->second.kind;
    if (kind == HandleKind::device) {
      auto device = s.byPath.find(it->second.name);
      if (device != s.byPath.end()) device->second->close();
    }
  }
  // Called outside the block since untrack takes the lock itself, and before the real close:
  // afterwards the system may give the same value to another thread, whose new record would be
  // erased.
  untrack(h, kind);
  return ::CloseHandle(h);
}

// Only waitEither waits on two objects: each call counts, and the chosen one fails.
DWORD WINAPI waitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL all, DWORD timeout) {
  {
    HostState& s = hostState();
    std::lock_guard lock(s.lock);
    ++s.waitCalls;
  }
  if (simhost::faultFails(simhost::FaultCall::wait)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
  }
  return ::WaitForMultipleObjects(count, handles, all, timeout);
}

BOOL WINAPI setEvent(HANDLE event) {
  if (simhost::faultFails(simhost::FaultCall::setEvent)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return ::SetEvent(event);
}

bool fileWritesFail() {
  return simhost::faultFails(simhost::FaultCall::fileWrite);
}

HGLOBAL WINAPI globalAlloc(UINT flags, SIZE_T bytes) {
  if (simhost::faultFails(simhost::FaultCall::fixedMemory)) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  HGLOBAL h = ::GlobalAlloc(flags, bytes);
  if (h != nullptr) track(h, HandleKind::memory);
  return h;
}

HGLOBAL WINAPI globalFree(HGLOBAL h) {
  // GlobalFree reports failure by returning the handle and success by returning null, so handing
  // `h` back is the failure result.
  if (!untrack(h, HandleKind::memory)) return h;
  return ::GlobalFree(h);
}

// The x64 backend's fixed memory (below 4 GiB, in the high-memory mode from its window),
// accounted and failed like GlobalAlloc's.
void* WINAPI allocateLow(SIZE_T bytes) {
  if (simhost::faultFails(simhost::FaultCall::fixedMemory)) return nullptr;
  void* block = lowBlock(bytes);
  if (block != nullptr) track(block, HandleKind::memory);
  return block;
}

BOOL WINAPI releaseLow(void* block) {
  if (!untrack(block, HandleKind::memory)) return FALSE;
  return releaseLowBlock(block) ? TRUE : FALSE;
}

std::FILE* __cdecl openStream(const char* name, const char* mode) {
  std::FILE* file = ::fopen(name, mode);
  if (file != nullptr) track(file, HandleKind::file, name);
  return file;
}

// A full disk: the stream takes nothing and its flush fails (the close still closes).
size_t __cdecl writeStream(const void* data, size_t size, size_t count, std::FILE* file) {
  return fileWritesFail() ? 0 : ::fwrite(data, size, count, file);
}

int __cdecl flushStream(std::FILE* file) {
  return fileWritesFail() ? EOF : ::fflush(file);
}

int __cdecl closeStream(std::FILE* file) {
  // An unrecorded stream is not passed to fclose, where closing a stream twice is undefined
  // behaviour.
  if (!untrack(file, HandleKind::file)) return EOF;
  return ::fclose(file);
}

// The memory the tests protected is reported as read-only or free, each protected range as a
// region of its own; everything else as the system reports it.
SIZE_T WINAPI virtualQuery(LPCVOID address, PMEMORY_BASIC_INFORMATION info, SIZE_T size) {
  const SIZE_T written = ::VirtualQuery(address, info, size);
  if (written == 0) return written;
  const auto at = reinterpret_cast<uintptr_t>(address);
  uintptr_t end = reinterpret_cast<uintptr_t>(info->BaseAddress) + info->RegionSize;
  HostState& s = hostState();
  std::lock_guard lock(s.lock);
  // `end` only shrinks, to the end of the range holding the address or to the start of the next
  // one. In a region 0x10000-0x20000 with 0x14000-0x15000 protected, a query at 0x10000 gives size
  // 0x4000, at 0x14000 size 0x1000, and at 0x15000 size 0xB000.
  for (const HostState::Protected& p : s.protections) {
    if (at >= p.begin && at < p.end) {
      end = std::min(end, p.end);
      if (p.protection == simhost::Protection::none) {
        info->State = MEM_FREE;
        info->Protect = PAGE_NOACCESS;
      } else {
        info->Protect = PAGE_READONLY;
      }
    } else if (p.begin > at && p.begin < end) {
      end = p.begin;
    }
  }
  // The region starts at the queried address and not at its page, so BaseAddress plus RegionSize
  // leads a caller walking through memory to the next boundary.
  info->BaseAddress = const_cast<LPVOID>(address);
  info->RegionSize = end - at;
  return written;
}

}  // namespace

void installHooks() {
  auto& t = platform::win32::syscalls();
  t.createFile = createFile;
  t.openEvent = openEvent;
  t.createEvent = createEvent;
  t.createThread = createThread;
  t.closeHandle = closeHandle;
  t.waitForMultipleObjects = waitForMultipleObjects;
  t.globalAlloc = globalAlloc;
  t.globalFree = globalFree;
  t.allocateLow = allocateLow;
  t.releaseLow = releaseLow;
  t.virtualQuery = virtualQuery;
  t.setEvent = setEvent;
  t.fopen = openStream;
  t.fwrite = writeStream;
  t.fflush = flushStream;
  t.fclose = closeStream;
  hostState().hooked = true;
}

}  // namespace orvex::winhost

namespace orvex::simhost {

uint64_t waitCalls() {
  auto& s = winhost::hostState();
  std::lock_guard lock(s.lock);
  return s.waitCalls;
}

// The statically linked library has no loader notifications of its own; the tests give them.
void processAttach() {
  orvex::onProcessAttach();
}
void processDetach() {
  orvex::onProcessDetach();
}
}  // namespace orvex::simhost
