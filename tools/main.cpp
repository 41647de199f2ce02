// orvex: the command-line tool of the ORVEX-IO cards. Each subcommand is a thin layer over the
// library's exported calls; card selection, status reporting and the request trace are shared
// (common.h). On the development build the simulated cards stand in for real ones.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <string>
#include <vector>

#include "common.h"

namespace {

// After a parse error: the first word that names no subcommand where one was expected, and the
// subcommand it was probably meant to be.
void suggestSubcommand(const CLI::App& app, int argc, char** argv) {
  const CLI::App* level = &app;
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    if (word.empty() || word[0] == '-') {
      if (word == "--stop-after") ++i;  // the only global option with a separate value
      continue;
    }
    const auto subs = level->get_subcommands([](const CLI::App*) { return true; });
    if (subs.empty()) return;  // options and their values from here on
    std::vector<std::string> names;
    const CLI::App* next = nullptr;
    for (const CLI::App* sub : subs) {
      names.push_back(sub->get_name());
      if (sub->get_name() == word) next = sub;
    }
    if (next == nullptr) {
      std::string guess = orvex::tool::closest(word, names);
      if (guess.empty()) {
        // A subcommand of a group given without its group: "acquire" for "ai acquire".
        std::vector<std::string> nested;
        for (const CLI::App* sub : subs) {
          for (const CLI::App* leaf : sub->get_subcommands([](const CLI::App*) { return true; })) {
            nested.push_back(leaf->get_name());
            names.push_back(sub->get_name() + " " + leaf->get_name());
          }
        }
        const std::string leaf = orvex::tool::closest(word, nested);
        for (const std::string& name : names) {
          if (!leaf.empty() && name.size() > leaf.size() &&
              name.compare(name.size() - leaf.size(), leaf.size(), leaf) == 0 &&
              name[name.size() - leaf.size() - 1] == ' ') {
            guess = name;
            break;
          }
        }
      }
      if (!guess.empty()) {
        std::fprintf(stderr, "orvex: '%s' is not a subcommand; did you mean '%s'?\n", word.c_str(),
                     guess.c_str());
      }
      return;
    }
    level = next;
  }
}

// Takes `--simulated [FILE]` (or `--simulated=FILE`) out of the arguments: its file is optional,
// and a word after it is the file only when it names no subcommand.
std::vector<char*> takeSimulated(const CLI::App& app, int argc, char** argv) {
  using orvex::tool::globals;
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    const std::string word = argv[i];
    if (i > 0 && word.rfind("--simulated=", 0) == 0) {
      globals().simulatedLibrary = true;
      globals().simulatedConfig = word.substr(12);
    } else if (i > 0 && word == "--simulated") {
      globals().simulatedLibrary = true;
      if (i + 1 < argc && argv[i + 1][0] != '-') {
        const std::string next = argv[i + 1];
        bool subcommand = false;
        for (const CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; })) {
          subcommand = subcommand || sub->get_name() == next;
        }
        if (!subcommand) {
          globals().simulatedConfig = next;
          ++i;
        }
      }
    } else {
      rest.push_back(argv[i]);
    }
  }
  return rest;
}

int run(int argc, char** argv) {
  using namespace orvex::tool;
  CLI::App app{
      "orvex: describe ORVEX data-acquisition cards, acquire and plot analog input, drive "
      "outputs, counters and interrupts"};
  app.name("orvex");  // in usage lines, whatever path the program was started by
  app.set_version_flag("--version", kToolVersion);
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
  // In the order a user meets them: what there is, inputs and outputs, then files.
  addCardCommands(app, action);
  addAnalogInputCommands(app, action);
  addOutputCommands(app, action);
  addDigitalCommands(app, action);
  addCounterAndPortCommands(app, action);
  addInterruptCommands(app, action);
  addPanelCommand(app, action);
  addPlotCommand(app, action);
  addConvertCommand(app, action);

  // Listed for --help; taken out of the arguments before parsing (see takeSimulated).
  std::string simulatedHelp;
  app.add_option("--simulated", simulatedHelp,
                 std::string("use the simulated library (") + simulatedLibraryName() +
                     ", loaded by name) instead of the linked one, with its configuration FILE "
                     "if given")
      ->expected(0, 1)
      ->type_name("[FILE]");
  std::vector<char*> args = takeSimulated(app, argc, argv);
  argc = static_cast<int>(args.size());
  argv = args.data();

  try {
    app.parse(argc, argv);
  } catch (const CLI::Success& e) {  // --help, --version
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    app.exit(e);
    suggestSubcommand(app, argc, argv);
    return kExitUsage;
  }
  if (!action) return kExitUsage;
  if (globals().simulatedLibrary) {
    if (globals().trace) {
      std::fprintf(
          stderr,
          "orvex: --trace cannot see the requests of the simulated library (--simulated)\n");
      return kExitUsage;
    }
    std::string error;
    if (!loadSimulatedLibrary(globals().simulatedConfig, error)) {
      std::fprintf(stderr, "orvex: --simulated: %s\n", error.c_str());
      return kExitStatus;
    }
  }
  return action();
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
