// `orvex dio direction`: the direction of a configurable digital port.
#include <cstdio>
#include <memory>

#include "common.h"

namespace orvex::tool {

namespace {

struct DirectionOptions {
  CardOptions card;
  uint16_t port = 0;
  uint16_t direction = DIO_DIRECTION_1;
};

// Card::open reports a failure through exitCode, which becomes this command's result. The card
// object must live until DIO_PortConfig has used its handle.
int dioDirection(const DirectionOptions& o) {
  int exitCode = kExitOk;
  auto card = Card::open(o.card, exitCode);
  if (!card) return exitCode;
  ORVEX_TOOL_CHECK(DIO_PortConfig(card->handle(), o.port, o.direction), "DIO_PortConfig");
  std::printf("port %u: direction %u\n", o.port, o.direction);
  return kExitOk;
}

}  // namespace

void addPortCommands(CLI::App& app, Action& action) {
  CLI::App* dio = app.add_subcommand("dio", "digital I/O port configuration");
  dio->require_subcommand(1);
  auto d = std::make_shared<DirectionOptions>();
  CLI::App* direction = dio->add_subcommand("direction", "set a port's direction (1 or 2)");
  addCardOptions(*direction, d->card);
  direction->add_option("--port", d->port, "port number")->capture_default_str();
  direction->add_option("--direction", d->direction, "direction code 1 or 2")
      ->capture_default_str();
  // Parsing fills *d, then this callback stores the work in action without running it. The shared
  // pointer copied into both lambdas keeps the options alive after this function returns; action
  // is held by reference and must outlive the parsing.
  direction->callback([&action, d] { action = [d] { return dioDirection(*d); }; });
}

}  // namespace orvex::tool
