// The panel's commands (POST /api/...): their parameters checked and handed to the card's
// thread, whatever server carries them.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "panel/worker.h"

namespace orvex::tool::panel {

// A request's parameter by name; nullptr when it has none.
using Parameter = std::function<const char*(const char* name)>;

// The answer of the command at `path`; none when no command has that path.
std::optional<Json> command(Worker& worker, const std::string& path, const Parameter& parameter);

}  // namespace orvex::tool::panel
