// orvex: the command-line tool of the ORVEX-IO cards. Each subcommand is a thin layer over the
// library's exported calls; card selection, status reporting and the request trace are shared
// (common.h). On the development build the simulated cards stand in for real ones.
#include <CLI/CLI.hpp>

#include <cstdio>

#include "common.h"

namespace {

int run(int argc, char** argv) {
  using namespace orvex::tool;
  CLI::App app{
      "orvex: describe ORVEX data-acquisition cards, acquire and plot analog input, drive "
      "outputs, counters and interrupts"};
  app.set_version_flag("--version", "orvex " ORVEX_IO_VERSION_STRING);
  app.require_subcommand(1);
  app.fallthrough();  // global options may follow the subcommand
  app.add_flag("--trace", globals().trace,
               "print every request block sent to the driver, decoded field by field (stderr)");
  app.add_flag("--strict", globals().strict,
               "treat doubtful values (a voltage outside the range, a state other than 0/1...) and "
               "lost data as errors, not warnings");
  // Tests run the simulated drivers on their virtual clock, so nothing waits for real time, and
  // stand in for Ctrl-C at a chosen time on that clock.
  app.add_flag("--virtual-clock", globals().virtualClock)->group("");
  app.add_option("--stop-after", globals().stopAfter)->group("");

  Action action;
  addCardCommands(app, action);
  addPlotCommand(app, action);
  addOutputCommands(app, action);
  addAnalogInputCommands(app, action);
  addDigitalCommands(app, action);
  addInterruptCommands(app, action);
  addPanelCommand(app, action);

  try {
    app.parse(argc, argv);
  } catch (const CLI::Success& e) {  // --help, --version
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    app.exit(e);
    return kExitUsage;
  }
  return action ? action() : kExitUsage;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& e) {  // e.g. no memory for the samples of a huge --count
    std::fprintf(stderr, "orvex: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "orvex: unexpected failure\n");
  }
  return orvex::tool::kExitStatus;
}
