// The development build's cards: the default simulated card of every type (board 0), on a
// real-time clock (or the virtual one, for tests), with every request seen by the observer.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "common.h"
#include "orvex-io-sys.h"
#include "sim/interrupts.h"
#include "sim/signals.h"
#include "sim/sim.h"

namespace orvex::tool {

void prepareCards(CardType /*type*/) {
  static bool prepared = false;
  if (prepared) return;
  prepared = true;
  sim::clock().setRealTime(!globals().virtualClock);
  armStopAfter();
  // The simulated library installs its own cards, from its configuration.
  if (globals().simulatedLibrary) return;
  sim::installDefaults();
  sim::setRequestObserver([](const sim::SimCard& card, const sim::LoggedRequest& r) {
    noteRequest(card.type(), card.path(), r.code, r.in, r.out, r.ok);
  });
}

void ensureSimCard(CardType type, uint16_t board) {
  // Only a variant swap: a board that has no simulated card stays absent, as without a card.
  auto card = sim::find(type, board);
  if (card && card->type() != type) sim::install(type, board);
}

std::vector<PresentCard> presentCards() {
  std::vector<PresentCard> cards;
  for (const auto& card : sim::installed()) {
    cards.push_back({card->path(), card->type(), card->board(), card->description()});
  }
  return cards;
}

const char* presentCardsTitle() {
  return "Simulated cards installed";
}

const char* presentCardsKey() {
  return "simulated";
}

CardInfo simulatedDescription(CardType type, uint16_t board) {
  return loadedLibraryDescription(type, board).value_or(sim::defaultDescription(type, board));
}

std::function<void()> simulatePeriodicInterrupt(CardType type, uint16_t board, int source,
                                                double seconds, std::string& why) {
  auto card = sim::find(type, board);
  if (!card || !sim::interruptEvent(*card, source - 1)) {
    why = "the card announces no INT" + std::to_string(source) + " event";
    return {};
  }
  const auto period = std::max<sim::Clock::Nanos>(1, std::llround(seconds * 1e9));
  sim::addPeriodicInterrupt(card, source - 1, period);
  return [] { sim::stopPeriodicInterrupts(); };
}

void pass(double seconds) {
  sim::clock().pass(static_cast<sim::Clock::Nanos>(seconds * 1e9));
}

double now() {
  return static_cast<double>(sim::clock().now()) / 1e9;
}

}  // namespace orvex::tool
