// The orvex tool and the examples, run as programs against the simulated cards (virtual clock),
// with their output and exit codes checked. The programs are found next to this test in the
// build tree; a build without tools (the sanitizer presets) skips these tests.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "orvex-io-status.h"
#include "orvex-io-version-text.h"
#include "orvex-io.h"
#include "sim/sim.h"

namespace {

namespace fs = std::filesystem;

// Two parent_path() calls strip the file name and then the folder that holds it, so a test at
// <build>/tests/x yields <build>. Starting from /proc/self/exe makes the result independent of the
// working directory. canonical() resolves the link and throws if it cannot.
fs::path buildDir() {
  return fs::canonical("/proc/self/exe").parent_path().parent_path();
}

// Builds the path without checking that the program exists. ToolTest::SetUp makes that check
// before a test body runs the tool.
fs::path toolPath() {
  return buildDir() / "tools" / "orvex";
}

// What run() brings back: both output streams whole, and an exit code that stays -1 when the shell
// did not end by a normal exit.
struct Result {
  int exitCode = -1;
  std::string out, err;
};

// Binary mode keeps the bytes as they are, which the .npy, raw and SVG checks rely on. A file that
// cannot be opened gives an empty string instead of an error, so callers test for emptiness where
// the file's existence matters.
std::string slurp(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream s;
  s << file.rdbuf();
  return s.str();
}

// Runs a program with its stdout and stderr captured in files.
Result run(const std::string& commandLine) {
  // Numbers the captures of this process. With the process id in the folder name, neither two
  // calls nor two test processes running at once write to the same file.
  static int counter = 0;
  const fs::path dir = fs::temp_directory_path() / ("orvex-tool-test-" + std::to_string(getpid()));
  fs::create_directories(dir);
  const fs::path out = dir / ("out" + std::to_string(counter));
  // The counter advances here, after the stdout name has used it, so the two captures of one call
  // carry the same number.
  const fs::path err = dir / ("err" + std::to_string(counter++));
  // The line goes through the shell, so callers may pass several arguments, quotes and nested
  // commands in one string, and an empty argument string adds no argument. Paths are inserted
  // unquoted and must therefore be free of blanks.
  const std::string shell = commandLine + " >" + out.string() + " 2>" + err.string();
  const int status = std::system(shell.c_str());
  Result r;
  // system() returns a wait status and not the exit code itself: an exit with 2 arrives as 2 << 8
  // = 512 and has to be unpacked. A failed system() returns -1, which WIFEXITED rejects, so the
  // result stays -1.
  r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.out = slurp(out);
  r.err = slurp(err);
  return r;
}

// Puts --virtual-clock ahead of the caller's text. Global options such as --strict, --trace or
// --stop-after can therefore lead the string, followed by the subcommand. On the virtual clock,
// times and sample counts come out exactly, which lets tests compare whole outputs.
Result orvex(const std::string& args) {
  return run(toolPath().string() + " --virtual-clock " + args);
}

// Gives each test an empty folder of its own for output files and removes it afterwards, so tests
// can reuse short names such as a.txt without seeing another test's leftovers.
class ToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The skip returns from SetUp at once: the test body does not run and dir_ stays empty, but
    // TearDown still does run.
    if (!fs::exists(toolPath())) GTEST_SKIP() << "the orvex tool is not built here";
    dir_ = fs::temp_directory_path() / ("orvex-tool-files-" + std::to_string(getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ignored;
    // An empty dir_ means SetUp skipped and there is nothing to remove. The error_code overload
    // keeps a failed clean-up from throwing out of TearDown.
    if (!dir_.empty()) fs::remove_all(dir_, ignored);
  }
  // Composes a path in the test's folder and creates nothing. The name may contain subfolders,
  // which a test uses to point at a folder that does not exist.
  std::string file(const std::string& name) const { return (dir_ / name).string(); }

  // Set by SetUp after the skip check; empty until then, which TearDown reads as "nothing was
  // created".
  fs::path dir_;
};

// Looks for names and device paths as substrings, so the column layout may change without breaking
// the first loop. The line checked after it is stricter and pins the spacing, the board and the
// list of functions of one card.
TEST_F(ToolTest, CardsListsEveryTypeAndTheSimulatedCards) {
  const Result r = orvex("cards");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  for (const char* expected : {"CARD_G410_1", "CARD_H560B", "CARD_J610", "CARD_K780_3",
                               "CARD_K850_2", "\\\\.\\ORVK780W0", "\\\\.\\ORVJ610W0"}) {
    EXPECT_NE(r.out.find(expected), std::string::npos) << expected << "\n" << r.out;
  }
  // The simulated cards: one per device path (variants share their first variant's path).
  EXPECT_NE(r.out.find("\\\\.\\ORVK780W0    CARD_K780_1  board 0  AI AO DI DO CTR"),
            std::string::npos)
      << r.out;
}

TEST_F(ToolTest, VersionIsTheBuildsVersion) {
  const Result r = run(toolPath().string() + " --version");
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "orvex " ORVEX_VERSION_TEXT "\n");
  // While changes are unreleased, the build says so: "1.1.0-dev+g1a2b3c4", never "1.0.0".
  const std::string changelog = slurp(fs::path(ORVEX_SOURCE_DIR) / "CHANGELOG.md");
  if (changelog.find("\n## [Unreleased]") != std::string::npos) {
    EXPECT_NE(r.out.find("-dev"), std::string::npos) << r.out;
  }
}

// The numbers here support later tests: a driver buffer of 1048576 bytes at 2 bytes a sample holds
// 524288 samples, the limit that the acquisition and streaming tests run into.
TEST_F(ToolTest, InfoDecodesTheDescription) {
  const Result r = orvex("info --card CARD_K780_1");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  for (const char* expected :
       {"CARD_K780_1, board 0: registered as handle 0", "timer base clock: 40000 kHz",
        "analog input: 32 channels, 12-bit samples (2 bytes each)",
        "continuous operation: yes, driver buffer 1048576 bytes (1 MiB)",
        "RANGE_BI_5V (-5 .. +5 V)", "RANGE_UNI_10V (0 .. 10 V)", "analog output: 2 channels",
        "counters: 3, numbered from 0", "interrupts: INT1 event ORVK7800_I1"}) {
    EXPECT_NE(r.out.find(expected), std::string::npos) << expected << "\n" << r.out;
  }
}

TEST_F(ToolTest, InfoSelectsTheVariantOfASharedDevicePath) {
  // CARD_K780_2 shares \\.\ORVK780W0 with CARD_K780_1 but has ranges in steps of ten.
  const Result r = orvex("info -c K780_2");
  // Has to stop the test on failure: an empty output would satisfy the check below that a range is
  // absent.
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("RANGE_BI_0V005"), std::string::npos) << r.out;
  // The absent range is the real proof of the variant. CARD_K780_1 has RANGE_BI_2V5, so finding it
  // would mean that the shared device path had selected the wrong description.
  EXPECT_EQ(r.out.find("RANGE_BI_2V5"), std::string::npos) << r.out;
}

// The trace goes to stderr, apart from the normal output. The patterns begin with a line break and
// blanks so that offset 8 cannot match the end of 18, and they allow a variable gap between
// columns.
TEST_F(ToolTest, TraceDecodesTheDescribeRequestFieldByField) {
  const Result r = orvex("info -c J610 --trace");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.err.find("trace: \\\\.\\ORVJ610W0 describe (0xADC02040), 296 bytes, completed"),
            std::string::npos)
      << r.err;
  // Offset, field name, the value sent and the value the driver returned.
  EXPECT_TRUE(std::regex_search(r.err, std::regex(R"(\n +8  counterCount +0 -> 10 \(0x000A\)\n)")))
      << r.err;
  EXPECT_TRUE(std::regex_search(r.err, std::regex(R"(\n +12  baseClock +0 -> 10000)"))) << r.err;
  EXPECT_TRUE(std::regex_search(r.err, std::regex(R"(diCaps.eventName +"" -> "ORVJ6100_DI")")))
      << r.err;
  // Without --trace nothing is traced.
  EXPECT_EQ(orvex("info -c J610").err, "");
}

// Separates the two failure codes: 1 when the library or driver refuses a well-formed request, 2
// when the command line itself is wrong.
TEST_F(ToolTest, FailuresAreReportedByNameWithANonZeroExit) {
  // No simulated card on board 3: the device cannot be opened.
  const Result missing = orvex("info -c K780_1 -b 3");
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_NE(missing.err.find("Register_Card: ERR_DRIVER_OPEN (-13): the card's device cannot be "
                             "opened"),
            std::string::npos)
      << missing.err;

  struct Case {
    const char* args;
    const char* message;
  };
  for (const Case& c :
       {Case{"info -c NOSUCH", "unknown card type 'NOSUCH'"}, Case{"info -c K780_1 -b x", "board"},
        Case{"nosuch", "subcommand"}, Case{"", "A subcommand is required"}}) {
    // The empty entry of the table runs the tool with --virtual-clock alone, which must ask for a
    // subcommand instead of ending quietly.
    const Result r = orvex(c.args);
    EXPECT_EQ(r.exitCode, 2) << c.args;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args << ": " << r.err;
  }
}

// One table drives the commands that write or read single values. Successes and failures stand
// side by side, so the exit code of a row also decides which stream its text is looked for in.
TEST_F(ToolTest, AnalogOutputCountersAndPortDirection) {
  struct Case {
    const char* args;
    int exitCode;
    const char* expected;  // in stdout on success, in stderr on failure
  };
  // Rows for digital input stop after "port 0: " because the level read is not part of the check.
  // Refusals by the library carry exit code 1 and the name of the failing call, while
  // contradictory or incomplete options carry 2.
  const Case cases[] = {
      // K780: (v + 10) x 204.75, so 2.5 V is code 2559.
      {"ao write -c K780_1 --channel 1 --volts 2.5", 0, "channel 1: wrote 2.500000 V as code 2559"},
      {"ao write -c K780_1 --channel 0 --code 4095", 0, "channel 0: wrote code 4095 (0x0FFF)"},
      {"ao write -c K780_1 --channel 7 --code 1", 1,
       "AO_WriteChannel: ERR_BAD_CHANNEL (-6): the channel, port or line is not below"},
      {"ao write -c K780_1 --code 1 --volts 1", 2, "give either --code or --volts"},
      {"ctr setup -c J610 --counter 1 --mode 2 --count 1000", 0,
       "counter 1: mode 2, count 1000, option 0"},
      {"ctr setup -c J610 --counter 1 --mode 6", 1, "CTR_Setup: ERR_BAD_COUNTER_MODE (-18)"},
      // CARD_J610 numbers its counters from 1.
      {"ctr read -c J610 --counter 0", 1, "CTR_Read: ERR_BAD_COUNTER (-19)"},
      {"ctr reset -c K780_1 --counter 0 --state 1", 0, "counter 0: reset, state 1"},
      {"ctr reset -c K780_1 --counter 0 --state 2", 1, "CTR_Reset: ERR_BAD_COUNTER_STATE (-20)"},
      {"dio direction -c H521 --port 0 --direction 2", 0, "port 0: direction 2"},
      {"do write -c H521 --port 0 --value 0xA5", 0,
       "port 0: wrote 0x000000A5, reads back 0x000000A5"},
      {"do write -c H521 --port 0 --line 2 --state 1", 0, "port 0 line 2: wrote 1, reads back 1"},
      {"do write -c H521 --port 0", 2, "give either --value, or --line with --state"},
      {"di read -c K780_1 --port 0", 0, "port 0: "},
      {"di read -c K780_1 --port 0 --line 15", 0, "port 0 line 15: "},
      {"di read -c K850_1 --port 0", 1, "DI_ReadPort: ERR_NOT_SUPPORTED (-5)"},
      {"dio direction -c H521 --port 0 --direction 3", 1,
       "DIO_PortConfig: ERR_BAD_PORT_DIRECTION (-36): the port direction code is neither 1 nor 2"},
  };
  for (const Case& c : cases) {
    const Result r = orvex(c.args);
    EXPECT_EQ(r.exitCode, c.exitCode) << c.args << "\n" << r.err;
    // Results are printed on stdout and errors on stderr. Searching the stream that fits the
    // expected exit code also shows that the message went to the right place.
    const std::string& where = c.exitCode == 0 ? r.out : r.err;
    EXPECT_NE(where.find(c.expected), std::string::npos) << c.args << ":\n" << where;
  }
}

// Runs each command twice, plain and with --strict. The same sentence must appear as a warning in
// the first run and as an error in the second, where it also stops the command.
TEST_F(ToolTest, DoubtfulValuesWarnAndStrictRefuses) {
  struct Case {
    const char* args;
    const char* message;
  };
  // The 12 V row works out as (12 + 10) x 204.75 = 4504.5, reported as 4504, above the 12-bit
  // maximum of 4095. The last row asks for 10 samples over 4 channels, which would leave a scan
  // half filled.
  const Case cases[] = {
      // K780: (v + 10) x 204.75: 12 V would be code 4504, beyond the 12-bit converter.
      {"ao write -c K780_1 --volts 12",
       "--volts 12 is outside what CARD_K780_1 analog output 0 can produce (-10 .. +10 V, codes "
       "0..4095): it would be code 4504"},
      {"ao write -c K780_1 --code 5000",
       "--code 5000 is wider than the 12-bit analog output (codes 0..4095)"},
      {"do write -c H521 --port 0 --line 1 --state 2", "--state 2: a line is 0 or 1"},
      {"do write -c H521 --port 0 --value 0x1A5",
       "--value 0x1A5 is wider than the 8-bit port 0 (at most 0xFF)"},
      {"do write -c H521 --port 0 --line 9 --state 1", "--line 9: port 0 is 8 lines wide (0..7)"},
      {"di read -c K780_1 --port 0 --line 16", "--line 16: port 0 is 16 lines wide (0..15)"},
      {"ai acquire -c K780_1 --channels 0-3 --count 10",
       "--count 10 is not a whole number of scans of 4 channels"},
  };
  for (const Case& c : cases) {
    // The exit code of the plain run is left unchecked. After the warning the value goes on to the
    // library, whose answer differs from row to row and is not the subject here.
    const Result warned = orvex(c.args);
    EXPECT_NE(warned.err.find(std::string("orvex: warning: ") + c.message), std::string::npos)
        << c.args << "\n"
        << warned.err;
    // --strict has to stand before the subcommand, so it is put in front of the row's arguments.
    const Result refused = orvex(std::string("--strict ") + c.args);
    EXPECT_EQ(refused.exitCode, 1) << c.args;
    EXPECT_NE(refused.err.find(std::string("orvex: error: ") + c.message), std::string::npos)
        << c.args << "\n"
        << refused.err;
    EXPECT_EQ(refused.out, "") << c.args;  // refused before anything was written
  }
  // Options that exclude each other are wrong options, strict or not.
  for (const char* args : {"ai acquire -c K780_1 --channels 0-3 --scan 3",
                           "ai acquire -c K780_1 --scans 3 --count 12"}) {
    const Result r = orvex(args);
    // Exit code 2 and not the 1 of a strict refusal: the conflict is found while the options are
    // parsed, and it needs no --strict.
    EXPECT_EQ(r.exitCode, 2) << args;
    EXPECT_NE(r.err.find("excludes"), std::string::npos) << args << "\n" << r.err;
  }
}

TEST_F(ToolTest, ErrorsSayWhatWouldWork) {
  struct Case {
    const char* args;
    const char* hint;
  };
  const Case cases[] = {
      {"ai read -c K780_1 --channel 40", "CARD_K780_1 has 32 analog input channels (0..31)"},
      {"ai read -c K780_1 --range BI_10V",
       "CARD_K780_1 analog input ranges: RANGE_BI_5V (-5 .. +5 V), RANGE_BI_2V5"},
      {"ai acquire -c K780_1 --rate 400000", "CARD_K780_1: at most 330000 samples/s"},
      {"ai acquire -c K780_1 --count 600000",
       "the driver buffer holds 524288 samples; use 'orvex ai stream' for more"},
      {"ctr read -c K850_1", "CARD_K850_1 has no counters"},
      {"ctr read -c K780_1 --counter 5", "CARD_K780_1 has counters 0..2"},
      {"di read -c K850_1", "CARD_K850_1 has no digital input"},
      // The library passes a port beyond the card's on; the tool warns, and the driver's status
      // word is shown in hex too.
      {"do write -c H521 --port 9 --value 1",
       "--port 9: the card has 6 digital output ports (0..5)"},
      {"do write -c H521 --port 9 --value 1", "DO_WritePort: DRIVER_STATUS -1102 (0xFBB2)"},
      {"info -c K780_1 -b 3",
       "the device \\\\.\\ORVK780W3 could not be opened; the simulated cards are installed at "
       "board 0 only"},
      {"info -c K780_1 -b 10", "the device \\\\.\\ORVK780Wa could not be opened"},
      {"ai acquire -c K780_1 -f text -o /no/such/dir/x.txt",
       "cannot write /no/such/dir/x.txt: no such folder: /no/such/dir"},
      {"info -c K78_1", "unknown card type 'K78_1'; did you mean K780_1?"},
      {"info -c K780", "unknown card type 'K780'; did you mean K780_1?"},
      {"di acquire -c K780_1 -o /dev/null", "CARD_K780_1 has no continuous digital input"},
      {"ai aquire", "'aquire' is not a subcommand; did you mean 'acquire'?"},
      {"acquire", "'acquire' is not a subcommand; did you mean 'ai acquire'?"},
  };
  for (const Case& c : cases) {
    const Result r = orvex(c.args);
    EXPECT_NE(r.exitCode, 0) << c.args;
    EXPECT_NE(r.err.find(c.hint), std::string::npos) << c.args << "\n" << r.err;
  }
}

TEST_F(ToolTest, HelpNamesTheProgramAndJsonServesScripts) {
  const Result help = orvex("ai acquire --help");
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_NE(help.out.find("Usage: orvex ai acquire [OPTIONS]"), std::string::npos) << help.out;
  const Result top = orvex("--help");
  // Subcommands in the order a user meets them.
  const size_t cards = top.out.find("\n  cards "), ai = top.out.find("\n  ai "),
               plot = top.out.find("\n  plot ");
  // Positions in the text stand for the order of the list. The search strings begin with a line
  // break and two blanks, so they match an entry of the list and not the same word inside a
  // description.
  EXPECT_LT(cards, ai) << top.out;
  EXPECT_LT(ai, plot) << top.out;

  const Result info = orvex("info -c K780_1 --json");
  ASSERT_EQ(info.exitCode, 0) << info.err;
  // A script parses stdout from its first character, so nothing may be printed ahead of the JSON
  // object.
  EXPECT_EQ(info.out.front(), '{');
  for (const char* expected :
       {"\"type\": \"CARD_K780_1\"", "\"baseClockKHz\": 40000", "\"count\": 32",
        "\"bufferBytes\": 1048576", "\"name\": \"RANGE_BI_5V\"", "\"INT1\": \"ORVK7800_I1\""}) {
    EXPECT_NE(info.out.find(expected), std::string::npos) << expected << "\n" << info.out;
  }
  const Result cardsJson = orvex("cards --json");
  ASSERT_EQ(cardsJson.exitCode, 0);
  EXPECT_NE(cardsJson.out.find("\"name\": \"CARD_K850_2\""), std::string::npos);
  // The path starts with two backslashes and has one more before the name. JSON doubles them and
  // the C++ literal doubles them again, which makes eight at the front and four in the middle.
  EXPECT_NE(cardsJson.out.find("\"path\": \"\\\\\\\\.\\\\ORVK780W0\""), std::string::npos)
      << cardsJson.out;
}

TEST_F(ToolTest, SimulatedLibraryIsLoadedByNameForAnySubcommand) {
  if (!fs::exists(buildDir() / "libORVEX-IO-sim.so")) GTEST_SKIP() << "no simulated library here";
  // The built-in simulated cards sit at board 0 only; the configuration puts one at board 2.
  {
    std::ofstream config(file("cards.toml"));
    config << "[[card]]\ntype = \"CARD_K780_1\"\nboard = 2\n";
  }
  EXPECT_EQ(orvex("info -c K780_1 -b 2").exitCode, 1);
  for (const std::string& option :
       {"--simulated " + file("cards.toml"), "--simulated=" + file("cards.toml")}) {
    const Result r = orvex(option + " ai read -c K780_1 -b 2 --channel 1");
    EXPECT_EQ(r.exitCode, 0) << option << "\n" << r.err;
    EXPECT_NE(r.out.find("channel 1, RANGE_BI_5V (-5 .. +5 V): code "), std::string::npos) << r.out;
  }
  // Without a file the library makes its own choice (a card of every type at board 0); a word
  // after --simulated that names a subcommand is not a file.
  const Result defaults = orvex("--simulated info -c K850_1");
  EXPECT_EQ(defaults.exitCode, 0) << defaults.err;
  EXPECT_NE(defaults.out.find("CARD_K850_1, board 0: registered"), std::string::npos);
  // The loaded library reads the file: one that cannot be read installs no card.
  const Result missing = orvex("--simulated " + file("none.toml") + " info -c K780_1");
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_NE(missing.err.find("none.toml: cannot be read"), std::string::npos) << missing.err;
  EXPECT_NE(missing.err.find("Register_Card: ERR_DRIVER_OPEN"), std::string::npos);
  EXPECT_EQ(orvex("--simulated --trace info").exitCode, 2);

  // `cards` lists the configuration's cards, and says so when none answered.
  const Result listed = orvex("--simulated " + file("cards.toml") + " cards");
  EXPECT_EQ(listed.exitCode, 0) << listed.err;
  EXPECT_NE(listed.out.find("the cards of its configuration:\n"
                            "  \\\\.\\ORVK780W2    CARD_K780_1  board 2  AI AO DI DO CTR\n"),
            std::string::npos)
      << listed.out;
  EXPECT_EQ(listed.out.find("ORVK850"), listed.out.find("ORVK850W<board>")) << listed.out;
  const Result none = orvex("--simulated " + file("none.toml") + " cards");
  EXPECT_EQ(none.exitCode, 0) << none.err;
  EXPECT_NE(none.out.find("the cards of its configuration:\n  none: no card answered\n"),
            std::string::npos)
      << none.out;
}

TEST_F(ToolTest, IntWatchReportsEveryNotification) {
  const Result r = orvex("int watch -c H521 --source 2 --mode 3 --simulate 3 --interval 0.5");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // On the virtual clock the simulated interrupts come exactly every 0.5 s after the switch-on.
  EXPECT_EQ(r.out,
            "INT2 on (mode 3): watching\n"
            "notification 1 at 0.500 s\n"
            "notification 2 at 1.000 s\n"
            "notification 3 at 1.500 s\n"
            "INT2 off: 3 notifications\n");
  // The set-up requests: INT2 on with mode 3, then off.
  const Result traced = orvex("--trace int watch -c H521 --source 2 --mode 3 --simulate 1");
  ASSERT_EQ(traced.exitCode, 0) << traced.err;
  EXPECT_TRUE(
      std::regex_search(traced.err, std::regex(R"(interruptSetup \(0xADC022C4\), 10 bytes, )"
                                               R"(completed\n(.*\n){4} +6  int2Enable +1\n)"
                                               R"(.*\n +9  int2Mode +3\n)")))
      << traced.err;

  // --count stops before the simulated signals run out.
  EXPECT_EQ(orvex("int watch -c H521 --simulate 5 --count 2").out,
            "INT1 on (mode 0): watching\n"
            "notification 1 at 0.100 s\n"
            "notification 2 at 0.200 s\n"
            "INT1 off: 2 notifications\n");

  const Result none = orvex("int watch -c K850_1 --simulate 1");
  EXPECT_EQ(none.exitCode, 1);
  EXPECT_NE(none.err.find("DIO_INT1_EventMessage: ERR_NOT_SUPPORTED (-5)"), std::string::npos)
      << none.err;
  EXPECT_EQ(orvex("int watch -c H521 --source 3").exitCode, 2);
  for (const char* interval : {"0", "-1", "1e300"}) {
    EXPECT_EQ(orvex(std::string("int watch -c H521 --simulate 1 --interval ") + interval).exitCode,
              2)
        << interval;
  }
}

TEST_F(ToolTest, TraceDecodesTheRequestOfACall) {
  const Result r = orvex("--trace ao write -c K780_1 --channel 1 --volts 2.5");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The analog-output write, field by field, after the describe request of the registration.
  const size_t at =
      r.err.find("trace: \\\\.\\ORVK780W0 aoWrite (0xADC02218), 12 bytes, completed\n");
  // Must stop the test when the heading is missing: substr() throws for a start position of npos.
  ASSERT_NE(at, std::string::npos) << r.err;
  EXPECT_NE(r.err.find("describe (0xADC02040)"), std::string::npos);
  // Searching from the write request onwards keeps the earlier describe request, whose fields are
  // traced in the same form, from supplying a match.
  EXPECT_TRUE(std::regex_search(r.err.substr(at), std::regex(R"(\n +2  channel +1\n)"))) << r.err;
  EXPECT_TRUE(std::regex_search(r.err.substr(at), std::regex(R"(\n +6  valueBytes +2\n)")));
  EXPECT_TRUE(
      std::regex_search(r.err.substr(at), std::regex(R"(\n +8  value +2559 \(0x000009FF\)\n)")))
      << r.err;

  // A request the driver refuses shows the status word it left in the block, and the call's
  // own status follows by name. CARD_K850_1 has no digital ports.
  const Result refused = orvex("dio direction -c K850_1 --port 0 --direction 1 --trace");
  EXPECT_EQ(refused.exitCode, 1);
  // The number of the driver's status word is left open, but the word "refused" and the
  // DRIVER_STATUS name are required. It is the library's own code, checked below, that has a fixed
  // value.
  EXPECT_TRUE(std::regex_search(
      refused.err, std::regex(R"(portDirection \(0xADC020AC\), 16 bytes, refused: status -?\d+ )"
                              R"(\(DRIVER_STATUS\)\n)")))
      << refused.err;
  EXPECT_TRUE(std::regex_search(refused.err, std::regex(R"(\n +4  directionFlag +1\n)")))
      << refused.err;
  EXPECT_NE(refused.err.find("DIO_PortConfig: ERR_PORT_CONFIG_FAILED (-35)"), std::string::npos);
}

std::vector<std::vector<std::string>> csvRows(const std::string& text) {
  // Rows of cells with the heading at index 0, so data starts at row 1. Cells are split at each
  // comma without any treatment of quotes. A final line break adds no row, and an empty last cell
  // is dropped.
  std::vector<std::vector<std::string>> rows;
  std::stringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> cells;
    std::stringstream items(line);
    for (std::string cell; std::getline(items, cell, ',');) cells.push_back(cell);
    rows.push_back(cells);
  }
  return rows;
}

// CARD_K780_1 with a bipolar range: the 12-bit code sits in the upper bits, offset 2048.
double k780Volts(unsigned raw, double fullScale) {
  // Subtracting the double 2048.0 keeps codes below the middle from wrapping round as unsigned
  // numbers. With a full scale of 5 V, raw 0x0000 gives -2048 x 5 / 2048 = -5 V, 0x8000 gives 0 V
  // and 0xFFF0 gives 2047 x 5 / 2048 = 4.9976 V.
  return ((raw >> 4) - 2048.0) * fullScale / 2048.0;
}

TEST_F(ToolTest, AiReadScalesTheSampleAndTracesTheRequest) {
  const Result r = orvex("ai read -c K780_1 --channel 3 --range BI_2V5 --trace");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::smatch m;
  // Captures the code and the volts as printed. The matches in m point into r.out, which has to
  // stay alive while they are read.
  ASSERT_TRUE(std::regex_search(
      r.out, m,
      std::regex(R"(channel 3, RANGE_BI_2V5 \(-2.5 .. \+2.5 V\): code (\d+) \(0x[0-9A-F]{4}\), )"
                 R"((-?\d+\.\d+) V)")))
      << r.out;
  const unsigned code = std::stoul(m[1]);
  // The volts are worked out again from the printed code, so the check holds for whatever sample
  // the simulated card delivers.
  EXPECT_NEAR(std::stod(m[2]), k780Volts(code, 2.5), 1e-6);
  // The read request: channel, the driver's setting of RANGE_BI_2V5 (1), 2-byte value.
  const size_t at = r.err.find("aiRead (0xADC02214), 12 bytes, completed\n");
  ASSERT_NE(at, std::string::npos) << r.err;
  const std::string block = r.err.substr(at);
  EXPECT_TRUE(std::regex_search(block, std::regex(R"(\n +2  channel +3\n)"))) << block;
  EXPECT_TRUE(std::regex_search(block, std::regex(R"(\n +4  rangeSetting +1\n)"))) << block;
  EXPECT_TRUE(std::regex_search(block, std::regex(R"(\n +6  valueBytes +2\n)"))) << block;
  // The value field is sent as 0 and comes back holding the sample. It must be the very code
  // printed on stdout, which ties the trace to the result.
  EXPECT_TRUE(std::regex_search(block, std::regex("\\n +8  value +0 -> " + std::to_string(code))))
      << block;

  // A range the card lacks: reported by name and sentence.
  const Result bad = orvex("ai read -c K780_1 --range RANGE_BI_10V");
  EXPECT_EQ(bad.exitCode, 1);
  EXPECT_NE(bad.err.find("AI_ReadChannel: ERR_BAD_RANGE (-7): the range code is not in the "
                         "card's range table"),
            std::string::npos)
      << bad.err;
  // A failed read must leave stdout empty, so a script cannot take part of an error for a sample.
  EXPECT_EQ(bad.out, "");
}

// Runs one acquisition three ways: volts, raw codes and asynchronous. On the virtual clock the
// simulated signal repeats from run to run, so the outputs can be checked against each other cell
// by cell.
TEST_F(ToolTest, AiAcquireAChannelListInVoltsAndRawCodes) {
  // Ends in a blank so that further options can be appended directly.
  const std::string list = "ai acquire -c K780_1 --channels 0-3 --rate 100000 --scans 50 -f csv ";
  const Result volts = orvex(list);
  const Result raw = orvex(list + "--raw");
  const Result async = orvex(list + "--async");
  ASSERT_EQ(volts.exitCode, 0) << volts.err;
  ASSERT_EQ(raw.exitCode, 0) << raw.err;
  ASSERT_EQ(async.exitCode, 0) << async.err;
  const auto v = csvRows(volts.out), c = csvRows(raw.out);
  // One heading and 50 scans. The size has to be settled before the loop uses the rows of both
  // files by index.
  ASSERT_EQ(v.size(), 51u);
  ASSERT_EQ(c.size(), 51u);
  EXPECT_EQ(v[0], (std::vector<std::string>{"time_s", "ch0 RANGE_BI_5V (V)", "ch1 RANGE_BI_5V (V)",
                                            "ch2 RANGE_BI_5V (V)", "ch3 RANGE_BI_5V (V)"}));
  // Raw codes carry no "(V)" in their heading. The plot command refuses a file headed like this
  // because it is not in volts.
  EXPECT_EQ(c[0][1], "ch0 RANGE_BI_5V");
  for (size_t row = 1; row < v.size(); ++row) {
    ASSERT_EQ(v[row].size(), 5u) << row;
    // Scans are 4 samples apart at 100,000 samples/s.
    EXPECT_NEAR(std::stod(v[row][0]), (row - 1) * 4e-5, 1e-12);
    // Column 0 is the time, so channel k - 1 stands in column k.
    for (size_t k = 1; k < 5; ++k) {
      EXPECT_NEAR(std::stod(v[row][k]), k780Volts(std::stoul(c[row][k]), 5.0), 1e-6)
          << row << "," << k;
    }
  }
  // The asynchronous start, polled to its end, delivers what the synchronous one does.
  EXPECT_EQ(async.out, volts.out);

  // Per-entry ranges, and refusals by name.
  const Result mixed =
      orvex("ai acquire -c K780_1 --channels 0,1 --range BI_5V,UNI_10V --scans 2 -f csv");
  ASSERT_EQ(mixed.exitCode, 0) << mixed.err;
  // Index 2 is the second channel, because the time takes the first column.
  EXPECT_EQ(csvRows(mixed.out)[0][2], "ch1 RANGE_UNI_10V (V)");
  // 600000 samples are more than the 524288 the driver buffer holds. The library refuses the count
  // itself, hence exit code 1.
  const Result tooMany = orvex("ai acquire -c K780_1 --channels 0 --count 600000");
  EXPECT_EQ(tooMany.exitCode, 1);
  EXPECT_NE(tooMany.err.find("AI_ContReadChannel: ERR_COUNT_TOO_LARGE (-15)"), std::string::npos)
      << tooMany.err;
  const Result rate = orvex("ai acquire -c K780_1 --channels 0-3 --rate 400000");
  EXPECT_EQ(rate.exitCode, 1);
  EXPECT_NE(rate.err.find("AI_ContReadMultiChannels: ERR_BAD_RATE (-17)"), std::string::npos)
      << rate.err;
  // A list that cannot be parsed, and below it two ranges for four channels, are wrong options:
  // exit 2, unlike the library's refusals above.
  EXPECT_EQ(orvex("ai acquire -c K780_1 --channels 0,x").exitCode, 2);
  EXPECT_EQ(orvex("ai acquire -c K780_1 --channels 0-3 --range BI_5V,BI_5V").exitCode, 2);
}

TEST_F(ToolTest, AiAcquireIntoTheLibrarysTextFileWithPlotAndSummary) {
  const Result r = orvex(
      "ai acquire -c K780_1 --channels 0-3 --rate 100000 --count 100000 -f text "
      "-o " +
      file("k780.txt") + " --plot " + file("k780.svg") + " --summary");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The library's file: one scan of four raw codes per line.
  std::ifstream text(file("k780.txt"));
  size_t lines = 0;
  for (std::string line; std::getline(text, line); ++lines) {
    unsigned a, b, c, d;
    char end;
    // The trailing %c would read any character left after the fourth number. A result of exactly 4
    // therefore means four numbers and nothing else, not even a blank at the end of the line.
    ASSERT_EQ(std::sscanf(line.c_str(), "%u %u %u %u%c", &a, &b, &c, &d, &end), 4) << line;
  }
  // 100000 samples over 4 channels make 25000 scans, one per line.
  EXPECT_EQ(lines, 25000u);
  // Summary: 25,000 samples per channel, volts within the range.
  for (int channel = 0; channel < 4; ++channel) {
    std::smatch m;
    ASSERT_TRUE(std::regex_search(
        r.out, m,
        std::regex("\\n" + std::to_string(channel) +
                   R"( +RANGE_BI_5V +25000 +(-?[\d.]+) +(-?[\d.]+) +(-?[\d.]+)\n)")))
        << r.out;
    const double lo = std::stod(m[1]), hi = std::stod(m[2]), mean = std::stod(m[3]);
    EXPECT_LE(-5.0, lo);
    EXPECT_LE(lo, mean);
    EXPECT_LE(mean, hi);
    EXPECT_LE(hi, 5.0);
  }
  const std::string svg = slurp(file("k780.svg"));
  // A NUL byte is not allowed in XML, and SVG is XML, so a single one would make the file
  // unreadable for other programs.
  EXPECT_EQ(std::count(svg.begin(), svg.end(), '\0'), 0);
  const std::regex trace("<polyline class=\"trace\" data-label=\"(ch\\d RANGE_BI_5V)\"");
  // The distance between the first match and the end iterator is the number of matches: one trace
  // per channel.
  EXPECT_EQ(
      std::distance(std::sregex_iterator(svg.begin(), svg.end(), trace), std::sregex_iterator()),
      4);
  EXPECT_NE(svg.find("</svg>"), std::string::npos);

  // The parent folders of this path were not created, so opening the output file must fail inside
  // the test's own folder, without touching the rest of the system.
  const Result unwritable = orvex("ai acquire -c K780_1 -f text -o " + file("no/such/dir.txt"));
  EXPECT_EQ(unwritable.exitCode, 1);
  EXPECT_NE(unwritable.err.find("ERR_FILE_OPEN (-40): the output file cannot be opened"),
            std::string::npos)
      << unwritable.err;
}

TEST_F(ToolTest, AiStreamDoubleBuffersIntoAFile) {
  const Result r = orvex("ai stream -c K780_1 --channels 0-3 --rate 100000 --duration 1 -o " +
                         file("stream.txt"));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("100000 samples in 10 halves of 10000; no data lost"), std::string::npos)
      << r.out;
  EXPECT_NE(r.err.find("samples 100000, halves 10, rate 100000 samples/s, lost 0, late 0\n"),
            std::string::npos)
      << r.err;
  std::ifstream text(file("stream.txt"));
  size_t lines = 0;
  for (std::string line; std::getline(text, line);) ++lines;
  EXPECT_EQ(lines, 25000u);
  // The text reaches the file through the tool's writer, byte for byte as the library writes
  // it: the same samples acquired into the library's text file directly give the same file.
  ASSERT_EQ(orvex("ai acquire -c K780_1 --channels 0-3 --rate 100000 --count 100000 -f text -o " +
                  file("acquired.txt"))
                .exitCode,
            0);
  EXPECT_TRUE(slurp(file("stream.txt")) == slurp(file("acquired.txt")));
  // A longer stream (megabytes of text, many pieces through the writer) against its raw codes.
  const std::string longer = "ai stream -c K780_1 --channels 0-3 --rate 100000 --count 2000000 ";
  ASSERT_EQ(orvex(longer + "-o " + file("long.txt")).exitCode, 0);
  ASSERT_EQ(orvex(longer + "-f raw -o " + file("long.raw")).exitCode, 0);
  const std::string codes = slurp(file("long.raw"));
  std::string expected;
  for (size_t i = 0; i + 1 < codes.size(); i += 2) {
    const unsigned code = static_cast<uint8_t>(codes[i]) | static_cast<uint8_t>(codes[i + 1]) << 8;
    expected += std::to_string(code) + (i / 2 % 4 == 3 ? "\n" : " ");
  }
  EXPECT_EQ(codes.size(), 4000000u);
  EXPECT_TRUE(slurp(file("long.txt")) == expected);

  // Raw samples: 2 bytes each, as the double-buffer transfers delivered them.
  const Result raw = orvex(
      "ai stream -c K780_1 --channel 0 --rate 200000 --count 100000 -f raw "
      "-o " +
      file("stream.raw"));
  ASSERT_EQ(raw.exitCode, 0) << raw.err;
  EXPECT_EQ(fs::file_size(file("stream.raw")), 200000u);
}

TEST_F(ToolTest, AiStreamIntoADeviceOrAPipeHasNoSidecarAndAFullDiskFails) {
  const std::string stream = "ai stream -c K780_1 --channels 0-3 --rate 100000 --count 100000 ";
  for (const char* format : {"text", "raw"}) {
    const Result null = orvex(stream + "-f " + format + " -o /dev/null");
    EXPECT_EQ(null.exitCode, 0) << format << "\n" << null.err;
    EXPECT_NE(null.err.find("orvex: no sidecar for /dev/null: it is not a regular file\n"),
              std::string::npos)
        << null.err;
    // The writer's thread meets the full disk; the stream stops and says why.
    const Result full = orvex(stream + "-f " + format + " -o /dev/full");
    EXPECT_EQ(full.exitCode, 1) << format;
    EXPECT_NE(full.err.find("orvex: cannot write /dev/full: No space left on device"),
              std::string::npos)
        << full.err;
  }
  // A named pipe gets every byte, and nothing is written beside it.
  const std::string fifo = file("pipe");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // The shell reads the pipe in the foreground, then returns the tool's exit code.
  const Result piped =
      run("{ " + toolPath().string() + " --virtual-clock " + stream + "-f raw -o " + fifo +
          " & } ; wc -c <" + fifo + " >" + file("count") + " ; wait $!");
  EXPECT_EQ(piped.exitCode, 0) << piped.err;
  EXPECT_EQ(std::stoul(slurp(file("count"))), 200000u);
  EXPECT_FALSE(fs::exists(fifo + ".json"));
}

TEST_F(ToolTest, AiStreamHalfLargerThanTheBufferIsReducedAndTheDurationHonoured) {
  // Half of CARD_K780_1's 1 MiB buffer is 262,144 samples: a 5 s half does not fit, and one
  // second at 100,000 samples/s is then a single half of 100,000.
  const Result r = orvex(
      "ai stream -c K780_1 --channels 0-3 --rate 100000 --duration 1 --half 5 "
      "-o " +
      file("s.txt"));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The 2.621 s is 262144 / 100000, with the rate counted over the four channels together. The
  // tool reduces the half and goes on, so the text is a notice and the exit code stays 0.
  EXPECT_NE(r.err.find("--half 5 s: the driver buffer holds 524288 samples, so a half is at most "
                       "262144 samples (2.621 s)"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.out.find("100000 samples in 1 halves of 100000; no data lost"), std::string::npos)
      << r.out;
  std::ifstream text(file("s.txt"));
  size_t lines = 0;
  for (std::string line; std::getline(text, line);) ++lines;
  EXPECT_EQ(lines, 25000u);
}

// "Lost" counts halves that were overwritten without being transferred, "late" counts halves that
// were transferred after the card had begun to write over them. One stall can cause both, so the
// summary must keep them apart.
TEST_F(ToolTest, AiStreamReportsLostAndLateHalvesApart) {
  // Halves of 0.1 s. Before its 4th transfer the tool stalls: 0.15 s lets the card start
  // writing over the ready half (late, nothing skipped); 0.35 s also lets two whole halves go
  // by untransferred.
  struct Case {
    const char* stall;
    const char* summary;
    const char* progress;
  };
  // Two seconds at 100000 samples/s are 20 halves of 10000. With the 0.15 s stall all 20 arrive,
  // one of them late. With 0.35 s two are skipped, leaving 18 halves or 180000 samples, and the
  // rate drops to 180000 / 2 = 90000 samples/s.
  for (const Case& c :
       {Case{"0.15",
             "200000 samples in 20 halves of 10000; DATA LOST: 1 halves transferred late "
             "(partly overwritten)\n",
             "halves 20, rate 100000 samples/s, lost 0, late 1\n"},
        Case{"0.35",
             "180000 samples in 18 halves of 10000; DATA LOST: 2 halves (20000 samples) "
             "overwritten before transfer, 1 halves transferred late (partly overwritten)\n",
             "halves 18, rate 90000 samples/s, lost 2, late 1\n"}}) {
    const std::string args =
        "ai stream -c K780_1 --channels 0-3 --rate 100000 --duration 2 "
        "--stall-after-half 4 --stall " +
        std::string(c.stall) + " -o " + file("s.txt");
    const Result r = orvex(args);
    // Lost data is reported but leaves the exit code at 0 in a plain run. With --strict the same
    // stream ends with 1, and here the refusal can come only once the loss has happened.
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find(c.summary), std::string::npos) << c.stall << "\n" << r.out;
    EXPECT_NE(r.err.find(c.progress), std::string::npos) << c.stall << "\n" << r.err;
    const Result strict = orvex("--strict " + args);
    EXPECT_EQ(strict.exitCode, 1) << c.stall;
    EXPECT_NE(strict.err.find("data was lost"), std::string::npos) << strict.err;
  }
}

TEST_F(ToolTest, AiStreamWriterStalledLosesNothingUntilItsQueueIsFull) {
  // The writer takes nothing for the first second of a 2 s stream, as a stalled disk would. With
  // room in its queue the transfers go on and the file is the one an unstalled writer gives.
  const std::string stream = "ai stream -c K780_1 --channels 0-3 --rate 100000 --duration 2 ";
  for (const std::string format : {"text", "raw"}) {
    std::string args = stream;
    args.append("-f ").append(format);
    ASSERT_EQ(orvex(args + " -o " + file("a." + format)).exitCode, 0);
    const Result r = orvex(args + " --stall-writer 1 -o " + file("b." + format));
    EXPECT_EQ(r.exitCode, 0) << format << "\n" << r.err;
    EXPECT_NE(r.out.find("200000 samples in 20 halves of 10000; no data lost"), std::string::npos)
        << format << "\n"
        << r.out;
    EXPECT_TRUE(slurp(file("b." + format)) == slurp(file("a." + format))) << format;
  }
  // A queue of 64 KiB holds about 3 halves of raw codes: it is full during the 4th, and the tool
  // waits for room while the card overwrites the next 5. They are reported lost; the file holds
  // exactly the halves taken.
  const std::string full = stream + "-f raw --stall-writer 1 --writer-queue 65536 -o ";
  const Result r = orvex(full + file("c.raw"));
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("150000 samples in 15 halves of 10000; DATA LOST: 5 halves (50000 "
                       "samples) overwritten before transfer\n"),
            std::string::npos)
      << r.out;
  constexpr size_t kHalf = 20000;  // 10000 samples of 2 bytes
  const std::string all = slurp(file("a.raw"));
  EXPECT_TRUE(slurp(file("c.raw")) == all.substr(0, 4 * kHalf) + all.substr(9 * kHalf));
  EXPECT_EQ(orvex("--strict " + full + file("d.raw")).exitCode, 1);
}

TEST_F(ToolTest, AiAcquireInterruptedKeepsOnlyWhatWasAcquired) {
  // Ctrl-C (stood in for at 0.3 s on the virtual clock) stops a 1 s acquisition after 30,000 of
  // its 100,000 samples: only those are written and summarised, and the exit says so.
  const std::string acquire =
      "--stop-after 0.3 ai acquire -c K780_1 --channels 0-3 --count 100000 ";
  const Result csv = orvex(acquire + "--rate 100000 --async -f csv -o " + file("a.csv"));
  // 130 is the shell's convention for a program ended by Ctrl-C: 128 plus 2, the number of SIGINT.
  EXPECT_EQ(csv.exitCode, 130);
  EXPECT_NE(csv.err.find("interrupted: 30000 of 100000 samples acquired"), std::string::npos)
      << csv.err;
  EXPECT_NE(csv.out.find("wrote " + file("a.csv") + ": 30000 samples"), std::string::npos)
      << csv.out;
  // 30000 samples over 4 channels are 7500 scans, plus the heading line.
  EXPECT_EQ(csvRows(slurp(file("a.csv"))).size(), 7501u);

  // Into the library's text file, and a synchronous acquisition of more than a second, which
  // Ctrl-C stops too.
  for (const char* mode : {"--async", ""}) {
    // At half the rate the same stop time keeps half as many samples: 0.3 s x 50000 = 15000, or
    // 3750 for each channel. The full acquisition would take 2 s.
    const Result text =
        orvex(acquire + "--rate 50000 " + mode + " -f text --summary -o " + file("a.txt"));
    EXPECT_EQ(text.exitCode, 130) << mode;
    EXPECT_NE(text.out.find("wrote " + file("a.txt") + ": 15000 samples"), std::string::npos)
        << text.out;
    EXPECT_TRUE(std::regex_search(text.out, std::regex("\n3 +RANGE_BI_5V +3750 "))) << text.out;
    std::ifstream lines(file("a.txt"));
    size_t n = 0;
    for (std::string line; std::getline(lines, line);) ++n;
    EXPECT_EQ(n, 3750u) << mode;
  }
}

TEST_F(ToolTest, LongSynchronousAcquisitionShowsProgressOnATerminal) {
  // Two seconds of samples: progress on the drivers' clock, ending with what was delivered.
  const std::string args =
      "ai acquire -c K780_1 --channels 0-3 --rate 100000 --count 200000 "
      "-f text -o " +
      file("p.txt");
  const Result plain = orvex(args);
  ASSERT_EQ(plain.exitCode, 0) << plain.err;
  // Here stderr is a file, and progress lines that overwrite themselves with carriage returns
  // would only clutter it.
  EXPECT_EQ(plain.err, "");  // a log file gets no progress lines
  // script(1) supplies the terminal for the rest of the test. The checks above have already run
  // when it is missing.
  if (std::system("command -v script >/dev/null 2>&1") != 0) GTEST_SKIP() << "no script(1)";
  // Leaves the single quote open: the callers append the arguments, close the quote and name
  // /dev/null as the file for script's own record. The -e option hands on the exit code of the
  // program, which the checks below need.
  const std::string tty = "script -qec '" + toolPath().string() + " --virtual-clock ";
  // On a pseudo-terminal both streams of the tool come out on script's stdout, so the progress is
  // looked for in out and not in err.
  const Result done = run(tty + args + "' /dev/null");
  EXPECT_EQ(done.exitCode, 0) << done.out;
  // Every 0.2 s the samples the card has acquired (the polls fall a little after each step).
  EXPECT_TRUE(std::regex_search(
      done.out, std::regex("\racquiring: 1\\.0 of 2\\.0 s, 10\\d{4} of 200000 samples\r")))
      << done.out;
  // The terminal turns a line break into carriage return plus line feed. The "\r\n" marks the
  // final progress line, which stays on screen, while earlier ones end in "\r" and are
  // overwritten.
  EXPECT_NE(done.out.find("\racquiring: 2.0 of 2.0 s, 200000 of 200000 samples\r\n"),
            std::string::npos)
      << done.out;
  const Result cut = run(tty + "--stop-after 0.7 " + args + "' /dev/null");
  EXPECT_EQ(cut.exitCode, 130) << cut.out;
  // 0.7 s x 100000 samples/s = 70000: the last line shows what was kept and not the total that was
  // asked for.
  EXPECT_NE(cut.out.find("\racquiring: 0.7 of 2.0 s, 70000 of 200000 samples\r\n"),
            std::string::npos)
      << cut.out;
}

TEST_F(ToolTest, PlotDrawsOneTracePerChannelWithAxesAndLegend) {
  {
    std::ofstream csv(file("volts.csv"));
    csv << "time_s,ch0 RANGE_BI_5V (V),ch1 RANGE_BI_5V (V),ch2 RANGE_UNI_10V (V)\n";
    for (int i = 0; i < 5000; ++i) {
      // Three shapes that are easy to tell apart: a ramp from 0 to 0.99, a constant -1 and steps
      // from 0 to 6. The constant also makes the plot cope with a channel without any swing. 5000
      // rows at 10 us span 50 ms, hence the axis in milliseconds.
      csv << i * 1e-5 << ',' << (i % 100) * 0.01 << ',' << -1.0 << ',' << (i % 7) << '\n';
    }
  }
  const Result r = orvex("plot " + file("volts.csv") + " -o " + file("plot.svg"));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("3 traces, 5000 samples each"), std::string::npos) << r.out;
  const std::string svg = slurp(file("plot.svg"));
  // rfind() with position 0 can match at the very start alone, so this is a test for the prefix.
  EXPECT_EQ(svg.rfind("<?xml", 0), 0u);
  EXPECT_NE(svg.find("<svg xmlns=\"http://www.w3.org/2000/svg\""), std::string::npos);
  EXPECT_NE(svg.find("</svg>\n"), std::string::npos);
  const std::regex trace("<polyline class=\"trace\" data-label=\"([^\"]*)\"");
  std::vector<std::string> labels;
  for (auto it = std::sregex_iterator(svg.begin(), svg.end(), trace); it != std::sregex_iterator();
       ++it) {
    labels.push_back((*it)[1]);
  }
  // The labels come from the headings without their "(V)", in the order of the columns. The unit
  // is on the axis instead.
  EXPECT_EQ(labels,
            (std::vector<std::string>{"ch0 RANGE_BI_5V", "ch1 RANGE_BI_5V", "ch2 RANGE_UNI_10V"}));
  EXPECT_NE(svg.find("time (ms)"), std::string::npos);
  EXPECT_NE(svg.find("voltage (V)"), std::string::npos);
  EXPECT_NE(svg.find("<g class=\"legend\">"), std::string::npos);
  // Well formed enough for any reader: every element that opens closes.
  EXPECT_EQ(std::count(svg.begin(), svg.end(), '<'), std::count(svg.begin(), svg.end(), '>'));
  // The stricter check by a real XML parser runs where xmllint is installed and is left out
  // elsewhere, without skipping the rest of the test.
  if (std::system("command -v xmllint >/dev/null 2>&1") == 0) {
    EXPECT_EQ(run("xmllint --noout " + file("plot.svg")).exitCode, 0);
  }

  const Result bad = orvex("plot " + file("missing.csv") + " -o " + file("x.svg"));
  EXPECT_EQ(bad.exitCode, 2);
  EXPECT_NE(bad.err.find("cannot open"), std::string::npos) << bad.err;
  {
    std::ofstream codes(file("codes.csv"));
    // The heading lacks "(V)", which marks the column as raw codes. Plotting it on a voltage axis
    // would mislead, so the tool must refuse.
    codes << "time_s,ch0 RANGE_BI_5V\n0,2049\n";
  }
  const Result raw = orvex("plot " + file("codes.csv") + " -o " + file("x.svg"));
  EXPECT_EQ(raw.exitCode, 2);
  EXPECT_NE(raw.err.find("not in volts"), std::string::npos) << raw.err;
}

// The sidecar's number in `"key": value` of a JSON text (the first one from `from` on).
std::string jsonValue(const std::string& json, const std::string& key, size_t from = 0) {
  const size_t at = json.find("\"" + key + "\": ", from);
  // A missing key gives an empty string. A comparison with an expected value then fails, and a
  // conversion such as stoul throws.
  if (at == std::string::npos) return {};
  // The 4 covers two quotes, the colon and the blank: for "samples": 400 the key has 7 characters,
  // so the value starts 11 characters after the opening quote.
  const size_t begin = at + key.size() + 4;
  // The value ends at the first comma, line break or closing brace. Strings keep their quotes,
  // which is why callers compare with quoted text, and a string containing a comma would be cut
  // there.
  const size_t end = json.find_first_of(",\n}", begin);
  return json.substr(begin, end - begin);
}

// Doubles of a .npy file of float64 written on a little-endian host.
std::vector<double> npyValues(const std::string& bytes, size_t& headerLength) {
  // The header text starts at byte 10, and its length is in bytes 8 and 9, low byte first: a
  // length of 118 puts the data at 128. The casts stop bytes of 0x80 and above from counting as
  // negative where char is signed. The caller must make sure that at least 10 bytes exist.
  headerLength =
      10 + static_cast<unsigned char>(bytes[8]) + 256u * static_cast<unsigned char>(bytes[9]);
  std::vector<double> values((bytes.size() - headerLength) / 8);
  // Copies the bytes because the data inside the string need not be aligned for double, and
  // reading it through a cast pointer would not be allowed.
  std::memcpy(values.data(), bytes.data() + headerLength, values.size() * 8);
  return values;
}

TEST_F(ToolTest, EveryFileOfSamplesGetsASidecar) {
  struct Case {
    std::string args, file, format;
    const char* samples;
  };
  const std::string list = "ai acquire -c K780_1 --channels 0,2 -r BI_5V,UNI_10V --count 400 ";
  const Case cases[] = {
      {list + "-f text -o " + file("a.txt"), file("a.txt"), "text", "400"},
      {list + "-f csv -o " + file("a.csv"), file("a.csv"), "csv", "400"},
      {list + "-o " + file("a.tab"), file("a.tab"), "table", "400"},
      {"ai stream -c K780_1 --channels 0,2 -r BI_5V,UNI_10V --rate 100000 --count 20000 -o " +
           file("s.txt"),
       file("s.txt"), "text", "20000"},
      {"ai stream -c K780_1 --channels 0,2 -r BI_5V,UNI_10V --rate 100000 --count 20000 -f raw "
       "-o " +
           file("s.raw"),
       file("s.raw"), "raw", "20000"},
  };
  for (const Case& c : cases) {
    const Result r = orvex(c.args);
    ASSERT_EQ(r.exitCode, 0) << c.args << "\n" << r.err;
    const std::string json = slurp(c.file + ".json");
    ASSERT_FALSE(json.empty()) << c.file;
    EXPECT_EQ(jsonValue(json, "format"), "\"" + c.format + "\"") << c.file;
    EXPECT_EQ(jsonValue(json, "card"), "\"CARD_K780_1\"");
    EXPECT_EQ(jsonValue(json, "board"), "0");
    EXPECT_EQ(jsonValue(json, "samples"), c.samples) << c.file;
    EXPECT_EQ(jsonValue(json, "sampleBytes"), "2");
    const bool stream = c.args.rfind("ai stream", 0) == 0;
    EXPECT_EQ(jsonValue(json, "perChannel"), stream ? "50000.0" : "500.0") << c.file;
    EXPECT_EQ(jsonValue(json, "tool"), "\"orvex " ORVEX_VERSION_TEXT "\"");
    EXPECT_TRUE(std::regex_search(json, std::regex(R"("started": "20\d\d-\d\d-\d\dT[\d:.]+Z")")));
    // Per entry its range and the library's conversion: K780 codes sit in the upper 12 bits.
    const size_t second = json.find("\"channel\": 2");
    ASSERT_NE(second, std::string::npos) << json;
    EXPECT_EQ(jsonValue(json, "name", second), "\"RANGE_UNI_10V\"");
    EXPECT_EQ(jsonValue(json, "shift", second), "4");
    EXPECT_EQ(jsonValue(json, "offset", second), "0");
    EXPECT_EQ(jsonValue(json, "offset"), "-2048");
  }
  // The library's text file stays as the library wrote it: nothing but its numbers.
  const std::string text = slurp(file("a.txt"));
  EXPECT_TRUE(std::regex_match(text, std::regex(R"((\d+ \d+\n){200})"))) << text.substr(0, 80);
  // An interrupted acquisition says so, with what it kept.
  const Result cut = orvex(
      "--stop-after 0.3 ai acquire -c K780_1 --channels 0-3 --count 100000 "
      "--rate 50000 -f text -o " +
      file("cut.txt"));
  EXPECT_EQ(cut.exitCode, 130);
  const std::string json = slurp(file("cut.txt.json"));
  EXPECT_EQ(jsonValue(json, "interrupted"), "true");
  EXPECT_EQ(jsonValue(json, "samples"), "15000");
}

// The sidecar holds the conversion as numbers; they give what the library's AI_VScale gives for
// every raw value, on every card type with analog input and every range.
TEST_F(ToolTest, SidecarConversionIsTheLibrarysOnEveryRange) {
  // Steps through consecutive card type codes, using the library inside this process as the
  // reference while the tool writes the sidecar in a process of its own.
  for (CardType type = CARD_K710_1; type <= CARD_K850_2; ++type) {
    // The simulated card has to be installed before Register_Card can open it. The description is
    // copied because it is read throughout the loop below.
    const orvex::CardInfo description = orvex::sim::install(type, 0)->description();
    const StatusCode registered = Register_Card(type, 0);
    ASSERT_GE(registered, 0) << type;
    const auto h = static_cast<CardHandle>(registered);
    for (uint32_t i = 0; i < description.rangeCount && i < 32; ++i) {
      const uint16_t range = description.rangeTable[i].code;
      const std::string name = "c" + std::to_string(type) + "r" + std::to_string(range) + ".txt";
      // Card type and range go to the tool as plain numbers, so no table of names is needed here
      // and codes are accepted as well as names.
      const Result r = orvex("ai acquire -c " + std::to_string(type) + " -r " +
                             std::to_string(range) + " --count 8 -f text -o " + file(name));
      ASSERT_EQ(r.exitCode, 0) << type << " " << range << "\n" << r.err;
      const std::string json = slurp(file(name) + ".json");
      // The conversion is read from the first entry, so the search starts at the list of entries
      // and skips any equal key earlier in the file.
      const size_t at = json.find("\"entries\"");
      const uint32_t mask = std::stoul(jsonValue(json, "mask", at));
      const bool isSigned = jsonValue(json, "signed", at) == "true";
      const int shift = std::stoi(jsonValue(json, "shift", at));
      const int offset = std::stoi(jsonValue(json, "offset", at));
      const double factor = std::strtod(jsonValue(json, "factor", at).c_str(), nullptr);
      size_t wrong = 0;
      // Runs through all 65536 patterns of 16 bits, including low bits that the conversion has to
      // drop.
      for (uint32_t raw = 0; raw <= 0xFFFF; ++raw) {
        const int32_t value =
            isSigned ? static_cast<int16_t>(raw) : static_cast<int32_t>(raw & mask);
        // The order matters: the raw value is first read as signed or masked, then shifted, moved
        // by the offset and scaled. With shift 4 and offset -2048, raw 0x8000 becomes 2048, then
        // 0, then 0 V.
        const double volts = ((value >> shift) + offset) * factor;
        double expected = 0;
        ASSERT_EQ(AI_VScale(h, range, raw, &expected), NO_ERROR);
        // Compares without a tolerance, so the factor must be written with enough digits to read
        // back as the same double. Mismatches are counted and reported once per range instead of
        // up to 65536 times.
        if (volts != expected) ++wrong;
      }
      EXPECT_EQ(wrong, 0u) << "card type " << type << " range " << range << "\n" << json;
    }
    // The next card type may use the same device path as this one, so the card is released and the
    // simulation emptied before the next installation.
    Release_Card(h);
    orvex::sim::removeAll();
  }
}

// Text and raw files hold bare numbers. Channels, ranges and rate must come from the sidecar, so
// plotting a part of the file by channel and time shows that it was read.
TEST_F(ToolTest, PlotReadsTextAndRawFilesThroughTheirSidecar) {
  const std::string stream = "ai stream -c K780_1 --channels 0-3 --rate 100000 --duration 1 ";
  ASSERT_EQ(orvex(stream + "-o " + file("s.txt")).exitCode, 0);
  ASSERT_EQ(orvex(stream + "-f raw -o " + file("s.raw")).exitCode, 0);
  for (const char* name : {"s.txt", "s.raw"}) {
    const Result r = orvex("plot " + file(name) + " -o " + file("p.svg") +
                           " --channels 1,3 --from 0.1 --to 0.12 --width 1200 --height 400");
    ASSERT_EQ(r.exitCode, 0) << name << "\n" << r.err;
    // 20 ms of a channel at 25,000 samples/s.
    EXPECT_NE(r.out.find("2 traces, 500 samples each"), std::string::npos) << r.out;
    const std::string svg = slurp(file("p.svg"));
    EXPECT_NE(svg.find("width=\"1200.00\" height=\"400.00\""), std::string::npos)
        << svg.substr(0, 300);
    EXPECT_NE(svg.find(std::string(name) +
                       ": CARD_K780_1 board 0, 2 channels at 25000 samples/s each</text>"),
              std::string::npos)
        << svg.substr(0, 600);
    const std::regex trace("data-label=\"(ch\\d) RANGE_BI_5V\"");
    std::vector<std::string> labels;
    for (auto it = std::sregex_iterator(svg.begin(), svg.end(), trace);
         it != std::sregex_iterator(); ++it) {
      labels.push_back((*it)[1]);
    }
    // The labels keep the file's own channel numbers, 1 and 3, and are not counted again from 0
    // after the selection.
    EXPECT_EQ(labels, (std::vector<std::string>{"ch1", "ch3"}));
    // The time axis starts at the chosen part: 100 ms.
    EXPECT_NE(svg.find(">100</text>"), std::string::npos);
    EXPECT_NE(svg.find("time (ms)"), std::string::npos);
  }
  // The two files hold the same samples: their plots are the same but for the title.
  const Result txt = orvex("plot " + file("s.txt") + " -o " + file("t.svg") + " --title x");
  const Result raw = orvex("plot " + file("s.raw") + " -o " + file("r.svg") + " --title x");
  ASSERT_EQ(txt.exitCode, 0);
  ASSERT_EQ(raw.exitCode, 0);
  EXPECT_EQ(slurp(file("t.svg")), slurp(file("r.svg")));

  // The plot is SVG whatever its name; a name that says otherwise is doubtful.
  const Result png = orvex("plot " + file("s.txt") + " -o " + file("p.png"));
  EXPECT_EQ(png.exitCode, 0);
  EXPECT_NE(png.err.find("warning: " + file("p.png") + ": the plot is SVG"), std::string::npos)
      << png.err;
  EXPECT_EQ(orvex("--strict plot " + file("s.txt") + " -o " + file("q.png")).exitCode, 1);
  // With --strict the doubtful name is refused before the output is opened, so not even an empty
  // file may be left behind.
  EXPECT_FALSE(fs::exists(file("q.png")));

  struct Case {
    std::string args, message;
  };
  // The temporary stream is destroyed at the end of the statement, which closes the file before
  // the tool looks at it.
  std::ofstream(file("bare.txt")) << "1 2\n3 4\n";
  // The third row gives a start of 2 s for a file that lasts 1 s: the end defaults to the file's
  // own, hence "between 2 and 1 s". The 4e-05 s between scans is 4 samples at 100000 samples/s.
  const Case errors[] = {
      {"plot " + file("bare.txt") + " -o " + file("x.svg"),
       "bare.txt: no sidecar " + file("bare.txt") + ".json"},
      {"plot " + file("s.txt") + " -o " + file("x.svg") + " --channels 7",
       "--channels: the file has channels 0,1,2,3"},
      {"plot " + file("s.txt") + " -o " + file("x.svg") + " --from 2",
       "nothing between 2 and 1 s; the file holds 0 .. 1 s (25000 scans, 4e-05 s apart)"},
      {"plot " + file("s.txt") + " -o " + file("x.svg") + " --from 0.5 --to 0.2",
       "nothing between 0.5 and 0.2 s"},
  };
  for (const Case& c : errors) {
    const Result r = orvex(c.args);
    EXPECT_EQ(r.exitCode, 2) << c.args;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args << "\n" << r.err;
  }
}

TEST_F(ToolTest, ConvertWritesVoltsAsCsvOrNpy) {
  // Channels 0 and 2 with different ranges; the library's own CSV of the same acquisition is
  // the reference (the simulated signal is the same on every run of the virtual clock).
  const std::string acquire = "ai acquire -c K780_1 --channels 0,2 -r BI_5V,UNI_10V --count 400 ";
  ASSERT_EQ(orvex(acquire + "-f text -o " + file("a.txt")).exitCode, 0);
  ASSERT_EQ(orvex(acquire + "-f csv -o " + file("ref.csv")).exitCode, 0);
  const Result csv = orvex("convert " + file("a.txt") + " -o " + file("a.csv"));
  ASSERT_EQ(csv.exitCode, 0) << csv.err;
  EXPECT_EQ(csv.out, "wrote " + file("a.csv") + ": 200 scans of 2 channels in volts\n");
  const auto got = csvRows(slurp(file("a.csv"))), want = csvRows(slurp(file("ref.csv")));
  ASSERT_EQ(got.size(), 201u);
  ASSERT_EQ(want.size(), 201u);
  EXPECT_EQ(got[0], want[0]);
  for (size_t row = 1; row < got.size(); ++row) {
    for (size_t col = 0; col < 3; ++col) {
      EXPECT_NEAR(std::stod(got[row][col]), std::stod(want[row][col]), 1e-6) << row << "," << col;
    }
  }
  EXPECT_FALSE(slurp(file("a.csv.json")).empty());
  // The converted CSV plots like any other.
  EXPECT_EQ(orvex("plot " + file("a.csv") + " -o " + file("a.svg")).exitCode, 0);

  // NumPy: format 1.0, float64, one row per scan; the data starts at a multiple of 64 bytes.
  const Result npy =
      orvex("convert " + file("a.txt") + " -o " + file("a.npy") + " --channels 2 --from 0.1");
  ASSERT_EQ(npy.exitCode, 0) << npy.err;
  const std::string bytes = slurp(file("a.npy"));
  ASSERT_GT(bytes.size(), 10u);
  EXPECT_EQ(bytes.substr(0, 8), std::string("\x93NUMPY\x01\x00", 8));
  size_t header = 0;
  const std::vector<double> values = npyValues(bytes, header);
  EXPECT_EQ(header % 64, 0u);
  EXPECT_NE(bytes.find("{'descr': '<f8', 'fortran_order': False, 'shape': (150, 1), }"),
            std::string::npos);
  EXPECT_EQ(bytes[header - 1], '\n');
  ASSERT_EQ(values.size(), 150u);
  for (size_t i = 0; i < values.size(); ++i) {
    EXPECT_NEAR(values[i], std::stod(want[51 + i][2]), 1e-6) << i;
  }
  if (std::system("python3 -c 'import numpy' >/dev/null 2>&1") == 0) {
    const Result py = run("python3 -c \"import numpy; a = numpy.load('" + file("a.npy") +
                          "'); print(a.shape, a.dtype)\"");
    EXPECT_EQ(py.out, "(150, 1) float64\n") << py.err;
  }

  const Result unknown = orvex("convert " + file("a.txt") + " -o " + file("a.xls"));
  EXPECT_EQ(unknown.exitCode, 2);
  EXPECT_NE(unknown.err.find("give --format csv, npy or hdf5"), std::string::npos) << unknown.err;
}

// The integers of an h5dump of one dataset (-y -w 0: no indexes, no wrapping), in order.
std::vector<long> dumpedCodes(const std::string& dump) {
  std::vector<long> codes;
  const size_t data = dump.find("DATA {");
  const std::string values = dump.substr(data, dump.find('}', data) - data);
  const std::regex number("-?[0-9]+");
  for (auto it = std::sregex_iterator(values.begin(), values.end(), number);
       it != std::sregex_iterator(); ++it) {
    codes.push_back(std::stol(it->str()));
  }
  return codes;
}

TEST_F(ToolTest, Hdf5FilesHoldTheCodesAndSayWhatHappened) {
  if (std::system("h5dump --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "no h5dump";
  // The library's text file of an acquisition is the reference: converted into HDF5 its codes
  // are the file's, and the HDF5 file reads back into the same volts.
  const std::string acquire = "ai acquire -c K780_1 --channels 0,2 -r BI_5V,UNI_10V --count 400 ";
  ASSERT_EQ(orvex(acquire + "-f text -o " + file("a.txt")).exitCode, 0);
  const Result h5 = orvex("convert " + file("a.txt") + " -o " + file("a.h5"));
  ASSERT_EQ(h5.exitCode, 0) << h5.err;
  EXPECT_EQ(h5.out, "wrote " + file("a.h5") + ": 200 scans of 2 channels in raw codes\n");
  const Result dump = run("h5dump -y -w 0 -d codes " + file("a.h5"));
  ASSERT_EQ(dump.exitCode, 0) << dump.err;
  EXPECT_NE(dump.out.find("DATASPACE  SIMPLE { ( 200, 2 ) / ( H5S_UNLIMITED, 2 ) }"),
            std::string::npos)
      << dump.out.substr(0, 400);
  std::vector<long> text;
  std::istringstream numbers(slurp(file("a.txt")));
  for (long v = 0; numbers >> v;) text.push_back(v);
  EXPECT_EQ(dumpedCodes(dump.out), text);
  ASSERT_EQ(orvex(acquire + "-o " + file("direct.h5")).exitCode, 0);  // named .h5: HDF5
  for (const char* name : {"a.txt", "a.h5", "direct.h5"}) {
    const Result csv = orvex("convert " + file(name) + " -o " + file(name) + ".csv");
    ASSERT_EQ(csv.exitCode, 0) << name << "\n" << csv.err;
  }
  EXPECT_EQ(slurp(file("a.h5.csv")), slurp(file("a.txt.csv")));
  EXPECT_EQ(slurp(file("direct.h5.csv")), slurp(file("a.txt.csv")));
  EXPECT_FALSE(fs::exists(file("direct.h5.json")));  // the file holds its facts itself
  EXPECT_EQ(orvex("plot " + file("direct.h5") + " -o " + file("h5.svg")).exitCode, 0);

  // A stream's codes are the bytes of the same stream's raw file, across halves that end within
  // a chunk (halves of 375000 scans, chunks of 65536), and across the writer's pieces of 4 KiB
  // that end within a scan of three channels.
  for (const char* options : {"--channels 3-0", "--channels 2-0 --writer-queue 20000"}) {
    const std::string k850 =
        std::string("ai stream -c K850_1 --rate 40000000 --count 3000000 ") + options + " ";
    ASSERT_EQ(orvex(k850 + "-f raw -o " + file("k.raw")).exitCode, 0);
    ASSERT_EQ(orvex(k850 + "-o " + file("k.h5")).exitCode, 0);
    ASSERT_EQ(run("h5dump -d codes -b LE -o " + file("k.bin") + " " + file("k.h5")).exitCode, 0);
    EXPECT_TRUE(slurp(file("k.bin")) == slurp(file("k.raw"))) << options;
  }

  // A stream stopped by Ctrl-C (at 0.5 s on the virtual clock) is marked interrupted; one that
  // lost halves says what it lost.
  const std::string stream = "ai stream -c K780_1 --channels 0-3 --rate 100000 --duration 2 ";
  struct Case {
    const char* options;
    int exitCode;
    const char* interrupted;
    const char* dataLost;
  };
  for (const Case& c :
       {Case{"--stop-after 0.5", 130, "TRUE", "\"\""},
        Case{"--stall-after-half 4 --stall 0.35", 0, "FALSE",
             "\"2 halves (20000 samples) overwritten before transfer, 1 halves transferred late "
             "(partly overwritten)\""}}) {
    // --stop-after is the tool's own option, before the subcommand; the others are the stream's.
    const std::string options(c.options);
    const bool global = options.rfind("--stop", 0) == 0;
    std::string args = global ? options : stream;
    args += global ? " " + stream : options;
    args += " -f hdf5 -o ";
    args += file("s.h5");
    const Result r = orvex(args);
    EXPECT_EQ(r.exitCode, c.exitCode) << c.options << "\n" << r.err;
    const Result facts = run("h5dump -A " + file("s.h5"));
    ASSERT_EQ(facts.exitCode, 0) << facts.err;
    const auto attribute = [&](const std::string& key) {
      const size_t at = facts.out.find("ATTRIBUTE \"" + key + "\"");
      const size_t value = facts.out.find("(0): ", at);
      return at == std::string::npos || value == std::string::npos
                 ? std::string()
                 : facts.out.substr(value + 5, facts.out.find('\n', value) - value - 5);
    };
    EXPECT_EQ(attribute("interrupted"), c.interrupted) << c.options;
    EXPECT_EQ(attribute("dataLost"), c.dataLost) << c.options;
    EXPECT_EQ(orvex("convert " + file("s.h5") + " -o " + file("s.csv")).exitCode, 0);
  }

  // What HDF5 cannot hold, or a file that is not one of the tool's, is said in one sentence.
  ASSERT_EQ(run("h5mkgrp -p " + file("other.h5") + " /x").exitCode, 0);
  struct Refusal {
    std::string args;
    const char* message;
  };
  for (const Refusal& c : {
           Refusal{"ai acquire -c K780_1 --channels 0-3 --count 7 -o " + file("x.h5"),
                   "--format hdf5 holds whole scans: --count 7 is not a whole number of scans of "
                   "4 channels (give --scans)"},
           Refusal{"ai acquire -c K780_1 -f hdf5",
                   "--format hdf5 writes an HDF5 file: give "
                   "--output"},
           Refusal{"convert " + file("a.txt.csv") + " -o " + file("x.h5"),
                   "HDF5 holds raw codes: convert the library's text file, a raw file or an HDF5 "
                   "file of analog samples, not a CSV"},
           Refusal{"plot " + file("other.h5") + " -o " + file("x.svg"),
                   "other.h5: an HDF5 file without the dataset 'codes' of orvex"},
       }) {
    const Result r = orvex(c.args);
    EXPECT_EQ(r.exitCode, 2) << c.args;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args << "\n" << r.err;
  }
}

TEST_F(ToolTest, ConvertToADeviceWritesNoSidecarBesideIt) {
  ASSERT_EQ(orvex("ai acquire -c K780_1 --count 40 -f text -o " + file("a.txt")).exitCode, 0);
  const bool existed = fs::exists("/dev/null.json");
  const Result r = orvex("convert " + file("a.txt") + " -o /dev/null -f csv");
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "orvex: no sidecar for /dev/null: it is not a regular file\n");
  EXPECT_EQ(fs::exists("/dev/null.json"), existed);
}

// A file the library wrote without a sidecar: its card and channels on the command line give
// what the sidecar would have said, conversions and the timer's real rate included.
TEST_F(ToolTest, LibrarysFileIsDescribedOnTheCommandLine) {
  // 30000 samples/s is no whole divisor of the K780's clock: the timer runs faster.
  const std::string acquire =
      "ai acquire -c K780_1 --channels 0,2 -r BI_5V,UNI_10V --count 400 --rate 30000 ";
  ASSERT_EQ(orvex(acquire + "-f text -o " + file("a.txt")).exitCode, 0);
  ASSERT_EQ(orvex("convert " + file("a.txt") + " -o " + file("ref.csv")).exitCode, 0);
  fs::rename(file("a.txt"), file("lib.txt"));
  fs::remove(file("a.txt.json"));
  const std::string described =
      " --card K780_1 --file-channels 0,2 --range BI_5V,UNI_10V --rate 30000";
  const Result csv = orvex("convert " + file("lib.txt") + " -o " + file("lib.csv") + described);
  ASSERT_EQ(csv.exitCode, 0) << csv.err;
  EXPECT_EQ(csv.out, "wrote " + file("lib.csv") + ": 200 scans of 2 channels in volts\n");
  EXPECT_EQ(slurp(file("lib.csv")), slurp(file("ref.csv")));
  const std::string ref = slurp(file("ref.csv.json")), got = slurp(file("lib.csv.json"));
  for (const char* key : {"card", "requested", "perChannel", "sampleBytes"}) {
    EXPECT_EQ(jsonValue(got, key), jsonValue(ref, key)) << key;
  }
  EXPECT_NE(jsonValue(ref, "perChannel"), "15000");
  const Result plot = orvex("plot " + file("lib.txt") + " -o " + file("lib.svg") + described);
  ASSERT_EQ(plot.exitCode, 0) << plot.err;
  EXPECT_NE(plot.out.find("2 traces, 200 samples each"), std::string::npos) << plot.out;

  struct Case {
    std::string options, message;
  };
  const std::string lib = file("lib.txt");
  const Case errors[] = {
      {"--file-channels 0,2 --range BI_5V --rate 30000", "--card: the card that wrote " + lib},
      {"--card K780_1 --range BI_5V --rate 30000", "--file-channels: the channels of " + lib},
      {"--card K780_1 --file-channels 0,x --range BI_5V --rate 30000",
       "--file-channels: not a channel list: '0,x'"},
      {"--card K780_1 --file-channels 0,2 --rate 30000", "--range: the range of the channels"},
      {"--card K780_1 --file-channels 0,2 --range BI_5V,BI_5V,BI_5V --rate 30000",
       "--range: 3 ranges for 2 channels"},
      {"--card K780_1 --file-channels 0,2 --range BI_7V --rate 30000", "BI_7V"},
      {"--card K780_1 --file-channels 0,2 --range BI_10V --rate 30000",
       "RANGE_BI_10V (-10 .. +10 V) is not a range of CARD_K780_1"},
      {"--card K780_1 --file-channels 0,2 --range BI_5V", "--rate: the rate the file was"},
      {"--card K780_1 --file-channels 0,2 --range BI_5V --rate -5",
       "--rate: the rate the file was"},
      {"--card K781 --file-channels 0,2 --range BI_5V --rate 30000", "unknown card type 'K781'"},
      {"--board 3", "--card: the card that wrote"},
  };
  for (const Case& c : errors) {
    const Result r = orvex("convert " + lib + " -o " + file("x.csv") + " " + c.options);
    EXPECT_EQ(r.exitCode, 2) << c.options;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.options << "\n" << r.err;
  }
  // A file with a sidecar keeps it; the bare one is told about the options.
  ASSERT_EQ(orvex(acquire + "-f text -o " + file("b.txt")).exitCode, 0);
  const Result both = orvex("convert " + file("b.txt") + " -o " + file("x.csv") + described);
  EXPECT_EQ(both.exitCode, 2);
  EXPECT_NE(both.err.find("has a sidecar"), std::string::npos) << both.err;
  const Result bare = orvex("convert " + lib + " -o " + file("x.csv"));
  EXPECT_NE(bare.err.find("give its --card, --file-channels, --range and --rate"),
            std::string::npos)
      << bare.err;
}

TEST_F(ToolTest, DigitalInputFilesPlotAndConvertByLine) {
  const Result r = orvex("di acquire -c H510 --count 2000 --rate 100000 -o " + file("d.bin"));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "wrote " + file("d.bin") + ": 2000 samples of port 0 (4 bytes each)\n");
  // The library's binary file: the port's 32-bit samples and nothing else.
  const std::string bytes = slurp(file("d.bin"));
  // 2000 samples of 4 bytes. The loop below reads the bytes by offset and depends on this size.
  ASSERT_EQ(bytes.size(), 8000u);
  const std::string json = slurp(file("d.bin.json"));
  EXPECT_EQ(jsonValue(json, "input"), "\"digital\"");
  EXPECT_EQ(jsonValue(json, "format"), "\"raw\"");
  EXPECT_EQ(jsonValue(json, "portBits"), "32");
  EXPECT_EQ(jsonValue(json, "sampleBytes"), "4");
  EXPECT_EQ(jsonValue(json, "perChannel"), "100000.0");

  // Lines 0-3 as 0 or 1, the bits of the samples.
  const Result csv = orvex("convert " + file("d.bin") + " -o " + file("d.csv") + " --channels 0-3");
  ASSERT_EQ(csv.exitCode, 0) << csv.err;
  const auto rows = csvRows(slurp(file("d.csv")));
  ASSERT_EQ(rows.size(), 2001u);
  EXPECT_EQ(rows[0], (std::vector<std::string>{"time_s", "line 0", "line 1", "line 2", "line 3"}));
  size_t ones = 0;
  for (size_t i = 0; i < 2000; ++i) {
    uint32_t v = 0;
    // Takes sample i from its 4 bytes in the host's byte order. Line n of the port is bit n of the
    // sample, so the CSV cell of line n must be that bit.
    std::memcpy(&v, bytes.data() + 4 * i, 4);
    for (unsigned line = 0; line < 4; ++line) {
      ASSERT_EQ(rows[i + 1][line + 1], std::to_string((v >> line) & 1)) << i << " " << line;
      ones += (v >> line) & 1;
    }
  }
  // 2000 samples of 4 lines are 8000 bits. Requiring some ones and some zeros makes sure that the
  // comparison above did not pass on an idle port.
  EXPECT_GT(ones, 0u);
  EXPECT_LT(ones, 8000u);

  // One lane per line, drawn as steps, labelled by line number.
  const Result plot =
      orvex("plot " + file("d.bin") + " -o " + file("d.svg") + " --channels 2,5 --to 0.0001");
  ASSERT_EQ(plot.exitCode, 0) << plot.err;
  // 0.0001 s at 100000 samples/s are 10 samples.
  EXPECT_NE(plot.out.find("2 traces, 10 samples each"), std::string::npos) << plot.out;
  const std::string svg = slurp(file("d.svg"));
  EXPECT_NE(svg.find("d.bin: CARD_H510 board 0, port 0, 2 lines at 100000 samples/s"),
            std::string::npos);
  EXPECT_NE(svg.find("data-label=\"line 2\""), std::string::npos);
  EXPECT_NE(svg.find("data-label=\"line 5\""), std::string::npos);
  EXPECT_NE(svg.find("line (low, high)"), std::string::npos);
  // 10 samples as steps: a corner before every sample after the first.
  const std::regex points("data-label=\"line 2\"[^>]*points=\"([^\"]*)\"");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(svg, m, points));
  const std::string list = m[1];
  // Each point contributes one comma. The first sample is one point and each of the 9 others adds
  // a corner and itself: 1 + 9 x 2 = 19.
  EXPECT_EQ(std::count(list.begin(), list.end(), ','), 19);
  EXPECT_EQ(orvex("plot " + file("d.bin") + " -o " + file("x.svg") + " --channels 40").err,
            "orvex: plot: --channels: the file has lines 0-31\n");

  // Ctrl-C keeps only what the card delivered: the clear wrote the whole block.
  const Result cut = orvex("--stop-after 0.5 di acquire -c H510 --count 200000 --rate 100000 -o " +
                           file("cut.bin"));
  EXPECT_EQ(cut.exitCode, 130) << cut.err;
  EXPECT_NE(cut.err.find("interrupted: 50000 of 200000 samples acquired"), std::string::npos)
      << cut.err;
  // These are bytes: 50000 kept samples of 4 bytes. The whole block would have been 800000, so the
  // file must have been cut to what the card delivered.
  EXPECT_EQ(fs::file_size(file("cut.bin")), 200000u);
  EXPECT_EQ(jsonValue(slurp(file("cut.bin.json")), "samples"), "50000");

  const Result h560 = orvex("di acquire -c H560A -o " + file("h.bin"));
  EXPECT_EQ(h560.exitCode, 2);
  EXPECT_NE(h560.err.find("continuous input works here on CARD_H510"), std::string::npos);
}

// A copy of a sidecar with the first `"key": value` of a key replaced.
std::string withValue(const std::string& json, const std::string& key, const std::string& value) {
  const size_t at = json.find("\"" + key + "\": ");
  if (at == std::string::npos) return json;
  const size_t begin = at + key.size() + 4;
  const size_t end = json.find_first_of(",\n}", begin);
  return json.substr(0, begin) + value + json.substr(end);
}
std::string replaced(std::string json, const std::string& from, const std::string& to) {
  const size_t at = json.find(from);
  return at == std::string::npos ? json : json.replace(at, from.size(), to);
}

// A sidecar that does not agree with its file, or with itself, is refused with one message that
// names the field; no value is converted before it is checked.
TEST_F(ToolTest, SidecarIsCheckedAgainstItsFile) {
  ASSERT_EQ(orvex("ai stream -c K780_1 --channels 0,2 --rate 1000 --duration 0.02 -f raw -o " +
                  file("s.raw"))
                .exitCode,
            0);
  ASSERT_EQ(
      orvex("ai acquire -c K780_1 --channels 0,2 --count 20 -f text -o " + file("s.txt")).exitCode,
      0);
  const std::string raw = slurp(file("s.raw.json")), text = slurp(file("s.txt.json"));
  struct Case {
    std::string name, sidecar, message;
  };
  const Case cases[] = {
      {"s.raw", withValue(raw, "sampleBytes", "4"),
       "sampleBytes: expected 2 for an analog sample of CARD_K780_1"},
      {"s.raw", withValue(withValue(raw, "sampleBytes", "4"), "card", "\"CARD_K730\""),
       "40 bytes, but its sidecar says 20 samples of 4 bytes"},
      {"s.raw", withValue(raw, "samples", "21"), "40 bytes, but its sidecar says 21 samples"},
      {"s.raw", withValue(raw, "samples", "1152921504606846977"), "but its sidecar says"},
      {"s.txt", withValue(text, "samples", "22"), "20 samples, its sidecar says 22"},
      {"s.txt", withValue(text, "samples", "18"), "more samples than its sidecar's 18"},
      {"s.raw", withValue(raw, "channel", "-1"),
       "entries[0].channel: expected an integer from 0 to 65535, not -1"},
      {"s.raw", withValue(raw, "channel", "70000"), "entries[0].channel: expected an integer"},
      {"s.raw", withValue(raw, "channel", "1.5"), "entries[0].channel: expected an integer"},
      {"s.raw", withValue(raw, "code", "\"2\""), "entries[0].range.code: expected an integer"},
      {"s.raw", withValue(raw, "shift", "17"), "entries[0].toVolts.shift: expected an integer"},
      {"s.raw", withValue(raw, "mask", "7"), "entries[0].toVolts: not a conversion"},
      {"s.raw", withValue(raw, "factor", "1e300"), "entries[0].toVolts.factor: expected a number"},
      {"s.raw", replaced(raw, "\"card\": 1000.0", "\"card\": -5"), "rate.card: expected a number"},
      {"s.raw", replaced(raw, "\"card\": 1000.0", "\"card\": 0"),
       "rate.card: expected a rate above 0"},
      {"s.raw", withValue(raw, "sampleBytes", "3"), "sampleBytes: expected 2 or 4"},
      {"s.raw", withValue(raw, "interrupted", "1"), "interrupted: expected true or false"},
      {"s.raw", withValue(raw, "format", "[]"), "format: expected a string"},
      {"s.raw", replaced(raw, "\"entries\": [", "\"entries\": 5, \"x\": ["),
       "entries: expected an array"},
      {"s.raw", "[1, 2]", "not a sidecar of orvex"},
      {"s.raw", "{\"orvexSampleFile\": 1", "not JSON"},
  };
  for (const Case& c : cases) {
    std::ofstream(file(c.name + ".json"), std::ios::trunc) << c.sidecar;
    for (const char* command : {"plot", "convert"}) {
      const Result r = orvex(std::string(command) + " " + file(c.name) + " -o " +
                             file(std::string("out.") + (command[0] == 'p' ? "svg" : "csv")));
      EXPECT_EQ(r.exitCode, 2) << command << " " << c.message;
      EXPECT_NE(r.err.find(c.message), std::string::npos) << command << "\n" << r.err;
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
  }
  // A time that is not a number ends in the same sentence as one outside the file.
  std::ofstream(file("s.raw.json"), std::ios::trunc) << raw;
  const Result nan = orvex("plot " + file("s.raw") + " -o " + file("x.svg") + " --from nan");
  EXPECT_EQ(nan.exitCode, 2);
  EXPECT_NE(nan.err.find("--from/--to: nothing between nan and"), std::string::npos) << nan.err;
}

// Values a few units apart near 1e17 are below the precision of a tick's step: the axis gets
// the ticks there are (the command is bounded in time, so a loop for ever fails the test).
TEST_F(ToolTest, PlotOfValuesBeyondTheTicksPrecisionEnds) {
  std::ofstream(file("big.csv")) << "time_s,ch0 (V)\n0,1e17\n0.001,1.00000000000000016e17\n"
                                    "0.002,1e17\n0.003,1.00000000000000032e17\n";
  const Result r = run("ulimit -v 1000000 && timeout 20 " + toolPath().string() + " plot " +
                       file("big.csv") + " -o " + file("big.svg"));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(slurp(file("big.svg")).find("</svg>"), std::string::npos);
}

// Plot and convert hold a bounded piece of the file, whatever its length: under an address-space
// limit far below what the file's samples would take in memory, a plot of the whole file and a
// conversion of a window of it work.
TEST_F(ToolTest, PlotAndConvertReadLongFilesInPieces) {
  ASSERT_EQ(orvex("ai stream -c K780_1 --channels 0,1 --rate 1000 --duration 0.02 -f raw -o " +
                  file("long.raw"))
                .exitCode,
            0);
  // 64 Mi samples of code 0 (a sparse file): 128 MiB on disk, 512 MiB as doubles.
  constexpr uint64_t kSamples = uint64_t{64} << 20;
  fs::resize_file(file("long.raw"), 2 * kSamples);
  const std::string sidecar = slurp(file("long.raw.json"));
  std::ofstream(file("long.raw.json"), std::ios::trunc)
      << withValue(sidecar, "samples", std::to_string(kSamples));
  const std::string limit = "ulimit -v 400000 && ";
  const Result plot =
      run(limit + toolPath().string() + " plot " + file("long.raw") + " -o " + file("long.svg"));
  ASSERT_EQ(plot.exitCode, 0) << plot.err;
  EXPECT_NE(plot.out.find("2 traces, 33554432 samples each"), std::string::npos) << plot.out;
  // 1000 samples/s of two channels: 500 scans a second; the window is the last 10 s.
  const double end = static_cast<double>(kSamples) / 2 / 500;
  const Result convert = run(limit + toolPath().string() + " convert " + file("long.raw") + " -o " +
                             file("tail.csv") + " --from " + std::to_string(end - 10));
  ASSERT_EQ(convert.exitCode, 0) << convert.err;
  EXPECT_EQ(convert.out, "wrote " + file("tail.csv") + ": 5000 scans of 2 channels in volts\n");
}

// The main job's configuration: four channels that carry a sine, a square, a triangle and noise,
// each seen in the acquired volts with its level and frequency (on the virtual clock).
TEST_F(ToolTest, MainJobConfigurationGivesFourSignals) {
  if (!fs::exists(buildDir() / "libORVEX-IO-sim.so")) GTEST_SKIP() << "no simulated library here";
  const fs::path example = fs::path(ORVEX_SOURCE_DIR) / "examples" / "main-job.toml";
  std::string text = slurp(example);
  const std::string realTime = "mode = \"real-time\"";
  // The text to be replaced must be there: with find() returning npos, replace() would throw, and
  // without the change the test would run in real time.
  ASSERT_NE(text.find(realTime), std::string::npos) << text;
  text.replace(text.find(realTime), realTime.size(), "mode = \"virtual\"");
  // Works on a copy in the test's folder, so the example in the source tree keeps its real-time
  // setting. The shapes and levels checked are still those of the example.
  std::ofstream(file("virtual.toml")) << text;
  const Result r = orvex("--simulated " + file("virtual.toml") +
                         " ai acquire --card CARD_K780_1 --config 0,0,0,0 --channels 0-3 "
                         "--range RANGE_BI_5V --rate 100000 --count 100000 --format text -o " +
                         file("k.txt") + " --summary");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  ASSERT_EQ(orvex("convert " + file("k.txt") + " -o " + file("k.csv")).exitCode, 0);
  const auto rows = csvRows(slurp(file("k.csv")));
  // 100000 samples over 4 channels are 25000 scans, one second of signal, plus the heading.
  // Crossings counted over the file are therefore a frequency in hertz.
  ASSERT_EQ(rows.size(), 25001u);
  struct Expected {
    double low, high;
    int risingCrossings;  // of the middle level in one second: the frequency
  };
  // A 5 Hz sine of 3 V, a 2 Hz square from 1.5 to 3.5 V, a 3 Hz triangle from -3 to +1 V and
  // noise 0.4 V either side of -4 V.
  const Expected expected[] = {{-3, 3, 5}, {1.5, 3.5, 2}, {-3, 1, 3}, {-4.4, -3.6, -1}};
  for (size_t ch = 0; ch < 4; ++ch) {
    const Expected& e = expected[ch];
    const double mid = (e.low + e.high) / 2;
    double lo = 1e9, hi = -1e9;
    int crossings = 0;
    // Starts from the first row itself, so the first pass compares a value with itself and cannot
    // count a crossing.
    double previous = std::stod(rows[1][ch + 1]);
    for (size_t row = 1; row < rows.size(); ++row) {
      const double v = std::stod(rows[row][ch + 1]);
      lo = std::min(lo, v);
      hi = std::max(hi, v);
      // Counts the step from below the middle to at or above it, once per period. Counting both
      // directions would give twice the frequency.
      if (previous < mid && v >= mid) ++crossings;
      previous = v;
    }
    // The 12-bit code over -5 .. +5 V has steps of 10 / 4096 = 0.0024 V, so 0.01 V allows about
    // four steps.
    EXPECT_NEAR(lo, e.low, 0.01) << "channel " << ch;
    EXPECT_NEAR(hi, e.high, 0.01) << "channel " << ch;
    if (e.risingCrossings >= 0) {
      // One crossing either way is allowed because a period may begin right at the start or the
      // end of the recorded second.
      EXPECT_NEAR(crossings, e.risingCrossings, 1) << "channel " << ch;
    } else {
      EXPECT_GT(crossings, 1000) << "noise crosses its middle all the time";
    }
  }
}

// Every example runs against the simulated cards and prints what its job produced.
TEST(Examples, RunAgainstTheSimulatedCards) {
  struct Case {
    const char* name;
    std::vector<const char*> patterns;  // regular expressions, each must match the output
  };
  // Sample values depend on the signal and are matched by their form, while output codes are
  // fixed: 0 V is code 2047, in line with (0 + 10) x 204.75 = 2047.5 with the fraction cut off,
  // and 10 V is 4095.
  const Case cases[] = {
      {"analog_output",
       {R"(channel 0: -10.00 V -> code 0\n)", R"(channel 0:  \+0.00 V -> code 2047\n)",
        R"(channel 0: \+10.00 V -> code 4095\n)", R"(channel 1: code 2048\n)"}},
      {"read_sample",
       {R"(channel 0: code \d+ = -?\d\.\d{4} V\n)",
        R"(RANGE_BI_10V on this card: ERR_BAD_RANGE \(the range code is not in the card's range )"
        R"(table)"}},
      {"acquire_list",
       {R"(channel 0: 250 samples, mean -?\d\.\d{4} V\n)",
        R"(channel 3: 250 samples, mean -?\d\.\d{4} V\n)"}},
      {"stream_double_buffer",
       {R"(half 1: 1000 samples, mean -?\d\.\d{4} V\n)",
        R"(half 8: 1000 samples, mean -?\d\.\d{4} V\n)", R"(took 8 halves of 1000 samples\n)"}},
      {"digital_io",
       {R"(output port 0: wrote 0xA5, reads back 0xA5\n)",
        R"(output port 0 line 1: wrote 1, reads back 1\n)",
        R"(input port 0: 0x[0-9A-F]{2}, line 0: [01]\n)"}},
      {"interrupt_callback", {"INT1 on\n3 notifications received\nINT1 off\n"}},
      {"counters",
       {R"(counter 1 after set-up: \d+\n)", R"(counter 1 after reset: \d+\n)",
        R"(counter 0: ERR_BAD_COUNTER \(the counter number is outside the card's counters\))"}},
  };
  const fs::path dir = buildDir() / "examples";
  if (!fs::exists(dir)) GTEST_SKIP() << "the examples are not built here";
  for (const Case& c : cases) {
    const fs::path program = dir / c.name;
    // The folder exists at this point, so a single missing program is a failure and no longer a
    // reason to skip.
    ASSERT_TRUE(fs::exists(program)) << program;
    const Result r = run(program.string());
    EXPECT_EQ(r.exitCode, 0) << c.name << "\n" << r.err;
    for (const char* pattern : c.patterns) {
      EXPECT_TRUE(std::regex_search(r.out, std::regex(pattern)))
          << c.name << ": " << pattern << "\n"
          << r.out;
    }
  }
}

TEST(StatusHelper, NamesAndSentencesOfEveryCode) {
  EXPECT_STREQ(orvex_status_name(ERR_BAD_RANGE), "ERR_BAD_RANGE");
  // Compares the beginning of the sentence, so the message may go on with further advice after the
  // quoted part.
  EXPECT_EQ(std::string(orvex_status_message(ERR_BAD_RANGE))
                .rfind("the range code is not in the card's range table", 0),
            0u);
  EXPECT_STREQ(orvex_status_name(NO_ERROR), "NO_ERROR");
  // Values the library never produces are drivers' status words.
  for (int driverWord : {-22, -30, -37, -1000, 5}) {
    EXPECT_STREQ(orvex_status_name(static_cast<StatusCode>(driverWord)), "DRIVER_STATUS")
        << driverWord;
  }
  // Every code of the header has its own name and sentence: NO_ERROR and 29 failures.
  int named = 0;
  // Goes through the 43 values from -42 to 0. Those that fall back to DRIVER_STATUS are gaps; the
  // others must be named and are counted.
  for (StatusCode code = -42; code <= 0; ++code) {
    const std::string name = orvex_status_name(code);
    if (name == "DRIVER_STATUS") continue;
    ++named;
    EXPECT_TRUE(name.rfind("ERR_", 0) == 0 || name == "NO_ERROR") << code;
    // The sentence for -1000 is the general one for a driver's status, so a code that returned it
    // would have a name but no explanation of its own.
    EXPECT_NE(std::string(orvex_status_message(code)),
              orvex_status_message(static_cast<StatusCode>(-1000)))
        << code;
  }
  EXPECT_EQ(named, 30);
}

}  // namespace
