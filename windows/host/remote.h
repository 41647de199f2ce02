// The host serving the simulated cards to other processes (orvex-simhost.exe): the cards'
// buffers are mirrored into the address space of the process that makes the requests, at the
// addresses the cards report, and memory of that process that a card reaches (an H560 transfer
// into the caller's memory) is read in and written back around each request. A real driver maps
// its buffers into the caller; the host copies, so the caller sees every change by the time its
// request completes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orvex::winhost::remote {

// Switches the host to serving other processes. Call before any card is installed.
void enable();
bool enabled();

// The 32-bit address in the client's space for `bytes` of the host's memory at `pointer`.
uint32_t addressOf(const void* pointer, size_t bytes);
// The host's memory behind a client address: a card buffer, or, during a request, a copy of the
// client's memory that is written back when the request completes. nullptr when unreadable.
void* pointerAt(uint32_t address, size_t bytes);

// A card device was installed: the buffers registered since the last one are its own.
void adopt(uint32_t device);
// Around each relayed request of `process` on `device`: the client's changes to the device's
// buffers come in before, the card's changes go out after.
void beforeRequest(uint32_t process, uint32_t device);
void afterRequest();

}  // namespace orvex::winhost::remote
