// The simulated library's start: when it is loaded, before the application's first call, it
// installs the simulated cards. It reads, in this order, the file named by ORVEX_SIM_CONFIG, the
// file orvex-sim.toml beside the library, or neither and installs one card of every type at
// board 0 on the real-time clock.
//
// A configuration that cannot be read or has a mistake is reported once (standard error, and
// the debugger's output on Windows) and installs no card at all: every Register_Card then
// fails with ERR_DRIVER_OPEN, rather than the program running on half a configuration.
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "sim/config.h"
#include "sim/signals.h"
#include "sim/sim.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace orvex::sim {
namespace {

constexpr const char* kFileName = "orvex-sim.toml";

// The folder of this library's own file, with a trailing separator ("" when unknown).
std::string libraryFolder() {
  static const int anchor = 0;
  std::string path;
#if defined(_WIN32)
  HMODULE module = nullptr;
  if (GetModuleHandleExA(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          reinterpret_cast<LPCSTR>(&anchor), &module)) {
    char name[MAX_PATH];
    const DWORD length = GetModuleFileNameA(module, name, sizeof name);
    if (length > 0 && length < sizeof name) path.assign(name, length);
  }
  const size_t slash = path.find_last_of("\\/");
#else
  Dl_info info{};
  if (dladdr(&anchor, &info) != 0 && info.dli_fname != nullptr) path = info.dli_fname;
  const size_t slash = path.find_last_of('/');
#endif
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

bool exists(const std::string& path) {
  if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
    std::fclose(f);
    return true;
  }
  return false;
}

void report(const std::string& message) {
  const std::string line = "ORVEX-IO simulated cards: " + message +
                           " (no simulated card installed: Register_Card fails)\n";
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
#if defined(_WIN32)
  OutputDebugStringA(line.c_str());
#endif
}

void load() {
  std::string path;
  if (const char* named = std::getenv("ORVEX_SIM_CONFIG"); named != nullptr && *named != '\0') {
    path = named;
  } else if (const std::string beside = libraryFolder() + kFileName; exists(beside)) {
    path = beside;
  }
  if (path.empty()) {
    clock().setRealTime(true);
    installDefaults();
    return;
  }
  if (std::optional<std::string> error = applyConfigFile(path)) {
    removeAll();
    report(*error);
  }
}

// Unloading (dlclose, FreeLibrary, the process's end) first stops the simulated interrupt
// hardware's thread: it must not run on in code that is about to be unmapped.
struct Loader {
  Loader() { load(); }
  ~Loader() { stopPeriodicInterrupts(); }
  Loader(const Loader&) = delete;
  Loader& operator=(const Loader&) = delete;
};
const Loader loader;

}  // namespace
}  // namespace orvex::sim
