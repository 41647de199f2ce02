// The entry point of ORVEX-IO.dll: process attach and detach are the library's load and unload;
// thread attach and detach do nothing.
#include "platform/platform.h"
#include "platform/win32/syscalls.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE /*module*/, DWORD reason, LPVOID /*reserved*/) {
  switch (reason) {
    case DLL_PROCESS_ATTACH:
      orvex::onProcessAttach();
      break;
    case DLL_PROCESS_DETACH:
      orvex::onProcessDetach();
      break;
    default:
      break;
  }
  return TRUE;
}
