// The simulated counters of every card (as many as its description reports) and the counter
// card's clock and debounce configuration.
#include "sim/counters.h"

#include <algorithm>

#include "sim/families.h"

namespace orvex::sim {

namespace {

namespace req {
inline constexpr size_t size = 14, index = 2, mode = 4, state = 6, option = 8, count = 10;
}  // namespace req

// The addressed counter, or null after refusing the block.
SimCounter* addressed(SimCard& card, std::span<uint8_t> block) {
  if (block.size() != req::size) {
    refuse(block, kCtrBadLength);
    return nullptr;
  }
  auto& counters = card.state<CounterBank>().counters;
  counters.resize(card.description().counterCount);
  const uint16_t index = wire::get16(&block[req::index]);
  if (index >= counters.size()) {
    refuse(block, kCtrBadCounter);
    return nullptr;
  }
  return &counters[index];
}

bool setup(SimCard& card, std::span<uint8_t> block) {
  SimCounter* counter = addressed(card, block);
  if (counter == nullptr) {
    return false;
  }
  const uint16_t mode = wire::get16(&block[req::mode]);
  const uint16_t option = wire::get16(&block[req::option]);
  if (mode > 5) {
    return refuse(block, kCtrBadMode);
  }
  if (option > 1) {
    return refuse(block, kCtrBadOption);
  }
  counter->mode = mode;
  counter->option = option;
  counter->loaded = wire::get32(&block[req::count]);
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
  const uint16_t state = wire::get16(&block[req::state]);
  if (state > 1) {
    return refuse(block, kCtrBadState);
  }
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
  wire::put32(&block[req::count], counter->countAt(clock().now()));
  wire::put16(block.data(), 0);
  return true;
}

bool configure(SimCard& card, std::span<uint8_t> block) {
  if (block.size() != 16) {
    return refuse(block, kCtrBadLength);
  }
  auto& s = card.state<CounterCardState>();
  std::array<uint8_t, 16> arrived{};
  std::copy(block.begin(), block.end(), arrived.begin());
  s.received.push_back(arrived);
  s.wordA = wire::get16(&block[2]);
  s.wordB = static_cast<uint16_t>((wire::get16(&block[4]) & CounterCardState::libraryBitsB) |
                                  (s.ownBitsB & ~CounterCardState::libraryBitsB));
  ++s.accepted;
  std::fill(block.begin(), block.end(), 0);
  wire::put16(&block[2], s.wordA);
  wire::put16(&block[4], s.wordB);
  wire::put16(&block[6], s.revision);
  wire::put32(&block[8], s.accepted);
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
