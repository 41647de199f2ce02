// The orvex tool and the examples, run as programs against the simulated cards (virtual clock),
// with their output and exit codes checked. The programs are found next to this test in the
// build tree; a build without tools (the sanitizer presets) skips these tests.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "orvex-io-status.h"

namespace {

namespace fs = std::filesystem;

fs::path buildDir() {
  return fs::canonical("/proc/self/exe").parent_path().parent_path();
}

fs::path toolPath() {
  return buildDir() / "tools" / "orvex";
}

struct Result {
  int exitCode = -1;
  std::string out, err;
};

std::string slurp(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream s;
  s << file.rdbuf();
  return s.str();
}

// Runs a program with its stdout and stderr captured in files.
Result run(const std::string& commandLine) {
  static int counter = 0;
  const fs::path dir = fs::temp_directory_path() / ("orvex-tool-test-" + std::to_string(getpid()));
  fs::create_directories(dir);
  const fs::path out = dir / ("out" + std::to_string(counter));
  const fs::path err = dir / ("err" + std::to_string(counter++));
  const std::string shell = commandLine + " >" + out.string() + " 2>" + err.string();
  const int status = std::system(shell.c_str());
  Result r;
  r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.out = slurp(out);
  r.err = slurp(err);
  return r;
}

Result orvex(const std::string& args) {
  return run(toolPath().string() + " --virtual-clock " + args);
}

class ToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(toolPath())) GTEST_SKIP() << "the orvex tool is not built here";
    dir_ = fs::temp_directory_path() / ("orvex-tool-files-" + std::to_string(getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ignored;
    if (!dir_.empty()) fs::remove_all(dir_, ignored);
  }
  std::string file(const std::string& name) const { return (dir_ / name).string(); }

  fs::path dir_;
};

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
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("RANGE_BI_0V005"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("RANGE_BI_2V5"), std::string::npos) << r.out;
}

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
    const Result r = orvex(c.args);
    EXPECT_EQ(r.exitCode, 2) << c.args;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args << ": " << r.err;
  }
}

TEST_F(ToolTest, AnalogOutputCountersAndPortDirection) {
  struct Case {
    const char* args;
    int exitCode;
    const char* expected;  // in stdout on success, in stderr on failure
  };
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
      {"dio direction -c H521 --port 0 --direction 3", 1,
       "DIO_PortConfig: ERR_BAD_PORT_DIRECTION (-36): the port direction code is neither 1 nor 2"},
  };
  for (const Case& c : cases) {
    const Result r = orvex(c.args);
    EXPECT_EQ(r.exitCode, c.exitCode) << c.args << "\n" << r.err;
    const std::string& where = c.exitCode == 0 ? r.out : r.err;
    EXPECT_NE(where.find(c.expected), std::string::npos) << c.args << ":\n" << where;
  }
}

TEST_F(ToolTest, TraceDecodesTheRequestOfACall) {
  const Result r = orvex("--trace ao write -c K780_1 --channel 1 --volts 2.5");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The analog-output write, field by field, after the describe request of the registration.
  const size_t at =
      r.err.find("trace: \\\\.\\ORVK780W0 aoWrite (0xADC02218), 12 bytes, completed\n");
  ASSERT_NE(at, std::string::npos) << r.err;
  EXPECT_NE(r.err.find("describe (0xADC02040)"), std::string::npos);
  EXPECT_TRUE(std::regex_search(r.err.substr(at), std::regex(R"(\n +2  channel +1\n)"))) << r.err;
  EXPECT_TRUE(std::regex_search(r.err.substr(at), std::regex(R"(\n +6  valueBytes +2\n)")));
  EXPECT_TRUE(
      std::regex_search(r.err.substr(at), std::regex(R"(\n +8  value +2559 \(0x000009FF\)\n)")))
      << r.err;

  // A request the driver refuses shows the status word it left in the block, and the call's
  // own status follows by name. CARD_K850_1 has no digital ports.
  const Result refused = orvex("dio direction -c K850_1 --port 0 --direction 1 --trace");
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_TRUE(std::regex_search(
      refused.err, std::regex(R"(portDirection \(0xADC020AC\), 16 bytes, refused: status -?\d+ )"
                              R"(\(DRIVER_STATUS\)\n)")))
      << refused.err;
  EXPECT_TRUE(std::regex_search(refused.err, std::regex(R"(\n +4  directionFlag +1\n)")))
      << refused.err;
  EXPECT_NE(refused.err.find("DIO_PortConfig: ERR_PORT_CONFIG_FAILED (-35)"), std::string::npos);
}

TEST_F(ToolTest, PlotDrawsOneTracePerChannelWithAxesAndLegend) {
  {
    std::ofstream csv(file("volts.csv"));
    csv << "time_s,ch0 RANGE_BI_5V,ch1 RANGE_BI_5V,ch2 RANGE_UNI_10V\n";
    for (int i = 0; i < 5000; ++i) {
      csv << i * 1e-5 << ',' << (i % 100) * 0.01 << ',' << -1.0 << ',' << (i % 7) << '\n';
    }
  }
  const Result r = orvex("plot " + file("volts.csv") + " -o " + file("plot.svg"));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("3 traces, 5000 samples each"), std::string::npos) << r.out;
  const std::string svg = slurp(file("plot.svg"));
  EXPECT_EQ(svg.rfind("<?xml", 0), 0u);
  EXPECT_NE(svg.find("<svg xmlns=\"http://www.w3.org/2000/svg\""), std::string::npos);
  EXPECT_NE(svg.find("</svg>\n"), std::string::npos);
  const std::regex trace("<polyline class=\"trace\" data-label=\"([^\"]*)\"");
  std::vector<std::string> labels;
  for (auto it = std::sregex_iterator(svg.begin(), svg.end(), trace); it != std::sregex_iterator();
       ++it) {
    labels.push_back((*it)[1]);
  }
  EXPECT_EQ(labels,
            (std::vector<std::string>{"ch0 RANGE_BI_5V", "ch1 RANGE_BI_5V", "ch2 RANGE_UNI_10V"}));
  EXPECT_NE(svg.find("time (ms)"), std::string::npos);
  EXPECT_NE(svg.find("voltage (V)"), std::string::npos);
  EXPECT_NE(svg.find("<g class=\"legend\">"), std::string::npos);
  // Well formed enough for any reader: every element that opens closes.
  EXPECT_EQ(std::count(svg.begin(), svg.end(), '<'), std::count(svg.begin(), svg.end(), '>'));
  if (std::system("command -v xmllint >/dev/null 2>&1") == 0) {
    EXPECT_EQ(run("xmllint --noout " + file("plot.svg")).exitCode, 0);
  }

  const Result bad = orvex("plot " + file("missing.csv") + " -o " + file("x.svg"));
  EXPECT_EQ(bad.exitCode, 2);
  EXPECT_NE(bad.err.find("cannot open"), std::string::npos) << bad.err;
}

// Every example runs against the simulated cards and prints what its job produced.
TEST(Examples, RunAgainstTheSimulatedCards) {
  struct Case {
    const char* name;
    std::vector<const char*> patterns;  // regular expressions, each must match the output
  };
  const Case cases[] = {
      {"analog_output",
       {R"(channel 0: -10.00 V -> code 0\n)", R"(channel 0:  \+0.00 V -> code 2047\n)",
        R"(channel 0: \+10.00 V -> code 4095\n)", R"(channel 1: code 2048\n)"}},
      {"counters",
       {R"(counter 1 after set-up: \d+\n)", R"(counter 1 after reset: \d+\n)",
        R"(counter 0: ERR_BAD_COUNTER \(the counter number is outside the card's counters\))"}},
  };
  const fs::path dir = buildDir() / "examples";
  if (!fs::exists(dir)) GTEST_SKIP() << "the examples are not built here";
  for (const Case& c : cases) {
    const fs::path program = dir / c.name;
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
  EXPECT_EQ(std::string(orvex_status_message(ERR_BAD_RANGE))
                .rfind("the range code is not in the card's range table", 0),
            0u);
  EXPECT_STREQ(orvex_status_name(NO_ERROR), "NO_ERROR");
  // Values the library never produces are drivers' status words.
  for (StatusCode driverWord : {-22, -30, -37, -1000, 5}) {
    EXPECT_STREQ(orvex_status_name(driverWord), "DRIVER_STATUS") << driverWord;
  }
  // Every code of the header has its own name and sentence: NO_ERROR and 29 failures.
  int named = 0;
  for (StatusCode code = -42; code <= 0; ++code) {
    const std::string name = orvex_status_name(code);
    if (name == "DRIVER_STATUS") continue;
    ++named;
    EXPECT_TRUE(name.rfind("ERR_", 0) == 0 || name == "NO_ERROR") << code;
    EXPECT_NE(std::string(orvex_status_message(code)),
              orvex_status_message(static_cast<StatusCode>(-1000)))
        << code;
  }
  EXPECT_EQ(named, 30);
}

}  // namespace
