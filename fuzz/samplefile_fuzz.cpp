// `orvex plot` and `orvex convert` under libFuzzer: the input is a sidecar and its file of
// samples (the sidecar's JSON, a NUL byte, then the file's bytes; without a NUL byte, a file
// alone, as a CSV without sidecar is read), after a first byte that picks the command and its
// options. Whatever the pair holds, the command ends with a message or a file; the sanitizers
// report any read outside a buffer, unchecked conversion or leak.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "common.h"

namespace {

namespace fs = std::filesystem;

const fs::path& folder() {
  static const fs::path dir = [] {
    char name[] = "/tmp/orvex-samplefile-fuzz.XXXXXX";
    if (mkdtemp(name) == nullptr) std::abort();
    return fs::path(name);
  }();
  return dir;
}

void write(const fs::path& path, const uint8_t* data, size_t size) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) std::abort();
  if (size != 0 && std::fwrite(data, 1, size, f) != size) std::abort();
  std::fclose(f);
}

}  // namespace

// What the commands print on success would only fill the log.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (std::freopen("/dev/null", "w", stdout) == nullptr) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t choice = data[0];
  ++data, --size;
  const fs::path input = folder() / "samples", sidecar = folder() / "samples.json";
  const uint8_t* nul = static_cast<const uint8_t*>(std::memchr(data, 0, size));
  std::error_code ignored;
  if (nul != nullptr) {
    write(sidecar, data, static_cast<size_t>(nul - data));
    write(input, nul + 1, size - static_cast<size_t>(nul - data) - 1);
  } else {
    fs::remove(sidecar, ignored);
    write(input, data, size);
  }
  // Bits 0-1: plot, convert to CSV or to .npy; bit 2: a channel list; bits 3-4: a window.
  static const char* const kOutputs[] = {"out.svg", "out.csv", "out.npy", "out.svg"};
  std::vector<std::string> args = {
      "orvex", (choice & 3) == 0 || (choice & 3) == 3 ? "plot" : "convert", input.string(), "-o",
      (folder() / kOutputs[choice & 3]).string()};
  if ((choice & 4) != 0) args.insert(args.end(), {"--channels", "1,3"});
  if ((choice & 8) != 0) args.insert(args.end(), {"--from", "0.001"});
  if ((choice & 16) != 0) args.insert(args.end(), {"--to", (choice & 32) != 0 ? "1e300" : "0.01"});
  if ((choice & 3) == 3) args.insert(args.end(), {"--width", "20000"});

  CLI::App app;
  orvex::tool::Action action;
  orvex::tool::addPlotCommand(app, action);
  orvex::tool::addConvertCommand(app, action);
  std::vector<std::string> reversed(args.rbegin(), args.rend() - 1);  // as CLI11 takes them
  try {
    app.parse(reversed);
  } catch (const CLI::ParseError&) {
    std::abort();  // the options above are all valid
  }
  if (action) action();
  return 0;
}
