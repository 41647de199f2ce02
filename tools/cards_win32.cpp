// The cards on Windows: real cards behind their drivers. The tool links ORVEX-IO.dll as any
// application does; to show and decode the request blocks, it points the DLL's imports of
// CreateFileA and DeviceIoControl at two thin wrappers before its first call, so every block is
// seen on its way to the driver and back, unchanged.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "common.h"
#include "orvex-io-sys.h"
#include "sim/sim.h"

namespace orvex::tool {

namespace {

decltype(&::CreateFileA) realCreateFile = ::CreateFileA;
decltype(&::DeviceIoControl) realDeviceIoControl = ::DeviceIoControl;

struct Watched {
  std::mutex lock;
  std::map<HANDLE, std::string> paths;  // device handles the DLL opened
  CardType type = CARD_NONE;            // the card type the subcommand works on
};
Watched& watched() {
  static Watched w;
  return w;
}

HANDLE WINAPI watchedCreateFile(LPCSTR name, DWORD access, DWORD share,
                                LPSECURITY_ATTRIBUTES security, DWORD disposition, DWORD flags,
                                HANDLE templateFile) {
  HANDLE handle = realCreateFile(name, access, share, security, disposition, flags, templateFile);
  if (handle != INVALID_HANDLE_VALUE && name != nullptr) {
    Watched& w = watched();
    std::lock_guard guard(w.lock);
    w.paths[handle] = name;
  }
  return handle;
}

BOOL WINAPI watchedDeviceIoControl(HANDLE device, DWORD code, LPVOID in, DWORD inBytes, LPVOID out,
                                   DWORD outBytes, LPDWORD returned, LPOVERLAPPED overlapped) {
  const auto* sentBytes = static_cast<const uint8_t*>(in);
  std::vector<uint8_t> sent(sentBytes, sentBytes + (in != nullptr ? inBytes : 0));
  const BOOL done =
      realDeviceIoControl(device, code, in, inBytes, out, outBytes, returned, overlapped);
  const auto* backBytes = static_cast<const uint8_t*>(out);
  std::vector<uint8_t> back(backBytes, backBytes + (out != nullptr ? outBytes : 0));
  std::string path;
  CardType type;
  {
    Watched& w = watched();
    std::lock_guard guard(w.lock);
    auto it = w.paths.find(device);
    path = it != w.paths.end() ? it->second : "(device)";
    type = w.type;
  }
  noteRequest(type, path, code, sent, back, done != FALSE);
  return done;
}

// Replaces `function` of `dll` in the import address table of `module`; false when the module
// does not import it.
bool redirectImport(HMODULE module, const char* dll, const char* function, void* replacement) {
  auto* base = reinterpret_cast<uint8_t*>(module);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& directory =
      nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  if (directory.VirtualAddress == 0) return false;
  for (auto* entry =
           reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + directory.VirtualAddress);
       entry->Name != 0; ++entry) {
    if (_stricmp(reinterpret_cast<const char*>(base + entry->Name), dll) != 0) continue;
    if (entry->OriginalFirstThunk == 0) continue;
    auto* names = reinterpret_cast<const IMAGE_THUNK_DATA*>(base + entry->OriginalFirstThunk);
    auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + entry->FirstThunk);
    for (; names->u1.AddressOfData != 0; ++names, ++slots) {
      if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
      const auto* byName =
          reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
      if (std::strcmp(reinterpret_cast<const char*>(byName->Name), function) != 0) continue;
      DWORD old = 0;
      if (!VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, PAGE_READWRITE, &old)) {
        return false;
      }
      slots->u1.Function = reinterpret_cast<uintptr_t>(replacement);
      VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, old, &old);
      return true;
    }
  }
  return false;
}

}  // namespace

void prepareCards(CardType type) {
  {
    Watched& w = watched();
    std::lock_guard guard(w.lock);
    if (type != CARD_NONE) w.type = type;
  }
  static bool prepared = false;
  if (prepared) return;
  prepared = true;
  armStopAfter();
  // With --simulated the calls go to ORVEX-IO-sim.dll, which keeps its requests to itself.
  if (globals().simulatedLibrary) return;
  // The DLL reads its imports into its call table on its first call that reaches the system,
  // which comes after this.
  HMODULE library = GetModuleHandleA("ORVEX-IO.dll");
  if (library == nullptr ||
      !redirectImport(library, "kernel32.dll", "CreateFileA",
                      reinterpret_cast<void*>(&watchedCreateFile)) ||
      !redirectImport(library, "kernel32.dll", "DeviceIoControl",
                      reinterpret_cast<void*>(&watchedDeviceIoControl))) {
    std::fprintf(stderr, "orvex: cannot watch the requests of ORVEX-IO.dll: no trace, no info\n");
  }
}

void ensureSimCard(CardType /*type*/, uint16_t /*board*/) {}

std::vector<PresentCard> presentCards() {
  std::vector<PresentCard> cards;
  if (globals().simulatedLibrary) return cards;  // the configuration's cards, not the drivers'
  std::set<std::string> seen;                    // variants of a type share their device path
  for (CardType t = CARD_G410_1; t <= kMaxCardType; ++t) {
    for (uint16_t board = 0; board < 16; ++board) {
      const std::string path = devicePath(t, board);  // as the library opens it
      if (!seen.insert(path).second) continue;
      HANDLE probe = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
      if (probe == INVALID_HANDLE_VALUE) continue;
      CloseHandle(probe);
      CardOptions options{cardTypeName(t), board};
      int exitCode = kExitOk;
      auto card = Card::open(options, exitCode);
      if (card) cards.push_back({path, t, board, card->info()});
    }
  }
  return cards;
}

const char* presentCardsTitle() {
  return "Cards present";
}

const char* presentCardsKey() {
  return "present";
}

CardInfo simulatedDescription(CardType type, uint16_t board) {
  // The default descriptions alone are compiled in (sim/descriptions.cpp), never a simulated
  // driver: ORVEX-IO-sim.dll, loaded by name, runs the cards and describes them.
  return loadedLibraryDescription(type, board).value_or(sim::defaultDescription(type, board));
}

std::function<void()> simulatePeriodicInterrupt(CardType /*type*/, uint16_t /*board*/,
                                                int /*source*/, double /*seconds*/,
                                                std::string& why) {
  why = "only the development build simulates interrupts; use --count or --duration with a card";
  return {};
}

void pass(double seconds) {
  if (seconds > 0) std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

double now() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace orvex::tool
