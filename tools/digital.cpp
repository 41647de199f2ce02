// `orvex di read` and `orvex do write`: digital ports and lines.
#include <cstdio>
#include <memory>
#include <optional>

#include <string>

#include "common.h"

namespace orvex::tool {

namespace {

// A port the card does not have: the library passes it on, and the driver refuses it.
bool portExists(const FunctionCaps& caps, const char* family, uint16_t port) {
  if (caps.channelCount == 0 || port < caps.channelCount) return true;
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

struct DoOptions {
  CardOptions card;
  uint16_t port = 0;
  std::optional<uint32_t> value;
  std::optional<uint16_t> line;
  uint16_t state = 0;
};

int doWrite(const DoOptions& o) {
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
  if (caps.sampleBits > 0 && caps.sampleBits < 32 && *o.value >> caps.sampleBits != 0) {
    char text[160];
    std::snprintf(text, sizeof text, "--value 0x%X is wider than the %u-bit port %u (at most 0x%X)",
                  *o.value, caps.sampleBits, o.port, (1u << caps.sampleBits) - 1);
    if (!doubtful(text)) return kExitStatus;
  }
  ORVEX_TOOL_CHECK(DO_WritePort(h, o.port, *o.value), "DO_WritePort");
  uint32_t back = 0;
  ORVEX_TOOL_CHECK(DO_ReadPort(h, o.port, &back), "DO_ReadPort");
  std::printf("port %u: wrote 0x%08X, reads back 0x%08X\n", o.port, *o.value, back);
  return kExitOk;
}

}  // namespace

void addDigitalCommands(CLI::App& app, Action& action) {
  CLI::App* di = app.add_subcommand("di", "digital input");
  di->require_subcommand(1);
  auto in = std::make_shared<DiOptions>();
  CLI::App* read = di->add_subcommand("read", "read a port, or one line of it");
  addCardOptions(*read, in->card);
  read->add_option("--port", in->port, "port number")->capture_default_str();
  read->add_option("--line", in->line, "line number (reads one line)");
  read->callback([&action, in] { action = [in] { return diRead(*in); }; });

  CLI::App* dout = app.add_subcommand("do", "digital output");
  dout->require_subcommand(1);
  auto out = std::make_shared<DoOptions>();
  CLI::App* write = dout->add_subcommand("write", "write a port or one line, and read it back");
  addCardOptions(*write, out->card);
  write->add_option("--port", out->port, "port number")->capture_default_str();
  write->add_option("--value", out->value, "port value");
  write->add_option("--line", out->line, "line number (writes one line)");
  write->add_option("--state", out->state, "line state")->capture_default_str();
  write->callback([&action, out] { action = [out] { return doWrite(*out); }; });
}

}  // namespace orvex::tool
