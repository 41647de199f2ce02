// What every subcommand of `orvex` shares, one file for each concern: names and parsing
// (names.cpp), the global options and stopping (globals.cpp), the selected card (card.cpp),
// reporting and hints (hints.cpp), double-buffered halves (stream.h); where the cards come from
// is cards_sim.cpp or cards_win32.cpp.
#pragma once

#include <CLI/CLI.hpp>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "library.h"
#include "orvex-io-sys.h"
#include "orvex-io-version-text.h"
#include "orvex-io.h"
#include "stream.h"

namespace orvex::tool {

// Exit codes: 0 success, 1 a call of the library failed (or, with --strict, data was lost or a
// value was doubtful), 2 the options were wrong, 130 stopped by Ctrl-C before the end (what was
// delivered up to then is kept).
inline constexpr int kExitOk = 0;
inline constexpr int kExitStatus = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitInterrupted = 130;

// "orvex 1.1.0-dev+g1a2b3c4": --version and the sidecars' "tool".
inline constexpr const char* kToolVersion = "orvex " ORVEX_VERSION_TEXT;

// ---- Names ----

// "CARD_K780_1" for 26; nullptr above CARD_K850_2.
const char* cardTypeName(CardType type);
// Accepts "CARD_K780_1", "K780_1" (any case) or the number.
std::optional<CardType> parseCardType(std::string_view text);
// The candidate closest to a misspelt word (by edit distance, any case), or "" when none is
// close enough to be what was meant.
std::string closest(std::string_view word, const std::vector<std::string>& candidates);

struct RangeInfo {
  uint16_t code;
  const char* name;  // "RANGE_BI_5V"
  double low, high;  // volts
};
// The range codes of the public header; nullptr for a code it does not name.
const RangeInfo* rangeInfo(uint16_t code);
// Accepts "RANGE_BI_5V", "BI_5V" (any case) or the number.
std::optional<uint16_t> parseRange(std::string_view text);
// A --range argument as parseRange reads it; none after saying on stderr that it is unknown.
std::optional<uint16_t> rangeArgument(std::string_view text);
// "RANGE_BI_5V (-5 .. +5 V)", or the number for a code the header does not name.
std::string describeRange(uint16_t code);

// ---- Global options and the simulated cards ----

struct Globals {
  bool trace = false;             // print every request block, decoded
  bool strict = false;            // doubtful values and lost data are failures, not warnings
  bool virtualClock = false;      // simulated drivers on their virtual clock (tests)
  double stopAfter = 0;           // tests: act as if Ctrl-C came after this many seconds (0: never)
  bool simulatedLibrary = false;  // calls go to the simulated library, loaded by name
  std::string simulatedConfig;    // its configuration file ("" for its own choice)
};
Globals& globals();

// ---- Where the cards come from ----
// The development build serves simulated cards (cards_sim.cpp); on Windows the cards are real
// and the requests are watched on their way from ORVEX-IO.dll to the driver (cards_win32.cpp).

// Gets the cards ready for the subcommand that touches `type` (CARD_NONE: any): on the
// development build installs the default simulated cards and sets the clock mode. Either way
// every request block then reaches noteRequest.
void prepareCards(CardType type = CARD_NONE);
// Makes sure the simulated card at the device path of (type, board) is of that exact type: card
// types that share a driver share a path, and the defaults install the first variant only. A
// path without a simulated card stays empty, so registering there fails as it would without a
// card. Nothing to do where cards are real.
void ensureSimCard(CardType type, uint16_t board);
// The cards that answer, for `orvex cards`: the simulated ones installed, or on Windows those
// whose device opens and registers.
struct PresentCard {
  std::string path;
  CardType type;
  uint16_t board;
  CardInfo info;
};
std::vector<PresentCard> presentCards();
// Their heading in `orvex cards` and their key in its JSON.
const char* presentCardsTitle();
const char* presentCardsKey();
// The description of a card of the simulated library loaded by --simulated, which keeps its
// requests to itself: what its SIM_DescribeCard reports (its configuration's, changes
// included), or the type's default description from a library without that call.
CardInfo simulatedDescription(CardType type, uint16_t board);
// The description the loaded simulated library's SIM_DescribeCard gives; nullopt for the
// linked library, or when it has no such card.
std::optional<CardInfo> loadedLibraryDescription(CardType type, uint16_t board);
// The development build's stand-in for a card's interrupt line: the simulated interrupt
// hardware raises the source (1 INT1, 2 INT2) every `seconds` of the drivers' clock while the
// driver has it on. Called before the source is switched on; gives the function that stops the
// hardware's thread, or nothing (with `why` set) where that cannot be done.
std::function<void()> simulatePeriodicInterrupt(CardType type, uint16_t board, int source,
                                                double seconds, std::string& why);

// Starts the count of --stop-after; prepareCards calls it once the cards are there.
void armStopAfter();

// Lets `seconds` pass on the drivers' clock: a sleep in real-time mode, an advance of the
// simulated drivers' virtual clock otherwise. Polling loops wait with this so that they run in
// tests too.
void pass(double seconds);
// Seconds on the drivers' clock since an arbitrary origin.
double now();

// One request that went to a driver: keeps the last describe reply (for Card::info) and prints
// the trace when --trace is on.
void noteRequest(CardType type, const std::string& path, uint32_t requestCode,
                 const std::vector<uint8_t>& in, const std::vector<uint8_t>& out, bool completed);

// ---- Reporting ----

// Prints "orvex: CALL: NAME (code): sentence" to stderr, then what would work instead where the
// selected card's description tells (its channels, ranges, rate, buffer...), and returns
// kExitStatus. A driver's status word is shown in hex too.
int reportFailure(const char* call, StatusCode status);
// Why a file cannot be written, as the operating system sees it; empty when nothing is seen.
std::string fileReason(const std::string& path);
// Whether a sidecar goes beside `path`: only beside a regular file. A device or a pipe (/dev/null,
// a FIFO) gets none, and the first one of a run says so on stderr.
bool sidecarBeside(const std::string& path);
// The file the subcommand asks the library to write, named in the hint when opening it fails.
void noteOutputFile(const std::string& path);
// The card the subcommand selected, for the hints: its type and board before registration (which
// forgets any earlier description), then its description once registered.
void noteSelectedCard(CardType type, uint16_t board);
void noteSelectedDescription(const CardInfo& info);
// Checks a status: false (after reporting) when the call failed.
bool ok(const char* call, StatusCode status);
#define ORVEX_TOOL_CHECK(call_expr, name)                          \
  do {                                                             \
    if (!::orvex::tool::ok(name, (call_expr))) return kExitStatus; \
  } while (0)

// ---- Card selection ----

struct CardOptions {
  std::string type = "CARD_K780_1";
  uint16_t board = 0;
};
// Adds --card/-c and --board/-b to a subcommand.
void addCardOptions(CLI::App& sub, CardOptions& options);

// A registered card for the length of a subcommand; released on destruction.
class Card {
 public:
  // Registers the selected card; on failure reports and leaves `exitCode` set.
  static std::optional<Card> open(const CardOptions& options, int& exitCode);
  Card(Card&& other) noexcept;
  Card& operator=(Card&&) = delete;
  Card(const Card&) = delete;
  ~Card();

  CardHandle handle() const { return handle_; }
  CardType type() const { return type_; }
  uint16_t board() const { return board_; }
  // The description the driver reported at registration, decoded from its describe reply.
  const CardInfo& info() const { return info_; }
  // Bytes per analog-input sample as the library delivers them.
  uint32_t aiSampleBytes() const;
  // The first range code of the card's range table (0 when the table is empty).
  uint16_t firstRange() const;
  // A --range option: firstRange() when it is empty, else rangeArgument(option).
  std::optional<uint16_t> rangeFor(std::string_view option) const;

 private:
  Card(CardHandle handle, CardType type, uint16_t board, const CardInfo& info)
      : handle_(handle), type_(type), board_(board), info_(info) {}
  CardHandle handle_;
  CardType type_;
  uint16_t board_;
  CardInfo info_;
  bool owned_ = true;
};

// The rate the card's timer really runs at for a requested one: its base clock divided by the
// whole divisor the library sets.
double timerRate(const Card& card, double rate);

// ---- Parsing helpers ----

// "0,1,2,3" or "0-3" (or a mix, "0-2,7") into numbers.
std::optional<std::vector<uint16_t>> parseList(std::string_view text);

// ---- Stopping on Ctrl-C ----

// Installs a SIGINT handler for the long-running subcommands; stopRequested() turns true on the
// first Ctrl-C (or once the drivers' clock passes --stop-after, which tests use).
void catchInterrupt();
bool stopRequested();

// ---- Doubtful values ----

// Reports something the library would do that the user surely did not mean: a warning, or with
// --strict an error. Returns false when the subcommand must stop (--strict).
bool doubtful(const std::string& message);

// ---- Subcommands (one file each) ----

using Action = std::function<int()>;
void addCardCommands(CLI::App& app, Action& action);          // cards, info
void addPlotCommand(CLI::App& app, Action& action);           // plot
void addConvertCommand(CLI::App& app, Action& action);        // convert
void addAnalogInputCommands(CLI::App& app, Action& action);   // ai read|acquire|stream
void addDigitalCommands(CLI::App& app, Action& action);       // di read, do write
void addAnalogOutputCommands(CLI::App& app, Action& action);  // ao write (ao.cpp)
void addCounterCommands(CLI::App& app, Action& action);       // ctr (counters.cpp)
void addPortCommands(CLI::App& app, Action& action);          // dio direction (ports.cpp)
void addInterruptCommands(CLI::App& app, Action& action);     // int watch
void addPanelCommand(CLI::App& app, Action& action);          // panel

}  // namespace orvex::tool
