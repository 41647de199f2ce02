// `orvex cards` and `orvex info`: which cards there are and what one of them can do.
#include <cstdio>
#include <memory>
#include <string>

#include "common.h"
#include "orvex-io-sys.h"
#include "sim/sim.h"

namespace orvex::tool {

namespace {

std::string size(uint32_t bytes) {
  char text[48];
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
  const unsigned bytes = analogInput && hasWideAiSamples(type) ? 4u : (c.sampleBits + 7u) / 8u;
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

int listCards() {
  prepareCards();
  std::printf("Card types:\n");
  for (CardType t = CARD_G410_1; t <= kMaxCardType; ++t) {
    const auto rate = maxSampleRate(t);
    std::printf("  %2u  %-12s  device \\\\.\\%sW<board>", t, cardTypeName(t), cardName(t));
    if (rate) std::printf("  timer up to %.0f samples/s", *rate);
    std::printf("\n");
  }
  std::printf("\nSimulated cards installed:\n");
  for (const auto& card : sim::installed()) {
    const CardInfo& d = card->description();
    std::string families;
    for (auto [caps, name] : {std::pair{&d.aiCaps, "AI"}, std::pair{&d.aoCaps, "AO"},
                              std::pair{&d.diCaps, "DI"}, std::pair{&d.doCaps, "DO"}}) {
      if (caps->has(CAP_SUPPORTED)) families += std::string(families.empty() ? "" : " ") + name;
    }
    if (d.counterCount != 0) families += " CTR";
    std::printf("  %-15s  %-12s board %u  %s\n", card->path().c_str(), cardTypeName(card->type()),
                card->board(), families.c_str());
  }
  return kExitOk;
}

int showInfo(const CardOptions& options) {
  int exitCode = kExitOk;
  auto card = Card::open(options, exitCode);
  if (!card) return exitCode;
  const CardInfo& d = card->info();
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
                card->type() == CARD_J610 ? 1 : 0);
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

void addCardCommands(CLI::App& app, Action& action) {
  CLI::App* cards = app.add_subcommand("cards", "list the card types and the simulated cards");
  cards->callback([&action] { action = listCards; });

  auto options = std::make_shared<CardOptions>();
  CLI::App* info =
      app.add_subcommand("info", "register a card and describe what its driver reports");
  addCardOptions(*info, *options);
  info->callback([&action, options] { action = [options] { return showInfo(*options); }; });
}

}  // namespace orvex::tool
