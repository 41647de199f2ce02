// The C++ heap of the backend test program: in the high-memory mode the mode's heap above 4 GiB
// (windows/host/high_memory.h), before and outside it the C runtime's. A block goes back to the
// heap it came from.
#include <windows.h>

#include <cstdlib>
#include <new>

#include "windows/host/high_memory.h"

void* operator new(std::size_t bytes) {
  const std::size_t size = bytes == 0 ? 1 : bytes;
  void* heap = orvex::winhost::highHeap();
  void* block = heap != nullptr ? HeapAlloc(heap, 0, size) : std::malloc(size);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}

void operator delete(void* block) noexcept {
  if (block == nullptr) return;
  void* heap = orvex::winhost::highHeap();
  if (heap != nullptr && HeapValidate(heap, 0, block) != FALSE) {
    HeapFree(heap, 0, block);
  } else {
    std::free(block);
  }
}

void operator delete(void* block, std::size_t /*bytes*/) noexcept {
  operator delete(block);
}
