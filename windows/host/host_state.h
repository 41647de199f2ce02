// State shared by the host (host.cpp) and the call-table hooks (hooks.cpp).
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "orvex-io-sys.h"

namespace orvex::winhost {

enum class HandleKind { device, event, thread, memory, file };

struct HeldHandle {
  HandleKind kind;
  std::string name;  // device path or event name
};

struct HostState {
  std::mutex lock;
  std::map<uint32_t, std::shared_ptr<simhost::Device>> byIndex;
  std::map<std::string, std::shared_ptr<simhost::Device>> byPath;
  std::map<std::string, std::weak_ptr<simhost::Event>> events;
  // What the library holds open, seen through the hooks.
  std::map<void*, HeldHandle> handles;
  int badCloses = 0;
  uint64_t waitCalls = 0;  // the fault primitive's state is simhost's (faults.cpp)
  bool hooked = false;
  // Memory the tests protected (simhost::protect), as the backend's VirtualQuery reports it.
  struct Protected {
    uintptr_t begin, end;
    simhost::Protection protection;
  };
  std::vector<Protected> protections;
};

HostState& hostState();

}  // namespace orvex::winhost
