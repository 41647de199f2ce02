// The simulated counters of every card (as many as its description reports) and the counter
// card's clock and debounce configuration.
#include "sim/counters.h"

#include <algorithm>

#include "sim/families.h"

namespace orvex::sim {

namespace {

namespace req = counter_request;

// What the simulated counter card's driver reports of its own in the bytes that follow the two
// words (the driver's part of the block).
namespace cfg = counter_card_config;
constexpr wire::Field kRevision{"driverRevision", cfg::wordB.end(), 2},
    kAccepted{"driverAccepted", kRevision.end(), 4};
static_assert(kAccepted.end() <= cfg::size);

// The addressed counter, or null after refusing the block.
SimCounter* addressed(SimCard& card, std::span<uint8_t> block) {
  // The size is checked before any field is read, so the offsets used by this function and its
  // callers lie within the block.
  if (block.size() != req::size) {
    refuse(block, kCtrBadLength);
    return nullptr;
  }
  auto& counters = card.state<CounterBank>().counters;
  // Follows the description at each request, keeping the state of counters that remain. The
  // returned pointer holds only until the bank is next resized, so handlers use it within one
  // request.
  counters.resize(card.description().counterCount);
  const uint16_t index = wire::get(block.data(), req::index);
  if (index >= counters.size()) {
    refuse(block, kCtrBadCounter);
    return nullptr;
  }
  return &counters[index];
}

// Loads a counter and starts it at once. Both checks come before the first assignment, so a
// refused request leaves the counter as it was. The rate is not touched and survives set-ups.
bool setup(SimCard& card, std::span<uint8_t> block) {
  SimCounter* counter = addressed(card, block);
  if (counter == nullptr) {
    return false;
  }
  const uint16_t mode = wire::get(block.data(), req::mode);
  const uint16_t option = wire::get(block.data(), req::option);
  if (mode > 5) {
    return refuse(block, kCtrBadMode);
  }
  if (option > 1) {
    return refuse(block, kCtrBadOption);
  }
  counter->mode = mode;
  counter->option = option;
  counter->loaded = wire::get(block.data(), req::count);
  counter->running = true;
  counter->since = clock().now();
  wire::put16(block.data(), 0);
  return true;
}

bool reset(SimCard& card, std::span<uint8_t> block) {
  SimCounter* counter = addressed(card, block);
  if (counter == nullptr) {
    return false;
  }
  const uint16_t state = wire::get(block.data(), req::state);
  if (state > 1) {
    return refuse(block, kCtrBadState);
  }
  // State 0 restarts from the loaded count and state 1 holds it there. At the default rate, a
  // count of 5000 reads 3000 two milliseconds after a reset with state 0.
  counter->resetState = state;
  counter->running = state == 0;
  counter->since = clock().now();
  wire::put16(block.data(), 0);
  return true;
}

bool read(SimCard& card, std::span<uint8_t> block) {
  SimCounter* counter = addressed(card, block);
  if (counter == nullptr) {
    return false;
  }
  wire::put(block.data(), req::count, counter->countAt(clock().now()));
  wire::put16(block.data(), 0);
  return true;
}

bool configure(SimCard& card, std::span<uint8_t> block) {
  if (block.size() != counter_card_config::size) {
    return refuse(block, kCtrBadLength);
  }
  auto& s = card.state<CounterCardState>();
  std::array<uint8_t, 16> arrived{};
  std::copy(block.begin(), block.end(), arrived.begin());
  s.received.push_back(arrived);
  s.wordA = wire::get(block.data(), counter_card_config::wordA);
  s.wordB = static_cast<uint16_t>(
      (wire::get(block.data(), counter_card_config::wordB) & CounterCardState::libraryBitsB) |
      (s.ownBitsB & ~CounterCardState::libraryBitsB));
  ++s.accepted;
  std::fill(block.begin(), block.end(), 0);
  wire::put(block.data(), counter_card_config::wordA, s.wordA);
  wire::put(block.data(), counter_card_config::wordB, s.wordB);
  wire::put(block.data(), kRevision, s.revision);
  wire::put(block.data(), kAccepted, s.accepted);
  return true;
}

}  // namespace

void installCounters(SimCard& card) {
  card.on(code::counterSetup, setup);
  card.on(code::counterReset, reset);
  card.on(code::counterRead, read);
  if (card.type() == CARD_J610) {
    card.on(code::counterConfig, configure);
  }
}

}  // namespace orvex::sim
