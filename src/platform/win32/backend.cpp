// The Windows backend of the platform layer: each function of platform.h is one or a few Win32
// calls, made through the table of syscalls.h.
#include <cstdio>
#include <new>

#include "platform/platform.h"
#include "platform/win32/syscalls.h"

// The request blocks carry 32-bit addresses: on i686 every pointer is one; on x64 only memory
// below 4 GiB has one, and the drivers map their views there.
constexpr bool kWidePointers = sizeof(void*) > 4;

namespace orvex::platform {

namespace win32 {

Syscalls& syscalls() {
  static Syscalls table;
  return table;
}

void restoreSyscalls() {
  syscalls() = Syscalls{};
}

}  // namespace win32

namespace {

win32::Syscalls& os() {
  return win32::syscalls();
}

// What a notification thread needs after CreateThread has returned; owned by the thread.
struct ThreadStart {
  ThreadFunction function;
  void* argument;
  HMODULE module;  // the reference that keeps this module mapped while the thread runs
};

DWORD WINAPI threadTrampoline(LPVOID parameter) {
  auto* start = static_cast<ThreadStart*>(parameter);
  const ThreadStart copy = *start;
  delete start;
  copy.function(copy.argument);
  // Drops the thread's reference and exits without returning into code that may be unmapped.
  FreeLibraryAndExitThread(copy.module, 0);
}

}  // namespace

Handle openDevice(const char* path) {
  HANDLE device = os().createFile(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  return device == INVALID_HANDLE_VALUE ? nullptr : device;
}

bool controlRequest(Handle device, uint32_t code, uint8_t* block, uint32_t length) {
  // A failed request still copies the block back when the driver failed it with a warning
  // status (the status word is then in it); an error status leaves the block as sent.
  DWORD returned = 0;
  return os().deviceIoControl(device, code, block, length, block, length, &returned, nullptr) !=
         FALSE;
}

void closeDevice(Handle device) {
  if (device != nullptr) os().closeHandle(device);
}

Handle openEvent(const char* name) {
  return os().openEvent(SYNCHRONIZE, FALSE, name);
}

Handle createStopEvent() {
  return os().createEvent(nullptr, TRUE, FALSE, nullptr);
}

bool setEvent(Handle event) {
  return event != nullptr && os().setEvent(event) != FALSE;
}

void closeEvent(Handle event) {
  if (event != nullptr) os().closeHandle(event);
}

WaitResult waitEither(Handle first, Handle second) {
  if (first == nullptr || second == nullptr) return WaitResult::failed;
  const HANDLE both[2] = {first, second};
  // With both signalled the lowest index is reported, so `first` wins.
  switch (os().waitForMultipleObjects(2, both, FALSE, INFINITE)) {
    case WAIT_OBJECT_0:
      return WaitResult::first;
    case WAIT_OBJECT_0 + 1:
      return WaitResult::second;
    default:
      return WaitResult::failed;
  }
}

Handle startThread(ThreadFunction function, void* argument) {
  HMODULE module = nullptr;
  if (!os().getModuleHandleEx(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                              reinterpret_cast<LPCWSTR>(&threadTrampoline), &module)) {
    return nullptr;
  }
  auto* start = new (std::nothrow) ThreadStart{function, argument, module};
  if (start == nullptr) {
    os().freeLibrary(module);
    return nullptr;
  }
  HANDLE thread = os().createThread(nullptr, 0, threadTrampoline, start, 0, nullptr);
  if (thread == nullptr) {
    delete start;
    os().freeLibrary(module);
  }
  return thread;
}

void joinThread(Handle thread) {
  if (thread == nullptr) return;
  os().waitForSingleObject(thread, INFINITE);
  os().closeHandle(thread);
}

void closeThread(Handle thread) {
  if (thread != nullptr) os().closeHandle(thread);
}

bool isCurrentThread(Handle thread) {
  if (thread == nullptr) return false;
  const DWORD id = os().getThreadId(thread);
  return id != 0 && id == GetCurrentThreadId();
}

void postMessage(void* window, uint32_t message) {
  os().postMessage(static_cast<HWND>(window), message, 0, 0);
}

FixedBlock obtainFixedMemory(size_t bytes) {
  if constexpr (kWidePointers) {
    // Handed to drivers by 32-bit address: below 4 GiB, which GlobalAlloc does not promise.
    void* address = os().allocateLow(bytes);
    return {address, address};
  }
  HGLOBAL handle = os().globalAlloc(GMEM_FIXED, bytes == 0 ? 1 : bytes);
  if (handle == nullptr) return {};
  void* address = os().globalLock(handle);
  if (address == nullptr) {
    os().globalFree(handle);
    return {};
  }
  os().globalFix(handle);
  return {address, handle};
}

void releaseFixedMemory(FixedBlock block) {
  if (block.handle == nullptr) return;
  if constexpr (kWidePointers) {
    os().releaseLow(block.address);
    return;
  }
  os().globalUnfix(block.handle);
  os().globalUnlock(block.handle);
  os().globalFree(block.handle);
}

namespace {
// The stream buffer of an output file: the text writer hands over text in 32 KiB pieces, and
// fewer, larger writes reach the disk.
constexpr size_t kFileBufferBytes = size_t{256} * 1024;

std::FILE* streamOf(Handle file) {
  return static_cast<std::FILE*>(file);
}
}  // namespace

Handle openFile(const char* name, FileKind kind) {
  if (name == nullptr) return nullptr;
  std::FILE* file = os().fopen(name, kind == FileKind::text ? "a" : "ab");
  if (file == nullptr) return nullptr;
  os().setvbuf(file, nullptr, _IOFBF, kFileBufferBytes);
  return file;
}

bool truncateFile(Handle file) {
  if (file == nullptr || os().fflush(streamOf(file)) != 0) return false;
  const int fd = os().fileno(streamOf(file));
  // Only a file on disk has a length: a device such as NUL, or a pipe, is written as it is.
  const auto handle = reinterpret_cast<HANDLE>(os().getOsfHandle(fd));
  if (os().getFileType(handle) != FILE_TYPE_DISK) return true;
  return os().chsize(fd, 0) == 0;
}

bool writeFile(Handle file, const void* data, size_t bytes) {
  return file != nullptr && (bytes == 0 || os().fwrite(data, 1, bytes, streamOf(file)) == bytes);
}

bool flushFile(Handle file) {
  return file != nullptr && os().fflush(streamOf(file)) == 0;
}

bool closeFile(Handle file) {
  if (file == nullptr) return true;
  const bool flushed = os().fflush(streamOf(file)) == 0;
  const bool closed = os().fclose(streamOf(file)) == 0;
  return flushed && closed;
}

// Identity where the whole range lies below 4 GiB; 0 (no address) for a range that reaches past
// it, rather than an address that names other memory.
uint32_t toAddress32(const void* pointer, size_t bytes) {
  if constexpr (kWidePointers) {
    if (!win32::below4GiB(pointer, bytes == 0 ? 1 : bytes)) return 0;
  }
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pointer));
}

// A driver's address is used only when every page of the range is committed memory of this
// process that allows the access: readable where the library reads (input deliveries), writable
// where it writes (output copies). A hostile or stale address must not make the library fault.
void* fromAddress32(uint32_t address, size_t bytes, Access access) {
  if (address == 0) return nullptr;
  const uint64_t end = uint64_t{address} + (bytes == 0 ? 1 : bytes);
  if (end > (uint64_t{1} << 32)) return nullptr;
  constexpr DWORD kWritable =
      PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
  constexpr DWORD kReadable = kWritable | PAGE_READONLY | PAGE_EXECUTE_READ;
  const DWORD allowed = access == Access::write ? kWritable : kReadable;
  uint64_t at = address;
  while (at < end) {
    MEMORY_BASIC_INFORMATION info{};
    if (os().virtualQuery(reinterpret_cast<LPCVOID>(static_cast<uintptr_t>(at)), &info,
                          sizeof info) == 0) {
      return nullptr;
    }
    if (info.State != MEM_COMMIT || (info.Protect & allowed) == 0 ||
        (info.Protect & PAGE_GUARD) != 0) {
      return nullptr;
    }
    const uint64_t regionEnd =
        uint64_t{reinterpret_cast<uintptr_t>(info.BaseAddress)} + uint64_t{info.RegionSize};
    if (regionEnd <= at) return nullptr;
    at = regionEnd;
  }
  return reinterpret_cast<void*>(static_cast<uintptr_t>(address));
}

}  // namespace orvex::platform
