// `orvex panel` where the tool is built without its web server (orvex.exe): the subcommand is
// there, so that a user learns why it does nothing and where it runs.
#include <cstdio>
#include <memory>
#include <string>

#include "common.h"

namespace orvex::tool {

void addPanelCommand(CLI::App& app, Action& action) {
  CLI::App* panel = app.add_subcommand(
      "panel", "a live test panel of the card in the browser (not in this build)");
  // The Linux build's options are taken, so that a command line written for it gets the answer
  // below rather than a parse error.
  struct Options {
    CardOptions card;
    std::string channels, range, rate, port;
  };
  auto o = std::make_shared<Options>();
  addCardOptions(*panel, o->card);
  panel->add_option("--channels", o->channels, "analog-input channels of the scope at the start");
  panel->add_option("-r,--range", o->range, "analog-input range by name or number");
  panel->add_option("--rate", o->rate, "samples/s of each scope channel");
  panel->add_option("--port", o->port, "port on 127.0.0.1");
  panel->allow_extras();
  panel->callback([&action, o] {
    action = [] {
      std::fprintf(stderr,
                   "orvex: panel: this build of orvex has no web server; the panel is part of "
                   "the Linux build of the tool\n");
      return kExitUsage;
    };
  });
}

}  // namespace orvex::tool
