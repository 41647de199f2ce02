// Allocation below 4 GiB (low_memory.h).
#include "platform/win32/low_memory.h"

namespace orvex::platform::win32 {

namespace {

constexpr uint64_t kAddressLimit = uint64_t{1} << 32;

// A system entry point by name, nullptr where this Windows lacks it.
template <class Function>
Function lookUp(const char* module, const char* name) {
  HMODULE handle = GetModuleHandleA(module);
  if (handle == nullptr) return nullptr;
  return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(handle, name)));
}

using VirtualAlloc2Function = PVOID(WINAPI*)(HANDLE, PVOID, SIZE_T, ULONG, ULONG,
                                             MEM_EXTENDED_PARAMETER*, ULONG);
using NtAllocateFunction = LONG(NTAPI*)(HANDLE, PVOID*, ULONG_PTR, PSIZE_T, ULONG, ULONG);

}  // namespace

void* WINAPI allocateBelow4GiB(SIZE_T bytes) {
  if (bytes == 0) bytes = 1;
  if constexpr (sizeof(void*) == 4) {
    // All of a 32-bit process lies below 4 GiB (and the requirements above are not valid there).
    return VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  }
  static const auto virtualAlloc2 =
      lookUp<VirtualAlloc2Function>("kernelbase.dll", "VirtualAlloc2");
  if (virtualAlloc2 != nullptr) {
    MEM_ADDRESS_REQUIREMENTS requirements{};
    requirements.HighestEndingAddress =
        reinterpret_cast<PVOID>(static_cast<uintptr_t>(kAddressLimit - 1));
    MEM_EXTENDED_PARAMETER parameter{};
    parameter.Type = MemExtendedParameterAddressRequirements;
    parameter.Pointer = &requirements;
    void* block = virtualAlloc2(GetCurrentProcess(), nullptr, bytes, MEM_RESERVE | MEM_COMMIT,
                                PAGE_READWRITE, &parameter, 1);
    if (block != nullptr && below4GiB(block, bytes)) return block;
    if (block != nullptr) VirtualFree(block, 0, MEM_RELEASE);  // requirement not honoured
  }
  // A zero-bits value above 32 is a mask of the address bits the block may use.
  static const auto ntAllocate = lookUp<NtAllocateFunction>("ntdll.dll", "NtAllocateVirtualMemory");
  if (ntAllocate == nullptr) return nullptr;
  void* block = nullptr;
  SIZE_T size = bytes;
  if (ntAllocate(GetCurrentProcess(), &block, static_cast<ULONG_PTR>(kAddressLimit - 1), &size,
                 MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE) < 0) {
    return nullptr;
  }
  if (block != nullptr && !below4GiB(block, bytes)) {
    VirtualFree(block, 0, MEM_RELEASE);
    return nullptr;
  }
  return block;
}

BOOL WINAPI releaseBelow4GiB(void* address) {
  return VirtualFree(address, 0, MEM_RELEASE);
}

}  // namespace orvex::platform::win32
