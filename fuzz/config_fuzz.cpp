// The simulated cards' configuration reader under libFuzzer: the input is the text of a
// configuration file. Whatever it holds, the reader either installs the cards it describes or
// refuses with one line naming the source; it never aborts, overflows its stack, takes memory
// without bound or reaches undefined behaviour (AddressSanitizer and UndefinedBehaviorSanitizer
// report those).
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "sim/config.h"
#include "sim/signals.h"
#include "sim/sim.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::optional<std::string> error = orvex::sim::applyConfig(text, "fuzz.toml");
  if (error && (error->rfind("fuzz.toml", 0) != 0 || error->find('\n') != std::string::npos)) {
    std::abort();  // a message that does not name its source, or of more than one line
  }
  orvex::sim::clearPeriodicInterrupts();
  orvex::sim::removeAll();
  return 0;
}
