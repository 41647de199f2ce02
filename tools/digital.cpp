// `orvex di read` and `orvex do write`: digital ports and lines.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "common.h"
#include "samplefile.h"

namespace orvex::tool {

namespace {

// A port the card does not have: the library passes it on, and the driver refuses it.
bool portExists(const FunctionCaps& caps, const char* family, uint16_t port) {
  // A channelCount of 0 is taken as a description that does not tell, so the port passes. With 4
  // ports, port 3 passes and port 4 is doubtful.
  if (caps.channelCount == 0 || port < caps.channelCount) return true;
  // What doubtful returns decides: true lets the call go on to the driver after a warning, false,
  // under --strict, makes the caller stop with kExitStatus.
  return doubtful("--port " + std::to_string(port) + ": the card has " +
                  std::to_string(caps.channelCount) + " " + family + " ports (0.." +
                  std::to_string(caps.channelCount - 1) + ")");
}

// A line beyond the port's width: the library passes it on to the driver.
bool lineFits(const FunctionCaps& caps, uint16_t port, uint16_t line) {
  if (caps.sampleBits == 0 || line < caps.sampleBits) return true;
  return doubtful("--line " + std::to_string(line) + ": port " + std::to_string(port) + " is " +
                  std::to_string(caps.sampleBits) + " lines wide (0.." +
                  std::to_string(caps.sampleBits - 1) + ")");
}

struct DiOptions {
  CardOptions card;
  uint16_t port = 0;
  std::optional<uint16_t> line;
};

int diRead(const DiOptions& o) {
  int exitCode = kExitOk;
  auto card = Card::open(o.card, exitCode);
  if (!card) return exitCode;
  // The checks need the card's description, so they can run no earlier than after Card::open.
  if (!portExists(card->info().diCaps, "digital input", o.port)) return kExitStatus;
  if (o.line) {
    if (!lineFits(card->info().diCaps, o.port, *o.line)) return kExitStatus;
    uint16_t state = 0;
    ORVEX_TOOL_CHECK(DI_ReadLine(card->handle(), o.port, *o.line, &state), "DI_ReadLine");
    std::printf("port %u line %u: %u\n", o.port, *o.line, state);
    return kExitOk;
  }
  uint32_t value = 0;
  ORVEX_TOOL_CHECK(DI_ReadPort(card->handle(), o.port, &value), "DI_ReadPort");
  std::printf("port %u: %u (0x%08X)\n", o.port, value, value);
  return kExitOk;
}

struct DiAcquireOptions {
  CardOptions card;
  uint16_t port = 0;
  uint32_t count = 1000;
  double rate = 1000;
  std::string output;
};

// Continuous input of one port into the library's binary file. Longer than a second it runs
// asynchronously underneath, so that it shows progress and Ctrl-C can stop it; the file then
// keeps only the samples the card delivered (the clear writes the whole block).
int diAcquire(const DiAcquireOptions& o) {
  int exitCode = kExitOk;
  auto card = Card::open(o.card, exitCode);
  if (!card) return exitCode;
  const FunctionCaps& caps = card->info().diCaps;
  // These two types are turned away before anything is written; returning destroys the card
  // object, which releases the card.
  if (card->type() == CARD_H560A || card->type() == CARD_H560B) {
    std::fprintf(stderr,
                 "orvex: di acquire: %s sets its sample width by its configuration call, which "
                 "the tool does not send; continuous input works here on CARD_H510\n",
                 cardTypeName(card->type()));
    return kExitUsage;
  }
  if (!portExists(caps, "digital input", o.port)) return kExitStatus;
  // Rounds up to whole bytes: 8 bits give 1, 12 bits give 2, 32 bits give 4. The same width later
  // converts samples to bytes when the file is shortened.
  const uint32_t width = (caps.sampleBits + 7u) / 8u;
  SampleFile sidecar;
  sidecar.format = "raw";
  sidecar.input = "digital";
  sidecar.card = cardTypeName(card->type());
  sidecar.board = card->board();
  sidecar.port = o.port;
  sidecar.portBits = caps.sampleBits;
  sidecar.sampleBytes = width;
  sidecar.requestedRate = o.rate;
  // The rate asked for and the one the timer can really make are both kept, since the divisor is a
  // whole number.
  sidecar.cardRate = timerRate(*card, o.rate);
  sidecar.tool = kToolVersion;
  // Comes before the call that opens the file, so that a failure there can name it in the hint.
  noteOutputFile(o.output);
  // Installed before the acquisition starts, because an unhandled Ctrl-C would end the process
  // with the card still registered and no sidecar written.
  catchInterrupt();
  const double expected = static_cast<double>(o.count) / o.rate;
  // Exactly one second still runs synchronously: the defaults, 1000 samples at 1000 samples/s,
  // give 1.0, while 5000 samples give 5.0 and are polled.
  const bool polled = expected > 1.0;
  sidecar.started = utcNow();
  ORVEX_TOOL_CHECK(DI_ContReadPortToFile(card->handle(), o.port, o.output.c_str(), 0, o.count,
                                         o.rate, polled ? MODE_ASYNC : MODE_SYNC),
                   "DI_ContReadPortToFile");
  // Holds for a synchronous run and for a polled one that reaches its end; an interruption alone
  // lowers it.
  uint32_t delivered = o.count;
  bool interrupted = false;
  if (polled) {
    const double started = now();
    const bool show = isatty(STDERR_FILENO) != 0;
    // Starting at -1 makes the first pass of the loop print at once; after that a line appears at
    // most every 0.2 s.
    double shown = -1;
    for (;;) {
      uint8_t stopped = 0;
      uint32_t progress = 0;
      ORVEX_TOOL_CHECK(DI_AsyncCheck(card->handle(), &stopped, &progress), "DI_AsyncCheck");
      // Tested before stopRequested, so a Ctrl-C that comes once the card has finished does not
      // mark a complete file as interrupted.
      if (stopped != 0) break;
      if (stopRequested()) {
        interrupted = true;
        break;
      }
      if (show && now() - started - shown >= 0.2) {
        shown = now() - started;
        std::fprintf(stderr, "\racquiring: %.1f of %.1f s, %u of %u samples", shown, expected,
                     std::min(progress, o.count), o.count);
      }
      pass(std::min(0.005, expected / 100));
    }
    uint32_t progress = 0;
    // Runs after a normal end as well as after a stop. Its count replaces the loop's, since more
    // samples may have arrived between the last check and the clear.
    ORVEX_TOOL_CHECK(DI_AsyncClear(card->handle(), &progress), "DI_AsyncClear");
    if (interrupted) delivered = std::min(progress, o.count);
    if (show) {
      std::fprintf(stderr, "\racquiring: %.1f of %.1f s, %u of %u samples\n", now() - started,
                   expected, delivered, o.count);
    }
  }
  if (interrupted) {
    std::fprintf(stderr, "orvex: interrupted: %u of %u samples acquired; only those are kept\n",
                 delivered, o.count);
    std::error_code error;
    // Has to follow the clear, which writes the whole block. 2500 samples of 2 bytes leave 5000
    // bytes; the 64-bit product keeps a large count from wrapping, and the error argument makes a
    // failure come back as a value instead of an exception.
    std::filesystem::resize_file(o.output, uint64_t{delivered} * width, error);
    if (error) {
      std::fprintf(stderr, "orvex: cannot shorten %s: %s\n", o.output.c_str(),
                   error.message().c_str());
      return kExitStatus;
    }
  }
  // The sidecar is written last, when the file has its final length, so its sample count matches
  // the data.
  sidecar.samples = delivered;
  sidecar.interrupted = interrupted;
  std::string error;
  if (!writeSidecar(o.output, sidecar, error)) {
    std::fprintf(stderr, "orvex: %s\n", error.c_str());
    return kExitStatus;
  }
  std::printf("wrote %s: %u samples of port %u (%u bytes each)\n", o.output.c_str(), delivered,
              o.port, width);
  // An interrupted run has a usable file and sidecar by now, yet reports 130 so that a script can
  // tell it from a complete one.
  return interrupted ? kExitInterrupted : kExitOk;
}

struct DoOptions {
  CardOptions card;
  uint16_t port = 0;
  // Optional so that --value 0, which clears the port, differs from no value.
  std::optional<uint32_t> value;
  std::optional<uint16_t> line;
  uint16_t state = 0;
};

int doWrite(const DoOptions& o) {
  // Equal means that both were given or neither was. The test comes before Card::open, so wrong
  // options do not touch the card, and below it a missing line guarantees that value is set.
  if (o.value.has_value() == o.line.has_value()) {
    std::fprintf(stderr, "orvex: do write: give either --value, or --line with --state\n");
    return kExitUsage;
  }
  int exitCode = kExitOk;
  auto card = Card::open(o.card, exitCode);
  if (!card) return exitCode;
  const CardHandle h = card->handle();
  const FunctionCaps& caps = card->info().doCaps;
  if (!portExists(caps, "digital output", o.port)) return kExitStatus;
  if (o.line) {
    if (!lineFits(caps, o.port, *o.line)) return kExitStatus;
    if (o.state > 1 && !doubtful("--state " + std::to_string(o.state) +
                                 ": a line is 0 or 1 (the library passes other values on)")) {
      return kExitStatus;
    }
    ORVEX_TOOL_CHECK(DO_WriteLine(h, o.port, *o.line, o.state), "DO_WriteLine");
    uint16_t back = 0;
    ORVEX_TOOL_CHECK(DO_ReadLine(h, o.port, *o.line, &back), "DO_ReadLine");
    std::printf("port %u line %u: wrote %u, reads back %u\n", o.port, *o.line, o.state, back);
    return kExitOk;
  }
  // The bounds on sampleBits protect the shift, since shifting 32 bits by 32 is undefined, and a
  // 32-bit port takes any value anyway. For an 8-bit port 0x1FF >> 8 is 1, so it is doubtful, and
  // the message gives 0xFF as the most.
  if (caps.sampleBits > 0 && caps.sampleBits < 32 && *o.value >> caps.sampleBits != 0) {
    char text[160];
    std::snprintf(text, sizeof text, "--value 0x%X is wider than the %u-bit port %u (at most 0x%X)",
                  *o.value, caps.sampleBits, o.port, (1u << caps.sampleBits) - 1);
    if (!doubtful(text)) return kExitStatus;
  }
  ORVEX_TOOL_CHECK(DO_WritePort(h, o.port, *o.value), "DO_WritePort");
  uint32_t back = 0;
  // The value read back is shown to the user and not compared, so a difference does not change the
  // exit code.
  ORVEX_TOOL_CHECK(DO_ReadPort(h, o.port, &back), "DO_ReadPort");
  std::printf("port %u: wrote 0x%08X, reads back 0x%08X\n", o.port, *o.value, back);
  return kExitOk;
}

}  // namespace

// The three leaf commands have separate options objects, each kept alive by the lambdas that hold
// it. Parsing just stores the chosen work in action, which must outlive the parse because the
// callbacks refer to it.
void addDigitalCommands(CLI::App& app, Action& action) {
  CLI::App* di = app.add_subcommand("di", "digital input");
  di->require_subcommand(1);
  auto in = std::make_shared<DiOptions>();
  CLI::App* read = di->add_subcommand("read", "read a port, or one line of it");
  addCardOptions(*read, in->card);
  read->add_option("--port", in->port, "port number")->capture_default_str();
  read->add_option("--line", in->line, "line number (reads one line)");
  read->callback([&action, in] { action = [in] { return diRead(*in); }; });
  auto acq = std::make_shared<DiAcquireOptions>();
  CLI::App* acquire = di->add_subcommand(
      "acquire", "read a port continuously into the library's binary file, with its sidecar");
  addCardOptions(*acquire, acq->card);
  acquire->add_option("--port", acq->port, "port number")->capture_default_str();
  acquire->add_option("-n,--count", acq->count, "samples")->capture_default_str();
  acquire->add_option("--rate", acq->rate, "samples/s")->capture_default_str();
  // A missing output is refused while parsing, so diAcquire can count on a path being given.
  acquire->add_option("-o,--output", acq->output, "file to write")->required();
  acquire->callback([&action, acq] { action = [acq] { return diAcquire(*acq); }; });

  CLI::App* dout = app.add_subcommand("do", "digital output");
  dout->require_subcommand(1);
  auto out = std::make_shared<DoOptions>();
  CLI::App* write = dout->add_subcommand("write", "write a port or one line, and read it back");
  addCardOptions(*write, out->card);
  write->add_option("--port", out->port, "port number")->capture_default_str();
  write->add_option("--value", out->value, "port value");
  write->add_option("--line", out->line, "line number (writes one line)");
  write->add_option("--state", out->state, "line state")->capture_default_str();
  // That --value and --line exclude each other is not declared to the parser; doWrite checks it
  // when the action runs.
  write->callback([&action, out] { action = [out] { return doWrite(*out); }; });
}

}  // namespace orvex::tool
