// Every Windows call of the Win32 backend goes through this one table, so that a test can make
// the real backend fail a chosen call with a chosen error (or watch the handles it opens)
// without a broken machine. The library only reads the table; only tests write it, and only
// while no library call runs.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <io.h>

#include <cstdio>

#include "platform/win32/low_memory.h"

namespace orvex::platform::win32 {

struct Syscalls {
  decltype(&::CreateFileA) createFile = ::CreateFileA;
  decltype(&::DeviceIoControl) deviceIoControl = ::DeviceIoControl;
  decltype(&::CloseHandle) closeHandle = ::CloseHandle;
  decltype(&::OpenEventA) openEvent = ::OpenEventA;
  decltype(&::CreateEventA) createEvent = ::CreateEventA;
  decltype(&::SetEvent) setEvent = ::SetEvent;
  decltype(&::WaitForSingleObject) waitForSingleObject = ::WaitForSingleObject;
  decltype(&::WaitForMultipleObjects) waitForMultipleObjects = ::WaitForMultipleObjects;
  decltype(&::GetModuleHandleExW) getModuleHandleEx = ::GetModuleHandleExW;
  decltype(&::FreeLibrary) freeLibrary = ::FreeLibrary;
  decltype(&::CreateThread) createThread = ::CreateThread;
  decltype(&::GetThreadId) getThreadId = ::GetThreadId;
  decltype(&::PostMessageA) postMessage = ::PostMessageA;
  decltype(&::GlobalAlloc) globalAlloc = ::GlobalAlloc;
  decltype(&::GlobalLock) globalLock = ::GlobalLock;
  decltype(&::GlobalFix) globalFix = ::GlobalFix;
  decltype(&::GlobalUnfix) globalUnfix = ::GlobalUnfix;
  decltype(&::GlobalUnlock) globalUnlock = ::GlobalUnlock;
  decltype(&::GlobalFree) globalFree = ::GlobalFree;
  decltype(&::VirtualQuery) virtualQuery = ::VirtualQuery;
  // The fixed memory of the x64 backend (i686 uses GlobalAlloc, whose blocks all lie low).
  decltype(&allocateBelow4GiB) allocateLow = allocateBelow4GiB;
  decltype(&releaseBelow4GiB) releaseLow = releaseBelow4GiB;
  // The output files go through the C runtime (msvcrt): its text mode writes the line ends.
  decltype(&::fopen) fopen = ::fopen;
  decltype(&::setvbuf) setvbuf = ::setvbuf;
  decltype(&::fwrite) fwrite = ::fwrite;
  decltype(&::fflush) fflush = ::fflush;
  decltype(&::fclose) fclose = ::fclose;
  decltype(&::_fileno) fileno = ::_fileno;
  decltype(&::_chsize) chsize = ::_chsize;
  decltype(&::_get_osfhandle) getOsfHandle = ::_get_osfhandle;
  decltype(&::GetFileType) getFileType = ::GetFileType;
};

// The live table of the backend.
Syscalls& syscalls();

// Puts every entry back to the real Windows call.
void restoreSyscalls();

}  // namespace orvex::platform::win32
