// A configuration with a mistake: one message naming the source, the line and the key, and no
// card installed at all (every registration then fails as with no driver).
#include <cstdio>
#include <fstream>

#include "config_fixture.h"

namespace orvex::test {
namespace {

using ConfigErrors = ConfigTest;

// Each case first installs a card, then applies a text with one mistake and checks three things:
// the message, that no card at all is left, and that registration through the library fails. A
// configuration is therefore all or nothing, even when the mistake comes after a valid card.
TEST_F(ConfigErrors, OneMessageNamingLineAndKeyAndNoCardInstalled) {
  struct Case {
    const char* text;
    // The whole expected message, except for the syntax error, where it is only the prefix with
    // source and line.
    const char* message;
  };
  const Case cases[] = {
      {"[[card]]\ntype = \"K720\"\n[[card.ai]]\nchannel = 0\nsignal = \"sinus\"\n",
       "test.toml:5: card[0].ai[0].signal: unknown signal 'sinus' (dc, sine, square, triangle, "
       "sawtooth, noise or staircase)"},
      {"[[card]]\ntype = \"K720\"\n[[card.ai]]\nchannel = 16\nsignal = \"sine\"\n",
       "test.toml:4: card[0].ai[0].channel: the card has no analog-input channel 16 (it has 16)"},
      {"[[card]]\ntype = \"K720\"\n\n[[card.ai]]\nchannel = 1\nsignal = \"sine\"\nfreq = 5\n",
       "test.toml:7: card[0].ai[0].freq: unknown key"},
      {"[[card]]\ntype = \"K720\"\n[[card.ai]]\nchannel = 1\nsignal = \"sine\"\namplitude = "
       "\"2\"\n",
       "test.toml:6: card[0].ai[0].amplitude: expected a number"},
      {"[[card]]\ntype = \"K720\"\n[[card.loopback]]\nao = 2\nai = 0\n",
       "test.toml:4: card[0].loopback[0].ao: the card has no analog-output channel 2 (it has 2)"},
      {"[[card]]\ntype = \"K720\"\n[[card.loopback]]\nao = 0\nai = 0\nreference = inf\n",
       "test.toml:6: card[0].loopback[0].reference: out of range (-100 .. 100)"},
      {"[[card]]\ntype = \"H521\"\n[[card.di]]\nport = 0\npattern = \"walk\"\n",
       "test.toml:5: card[0].di[0].pattern: unknown pattern 'walk' (counter, walking or "
       "constant)"},
      {"[[card]]\ntype = \"J610\"\n[[card.counter]]\ncounter = 0\n",
       "test.toml:4: card[0].counter[0].counter: the card has no counter 0 (it has 1 .. 10)"},
      {"[[card]]\ntype = \"K780_1\"\n[[card.counter]]\ncounter = 3\n",
       "test.toml:4: card[0].counter[0].counter: the card has no counter 3 (it has 0 .. 2)"},
      {"[[card]]\ntype = \"K850_1\"\n[[card.interrupt]]\nperiod = 0.01\n",
       "test.toml:3: card[0].interrupt[0]: the card has no interrupt events"},
      {"[[card]]\ntype = \"K720\"\n[[card.fault]]\nrequest = \"aiReed\"\n",
       "test.toml:4: card[0].fault[0].request: unknown request 'aiReed' (a name such as aiRead, "
       "or a code)"},
      {"[[card]]\ntype = \"K720\"\n[[card.fault]]\nrequest = \"aiRead\"\nmode = \"twice\"\n",
       "test.toml:5: card[0].fault[0].mode: expected \"once\", \"always\" or \"every\""},
      {"[clock]\nmode = \"virtual\"\n[[card]]\ntype = \"K720\"\nboard = 1\n[[card]]\ntype = "
       "\"K999\"\n",
       "test.toml:7: card[1].type: unknown card type 'K999'"},
      {"[[card]]\ntype = \"K720\"\n[[card.ai]\n", "test.toml:3: "},  // a TOML syntax error
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Without a card present beforehand, the check for an empty list could not tell whether a
    // failed configuration clears earlier cards.
    sim::install(CARD_K710_1, 3);  // what was installed before goes too
    const std::optional<std::string> error = sim::applyConfig(c.text, "test.toml");
    ASSERT_TRUE(error.has_value());
    // If the error is shorter than the expected text, substr returns all of it and the comparison
    // fails normally.
    EXPECT_EQ(error->substr(0, std::string(c.message).size()), c.message);
    if (std::string(c.message) != "test.toml:3: ") {
      EXPECT_EQ(*error, c.message);
    }
    EXPECT_EQ(error->find('\n'), std::string::npos) << "one line";
    EXPECT_TRUE(sim::installed().empty());
    // Both boards are tried because the case with the unknown second type has a valid K720 at
    // board 1, which must not stay installed on its own.
    EXPECT_EQ(Register_Card(CARD_K720, 0), ERR_DRIVER_OPEN);
    EXPECT_EQ(Register_Card(CARD_K720, 1), ERR_DRIVER_OPEN);
  }
}

TEST_F(ConfigErrors, AFileThatCannotBeReadIsNamed) {
  const std::string missing = ::testing::TempDir() + "orvex_no_such_config.toml";
  // A file left at this path would make the configuration readable, so it is deleted first; the
  // result is ignored because there is normally nothing to delete.
  std::remove(missing.c_str());
  const std::optional<std::string> error = sim::applyConfigFile(missing);
  ASSERT_TRUE(error.has_value());
  EXPECT_NE(error->find(missing), std::string::npos) << *error;
  EXPECT_TRUE(sim::installed().empty());
}

}  // namespace
}  // namespace orvex::test
