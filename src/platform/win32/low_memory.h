// Memory below 4 GiB, where the 32-bit addresses of the request blocks reach: what the x64
// backend hands drivers, and where the stand-in host keeps the simulated cards' buffers, as a
// real driver maps its views there. Both are plain Win32, without the backend's call table.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdint>

namespace orvex::platform::win32 {

// True when all `bytes` from `address` lie below 4 GiB.
inline bool below4GiB(const void* address, SIZE_T bytes) {
  constexpr uint64_t kLimit = uint64_t{1} << 32;
  const auto at = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(address));
  return at < kLimit && bytes <= kLimit - at;
}

// `bytes` of committed read-write memory wholly below 4 GiB (VirtualAlloc2 with an address
// requirement, else NtAllocateVirtualMemory with a zero-bits mask, both looked up at run time:
// the first is missing before Windows 10 1803); nullptr when none can be had. Freed by
// releaseBelow4GiB.
void* WINAPI allocateBelow4GiB(SIZE_T bytes);
BOOL WINAPI releaseBelow4GiB(void* address);

}  // namespace orvex::platform::win32
