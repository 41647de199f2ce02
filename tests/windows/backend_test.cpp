// The Win32 backend itself, linked statically so that the tests reach its call table: each
// platform function over the real Windows calls and the stand-in driver, and its failure paths
// with a chosen call failing with a chosen error.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <string>
#include <vector>

#include "orvex-io.h"
#include "platform/platform.h"
#include "platform/win32/syscalls.h"
#include "sim/sim.h"
#include "support/sim_fixture.h"
#include "windows/host/hooks.h"

namespace orvex {
namespace {

namespace p = platform;
using platform::win32::syscalls;

// Every test starts from the accounting hooks alone and puts them back afterwards.
class BackendTest : public test::SimTest {
 protected:
  // Runs even after a failed ASSERT, so tests need not undo their own table changes. The table is
  // restored before the accounting hooks go back in; the other order would lose the hooks for the
  // next test.
  void TearDown() override {
    platform::win32::restoreSyscalls();
    winhost::installHooks();
    test::SimTest::TearDown();
  }
};

// ---- Failing a chosen call with a chosen error ----

DWORD chosenError = 0;

// Leaves the output buffer and the byte count untouched, so the caller sees only FALSE and the
// chosen error.
BOOL WINAPI failingDeviceIoControl(HANDLE, DWORD, LPVOID, DWORD, LPVOID, DWORD, LPDWORD,
                                   LPOVERLAPPED) {
  SetLastError(chosenError);
  return FALSE;
}

// CreateFile reports failure as INVALID_HANDLE_VALUE, not null, so the replacement must do the
// same to reach the real failure path.
HANDLE WINAPI failingCreateFile(LPCSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE) {
  SetLastError(chosenError);
  return INVALID_HANDLE_VALUE;
}

TEST_F(BackendTest, DeviceOpenFailureOfAnyKindIsDriverOpen) {
  sim::install(CARD_K710_1, 0);
  for (DWORD error : {ERROR_ACCESS_DENIED, ERROR_SHARING_VIOLATION, ERROR_FILE_NOT_FOUND}) {
    chosenError = error;
    syscalls().createFile = failingCreateFile;
    EXPECT_EQ(Register_Card(CARD_K710_1, 0), ERR_DRIVER_OPEN) << "error " << error;
  }
}

// A request failed with an error status copies nothing back: the block stays as sent (zero),
// and registration must not turn that into a handle.
TEST_F(BackendTest, RequestFailureWithoutReplyIsDriverOpenAndClosesTheDevice) {
  auto card = sim::install(CARD_K710_1, 0);
  chosenError = ERROR_GEN_FAILURE;
  // Only the request call is replaced: the device still opens, so registration fails while holding
  // a handle it has to close.
  syscalls().deviceIoControl = failingDeviceIoControl;
  EXPECT_EQ(Register_Card(CARD_K710_1, 0), ERR_DRIVER_OPEN);
  // Checked from both sides: the host's count of open devices and the card's own count of handles.
  EXPECT_EQ(simhost::counts().devices, 0);
  EXPECT_EQ(card->openHandles(), 0);
}

TEST_F(BackendTest, EventOpenFailureAtEachStepClosesWhatWasOpened) {
  // CARD_H510 announces interrupt events and family events: several opens to fail in turn.
  for (int nth = 1;; ++nth) {
    sim::install(CARD_H510, 0);
    simhost::setFault({simhost::FaultCall::eventOpen, nth});
    const StatusCode rc = Register_Card(CARD_H510, 0);
    const simhost::Counts c = simhost::counts();
    if (rc >= 0) {
      EXPECT_GT(nth, 2) << "the card opens at least two events";
      EXPECT_EQ(Release_Card(static_cast<CardHandle>(rc)), NO_ERROR);
      break;
    }
    EXPECT_EQ(rc, ERR_EVENT_OPEN) << "open " << nth;
    EXPECT_EQ(c.events, 0) << "open " << nth;
    EXPECT_EQ(c.devices, 0) << "open " << nth;
    ASSERT_LT(nth, 10);
  }
  simhost::setFault({simhost::FaultCall::eventOpen, 0});
}

// ---- Device I/O ----

TEST_F(BackendTest, ControlRequestCarriesTheBlockBothWaysAndTheRefusalStatus) {
  auto card = sim::install(CARD_K720, 0);
  p::Handle device = p::openDevice(card->path().c_str());
  ASSERT_NE(device, nullptr);
  uint8_t block[12] = {0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  card->on(0xADC02FF0, [](sim::SimCard&, std::span<uint8_t> b) {
    for (auto& byte : b) byte = static_cast<uint8_t>(byte + 0x10);
    return true;
  });
  ASSERT_TRUE(p::controlRequest(device, 0xADC02FF0, block, sizeof block));
  // The handler adds 0x10 to what was sent: 1 becomes 0x11 here, and the final 10 (0x0A) becomes
  // 0x1A.
  EXPECT_EQ(block[2], 0x11);
  EXPECT_EQ(block[11], 0x1A);
  ASSERT_EQ(card->requests(0xADC02FF0).size(), 1u);
  // The recorded request still shows 10, the value sent, not the one the handler wrote over it.
  EXPECT_EQ(card->requests(0xADC02FF0)[0].in[11], 10);

  card->failNext(0xADC02FF0, -1234);
  EXPECT_FALSE(p::controlRequest(device, 0xADC02FF0, block, sizeof block));
  // A refusal leaves its status in the first two bytes of the block. The cast restores the sign:
  // as an unsigned 16-bit value -1234 would read 64302.
  EXPECT_EQ(static_cast<int16_t>(wire::get16(block)), -1234);
  p::closeDevice(device);
  p::closeDevice(nullptr);
  // A failed open comes back as null, so callers have one value to test rather than
  // INVALID_HANDLE_VALUE.
  EXPECT_EQ(p::openDevice("\\\\.\\ORVNOSUCHW0"), nullptr);
}

// ---- Events and waits ----

TEST_F(BackendTest, NamedEventsAreOpenedForSynchronisationOnly) {
  auto driverEvent = simhost::createEvent("OrvexTestEv1");
  ASSERT_TRUE(driverEvent);
  p::Handle event = p::openEvent("OrvexTestEv1");
  ASSERT_NE(event, nullptr);
  // SetEvent needs the right to modify the event, which a handle opened only for waiting lacks.
  EXPECT_FALSE(SetEvent(event)) << "the library's handle must not modify the event";
  EXPECT_EQ(p::openEvent("OrvexNoSuchEvent"), nullptr);

  p::Handle stop = p::createStopEvent();
  ASSERT_NE(stop, nullptr);
  driverEvent->signal();
  EXPECT_EQ(p::waitEither(event, stop), p::WaitResult::first);
  EXPECT_TRUE(p::setEvent(stop));
  // The wait above reset the driver event, so the stop event is the only one still set.
  EXPECT_EQ(p::waitEither(event, stop), p::WaitResult::second) << "the signal was consumed";
  driverEvent->signal();
  EXPECT_EQ(p::waitEither(event, stop), p::WaitResult::first) << "first wins when both are set";
  EXPECT_EQ(p::waitEither(stop, stop), p::WaitResult::first) << "a stop event stays set";
  // A null handle on either side must give failed, even though the stop event is still set here.
  EXPECT_EQ(p::waitEither(nullptr, stop), p::WaitResult::failed);
  EXPECT_EQ(p::waitEither(stop, nullptr), p::WaitResult::failed);
  EXPECT_FALSE(p::setEvent(nullptr));
  p::closeEvent(event);
  p::closeEvent(stop);
  p::closeEvent(nullptr);
}

// ---- Threads ----

std::atomic<int> threadRuns{0};
p::Handle runningThread = nullptr;
HANDLE threadMayCheck = nullptr;
std::atomic<bool> threadSawItself{false};

// The argument points to a local variable of the test, so the thread must be joined before the
// test returns.
void threadBody(void* argument) {
  // Holds the thread until the test has stored runningThread, which it could otherwise read too
  // early. The five-second limit lets the thread end, and the join return, even if the event is
  // never set.
  WaitForSingleObject(threadMayCheck, 5000);
  threadSawItself = p::isCurrentThread(runningThread);
  threadRuns += *static_cast<int*>(argument);
}

DWORD pinFlags = 0;
HMODULE pinnedModule = nullptr;
BOOL WINAPI recordingGetModuleHandleEx(DWORD flags, LPCWSTR name, HMODULE* module) {
  pinFlags = flags;
  // Calls Windows directly: going through the table would lead back into this function.
  const BOOL ok = ::GetModuleHandleExW(flags, name, module);
  pinnedModule = *module;
  return ok;
}
int freedModules = 0;
BOOL WINAPI recordingFreeLibrary(HMODULE module) {
  // Counts only releases of the module recorded at pinning; other modules are freed without being
  // counted.
  if (module == pinnedModule) ++freedModules;
  return ::FreeLibrary(module);
}

TEST_F(BackendTest, ThreadRunsPinnedToTheModuleAndIsJoined) {
  syscalls().getModuleHandleEx = recordingGetModuleHandleEx;
  threadMayCheck = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  int increment = 3;
  threadRuns = 0;
  runningThread = p::startThread(threadBody, &increment);
  ASSERT_NE(runningThread, nullptr);
  EXPECT_FALSE(p::isCurrentThread(runningThread));
  // The thread is still waiting for threadMayCheck, so it is counted as running.
  EXPECT_EQ(simhost::counts().threads, 1);
  SetEvent(threadMayCheck);
  p::joinThread(runningThread);
  // threadRuns started at 0 and one run adds 3, so a second run would give 6.
  EXPECT_EQ(threadRuns, 3);
  EXPECT_TRUE(threadSawItself);
  EXPECT_EQ(simhost::counts().threads, 0);
  EXPECT_NE(pinFlags & GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, 0u);
  // The library is linked statically, so the module that holds its code is the test executable,
  // which GetModuleHandleA returns for null.
  EXPECT_EQ(pinnedModule, GetModuleHandleA(nullptr)) << "pinned the module holding the library";
  EXPECT_FALSE(p::isCurrentThread(nullptr));
  CloseHandle(threadMayCheck);
}

TEST_F(BackendTest, FailedThreadCreationDropsTheModuleReference) {
  syscalls().getModuleHandleEx = recordingGetModuleHandleEx;
  syscalls().freeLibrary = recordingFreeLibrary;
  freedModules = 0;
  simhost::setFault({simhost::FaultCall::threadStart, 1, 0});
  int increment = 1;
  EXPECT_EQ(p::startThread(threadBody, &increment), nullptr);
  EXPECT_EQ(freedModules, 1);
  simhost::setFault({simhost::FaultCall::threadStart, 0});
}

// ---- Window messages ----

TEST_F(BackendTest, PostedMessageReachesAMessageOnlyWindowWithZeroParameters) {
  void* window = simhost::createWindow();
  ASSERT_NE(window, nullptr);
  p::postMessage(window, WM_USER + 5);
  const auto messages = simhost::takeMessages(window);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].message, static_cast<uint32_t>(WM_USER + 5));
  EXPECT_EQ(messages[0].wParam, 0u);
  EXPECT_EQ(messages[0].lParam, 0);
  simhost::destroyWindow(window);
  p::postMessage(window, WM_USER + 6);  // fails silently
  p::postMessage(nullptr, WM_USER + 6);
}

// ---- Fixed memory ----
// i686: GlobalAlloc's fixed blocks (x64 obtains its own below 4 GiB: address_test.cpp).
#ifndef _WIN64

std::vector<std::string> memoryCalls;
// The table entries found before logging began. The logging versions of alloc and free pass calls
// on to them, so block counting and simulated shortage keep working.
decltype(&::GlobalAlloc) hookedAlloc = nullptr;
decltype(&::GlobalFree) hookedFree = nullptr;
HGLOBAL WINAPI logAlloc(UINT flags, SIZE_T bytes) {
  // GMEM_FIXED is 0, so the comparison holds only when no flag at all is set; adding
  // GMEM_ZEROINIT, for example, would log "alloc other".
  memoryCalls.push_back(flags == GMEM_FIXED ? "alloc fixed" : "alloc other");
  return hookedAlloc(flags, bytes);
}
LPVOID WINAPI logLock(HGLOBAL h) {
  memoryCalls.push_back("lock");
  return ::GlobalLock(h);
}
LPVOID WINAPI failLock(HGLOBAL) {
  memoryCalls.push_back("lock");
  SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return nullptr;
}
VOID WINAPI logFix(HGLOBAL h) {
  memoryCalls.push_back("fix");
  ::GlobalFix(h);
}
VOID WINAPI logUnfix(HGLOBAL h) {
  memoryCalls.push_back("unfix");
  ::GlobalUnfix(h);
}
BOOL WINAPI logUnlock(HGLOBAL h) {
  memoryCalls.push_back("unlock");
  return ::GlobalUnlock(h);
}
HGLOBAL WINAPI logFree(HGLOBAL h) {
  memoryCalls.push_back("free");
  return hookedFree(h);
}

// Call it once per test: a second call would save logAlloc as hookedAlloc, and the next allocation
// would recurse without end.
void logMemoryCalls() {
  memoryCalls.clear();
  auto& t = syscalls();
  hookedAlloc = t.globalAlloc;
  hookedFree = t.globalFree;
  t.globalAlloc = logAlloc;
  t.globalLock = logLock;
  t.globalFix = logFix;
  t.globalUnfix = logUnfix;
  t.globalUnlock = logUnlock;
  t.globalFree = logFree;
}

TEST_F(BackendTest, FixedBlockIsObtainedAndReleasedInReverseOrder) {
  logMemoryCalls();
  p::FixedBlock block = p::obtainFixedMemory(64 * 1024);
  ASSERT_NE(block.address, nullptr);
  ASSERT_NE(block.handle, nullptr);
  // GlobalSize may report more than was requested, because the allocator can round up.
  EXPECT_GE(GlobalSize(block.handle), 64u * 1024u);
  std::memset(block.address, 0xA5, 64 * 1024);
  // The block must survive the trip through a 32-bit address and back, with write access over its
  // full length.
  EXPECT_EQ(p::fromAddress32(p::toAddress32(block.address, 64 * 1024), 64 * 1024, p::Access::write),
            block.address);
  p::releaseFixedMemory(block);
  EXPECT_EQ(memoryCalls,
            (std::vector<std::string>{"alloc fixed", "lock", "fix", "unfix", "unlock", "free"}));
  p::releaseFixedMemory({});
  EXPECT_EQ(memoryCalls.size(), 6u) << "a null block is ignored";
}

TEST_F(BackendTest, FixedBlockFailuresReleaseWhatWasObtained) {
  logMemoryCalls();
  syscalls().globalLock = failLock;
  p::FixedBlock block = p::obtainFixedMemory(4096);
  EXPECT_EQ(block.address, nullptr);
  EXPECT_EQ(block.handle, nullptr);
  EXPECT_EQ(memoryCalls, (std::vector<std::string>{"alloc fixed", "lock", "free"}));
  EXPECT_EQ(simhost::counts().memoryBlocks, 0);

  simhost::setFault({simhost::FaultCall::fixedMemory, 1, 0});
  block = p::obtainFixedMemory(4096);
  EXPECT_EQ(block.address, nullptr);
  EXPECT_EQ(block.handle, nullptr);
  simhost::setFault({simhost::FaultCall::fixedMemory, 0});
}
#endif

// ---- 32-bit addresses ----

TEST_F(BackendTest, DriverAddressesResolveOnlyToMemoryOfTheProcessThatAllowsTheAccess) {
  std::vector<uint8_t> heap(1000);
  const uint32_t address = p::toAddress32(heap.data(), heap.size());
  // The driver address is the low 32 bits of the pointer, so the round trip below works only where
  // the pointer fits in 32 bits.
  EXPECT_EQ(address, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(heap.data())));
  EXPECT_EQ(p::fromAddress32(address, heap.size(), p::Access::write), heap.data());
  EXPECT_EQ(p::toAddress32(nullptr, 0), 0u);
  EXPECT_EQ(p::fromAddress32(0, 16, p::Access::read), nullptr);

  SYSTEM_INFO info;
  GetSystemInfo(&info);
  const DWORD page = info.dwPageSize;
  // Two committed pages, then a reserved one; the second committed page read-only.
  auto* base = static_cast<uint8_t*>(VirtualAlloc(nullptr, 3 * page, MEM_RESERVE, PAGE_NOACCESS));
  ASSERT_NE(base, nullptr);
  ASSERT_NE(VirtualAlloc(base, page, MEM_COMMIT, PAGE_READWRITE), nullptr);
  ASSERT_NE(VirtualAlloc(base + page, page, MEM_COMMIT, PAGE_READONLY), nullptr);
  const auto at = [](const void* ptr) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(ptr));
  };
  struct Case {
    uint32_t address;
    size_t bytes;
    bool resolves;  // for writing
    bool readable;  // for reading
  };
  // With 4096-byte pages, 4096 bytes from base can be written, 4097 touch the read-only page and
  // can only be read, and 8193 reach the reserved page and fail for both. The last two ranges sit
  // at the top of the address space: 0xFFFFFFF0 + 0x20 passes 2^32 and must not wrap to low
  // memory, while 0xFFFFF000 + 0x1000 ends exactly there.
  for (const Case c :
       {Case{at(base), page, true, true}, Case{at(base), page + 1, false, true},
        Case{at(base + page), 1, false, true}, Case{at(base), 2 * page + 1, false, false},
        Case{at(base + 2 * page), 1, false, false}, Case{at(base) + page - 4, 4, true, true},
        Case{0xFFFFFFF0u, 0x20, false, false}, Case{0xFFFFF000u, 0x1000, false, false}}) {
    EXPECT_EQ(p::fromAddress32(c.address, c.bytes, p::Access::write) != nullptr, c.resolves)
        << std::hex << c.address << " +" << c.bytes;
    EXPECT_EQ(p::fromAddress32(c.address, c.bytes, p::Access::read) != nullptr, c.readable)
        << std::hex << c.address << " +" << c.bytes << " for reading";
  }
  // MEM_RELEASE requires a size of 0 and frees the whole reservation, committed pages included.
  VirtualFree(base, 0, MEM_RELEASE);
}

}  // namespace
}  // namespace orvex
