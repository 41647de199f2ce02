// Shared helpers of the configuration tests: cards installed from a TOML text, then registered
// through the library like an application would.
#pragma once

#include <optional>
#include <string>

#include "orvex-io-sys.h"
#include "sim/config.h"
#include "sim/signals.h"
#include "support/sim_fixture.h"

namespace orvex::test {

// The short type name a configuration uses ("K720" for CARD_K720).
inline std::string shortName(CardType type) {
  return std::string(sim::cardTypeName(type) + 5);
}

class ConfigTest : public SimTest {
 protected:
  void TearDown() override {
    sim::clearPeriodicInterrupts();
    SimTest::TearDown();
  }

  // Applies a configuration that must be valid.
  void apply(const std::string& text) {
    const std::optional<std::string> error = sim::applyConfig(text, "test.toml");
    ASSERT_FALSE(error.has_value()) << *error;
  }

  // Registers a configured card and makes it the fixture's card.
  CardHandle registerConfigured(CardType type, uint16_t board = 0) {
    card_ = sim::find(type, board);
    EXPECT_NE(card_, nullptr) << "not configured";
    const StatusCode handle = Register_Card(type, board);
    EXPECT_GE(handle, 0) << "registration failed";
    if (card_) card_->clearLog();
    return static_cast<CardHandle>(handle < 0 ? 0 : handle);
  }

  // Samples per second of the card's last start request (its divisor of the base clock).
  double lastStartRate() {
    const auto starts = card().requests(code::aiStart);
    EXPECT_FALSE(starts.empty());
    if (starts.empty()) return 0;
    return card().description().baseClock * 1000.0 / starts.back().in32(6);
  }
};

}  // namespace orvex::test
