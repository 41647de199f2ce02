// `orvex ao write`: a code or a voltage to an analog output.
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "common.h"

namespace orvex::tool {

namespace {

struct AoOptions {
  CardOptions card;
  uint16_t channel = 0;
  std::optional<uint16_t> code;
  std::optional<double> volts;
  std::optional<double> ref;
};

int aoWrite(const AoOptions& o) {
  if (o.code.has_value() == o.volts.has_value()) {
    std::fprintf(stderr, "orvex: ao write: give either --code or --volts\n");
    return kExitUsage;
  }
  int exitCode = kExitOk;
  auto card = Card::open(o.card, exitCode);
  if (!card) return exitCode;
  const CardHandle h = card->handle();
  if (o.ref) ORVEX_TOOL_CHECK(AO_K720_Config(h, o.channel, *o.ref), "AO_K720_Config");
  if (o.code) {
    const auto bits = card->info().aoCaps.sampleBits;
    if (bits > 0 && bits < 16 && *o.code >> bits != 0 &&
        !doubtful("--code " + std::to_string(*o.code) + " is wider than the " +
                  std::to_string(bits) + "-bit analog output (codes 0.." +
                  std::to_string((1u << bits) - 1) + ")")) {
      return kExitStatus;
    }
    ORVEX_TOOL_CHECK(AO_WriteChannel(h, o.channel, *o.code), "AO_WriteChannel");
    std::printf("channel %u: wrote code %u (0x%04X)\n", o.channel, *o.code, *o.code);
    return kExitOk;
  }
  int16_t code = 0;
  ORVEX_TOOL_CHECK(AO_VScale(h, o.channel, *o.volts, &code), "AO_VScale");
  // The converter's span, from the scale at two points: the library converts any voltage, also
  // one the output cannot produce.
  const auto bits = card->info().aoCaps.sampleBits;
  const double top = bits > 0 && bits < 32 ? static_cast<double>((1u << bits) - 1) : 65535.0;
  if (code < 0 || code > top) {
    int16_t zero = 0, one = 0;
    std::string span;
    if (AO_VScale(h, o.channel, 0.0, &zero) == NO_ERROR &&
        AO_VScale(h, o.channel, 5.0, &one) == NO_ERROR && one != zero) {
      const double perVolt = (one - zero) / 5.0;
      char text[96];
      std::snprintf(text, sizeof text, " (%+.3g .. %+.3g V, codes 0..%.0f)", -zero / perVolt,
                    (top - zero) / perVolt, top);
      span = text;
    }
    char text[200];
    std::snprintf(text, sizeof text,
                  "--volts %g is outside what %s analog output %u can produce%s: it would be "
                  "code %d",
                  *o.volts, cardTypeName(card->type()), o.channel, span.c_str(), code);
    if (!doubtful(text)) return kExitStatus;
  }
  ORVEX_TOOL_CHECK(AO_VWriteChannel(h, o.channel, *o.volts), "AO_VWriteChannel");
  std::printf("channel %u: wrote %.6f V as code %d (0x%04X)\n", o.channel, *o.volts, code,
              static_cast<uint16_t>(code));
  return kExitOk;
}

}  // namespace

void addAnalogOutputCommands(CLI::App& app, Action& action) {
  CLI::App* ao = app.add_subcommand("ao", "analog output");
  ao->require_subcommand(1);
  auto aoOpts = std::make_shared<AoOptions>();
  CLI::App* write = ao->add_subcommand("write", "write a code or a voltage to a channel");
  addCardOptions(*write, aoOpts->card);
  write->add_option("--channel", aoOpts->channel, "channel")->capture_default_str();
  write->add_option("--code", aoOpts->code, "raw code to write");
  write->add_option("--volts", aoOpts->volts, "voltage to write (converted by AO_VScale)");
  write->add_option("--ref", aoOpts->ref,
                    "reference voltage of the channel (CARD_K720: AO_K720_Config first)");
  write->callback([&action, aoOpts] { action = [aoOpts] { return aoWrite(*aoOpts); }; });
}

}  // namespace orvex::tool
