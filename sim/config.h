// The configuration of the simulated cards: a TOML file that names the cards and, per card, its
// description overrides, signals, wiring, patterns, counters, interrupts and faults, plus the
// clock. docs/simulation.md describes the format with an example for every family.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvex::sim {

// Removes every installed card, then installs what the configuration describes and sets the
// clock. On an error nothing is installed and the result is one message naming the source, the
// line and the key ("orvex-sim.toml:12: card[1].ai[0].signal: unknown signal 'sinus'").
// `source` names the text in messages (normally the file's path).
std::optional<std::string> applyConfig(std::string_view text, const std::string& source);
// The same for a file; a file that cannot be read is an error too.
std::optional<std::string> applyConfigFile(const std::string& path);

}  // namespace orvex::sim
