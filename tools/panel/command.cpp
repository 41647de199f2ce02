// `orvex panel`: a live test panel of one card in the browser. The tool serves a page on
// 127.0.0.1 (a random port) that only a holder of the random token in the printed URL may use:
// a scope of analog-input channels from a continuous double-buffered acquisition, sliders for
// the analog outputs, lamps for the digital inputs, switches for the outputs, counters and
// interrupt notifications. One thread owns the card and makes every library call (worker.h);
// the server hands it commands and streams what it publishes to every page (hub.h, http.h).
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

#include "common.h"
#include "panel/access.h"
#include "panel/describe.h"
#include "panel/http.h"
#include "panel/worker.h"

namespace orvex::tool {

namespace {

struct PanelOptions {
  CardOptions card;
  std::string channels = "0-3";
  std::string range;   // default: the card's first range
  double rate = 1000;  // samples/s per channel
  uint16_t port = 0;   // 0: any free port
};

int runPanel(const PanelOptions& o) {
  int exitCode = kExitOk;
  auto card = Card::open(o.card, exitCode);
  if (!card) return exitCode;
  auto channels = parseList(o.channels);
  if (!channels) {
    std::fprintf(stderr, "orvex: --channels: not a channel list: '%s'\n", o.channels.c_str());
    return kExitUsage;
  }
  const std::optional<uint16_t> range = card->rangeFor(o.range);
  if (!range) return kExitUsage;
  const std::string token = panel::randomToken();
  if (token.empty()) {
    std::fprintf(stderr, "orvex: panel: no random bytes for the access token\n");
    return kExitStatus;
  }

  panel::Hub hub;
  std::vector<panel::Span> outputs = panel::outputSpans(*card);
  const std::string description = panel::text(panel::describe(*card, outputs));
  panel::Worker worker(*card, hub, std::move(outputs));
  panel::Server server(worker, hub, description, token);
  const int port = server.start(o.port);
  if (port <= 0) {
    std::fprintf(stderr, "orvex: panel: cannot listen on 127.0.0.1%s\n",
                 o.port != 0 ? (":" + std::to_string(o.port)).c_str() : "");
    return kExitStatus;
  }
  catchInterrupt();
  worker.start(*channels, *range, o.rate);
  std::printf("orvex panel: %s board %u at http://127.0.0.1:%d/?token=%s (Ctrl-C stops)\n",
              cardTypeName(card->type()), card->board(), port, token.c_str());
  std::fflush(stdout);
  while (!stopRequested()) std::this_thread::sleep_for(std::chrono::milliseconds(50));

  worker.stop();  // the acquisition is cleared and the interrupts are off before the pages go
  hub.close();
  server.stop();
  std::printf("orvex panel: stopped; acquisition cleared, card released\n");
  return kExitOk;
}

}  // namespace

void addPanelCommand(CLI::App& app, Action& action) {
  auto o = std::make_shared<PanelOptions>();
  CLI::App* panel = app.add_subcommand(
      "panel", "a live test panel of the card in the browser (scope, outputs, lines, counters)");
  addCardOptions(*panel, o->card);
  panel->add_option("--channels", o->channels, "analog-input channels of the scope at the start")
      ->capture_default_str();
  panel->add_option("-r,--range", o->range,
                    "analog-input range by name (BI_5V) or number (default: the card's first)");
  panel->add_option("--rate", o->rate, "samples/s of each scope channel")->capture_default_str();
  panel->add_option("--port", o->port, "port on 127.0.0.1 (default: any free port)");
  panel->callback([&action, o] { action = [o] { return runPanel(*o); }; });
}

}  // namespace orvex::tool
