#include "windows/host/high_memory.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <map>
#include <mutex>

#include "platform/win32/low_memory.h"

namespace orvex::winhost {

namespace {

constexpr uint64_t k4GiB = uint64_t{1} << 32;
constexpr uintptr_t kGranule = 64 * 1024;  // the allocation granularity of Windows
// The window: room for the simulated cards' buffers (64 MiB per family at most) and the
// library's blocks of a few cards at once.
constexpr size_t kWindowBytes = size_t{512} << 20;

uintptr_t roundUp(uintptr_t v) {
  return (v + kGranule - 1) & ~(kGranule - 1);
}

struct Window {
  std::mutex lock;
  uintptr_t base = 0;
  std::map<uintptr_t, size_t> free;  // address -> bytes, coalesced
  std::map<uintptr_t, size_t> used;
};

// Apart from the window: operator new reads it on every call.
std::atomic<void*> heapAbove{nullptr};

Window& window() {
  static auto* w = new Window;  // never destroyed: blocks may be released at unload
  return *w;
}

// Reserves every free range below 4 GiB; the bytes reserved.
uint64_t reserveBelow4GiB() {
  uint64_t reserved = 0;
  uint64_t at = kGranule;
  while (at < k4GiB) {
    MEMORY_BASIC_INFORMATION info{};
    if (VirtualQuery(reinterpret_cast<void*>(static_cast<uintptr_t>(at)), &info, sizeof info) ==
        0) {
      break;
    }
    const uint64_t base = reinterpret_cast<uintptr_t>(info.BaseAddress);
    const uint64_t end = std::min<uint64_t>(base + info.RegionSize, k4GiB);
    if (info.State == MEM_FREE) {
      const uint64_t from = roundUp(static_cast<uintptr_t>(base));
      const uint64_t to = end & ~uint64_t{kGranule - 1};
      if (to > from &&
          VirtualAlloc(reinterpret_cast<void*>(static_cast<uintptr_t>(from)),
                       static_cast<SIZE_T>(to - from), MEM_RESERVE, PAGE_NOACCESS) != nullptr) {
        reserved += to - from;
      }
    }
    at = end > at ? end : at + kGranule;
  }
  return reserved;
}

}  // namespace

bool enterHighMemoryMode() {
  if constexpr (sizeof(void*) == 4) {
    return false;
  }
  if (std::getenv("ORVEX_HIGH_MEMORY") == nullptr) return false;
  Window& w = window();
  // The window first, then everything else; the heap is created once nothing below is left.
  void* base = platform::win32::allocateBelow4GiB(kWindowBytes);
  if (base == nullptr) {
    std::fprintf(stderr, "high-memory mode: no %zu MiB window below 4 GiB\n", kWindowBytes >> 20);
    return false;
  }
  VirtualFree(base, kWindowBytes, MEM_DECOMMIT);
  const uint64_t reserved = reserveBelow4GiB();
  void* heap = HeapCreate(0, 0, 0);
  if (heap == nullptr) return false;
  std::lock_guard lock(w.lock);
  w.base = reinterpret_cast<uintptr_t>(base);
  w.free[w.base] = kWindowBytes;
  heapAbove.store(heap);
  std::fprintf(stderr,
               "high-memory mode: %llu MiB below 4 GiB reserved, a %zu MiB window at %#llx kept "
               "for driver memory, the heap at %p\n",
               static_cast<unsigned long long>(reserved >> 20), kWindowBytes >> 20,
               static_cast<unsigned long long>(w.base), heap);
  return true;
}

bool highMemoryMode() {
  return heapAbove.load() != nullptr;
}

void* highHeap() {
  return heapAbove.load();
}

void* lowBlock(size_t bytes) {
  if (!highMemoryMode()) return platform::win32::allocateBelow4GiB(bytes);
  const size_t size = roundUp(bytes == 0 ? 1 : bytes);
  Window& w = window();
  std::lock_guard lock(w.lock);
  for (auto it = w.free.begin(); it != w.free.end(); ++it) {
    if (it->second < size) continue;
    const uintptr_t at = it->first;
    const size_t rest = it->second - size;
    w.free.erase(it);
    if (rest > 0) w.free[at + size] = rest;
    void* block = VirtualAlloc(reinterpret_cast<void*>(at), size, MEM_COMMIT, PAGE_READWRITE);
    if (block == nullptr) {
      w.free[at] = size;  // left uncoalesced: a failed commit is the end of the run anyway
      return nullptr;
    }
    w.used[at] = size;
    return block;
  }
  return nullptr;
}

bool releaseLowBlock(void* block) {
  if (!highMemoryMode()) return platform::win32::releaseBelow4GiB(block) != FALSE;
  Window& w = window();
  std::lock_guard lock(w.lock);
  const auto it = w.used.find(reinterpret_cast<uintptr_t>(block));
  if (it == w.used.end()) return false;
  uintptr_t at = it->first;
  size_t size = it->second;
  w.used.erase(it);
  // Decommitted, a block comes back zero-filled, as fresh memory does.
  VirtualFree(block, size, MEM_DECOMMIT);
  auto next = w.free.lower_bound(at);
  if (next != w.free.end() && next->first == at + size) {
    size += next->second;
    next = w.free.erase(next);
  }
  if (next != w.free.begin()) {
    auto before = std::prev(next);
    if (before->first + before->second == at) {
      at = before->first;
      size += before->second;
      w.free.erase(before);
    }
  }
  w.free[at] = size;
  return true;
}

}  // namespace orvex::winhost
