// `orvex panel` where the tool is built without its web server (orvex.exe): the subcommand is
// there, so that a user learns why it does nothing and where it runs.
#include <cstdio>

#include "common.h"

namespace orvex::tool {

void addPanelCommand(CLI::App& app, Action& action) {
  CLI::App* panel = app.add_subcommand(
      "panel", "a live test panel of the card in the browser (not in this build)");
  // Whatever follows (--card K780_1...) is taken as it is: the answer is the same. Unknown options
  // stay here instead of falling through to the program's options, which would refuse them.
  panel->allow_extras();
  panel->fallthrough(false);
  panel->callback([&action] {
    action = [] {
      std::fprintf(stderr,
                   "orvex: panel: this build of orvex has no web server; the panel is part of "
                   "the Linux build of the tool\n");
      return kExitUsage;
    };
  });
}

}  // namespace orvex::tool
