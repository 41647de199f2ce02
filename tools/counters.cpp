// `orvex ctr setup|read|reset`: the counters.
#include <cstdio>
#include <memory>

#include "common.h"

namespace orvex::tool {

namespace {

// One set of options serves the three subcommands: card and counter belong to all of them, mode,
// count and option to setup, and state to reset.
struct CtrOptions {
  CardOptions card;
  uint16_t counter = 0;
  uint16_t mode = 0;
  uint32_t count = 0;
  uint16_t option = 0;
  uint16_t state = 0;
};

// ORVEX_TOOL_CHECK returns from this function when the call fails, so the line below is printed
// after a success alone. The card is released by its destructor on either path.
int ctrSetup(const CtrOptions& o) {
  int exitCode = kExitOk;
  auto card = Card::open(o.card, exitCode);
  if (!card) return exitCode;
  ORVEX_TOOL_CHECK(CTR_Setup(card->handle(), o.counter, o.mode, o.count, o.option), "CTR_Setup");
  std::printf("counter %u: mode %u, count %u, option %u\n", o.counter, o.mode, o.count, o.option);
  return kExitOk;
}

int ctrRead(const CtrOptions& o) {
  int exitCode = kExitOk;
  auto card = Card::open(o.card, exitCode);
  if (!card) return exitCode;
  uint32_t count = 0;
  ORVEX_TOOL_CHECK(CTR_Read(card->handle(), o.counter, &count), "CTR_Read");
  std::printf("counter %u: %u\n", o.counter, count);
  return kExitOk;
}

int ctrReset(const CtrOptions& o) {
  int exitCode = kExitOk;
  auto card = Card::open(o.card, exitCode);
  if (!card) return exitCode;
  ORVEX_TOOL_CHECK(CTR_Reset(card->handle(), o.counter, o.state), "CTR_Reset");
  std::printf("counter %u: reset, state %u\n", o.counter, o.state);
  return kExitOk;
}

}  // namespace

void addCounterCommands(CLI::App& app, Action& action) {
  CLI::App* ctr = app.add_subcommand("ctr", "counters (CARD_J610 numbers them from 1)");
  // Exactly one of setup, read and reset must be given, which is why they can share one options
  // object.
  ctr->require_subcommand(1);
  auto c = std::make_shared<CtrOptions>();
  CLI::App* setup = ctr->add_subcommand("setup", "set a counter's mode and load its count");
  CLI::App* read = ctr->add_subcommand("read", "read a counter");
  CLI::App* reset = ctr->add_subcommand("reset", "reset a counter");
  // The loop binds the same two fields for each subcommand, so a default or a help text changed
  // here changes for the three together.
  for (CLI::App* sub : {setup, read, reset}) {
    addCardOptions(*sub, c->card);
    sub->add_option("--counter", c->counter, "counter number")->capture_default_str();
  }
  // The range in the help text is not enforced here: a mode of 9 goes on to CTR_Setup, and a
  // refusal comes back as a reported status.
  setup->add_option("--mode", c->mode, "counter mode 0..5")->capture_default_str();
  setup->add_option("--count", c->count, "count to load")->capture_default_str();
  setup->add_option("--option", c->option, "option flag 0 or 1")->capture_default_str();
  reset->add_option("--state", c->state, "reset state 0 or 1")->capture_default_str();
  // Stores the work for the caller to run after parsing; the copied shared pointer keeps the
  // options alive until then.
  setup->callback([&action, c] { action = [c] { return ctrSetup(*c); }; });
  read->callback([&action, c] { action = [c] { return ctrRead(*c); }; });
  reset->callback([&action, c] { action = [c] { return ctrReset(*c); }; });
}

}  // namespace orvex::tool
