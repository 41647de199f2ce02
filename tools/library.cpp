/*
 * Loads the simulated library at run time and switches the subcommands over to it.
 * loadSimulatedLibrary() builds a list of places to look, tries them in turn with open(), and
 * resolves each listed call with symbol() into a local table. Only a fully resolved table is
 * copied over the one library() returns, and the references declared in library.h then reach the
 * new pointers without being rebound.
 */
#include "library.h"

#include <cstdlib>
#include <filesystem>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace orvex::tool {

namespace {

std::filesystem::path programFolder() {
#if defined(_WIN32)
  char name[MAX_PATH];
  const DWORD length = GetModuleFileNameA(nullptr, name, sizeof name);
  // A full buffer means the path was cut short, so it is refused like a failed call; the empty
  // path makes the caller skip both folders.
  if (length == 0 || length >= sizeof name) return {};
  return std::filesystem::path(std::string(name, length)).parent_path();
#else
  std::error_code error;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::filesystem::path() : self.parent_path();
#endif
}

#if defined(_WIN32)
using Handle = HMODULE;
Handle open(const std::string& path, std::string& error) {
  Handle h = LoadLibraryA(path.c_str());
  if (h == nullptr) error = "error " + std::to_string(GetLastError());
  return h;
}
void* symbol(Handle h, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(h, name));
}
#else
using Handle = void*;
Handle open(const std::string& path, std::string& error) {
  // Its own symbols first: the linked library exports the same names.
  Handle h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_DEEPBIND);
  if (h == nullptr) error = dlerror();
  return h;
}
void* symbol(Handle h, const char* name) {
  return dlsym(h, name);
}
#endif

}  // namespace

// Built on first use, so the references in library.h can bind to it during static initialisation,
// whichever source file is initialised first.
Library& library() {
  static Library table;
  return table;
}

const char* simulatedLibraryName() {
#if defined(_WIN32)
  return "ORVEX-IO-sim.dll";
#else
  return "libORVEX-IO-sim.so";
#endif
}

bool loadSimulatedLibrary(const std::string& config, std::string& error) {
  if (!config.empty()) {
    // Read by the simulated library when it loads, so set before.
#if defined(_WIN32)
    _putenv_s("ORVEX_SIM_CONFIG", config.c_str());
#else
    // The 1 replaces a value already in the environment; with an empty `config` an inherited value
    // stays in force.
    setenv("ORVEX_SIM_CONFIG", config.c_str(), 1);
#endif
  }
  const std::string name = simulatedLibraryName();
  std::vector<std::string> candidates;
  if (const auto folder = programFolder(); !folder.empty()) {
    for (const auto& path : {folder / name, folder.parent_path() / name}) {
      if (std::filesystem::exists(path)) candidates.push_back(path.string());
    }
  }
  // A bare name, without a slash, makes the loader search the system's path.
  candidates.push_back(name);
  Handle handle = nullptr;
  for (const std::string& candidate : candidates) {
    error.clear();
    handle = open(candidate, error);
    if (handle != nullptr) break;
  }
  if (handle == nullptr) {
    error = "cannot load " + name + ": " + error;
    return false;
  }
  // A failed lookup returns with only this local copy changed.
  Library loaded;
#define ORVEX_TOOL_RESOLVE(call)                                                \
  loaded.call = reinterpret_cast<decltype(loaded.call)>(symbol(handle, #call)); \
  if (loaded.call == nullptr) {                                                 \
    error = name + " lacks " #call;                                             \
    return false;                                                               \
  }
  ORVEX_TOOL_CALLS(ORVEX_TOOL_RESOLVE)
#undef ORVEX_TOOL_RESOLVE
  loaded.simDescribeCard =
      reinterpret_cast<decltype(loaded.simDescribeCard)>(symbol(handle, "SIM_DescribeCard"));
  library() = loaded;  // the library stays loaded until the program ends
  return true;
}

}  // namespace orvex::tool
