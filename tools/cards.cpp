// `orvex cards` and `orvex info`: which cards there are and what one of them can do.
#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common.h"
#include "orvex-io-catalog.h"
#include "orvex-io-sys.h"

namespace orvex::tool {

namespace {

// Adds a larger unit only when the count divides evenly, so the bracketed figure is exact: 65536
// gives "65536 bytes (64 KiB)", while 1536 leaves a remainder of 512 and stays "1536 bytes".
std::string size(uint32_t bytes) {
  char text[48];
  // MiB has to be tested first, because each whole MiB is also a multiple of 1024 and would
  // otherwise print as KiB. 1572864 is not a whole MiB, so it falls through and shows 1536 KiB.
  if (bytes >= (1u << 20) && bytes % (1u << 20) == 0) {
    std::snprintf(text, sizeof text, "%u bytes (%u MiB)", bytes, bytes >> 20);
  } else if (bytes >= 1024 && bytes % 1024 == 0) {
    std::snprintf(text, sizeof text, "%u bytes (%u KiB)", bytes, bytes >> 10);
  } else {
    std::snprintf(text, sizeof text, "%u bytes", bytes);
  }
  return text;
}

// One function family, decoded. `unit` names what its numbers count (channels or ports).
void printFamily(const char* title, const char* unit, const FunctionCaps& c, CardType type,
                 bool analogInput) {
  if (!c.has(CAP_SUPPORTED)) {
    std::printf("  %s: none\n", title);
    return;
  }
  const unsigned bytes =
      analogInput ? orvex_ai_sample_bytes(type, c.sampleBits) : (c.sampleBits + 7u) / 8u;
  std::printf("  %s: %u %s%s, %u-bit %s (%u byte%s each)\n", title, c.channelCount, unit,
              c.channelCount == 1 ? "" : "s", c.sampleBits, analogInput ? "samples" : "values",
              bytes, bytes == 1 ? "" : "s");
  if (analogInput && c.has(CAP_LIST)) {
    std::printf("    channel lists and scans (up to 255 entries): ");
    if (c.rangeListSize > 1) {
      std::printf("a range per entry, channels in any order");
    } else {
      std::printf("one range per list, consecutive channels %s",
                  c.has(CAP_LIST_ASCENDING) ? "ascending" : "descending");
    }
    if (c.has(CAP_LIST_ZERO_END)) std::printf(", beginning or ending with channel 0");
    std::printf("\n");
  } else if (analogInput) {
    std::printf("    channel lists and scans: no\n");
  }
  if (c.has(CAP_CONTINUOUS)) {
    const uint32_t bytes = isH560(type) ? c.bufferSize * 256u : c.bufferSize;
    std::printf("    continuous operation: yes, driver buffer %s\n", size(bytes).c_str());
  } else {
    std::printf("    continuous operation: no\n");
  }
  const std::string event = nameOf(c.eventName);
  if (!event.empty()) std::printf("    event: %s\n", event.c_str());
}

nlohmann::ordered_json familyJson(const FunctionCaps& c, CardType type, bool analogInput) {
  nlohmann::ordered_json f;
  f["supported"] = c.has(CAP_SUPPORTED);
  if (!c.has(CAP_SUPPORTED)) return f;
  f["count"] = c.channelCount;
  f["bits"] = c.sampleBits;
  f["bytes"] = analogInput ? orvex_ai_sample_bytes(type, c.sampleBits) : (c.sampleBits + 7u) / 8u;
  if (analogInput) f["lists"] = c.has(CAP_LIST);
  f["continuous"] = c.has(CAP_CONTINUOUS);
  if (c.has(CAP_CONTINUOUS)) f["bufferBytes"] = isH560(type) ? c.bufferSize * 256u : c.bufferSize;
  f["event"] = nameOf(c.eventName);
  return f;
}

// The cards of the simulated library (--simulated): those of its configuration, which it keeps to
// itself, so each device path is asked by registering there. Variants of a type share a path; it
// is listed once, under the first type that registers.
std::vector<PresentCard> simulatedLibraryCards() {
  std::vector<PresentCard> cards;
  std::set<std::string> seen;
  for (CardType t = CARD_G410_1; t <= kMaxCardType; ++t) {
    for (uint16_t board = 0; board < 16; ++board) {
      const std::string path = devicePath(t, board);  // as the library opens it
      if (seen.count(path) != 0) continue;
      const StatusCode handle = Register_Card(t, board);
      if (handle < 0) continue;
      Release_Card(static_cast<CardHandle>(handle));
      seen.insert(path);
      cards.push_back({path, t, board, simulatedDescription(t, board)});
    }
  }
  return cards;
}

int listCards(bool json) {
  prepareCards();
  const bool simulated = globals().simulatedLibrary;
  const std::vector<PresentCard> present = simulated ? simulatedLibraryCards() : presentCards();
  if (json) {
    nlohmann::ordered_json out;
    for (CardType t = CARD_G410_1; t <= kMaxCardType; ++t) {
      nlohmann::ordered_json type{{"number", t},
                                  {"name", cardTypeName(t)},
                                  {"device", std::string("\\\\.\\") + cardName(t) + "W<board>"}};
      if (auto rate = maxSampleRate(t)) type["maxRate"] = *rate;
      out["types"].push_back(type);
    }
    auto& listed = out[simulated ? "simulatedLibrary" : presentCardsKey()] =
        nlohmann::ordered_json::array();
    for (const PresentCard& card : present) {
      listed.push_back(
          {{"path", card.path}, {"type", cardTypeName(card.type)}, {"board", card.board}});
    }
    std::printf("%s\n", out.dump(2).c_str());
    return kExitOk;
  }
  std::printf("Card types:\n");
  for (CardType t = CARD_G410_1; t <= kMaxCardType; ++t) {
    const auto rate = maxSampleRate(t);
    std::printf("  %2u  %-12s  device \\\\.\\%sW<board>", t, cardTypeName(t), cardName(t));
    if (rate) std::printf("  timer up to %.0f samples/s", *rate);
    std::printf("\n");
  }
  if (simulated) {
    std::printf("\nSimulated library %s, the cards of its configuration:\n",
                simulatedLibraryName());
  } else {
    std::printf("\n%s:\n", presentCardsTitle());
  }
  if (present.empty()) std::printf("  none: no card answered\n");
  for (const PresentCard& card : present) {
    const CardInfo& d = card.info;
    std::string families;
    for (auto [caps, name] : {std::pair{&d.aiCaps, "AI"}, std::pair{&d.aoCaps, "AO"},
                              std::pair{&d.diCaps, "DI"}, std::pair{&d.doCaps, "DO"}}) {
      if (caps->has(CAP_SUPPORTED)) families += std::string(families.empty() ? "" : " ") + name;
    }
    if (d.counterCount != 0) families += " CTR";
    std::printf("  %-15s  %-12s board %u  %s\n", card.path.c_str(), cardTypeName(card.type),
                card.board, families.c_str());
  }
  return kExitOk;
}

int showInfo(const CardOptions& options, bool json) {
  int exitCode = kExitOk;
  auto card = Card::open(options, exitCode);
  if (!card) return exitCode;
  const CardInfo& d = card->info();
  if (json) {
    nlohmann::ordered_json out{{"type", cardTypeName(card->type())},
                               {"board", card->board()},
                               {"handle", card->handle()},
                               {"baseClockKHz", d.baseClock}};
    if (auto rate = maxSampleRate(card->type())) out["maxRate"] = *rate;
    out["analogInput"] = familyJson(d.aiCaps, card->type(), true);
    if (d.aiCaps.has(CAP_SUPPORTED)) {
      auto& ranges = out["analogInput"]["ranges"] = nlohmann::ordered_json::array();
      for (size_t i = 0; i < d.rangeCount && i < kRangeSlots; ++i) {
        const RangeInfo* r = rangeInfo(d.rangeTable[i].code);
        nlohmann::ordered_json range{{"code", d.rangeTable[i].code},
                                     {"setting", d.rangeTable[i].setting}};
        if (r != nullptr) {
          range["name"] = r->name;
          range["low"] = r->low;
          range["high"] = r->high;
        }
        ranges.push_back(range);
      }
    }
    out["analogOutput"] = familyJson(d.aoCaps, card->type(), false);
    out["digitalInput"] = familyJson(d.diCaps, card->type(), false);
    out["digitalOutput"] = familyJson(d.doCaps, card->type(), false);
    out["counters"] = {{"count", d.counterCount},
                       {"first", orvex_card_first_counter(card->type())}};
    out["interrupts"] = d.hasIntEvents != 0
                            ? nlohmann::ordered_json{{"INT1", nameOf(d.int1EventName)},
                                                     {"INT2", nameOf(d.int2EventName)}}
                            : nlohmann::ordered_json::object();
    if (d.hasAuxEvent != 0) out["auxEvent"] = nameOf(d.auxEventName);
    std::printf("%s\n", out.dump(2).c_str());
    return kExitOk;
  }
  std::printf("%s, board %u: registered as handle %u\n", cardTypeName(card->type()), card->board(),
              card->handle());
  if (d.baseClock != 0) {
    std::printf("  timer base clock: %u kHz", d.baseClock);
    if (auto rate = maxSampleRate(card->type())) std::printf(", up to %.0f samples/s", *rate);
    std::printf("\n");
  }
  printFamily("analog input", "channel", d.aiCaps, card->type(), true);
  if (d.aiCaps.has(CAP_SUPPORTED)) {
    std::printf("    ranges:\n");
    for (size_t i = 0; i < d.rangeCount && i < kRangeSlots; ++i) {
      std::printf("      %-36s driver setting %u\n", describeRange(d.rangeTable[i].code).c_str(),
                  d.rangeTable[i].setting);
    }
  }
  printFamily("analog output", "channel", d.aoCaps, card->type(), false);
  printFamily("digital input", "port", d.diCaps, card->type(), false);
  printFamily("digital output", "port", d.doCaps, card->type(), false);
  if (d.counterCount != 0) {
    std::printf("  counters: %u, numbered from %u\n", d.counterCount,
                orvex_card_first_counter(card->type()));
  } else {
    std::printf("  counters: none\n");
  }
  if (d.hasIntEvents != 0) {
    std::printf("  interrupts: INT1 event %s, INT2 event %s\n", nameOf(d.int1EventName).c_str(),
                nameOf(d.int2EventName).c_str());
  } else {
    std::printf("  interrupts: none\n");
  }
  if (d.hasAuxEvent != 0) std::printf("  auxiliary event: %s\n", nameOf(d.auxEventName).c_str());
  return kExitOk;
}

}  // namespace

// Parsing only selects the work: each callback stores a function in action, and the listing or
// card opening happens when the caller runs it. action is captured by reference, so it must still
// exist when app is parsed.
void addCardCommands(CLI::App& app, Action& action) {
  // Both subcommands write their --json flag to this one bool. The parser keeps a reference to it
  // after this function returns, so the lambdas hold shared ownership to keep it alive.
  auto json = std::make_shared<bool>(false);
  CLI::App* cards = app.add_subcommand("cards", "list the card types and the simulated cards");
  cards->add_flag("--json", *json, "as JSON, for scripts");
  cards->callback([&action, json] { action = [json] { return listCards(*json); }; });

  // Shared for the same reason: parsing fills these options later, and showInfo reads them later
  // still.
  auto options = std::make_shared<CardOptions>();
  CLI::App* info =
      app.add_subcommand("info", "register a card and describe what its driver reports");
  addCardOptions(*info, *options);
  info->add_flag("--json", *json, "as JSON, for scripts");
  info->callback(
      [&action, options, json] { action = [options, json] { return showInfo(*options, *json); }; });
}

}  // namespace orvex::tool
