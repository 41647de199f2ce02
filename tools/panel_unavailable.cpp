// `orvex panel` where the tool is built without its web server (orvex.exe): the subcommand is
// there, so that a user learns why it does nothing and where it runs.
#include <cstdio>

#include "common.h"

namespace orvex::tool {

void addPanelCommand(CLI::App& app, Action& action) {
  CLI::App* panel = app.add_subcommand(
      "panel", "a live test panel of the card in the browser (not in this build)");
  panel->allow_extras();
  panel->callback([&action] {
    action = [] {
#if defined(_WIN32)
      std::fprintf(stderr,
                   "orvex: panel: this build of orvex has no web server; the panel is part of "
                   "the Linux build of the tool\n");
#else
      std::fprintf(stderr,
                   "orvex: panel: this build of orvex has no panel (configured without its "
                   "chart package or with -DORVEX_PANEL=OFF)\n");
#endif
      return kExitUsage;
    };
  });
}

}  // namespace orvex::tool
