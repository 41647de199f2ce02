/*
 * Mirrors host buffers into a client process by copying, since the two share no memory. addressOf
 * registers a buffer and reserves its 32-bit client address, and pointerAt translates back,
 * borrowing a copy of client memory when no region matches. beforeRequest selects the client and
 * device and pulls in changed pages; afterRequest pushes changed pages out and ends the borrowing.
 * The two must run as a pair around one request at a time, because the current device and the
 * borrowed copies live in one shared State.
 */
#include "windows/host/remote.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

namespace orvex::winhost::remote {

namespace {

// Client addresses of the cards' buffers: a part of a 32-bit process's space that a small
// program leaves free.
constexpr uint32_t kFirstAddress = 0x20000000;
// Exclusive bound: a region may end exactly here.
constexpr uint32_t kLastAddress = 0x40000000;
constexpr size_t kPage = 4096;
constexpr uint32_t kNoDevice = UINT32_MAX;

struct Region {
  uint8_t* local;
  size_t length;
  uint32_t address;
  uint32_t device;            // owner; kNoDevice until adopted
  std::vector<uint8_t> seen;  // what both sides held after the last exchange
};

// Client memory copied in for the current request; comparing local with original shows which pages
// to write back.
struct Borrowed {
  uint32_t address;
  std::vector<uint8_t> local, original;
};

struct State {
  std::mutex lock;
  bool enabled = false;
  std::vector<Region> regions;
  uint32_t nextAddress = kFirstAddress;
  DWORD clientId = 0;
  HANDLE client = nullptr;
  uint32_t device = kNoDevice;  // of the request in progress
  std::vector<Borrowed> borrowed;
};
// Allocated once and not deleted, so the state stays usable while other statics are destroyed at
// exit.
State& state() {
  static auto* s = new State;
  return *s;
}

// Demands committed pages with read-write protection, so a buffer that is merely readable also
// yields false and its region sits out the exchange.
bool readable(const void* pointer, size_t bytes) {
  MEMORY_BASIC_INFORMATION info;
  auto* p = static_cast<const uint8_t*>(pointer);
  while (bytes > 0) {
    if (VirtualQuery(p, &info, sizeof info) == 0 || info.State != MEM_COMMIT ||
        (info.Protect & (PAGE_READWRITE | PAGE_EXECUTE_READWRITE)) == 0) {
      return false;
    }
    // The range may span areas of differing protection: from p = 0x1800 in an area at 0x1000 of
    // size 0x2000, 0x1800 bytes are covered before the next query.
    const size_t left = static_cast<const uint8_t*>(info.BaseAddress) + info.RegionSize - p;
    if (left >= bytes) break;
    p += left;
    bytes -= left;
  }
  return true;
}

void* clientPointer(uint32_t address) {
  return reinterpret_cast<void*>(static_cast<uintptr_t>(address));
}

// Commits every region in the new client at its address.
void placeRegions(State& s) {
  for (Region& r : s.regions) {
    void* at = VirtualAllocEx(s.client, clientPointer(r.address), r.length,
                              MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    if (at != clientPointer(r.address)) {
      std::fprintf(stderr, "orvex-simhost: address 0x%08X is taken in process %lu\n", r.address,
                   s.clientId);
    }
    // With zeros on both sides, the first beforeRequest finds no difference and leaves the card's
    // content alone; afterRequest then sends the pages where the card holds something else.
    r.seen.assign(r.length, 0);  // fresh memory is zero
  }
}

// After a failed open, client stays null, so the next request from the same process tries again.
void switchClient(State& s, DWORD process) {
  if (s.clientId == process && s.client != nullptr) return;
  if (s.client != nullptr) CloseHandle(s.client);
  s.clientId = process;
  s.client = OpenProcess(
      PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE | PROCESS_QUERY_INFORMATION, FALSE,
      process);
  if (s.client == nullptr) {
    std::fprintf(stderr, "orvex-simhost: cannot open process %lu\n", process);
    return;
  }
  placeRegions(s);
}

// Page by page, whatever differs between `from` and `seen` goes to `seen` and through `send`.
template <typename Send>
void exchange(const uint8_t* from, std::vector<uint8_t>& seen, Send send) {
  const size_t length = seen.size();
  for (size_t page = 0; page < length; page += kPage) {
    // The last piece may be short: 5000 bytes go as 4096 and 904.
    const size_t n = std::min(kPage, length - page);
    if (std::memcmp(from + page, seen.data() + page, n) == 0) continue;
    std::memcpy(seen.data() + page, from + page, n);
    send(page, n);
  }
}

}  // namespace

void enable() {
  State& s = state();
  std::lock_guard guard(s.lock);
  s.enabled = true;
}

bool enabled() {
  State& s = state();
  std::lock_guard guard(s.lock);
  return s.enabled;
}

uint32_t addressOf(const void* pointer, size_t bytes) {
  if (pointer == nullptr) return 0;
  const auto* p = static_cast<const uint8_t*>(pointer);
  const size_t length = std::max<size_t>(bytes, 1);
  State& s = state();
  std::lock_guard guard(s.lock);
  for (const Region& r : s.regions) {
    if (p >= r.local && length <= r.length &&
        static_cast<size_t>(p - r.local) <= r.length - length) {
      return r.address + static_cast<uint32_t>(p - r.local);
    }
  }
  // Rounds up to 64 KB, the granularity at which Windows places reservations: 5000 bytes take
  // 0x10000, 0x10001 bytes take 0x20000.
  const uint64_t span = (static_cast<uint64_t>(length) + 0xFFFF) & ~uint64_t{0xFFFF};
  if (s.nextAddress + span > kLastAddress) {
    std::fprintf(stderr, "orvex-simhost: no client address left for %zu bytes\n", length);
    return 0;
  }
  // During a request the buffer belongs to that request's device; otherwise the owner is kNoDevice
  // until adopt.
  Region r{const_cast<uint8_t*>(p), length, s.nextAddress, s.device, {}};
  s.nextAddress = static_cast<uint32_t>(s.nextAddress + span);
  if (s.client != nullptr) {
    VirtualAllocEx(s.client, clientPointer(r.address), r.length, MEM_RESERVE | MEM_COMMIT,
                   PAGE_READWRITE);
    r.seen.assign(r.length, 0);
  }
  s.regions.push_back(std::move(r));
  return s.regions.back().address;
}

void* pointerAt(uint32_t address, size_t bytes) {
  if (address == 0) return nullptr;
  State& s = state();
  std::lock_guard guard(s.lock);
  for (Region& r : s.regions) {
    // The offset is checked before it is subtracted from the length, so neither subtraction wraps:
    // at offset 0x10 of a 0x100-byte region, up to 0xF0 bytes fit.
    if (address >= r.address && address - r.address <= r.length &&
        bytes <= r.length - (address - r.address)) {
      return r.local + (address - r.address);
    }
  }
  // Borrowing needs a request in progress, since afterRequest is what writes the copy back.
  if (s.client == nullptr || s.device == kNoDevice) return nullptr;
  Borrowed b{address, std::vector<uint8_t>(std::max<size_t>(bytes, 1)), {}};
  SIZE_T read = 0;
  if (!ReadProcessMemory(s.client, clientPointer(address), b.local.data(), b.local.size(), &read) ||
      read != b.local.size()) {
    return nullptr;  // not memory of the client: as a transfer into freed memory
  }
  b.original = b.local;
  s.borrowed.push_back(std::move(b));
  // Valid until afterRequest clears the list; further borrowing moves the vectors but not their
  // heap data.
  return s.borrowed.back().local.data();
}

void adopt(uint32_t device) {
  State& s = state();
  std::lock_guard guard(s.lock);
  for (Region& r : s.regions) {
    if (r.device == kNoDevice) r.device = device;
  }
}

void beforeRequest(uint32_t process, uint32_t device) {
  State& s = state();
  std::lock_guard guard(s.lock);
  switchClient(s, process);
  s.device = device;
  if (s.client == nullptr) return;
  std::vector<uint8_t> theirs;
  for (Region& r : s.regions) {
    if (r.device != device || !readable(r.local, r.length)) continue;
    theirs.resize(r.length);
    SIZE_T read = 0;
    if (!ReadProcessMemory(s.client, clientPointer(r.address), theirs.data(), r.length, &read) ||
        read != r.length) {
      continue;
    }
    // Pages the client left alone are not copied, so what the card wrote there since the last
    // exchange survives and goes out in afterRequest.
    exchange(theirs.data(), r.seen, [&](size_t offset, size_t n) {
      std::memcpy(r.local + offset, theirs.data() + offset, n);
    });
  }
}

void afterRequest() {
  State& s = state();
  std::lock_guard guard(s.lock);
  const uint32_t device = s.device;
  // Reset before the early return, so pointerAt cannot borrow between requests.
  s.device = kNoDevice;
  if (s.client == nullptr) return;
  for (Region& r : s.regions) {
    if (r.device != device || !readable(r.local, r.length)) continue;
    exchange(r.local, r.seen, [&](size_t offset, size_t n) {
      WriteProcessMemory(s.client, clientPointer(r.address + offset), r.local + offset, n, nullptr);
    });
  }
  for (Borrowed& b : s.borrowed) {
    exchange(b.local.data(), b.original, [&](size_t offset, size_t n) {
      WriteProcessMemory(s.client, clientPointer(b.address + static_cast<uint32_t>(offset)),
                         b.local.data() + offset, n, nullptr);
    });
  }
  s.borrowed.clear();
}

}  // namespace orvex::winhost::remote
