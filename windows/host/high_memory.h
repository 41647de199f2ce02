// The high-memory mode of the statically linked x64 test program (ORVEX_HIGH_MEMORY set in its
// environment): at startup every free range of the address space below 4 GiB is reserved, so
// that every later allocation of the process (heap blocks, the test's buffers, the library's
// own) lies above 4 GiB, as it can in any 64-bit program. Only a window below 4 GiB stays
// usable, for memory a driver addresses with 32 bits: the simulated cards' buffers (a real
// driver maps its views there) and the library's fixed blocks, served by lowBlock. The C++
// heap of the program moves to a heap created above 4 GiB (the heaps that exist before the mode
// have free room below it).
#pragma once

#include <cstddef>

namespace orvex::winhost {

// Enters the mode when ORVEX_HIGH_MEMORY is set and the process is 64-bit, reports what it
// reserved on standard error and returns true; false otherwise (or when the window cannot be
// had).
bool enterHighMemoryMode();
bool highMemoryMode();
// The heap of the program's operator new in the mode; nullptr outside it.
void* highHeap();

// `bytes` of committed read-write memory below 4 GiB: from the window in the mode, otherwise
// allocateBelow4GiB; nullptr when none can be had. Released by releaseLowBlock.
void* lowBlock(size_t bytes);
bool releaseLowBlock(void* block);

}  // namespace orvex::winhost
