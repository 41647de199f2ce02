// orvex: what the simulated cards are and what they can do.
#include <cstdio>
#include <cstring>
#include <string>

#include "core/card_types.h"
#include "orvex-io.h"
#include "sim/sim.h"

namespace {

using orvex::FunctionCaps;

// A family without CAP_SUPPORTED prints no line at all, so its absence from the listing means the
// card doesn't have it.
void printFamily(const char* name, const FunctionCaps& c) {
  if (!c.has(CAP_SUPPORTED)) return;
  std::printf("    %-3s %3u channels, %2u-bit samples", name, c.channelCount, c.sampleBits);
  if (c.has(CAP_CONTINUOUS)) std::printf(", continuous, buffer %u bytes", c.bufferSize);
  if (c.has(CAP_LIST)) std::printf(", channel lists");
  if (c.eventName[0] != '\0') std::printf(", event %s", orvex::nameOf(c.eventName).c_str());
  std::printf("\n");
}

// The default cards are installed first, because the loop walks whatever installed() holds at that
// point.
int listCards() {
  orvex::sim::installDefaults();
  for (const auto& card : orvex::sim::installed()) {
    const orvex::CardInfo& d = card->description();
    std::printf("%-22s type %2u board %u\n", card->path().c_str(), card->type(), card->board());
    printFamily("AI", d.aiCaps);
    printFamily("AO", d.aoCaps);
    printFamily("DI", d.diCaps);
    printFamily("DO", d.doCaps);
    if (d.counterCount != 0) std::printf("    %u counters\n", d.counterCount);
    if (d.rangeCount != 0) {
      std::printf("    ranges:");
      // Two bounds apply: rangeCount says how many entries the card fills, and kRangeSlots caps
      // the index should the count be larger.
      for (size_t i = 0; i < d.rangeCount && i < orvex::kRangeSlots; ++i) {
        std::printf(" %u", d.rangeTable[i].code);
      }
      std::printf("\n");
    }
  }
  return 0;
}

}  // namespace

// Arguments after "cards" are ignored. Any other command line, including an empty one, prints the
// usage to stderr and exits with 2.
int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "cards") == 0) return listCards();
  std::fprintf(stderr, "usage: orvex cards\n");
  return 2;
}
