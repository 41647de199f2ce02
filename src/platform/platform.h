// The narrow layer over the operating system. Every system call of the library goes through
// these functions; exactly one backend is built into each library (win32/ for ORVEX-IO.dll,
// sim/ for the development build over simulated card drivers).
//
// Two seams: device I/O (open, control request, close) and basic services (events, threads,
// window messages, fixed memory, 32-bit addresses, output files). No function throws. Unless a
// contract says otherwise, a function may be called from any thread.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orvex::platform {

// An operating-system object: a device, an event, a thread or a memory block. nullptr is "none".
// Handles are owned by whoever opened them and closed exactly once by the matching close call.
using Handle = void*;

// ---- Device I/O ----

// Opens a card driver's device by path: read and write access, no sharing, open-existing.
// Returns nullptr when the device is absent or refuses the open. The caller owns the handle.
Handle openDevice(const char* path);

// One synchronous control request: `block` (of `length` bytes) goes to the driver as input and
// receives its reply in place. Returns true when the driver completed the request. On false the
// block holds whatever the driver wrote back (its status word at offset 0 when it wrote one; the
// block as sent when it wrote nothing). Blocks until the driver completes the request.
bool controlRequest(Handle device, uint32_t code, uint8_t* block, uint32_t length);

// Closes a device handle from openDevice. nullptr is ignored.
void closeDevice(Handle device);

// ---- Events ----

// Opens an existing named event for synchronisation only, not inheritable. Returns nullptr when
// no event of that name exists or it cannot be opened. The caller owns the handle.
Handle openEvent(const char* name);

// Creates an unnamed, manual-reset, unsignalled event that only the library uses (the stop
// signal of a notification thread). Returns nullptr on failure. The caller owns the handle.
Handle createStopEvent();

// Signals an event (from createStopEvent). Returns false on failure.
bool setEvent(Handle event);

// Closes an event from openEvent or createStopEvent. nullptr is ignored.
void closeEvent(Handle event);

enum class WaitResult { first, second, failed };

// Waits without time limit until `first` or `second` is signalled and says which (an auto-reset
// event is consumed by the wait; when both are signalled `first` wins). Returns failed at once
// when either handle is null or invalid, or the wait itself fails.
WaitResult waitEither(Handle first, Handle second);

// ---- Threads ----

using ThreadFunction = void (*)(void* argument);

// Starts a thread running `function(argument)` at once, with the default stack size. Returns
// nullptr when the thread cannot be created. The caller owns the handle and must end it with
// joinThread (waits) or closeThread (no wait, the thread must already have ended or must not
// touch anything that dies with the handle).
Handle startThread(ThreadFunction function, void* argument);

// Waits until the thread has ended, then closes its handle. Must not be called on the thread
// itself (see isCurrentThread).
void joinThread(Handle thread);

// Closes a thread handle without waiting for the thread.
void closeThread(Handle thread);

// True when called on the thread that `thread` designates.
bool isCurrentThread(Handle thread);

// ---- Window messages ----

// Posts (does not send) `message` to `window` with both parameters 0. A window that no longer
// exists makes the post fail silently.
void postMessage(void* window, uint32_t message);

// ---- Fixed memory ----

struct FixedBlock {
  void* address = nullptr;  // nullptr when the block could not be obtained
  Handle handle = nullptr;
};

// Obtains `bytes` of memory that is fixed and locked in place, where a request block's 32-bit
// address reaches it (GlobalAlloc fixed, locked, fixed on i686; an allocation of its own below
// 4 GiB on x64). On failure returns a block with null address and handle, having released
// whatever part it had obtained. The caller owns the block.
FixedBlock obtainFixedMemory(size_t bytes);

// Releases a block from obtainFixedMemory in the reverse order of obtaining it. A null block is
// ignored.
void releaseFixedMemory(FixedBlock block);

// ---- Output files ----
// The data files of the file starts. Called only from the library's calls (never from a
// notification thread); each may block on the disk. A file handle is owned by whoever opened it
// and closed exactly once by closeFile, whatever the results of the calls before.

enum class FileKind {
  text,    // line feeds reach the disk as the platform's line end
  binary,  // bytes reach the disk as they are
};

// Opens `name` for writing at its end, creating it when it does not exist; an existing file
// keeps its contents until truncateFile empties it (so a start refused after the open destroys
// nothing). Writes are fully buffered in a large buffer of the file's own. Returns nullptr when
// the name is null or the file cannot be opened for writing (no such directory, no permission);
// nothing is left open then.
Handle openFile(const char* name, FileKind kind);

// Empties an open file; later writes start at its beginning. Returns false on failure (the
// file stays open and unchanged as far as the system allows).
bool truncateFile(Handle file);

// Hands `bytes` from `data` to the file (they may wait in its buffer). Returns false when not
// all of them could be taken (disk full, I/O error); what was taken stays taken.
bool writeFile(Handle file, const void* data, size_t bytes);

// Passes the file's buffered bytes on to the system. Returns false on failure.
bool flushFile(Handle file);

// Flushes and closes the file. Returns false when the flush or the close failed; the handle is
// closed and must not be used again either way. nullptr is ignored (and returns true).
bool closeFile(Handle file);

// ---- 32-bit addresses ----

// The unsigned 32-bit address that request blocks carry for `bytes` of memory from `pointer`.
// On Windows the pointer itself, where the whole range lies below 4 GiB; 0 (no address) for a
// range that does not (only in a 64-bit process). The simulated backend keeps a translation.
// nullptr gives 0.
uint32_t toAddress32(const void* pointer, size_t bytes);

// What the library does with memory behind a driver's address.
enum class Access { read, write };

// The pointer behind a 32-bit address that a driver reported, for `bytes` of memory from it that
// the library will read or write. Returns nullptr for address 0, and (where the backend can tell)
// when the address range is not memory of this process that allows the access (every page
// committed; readable for `read`, writable for `write`).
void* fromAddress32(uint32_t address, size_t bytes, Access access);

}  // namespace orvex::platform

namespace orvex {
// The library's process-attach and process-detach notifications, called by the backend's entry
// point (DllMain on Windows, load and unload of the shared library elsewhere).
void onProcessAttach();
void onProcessDetach();
}  // namespace orvex
