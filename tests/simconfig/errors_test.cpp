// A configuration with a mistake: one message naming the source, the line and the key, and no
// card installed at all (every registration then fails as with no driver).
#include <cstdio>
#include <fstream>
#include <vector>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

#include "config_fixture.h"

namespace orvex::test {
namespace {

using ConfigErrors = ConfigTest;

// Each row goes through sim::applyConfig under the source name test.toml, so every message starts
// with that name. Lines count from 1 and the card, ai and similar indexes from 0: in the first row
// signal stands on the fifth line of the text, inside the first ai table of the first card, which
// gives test.toml:5: card[0].ai[0].signal. Where a whole table is refused rather than a key, as
// with the interrupt on a K850_1, the line is that of the table's header.
TEST_F(ConfigErrors, OneMessageNamingLineAndKeyAndNoCardInstalled) {
  struct Case {
    const char* text;
    const char* message;
  };
  // Several rows sit just past a limit: channel 16 where 0 to 15 exist, counter 0 on a J610 whose
  // counters start at 1, and counter 3 on a K780_1 whose counters end at 2.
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
    // Without a card in place beforehand, the check for an empty list below could not tell
    // clearing from never having touched it.
    sim::install(CARD_K710_1, 3);  // what was installed before goes too
    const std::optional<std::string> error = sim::applyConfig(c.text, "test.toml");
    // An ASSERT because the lines below dereference the optional; a failure here ends the test,
    // later rows included.
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->substr(0, std::string(c.message).size()), c.message);
    // The syntax error row gives only the start of its message, since the rest is the parser's
    // wording. It is recognised by this literal, so the two must be changed together; every other
    // row has to match in full.
    if (std::string(c.message) != "test.toml:3: ") {
      EXPECT_EQ(*error, c.message);
    }
    EXPECT_EQ(error->find('\n'), std::string::npos) << "one line";
    EXPECT_TRUE(sim::installed().empty());
    // Board 0 is what a card gets when its text names no board. The K999 row puts a valid K720 on
    // board 1 ahead of the bad card, so trying board 1 as well shows that the good card was not
    // kept either.
    EXPECT_EQ(Register_Card(CARD_K720, 0), ERR_DRIVER_OPEN);
    EXPECT_EQ(Register_Card(CARD_K720, 1), ERR_DRIVER_OPEN);
  }
}

TEST_F(ConfigErrors, AFileThatCannotBeReadIsNamed) {
  const std::string missing = ::testing::TempDir() + "orvex_no_such_config.toml";
  // A file left under this name would be read instead of being reported; the result is ignored
  // because the file is normally absent.
  std::remove(missing.c_str());
  const std::optional<std::string> error = sim::applyConfigFile(missing);
  ASSERT_TRUE(error.has_value());
  EXPECT_NE(error->find(missing), std::string::npos) << *error;
  EXPECT_TRUE(sim::installed().empty());
}

// Inputs that once crashed, aborted, reached undefined behaviour, took memory without bound or
// passed silently: each is refused with one message, and nothing is installed.
TEST_F(ConfigErrors, HostileTextIsRefusedWithOneMessage) {
  const std::string card = "[[card]]\ntype = \"K720\"\n";
  std::string dotted = "a";
  for (int i = 0; i < 300000; ++i) dotted += ".a";
  std::string manyCards;
  for (int board = 0; board <= 64; ++board) {
    manyCards += card + "board = " + std::to_string(board) + "\n";
  }
  std::string longArray = "x = [0";
  // One element is already there, so 256 more make 257, one above the limit. The closing bracket
  // is added in the row that uses the text.
  for (int i = 0; i < 256; ++i) longArray += ",0";
  std::string nested(17, '[');
  // The 17 opening and 17 closing brackets balance, so the nesting is on trial and not a missing
  // bracket.
  nested = "x = " + nested + std::string(17, ']') + "\n";
  // The comment alone holds 1048576 characters, so the card's text and the # take the whole over
  // the limit; apart from its size the text is an ordinary configuration.
  const std::string tooLong = card + "#" + std::string(size_t{1} << 20, 'x') + "\n";
  struct Case {
    // A std::string, as one row contains zero bytes, at which a plain C string would end.
    std::string text;
    std::string message;  // the whole message, or its start when `prefix`
    bool prefix = false;
  };
  // The row with zero bytes passes its length, 27, explicitly; editing that literal means counting
  // again. The K7 literal is split before 20 because a hex escape would otherwise take in the
  // digits that follow. For the H560A, 262145 units of 256 bytes are one unit more than 64 MiB.
  const Case cases[] = {
      {dotted + " = 1\n", "test.toml:1: a key of more than 16 parts"},
      {card + "\n[\\x]\n", "test.toml:4: ", true},  // once the parser's assertion
      {"caf\xC3\xA9 = 1\n" + card,
       "test.toml:1: a character outside ASCII outside a string or a comment (a key in other "
       "letters goes in quotes)"},
      // A quote inside a value opens no string: the fuzzer's input behind it reached the same.
      {std::string("ai = [\n 1979-05-'27\0\0T0\xC9\xBE]\n", 27) + card,
       "test.toml:2: a character outside ASCII outside a string or a comment (a key in other "
       "letters goes in quotes)"},
      // Where the parser scans such a character itself (the fuzzer's inputs): its message.
      {"[clock]\n\"\"\"\\\n\n\xEF\xBB\x97[[0.0, b\n", "test.toml:4: ", true},
      {"[t]\n\"\"\"ed{\\\xEF\xB1\xBF\nmod=ar.{ _tus", "test.toml:2: ", true},
      {"x = 1 # caf\xC3\xA9 \xFF\n[[card]]\ntype = \"K7\xC3\xA9"
       "20\"\n",
       "test.toml:3: card[0].type: expected ASCII letters, digits and punctuation (no '?')"},
      // The parser sees such characters as '?' (comments as they are).
      {"\"caf\xC3\xA9\" = 1 # \xC3\xA9\n" + card, "test.toml:1: caf??: unknown key"},
      {card + "[card.description.ai]\nbufferSize = 4294967295\n",
       "test.toml:4: card[0].description.ai.bufferSize: at most 67108864 (64 MiB)"},
      {"[[card]]\ntype = \"H560A\"\n[card.description.di]\nbufferSize = 262145\n",
       "test.toml:4: card[0].description.di.bufferSize: at most 262144 (units of 256 bytes: 64 "
       "MiB)"},
      {manyCards, "test.toml:193: card[64]: more than 64 cards"},
      // Each card within its limits, both together over them.
      {card +
           "[card.description.ai]\nbufferSize = 67108864\n[card.description.ao]\nbufferSize "
           "= 67108864\n" +
           card +
           "board = 1\n[card.description.di]\nbufferSize = 67108864\n[card.description."
           "do]\nbufferSize = 67108864\n",
       "test.toml:7: card[1]: the cards' buffers take more than 256 MiB together"},
      {longArray + "]\n" + card, "test.toml:1: x: more than 256 elements"},
      {nested + card, "test.toml:1: ", true},
      {tooLong, "test.toml: larger than 1048576 bytes (1 MiB), the most a configuration may be"},
      {"", "test.toml: no card is configured (a [[card]] table names one)"},
      {"# nothing yet\n\n[clock]\nmode = \"virtual\"\n",
       "test.toml: no card is configured (a [[card]] table names one)"},
      {card + "\"a\\nb\" = 1\n", "test.toml:3: card[0].a\\nb: unknown key"},
      {card + "x = t\n", "test.toml:3: Error while parsing boolean: expected 'true', saw 't\\n'"},
      {card + "board = 1.5\n", "test.toml:3: card[0].board: expected an integer"},
      {card + "[[card.interrupt]]\nsource = 1.5\n",
       "test.toml:4: card[0].interrupt[0].source: expected an integer"},
      {"[[card]]\ntype = \"H521\"\n[[card.di]]\nport = 0\npattern = \"walking\"\nbits = 1.5\n",
       "test.toml:6: card[0].di[0].bits: expected an integer"},
      {card + "[[card.fault]]\nrequest = \"aiRead\"\nstatus = -1.5\n",
       "test.toml:5: card[0].fault[0].status: expected an integer"},
      {card + "[[card.fault]]\nrequest = \"aiRead\"\nmode = \"every\"\nevery = 2.5\n",
       "test.toml:6: card[0].fault[0].every: expected an integer"},
      {card + "[[card.ai]]\nchannel = 0\nsignal = \"noise\"\nseed = 1.5\n",
       "test.toml:6: card[0].ai[0].seed: expected an integer"},
  };
  for (const Case& c : cases) {
    // Cut to 80 characters because some of these texts run to hundreds of thousands, and a failure
    // prints the trace.
    SCOPED_TRACE(c.text.substr(0, 80));
    sim::install(CARD_K710_1, 3);  // what was installed before goes too
    const std::optional<std::string> error = sim::applyConfig(c.text, "test.toml");
    ASSERT_TRUE(error.has_value());
    if (c.prefix) {
      EXPECT_EQ(error->substr(0, c.message.size()), c.message) << *error;
    } else {
      EXPECT_EQ(*error, c.message);
    }
    // Holds even where the text quoted in a message contains a line break: the key a\nb and the
    // value after x = t are expected with a backslash and an n in its place.
    EXPECT_EQ(error->find('\n'), std::string::npos) << "one line";
    EXPECT_TRUE(sim::installed().empty());
  }
}

// Only a regular file is read: a FIFO would wait for a writer for ever, a device never ends.
TEST_F(ConfigErrors, ANonRegularFileIsRefused) {
  const std::string empty = tempPath("empty.toml");
  // Creates the file with no content, or empties one left there. Being a regular file it gets past
  // the check of the file's kind and fails only for having no card, with its path as the source
  // name.
  std::ofstream(empty).close();
  struct Case {
    std::string path, message;
  };
  // A vector, so that the rows for POSIX systems can be appended below.
  std::vector<Case> cases = {
      {::testing::TempDir(), ::testing::TempDir() + ": not a regular file"},
      {empty, empty + ": no card is configured (a [[card]] table names one)"},
  };
#if !defined(_WIN32)
  const std::string fifo = tempPath("config.fifo");
  // mkfifo fails when the name already exists, so a leftover has to go first.
  std::remove(fifo.c_str());
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  cases.push_back({fifo, fifo + ": not a regular file"});
  // Read as a file this would look empty and give the message about no card; the expected one
  // shows that the file's kind is checked first.
  cases.push_back({"/dev/null", "/dev/null: not a regular file"});
  cases.push_back({"/dev/zero", "/dev/zero: not a regular file"});
#endif
  for (const Case& c : cases) {
    const std::optional<std::string> error = sim::applyConfigFile(c.path);
    ASSERT_TRUE(error.has_value()) << c.path;
    EXPECT_EQ(*error, c.message);
    EXPECT_TRUE(sim::installed().empty());
  }
#if !defined(_WIN32)
  // A failed ASSERT above returns before this cleanup, which is another reason for the removal
  // ahead of mkfifo.
  std::remove(fifo.c_str());
#endif
  std::remove(empty.c_str());
}

}  // namespace
}  // namespace orvex::test
