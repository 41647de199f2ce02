// `orvex panel`: a live test panel of one card in the browser. The tool serves a page on
// 127.0.0.1 (a random port) that only a holder of the random token in the printed URL may use:
// a scope of analog-input channels from a continuous double-buffered acquisition, sliders for
// the analog outputs, lamps for the digital inputs, switches for the outputs, counters and
// interrupt notifications. One thread owns the card and makes every library call (worker.h);
// the server hands it commands and streams what it publishes to every page (hub.h, http.h).
#include <poll.h>

#include <atomic>
#include <chrono>
#include <csignal>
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

// Every ordinary way to stop the tool clears the acquisition and releases the card: Ctrl-C
// (catchInterrupt), SIGTERM, SIGHUP (the terminal went), SIGQUIT, and the pipe or terminal that
// reads its output going away. Writing to a closed pipe is an error to note, not a signal.
volatile std::sig_atomic_t stopSignal = 0;

void catchStopSignals() {
  struct sigaction on {};
  on.sa_handler = [](int s) { stopSignal = s; };
  sigemptyset(&on.sa_mask);
  for (const int s : {SIGTERM, SIGHUP, SIGQUIT}) sigaction(s, &on, nullptr);
  std::signal(SIGPIPE, SIG_IGN);
}

// The standard output or error whose reader went (a pipe closed, a terminal hung up): its
// number, or -1. A file or a stream still read never reports either.
int outputGone() {
  pollfd fds[2] = {{1, 0, 0}, {2, 0, 0}};
  if (poll(fds, 2, 0) <= 0) return -1;
  for (const pollfd& f : fds) {
    if ((f.revents & (POLLERR | POLLHUP)) != 0) return f.fd;
  }
  return -1;
}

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
  catchStopSignals();
  worker.start(*channels, *range, o.rate);
  std::printf("orvex panel: %s board %u at http://127.0.0.1:%d/?token=%s (Ctrl-C stops)\n",
              cardTypeName(card->type()), card->board(), port, token.c_str());
  std::fflush(stdout);
  int gone = -1;
  while (!stopRequested() && stopSignal == 0 && (gone = outputGone()) < 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // What is said goes where someone may still read it.
  FILE* say = gone == 1 ? stderr : stdout;
  if (stopSignal != 0) {
    std::fprintf(say, "orvex panel: SIG%s: stopping\n", sigabbrev_np(stopSignal));
  } else if (gone >= 0) {
    std::fprintf(say, "orvex panel: its standard %s was closed: stopping\n",
                 gone == 1 ? "output" : "error");
  }

  worker.stop();  // the acquisition is cleared and the interrupts are off before the pages go
  hub.close();
  server.stop();
  card.reset();
  std::fprintf(say, "orvex panel: stopped; acquisition cleared, card released\n");
  std::fflush(say);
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
