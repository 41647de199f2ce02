// Prints docs/cards.md: what the library does differently per card type. Nothing here is
// restated by hand: the card types, device names, timer limits, sample-width rules and range
// codes come from the catalogue (include/orvex-io-catalog.h), and the voltage scaling, the output
// conversion and the counter numbering are asked of the library itself, through its exported calls,
// on a simulated card of each type whose description lists every range code and every family. The
// "simulated card" lines show what the default simulated driver of the type reports.
#include <array>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "orvex-io-catalog.h"
#include "orvex-io-status.h"
#include "orvex-io-sys.h"
#include "orvex-io.h"
#include "sim/sim.h"

namespace {

namespace sim = orvex::sim;

struct RangeName {
  uint16_t code;
  const char* name;
  double fullScale;
};

const RangeName kRanges[] = {
#define ORVEX_RANGE_ROW(code, low, high) {code, #code, high},
    ORVEX_RANGE_TABLE(ORVEX_RANGE_ROW)
#undef ORVEX_RANGE_ROW
};

// The ways a code k is taken from the low 16 bits r of a raw sample, each with its formula as
// the table prints it. A scaling rule is recognised by the one of them that explains every
// probe; none that does is printed as such, so a new rule cannot pass unnoticed.
struct CodeForm {
  const char* formula;
  int32_t (*code)(uint16_t r);
};
const CodeForm kForms[] = {
    {"(int16)r >> 4", [](uint16_t r) -> int32_t { return static_cast<int16_t>(r) >> 4; }},
    {"(int16)r", [](uint16_t r) -> int32_t { return static_cast<int16_t>(r); }},
    {"(r >> 4) - 2048", [](uint16_t r) -> int32_t { return (r >> 4) - 2048; }},
    {"r >> 4", [](uint16_t r) -> int32_t { return r >> 4; }},
    {"(r & 0xFFF) - 2048", [](uint16_t r) -> int32_t { return (r & 0xFFF) - 2048; }},
    {"r & 0xFFF", [](uint16_t r) -> int32_t { return r & 0xFFF; }},
    {"(int16)r + 32768", [](uint16_t r) -> int32_t { return static_cast<int16_t>(r) + 32768; }},
    {"r", [](uint16_t r) -> int32_t { return r; }},
};
const uint16_t kProbes[] = {0x0000, 0x0010, 0x0FFF, 0x1234, 0x7FF0, 0x8000, 0xABCD, 0xFFF0, 0xFFFF};

std::string number(double v) {
  char text[64];
  std::snprintf(text, sizeof text, "%.10g", v);
  return text;
}

// The scaling rule the library applies to one range code, as "k = ..., volts = k x FS / N".
std::string scalingRule(CardHandle card, const RangeName& range) {
  std::array<double, std::size(kProbes)> volts{};
  for (size_t i = 0; i < std::size(kProbes); ++i) {
    volts[i] = NAN;
    if (AI_VScale(card, range.code, kProbes[i], &volts[i]) != NO_ERROR) return "";
    if (std::isnan(volts[i])) return "";  // no rule: the call leaves the value as it was
  }
  for (const CodeForm& form : kForms) {
    std::optional<double> factor;
    bool fits = true;
    for (size_t i = 0; i < std::size(kProbes) && fits; ++i) {
      const int32_t k = form.code(kProbes[i]);
      if (k == 0) {
        fits = volts[i] == 0.0;
        continue;
      }
      if (!factor) factor = volts[i] / k;
      fits = volts[i] == k * *factor;
    }
    if (fits && factor) {
      return std::string("k = ") + form.formula + ", volts = k x " + number(range.fullScale) +
             " / " + number(std::round(range.fullScale / *factor));
    }
  }
  return "a rule this table does not know";
}

// A description that admits every call of every family, with every range code in its table, so
// that what the calls answer is the library's rule and not the description's.
orvex::CardInfo probeDescription(CardType type) {
  orvex::CardInfo info = sim::defaultDescription(type, 0);
  uint16_t setting = 0;
  for (const RangeName& range : kRanges) {
    info.rangeTable[setting] = {range.code, setting};
    ++setting;
  }
  info.rangeCount = setting;
  for (orvex::FunctionCaps* caps : {&info.aiCaps, &info.aoCaps}) {
    caps->flags |= CAP_SUPPORTED;
    if (caps->channelCount < 4) caps->channelCount = 4;
    if (caps->sampleBits == 0) caps->sampleBits = 16;
  }
  info.counterCount = 4;
  return info;
}

std::string aoCodes(CardHandle card, const std::vector<double>& voltages) {
  std::string text;
  for (double v : voltages) {
    int16_t code = 0;
    const StatusCode status = AO_VScale(card, 0, v, &code);
    if (!text.empty()) text += ", ";
    text += number(v) + " V: ";
    if (status != NO_ERROR) {
      text += orvex_status_name(status);
    } else {
      text += std::to_string(code);
    }
  }
  return text;
}

// The conversion rows of one card type: one per configuration word that changes the rule.
std::vector<std::string> aoConversion(CardType type, CardHandle card) {
  const std::vector<double> volts{-10, -5, 0, 5, 10};
  int16_t probe = 0;
  if (AO_VScale(card, 0, 0.0, &probe) != NO_ERROR && type != CARD_K720) return {};
  std::vector<std::string> rows;
  if (type == CARD_K720) {
    rows.push_back("reference voltage -5 V (the default, AO_K720_Config): " +
                   aoCodes(card, {-5, -2.5, 0, 2.5, 5}));
    AO_K720_Config(card, 0, 10.0);
    rows.push_back("reference voltage +10 V: " + aoCodes(card, {-10, -5, 0, 5, 10}));
    return rows;
  }
  // The configuration word is kept by AO_G410A_Config on the G cards and by AO_K710_Config on
  // the K710 cards; other cards have no word.
  const bool gWord = type == CARD_G410_2 || type == CARD_G420_2;
  const bool kWord = type == CARD_K710_1 || type == CARD_K710_2;
  if (!gWord && !kWord) {
    int16_t code = 12345;
    AO_VScale(card, 0, 0.0, &code);
    if (code == 12345) return {};  // no rule
    return {aoCodes(card, volts)};
  }
  for (uint16_t word : {0, 1, 2, 3}) {
    if (gWord) AO_G410A_Config(card, word);
    if (kWord) AO_K710_Config(card, word);
    int16_t code = 12345;
    AO_VScale(card, 0, 5.0, &code);
    const std::string label = "configuration word " + std::to_string(word) + ": ";
    rows.push_back(label + (code == 12345 ? "no conversion" : aoCodes(card, volts)));
  }
  return rows;
}

std::string counterNumbering(CardHandle card) {
  uint32_t count = 0;
  const bool fromZero = CTR_Read(card, 0, &count) == NO_ERROR;
  return fromZero ? "numbered from 0" : "numbered from 1 (counter 0 is ERR_BAD_COUNTER)";
}

std::string capsText(const orvex::FunctionCaps& caps, bool analogInput) {
  if (!caps.has(CAP_SUPPORTED)) return "none";
  std::string text = std::to_string(caps.channelCount) +
                     (analogInput ? " channel(s)" : " port(s)") + ", " +
                     std::to_string(caps.sampleBits) + "-bit";
  if (caps.has(CAP_CONTINUOUS)) text += ", continuous";
  if (analogInput && caps.has(CAP_LIST)) {
    text += ", channel lists (";
    text += caps.rangeListSize > 1 ? "a range per entry" : "one range";
    if (caps.rangeListSize <= 1) {
      text += caps.has(CAP_LIST_ASCENDING) ? ", consecutive ascending" : ", consecutive descending";
    }
    if (caps.has(CAP_LIST_ZERO_END)) text += ", beginning or ending with channel 0";
    text += ")";
  }
  return text;
}

void row(const char* what, const std::string& text) {
  std::printf("| %s | %s |\n", what, text.c_str());
}

void describeType(CardType type) {
  std::printf("\n## %s (%u)\n\n", sim::cardTypeName(type), static_cast<unsigned>(type));
  std::printf("| | |\n|---|---|\n");
  row("device", std::string("`\\\\.\\") + orvex::cardName(type) + "W<board in hex>`");
  const std::optional<double> rate = orvex::maxSampleRate(type);
  row("timer", rate ? "up to " + number(*rate) + " samples/s" : "not driven by the library");

  const orvex::CardInfo simulated = sim::defaultDescription(type, 0);
  sim::install(type, 0, probeDescription(type));
  const StatusCode handle = Register_Card(type, 0);
  if (handle < 0) {
    row("registration", orvex_status_name(handle));
    return;
  }
  const auto card = static_cast<CardHandle>(handle);

  // Analog input.
  std::string samples = "as the driver reports";
  if (orvex::hasWideAiSamples(type))
    samples =
        "32-bit words in continuous acquisition, whatever the driver reports; 16-bit single reads";
  if (orvex::exchangesSamplePairs(type))
    samples += "; each pair of 16-bit samples is exchanged back on delivery";
  std::vector<std::string> scaling;
  for (const RangeName& range : kRanges) {
    const std::string rule = scalingRule(card, range);
    if (!rule.empty()) scaling.push_back(std::string("`").append(range.name).append("`: ") + rule);
  }
  if (!scaling.empty() || simulated.aiCaps.has(CAP_SUPPORTED)) {
    row("analog-input samples", samples);
    if (orvex::isK780(type)) {
      row("channel lists",
          "a scan runs as the channel list 0 .. lastChannel; a one-range list's start entry is its "
          "first channel");
    } else {
      row("channel lists",
          "a one-range list's start entry is its last channel when the list ascends, its first "
          "when it descends");
    }
    if (orvex::isK850(type)) {
      row("sample rate",
          "bits 8-9 of the configuration word = 2: fixed divisor 2, the rate is not used");
    }
    if (scaling.empty()) {
      row("volts", "no rule: the scaling calls leave the caller's value as it was");
    }
    for (const std::string& rule : scaling) row("volts", rule);
  }

  // Analog output.
  for (const std::string& conversion : aoConversion(type, card)) row("analog output", conversion);

  row("counters", counterNumbering(card));
  std::string digital = "single reads and writes (when the driver reports digital I/O)";
  if (type == CARD_H510) digital = "continuous input and output through the driver's buffer";
  if (orvex::isH560(type)) {
    digital =
        "continuous input and output straight into the application's memory; buffer size in "
        "256-byte "
        "units";
  }
  row("digital", digital);
  row("interrupt card flag", type == CARD_H522 ? "0 (INT1/INT2_EventMessage)" : "1");

  row("simulated card: analog input", capsText(simulated.aiCaps, true));
  row("simulated card: analog output", capsText(simulated.aoCaps, true));
  row("simulated card: digital input", capsText(simulated.diCaps, false));
  row("simulated card: counters", std::to_string(simulated.counterCount));
  Release_Card(card);
  sim::remove(type, 0);
}

}  // namespace

int main() {
  std::printf(
      "# What the library does per card type\n\n"
      "<!-- Generated by docs/gen_cards.cpp from the library itself; do not edit. Regenerate:\n"
      "     cmake --build --preset default --target cards_md -->\n\n"
      "Each table lists what ORVEX-IO does differently for one card type. The rows are asked of\n"
      "the library, so they hold for any driver: `volts` is the conversion of `AI_VScale`,\n"
      "`AI_VReadChannel` and `AI_ContVScale` for each range code (r is the low 16 bits of the raw\n"
      "sample), `analog output` the codes `AO_VScale` gives for some voltages, `counters` how\n"
      "`CTR_` calls number them. The range codes a card accepts, its channel counts and its\n"
      "channel-list flags are its driver's; the `simulated card` rows show what the simulated\n"
      "driver of the type reports.\n");
  for (CardType type = CARD_G410_1; type < ORVEX_CARD_TYPE_COUNT; ++type) describeType(type);
  return 0;
}
