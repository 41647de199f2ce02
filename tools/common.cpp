#include "common.h"

#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <cmath>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "orvex-io-status.h"
#include "orvex-io-sys.h"
#include "trace.h"

namespace orvex::tool {

namespace {

constexpr RangeInfo kRanges[] = {
    {RANGE_BI_10V, "RANGE_BI_10V", -10, 10},
    {RANGE_BI_5V, "RANGE_BI_5V", -5, 5},
    {RANGE_BI_2V5, "RANGE_BI_2V5", -2.5, 2.5},
    {RANGE_BI_1V25, "RANGE_BI_1V25", -1.25, 1.25},
    {RANGE_BI_0V625, "RANGE_BI_0V625", -0.625, 0.625},
    {RANGE_BI_0V5, "RANGE_BI_0V5", -0.5, 0.5},
    {RANGE_BI_0V05, "RANGE_BI_0V05", -0.05, 0.05},
    {RANGE_BI_0V005, "RANGE_BI_0V005", -0.005, 0.005},
    {RANGE_BI_1V, "RANGE_BI_1V", -1, 1},
    {RANGE_BI_0V1, "RANGE_BI_0V1", -0.1, 0.1},
    {RANGE_BI_0V01, "RANGE_BI_0V01", -0.01, 0.01},
    {RANGE_UNI_10V, "RANGE_UNI_10V", 0, 10},
    {RANGE_UNI_5V, "RANGE_UNI_5V", 0, 5},
    {RANGE_UNI_2V5, "RANGE_UNI_2V5", 0, 2.5},
    {RANGE_UNI_1V25, "RANGE_UNI_1V25", 0, 1.25},
    {RANGE_UNI_1V, "RANGE_UNI_1V", 0, 1},
    {RANGE_UNI_0V1, "RANGE_UNI_0V1", 0, 0.1},
    {RANGE_UNI_0V01, "RANGE_UNI_0V01", 0, 0.01},
};

// The lambda takes unsigned char because std::toupper is undefined for negative values, which a
// plain char can hold for non-ASCII bytes.
std::string upper(std::string_view text) {
  std::string s(text);
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return s;
}

// Accepts the text only when all of it is one decimal number that fits T. For uint16_t, "12" gives
// 12, while "", " 12", "+12", "0x10", "-1" and "70000" give nullopt.
template <class T>
std::optional<T> parseNumber(std::string_view text) {
  T value{};
  const char* end = text.data() + text.size();
  auto [p, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc() || p != end || text.empty()) return std::nullopt;
  return value;
}

// The describe reply of the last registration, kept by the request observer.
std::vector<uint8_t>& lastDescription() {
  static std::vector<uint8_t> reply;
  return reply;
}

// Atomic because the signal handler sets it while the main flow reads it.
std::atomic<bool> interrupted{false};
double stopAt = 0;  // drivers' clock time of --stop-after

}  // namespace

const char* cardTypeName(CardType type) {
  return orvex::cardTypeName(type);
}

// A number is passed on without a lookup, so the result may be a type that has no name; hintFor
// allows for that. Names match in either case and with or without the prefix: "k780_1" becomes
// "CARD_K780_1" before the search.
std::optional<CardType> parseCardType(std::string_view text) {
  if (auto n = parseNumber<uint16_t>(text)) return n;
  std::string name = upper(text);
  if (name.rfind("CARD_", 0) != 0) name = "CARD_" + name;
  for (CardType t = 0; t <= kMaxCardType; ++t) {
    if (name == orvex::cardTypeName(t)) return t;
  }
  return std::nullopt;
}

std::string closest(std::string_view word, const std::vector<std::string>& candidates) {
  const std::string w = upper(word);
  // The start of a name is what was meant before any near miss: "K780" is K780_1, not K720.
  std::string best;
  for (const std::string& candidate : candidates) {
    const std::string c = upper(candidate);
    // A prefix needs at least three characters, so one or two letters don't pick a card at random.
    // The shortest candidate wins, and among equals the earliest; hence "K780" suggests "K780_1"
    // when the bare names are listed too.
    if (w.size() >= 3 && c.size() > w.size() && c.compare(0, w.size(), w) == 0 &&
        (best.empty() || candidate.size() < best.size())) {
      best = candidate;
    }
  }
  if (!best.empty()) return best;
  size_t bestDistance = std::string::npos;
  for (const std::string& candidate : candidates) {
    const std::string c = upper(candidate);
    // Levenshtein distance, one row at a time.
    std::vector<size_t> row(c.size() + 1);
    for (size_t j = 0; j <= c.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= w.size(); ++i) {
      // row still holds the previous line of the table; diagonal keeps its value at j - 1, which
      // the loop is about to overwrite, for the cost of substituting a letter.
      size_t diagonal = row[0];
      row[0] = i;
      for (size_t j = 1; j <= c.size(); ++j) {
        const size_t up = row[j];
        row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (w[i - 1] == c[j - 1] ? 0 : 1)});
        diagonal = up;
      }
    }
    // Strictly less, so the earlier candidate wins a tie.
    if (row[c.size()] < bestDistance) {
      bestDistance = row[c.size()];
      best = candidate;
    }
  }
  // Close enough: at most a third of the word changed (and at least one edit allowed).
  return bestDistance <= std::max<size_t>(1, w.size() / 3) ? best : std::string();
}

const RangeInfo* rangeInfo(uint16_t code) {
  for (const RangeInfo& r : kRanges) {
    if (r.code == code) return &r;
  }
  return nullptr;
}

// A number is returned as typed even when kRanges has no such code; only names are checked against
// the table. "bi_10v" and "RANGE_BI_10V" mean the same.
std::optional<uint16_t> parseRange(std::string_view text) {
  if (auto n = parseNumber<uint16_t>(text)) return n;
  std::string name = upper(text);
  if (name.rfind("RANGE_", 0) != 0) name = "RANGE_" + name;
  for (const RangeInfo& r : kRanges) {
    if (name == r.name) return r.code;
  }
  return std::nullopt;
}

// Like parseRange, but reports the failure itself, so the caller only has to stop. The text is
// printed with an explicit length because a string_view need not end in a null.
std::optional<uint16_t> rangeArgument(std::string_view text) {
  auto code = parseRange(text);
  if (!code) {
    std::fprintf(stderr, "orvex: --range: unknown range '%.*s'\n", static_cast<int>(text.size()),
                 text.data());
  }
  return code;
}

// The minus sign is in the format and low is negated, so RANGE_BI_5V reads "RANGE_BI_5V (-5 .. +5
// V)". A code outside the table still gets a text, such as "range 99".
std::string describeRange(uint16_t code) {
  const RangeInfo* r = rangeInfo(code);
  if (r == nullptr) return "range " + std::to_string(code);
  char text[80];
  if (r->low < 0) {
    std::snprintf(text, sizeof text, "%s (-%g .. +%g V)", r->name, -r->low, r->high);
  } else {
    std::snprintf(text, sizeof text, "%s (0 .. %g V)", r->name, r->high);
  }
  return text;
}

Globals& globals() {
  static Globals g;
  return g;
}

void noteRequest(CardType type, const std::string& path, uint32_t requestCode,
                 const std::vector<uint8_t>& in, const std::vector<uint8_t>& out, bool completed) {
  // Kept before the trace check: Card::open needs this reply whether or not tracing is on. A
  // describe request that failed leaves the earlier value alone.
  if (requestCode == code::describe && completed) lastDescription() = out;
  if (!globals().trace) return;
  const std::string text = decodeRequest(type, requestCode, in, out, completed);
  // No newline is added here; the line end has to come from decodeRequest's text.
  std::fprintf(stderr, "trace: %s %s", path.c_str(), text.c_str());
}

// prepareCards calls this once, so the time runs from the first card prepared, not from each open.
// Without a limit stopAt stays 0, which stopRequested takes as no deadline.
void armStopAfter() {
  if (globals().stopAfter > 0) stopAt = now() + globals().stopAfter;
}

namespace {

// The card the current subcommand selected, for hints after a failure.
struct Selected {
  CardType type = CARD_NONE;
  uint16_t board = 0;
  std::optional<CardInfo> info;  // once registered
  std::string file;              // the file the subcommand writes, if any
};
Selected& selected() {
  static Selected s;
  return s;
}

std::string join(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& item : items) out += (out.empty() ? "" : ", ") + item;
  return out;
}

// Finds the family from the start of the call's name. The interrupt prefixes must be tested before
// the plain "DIO_", which would match them as well; "DI_" does not match "DIO_" names, as their
// third letter differs.
const char* familyName(const char* call) {
  const std::string_view c(call);
  if (c.rfind("AI_", 0) == 0) return "analog input";
  if (c.rfind("AO_", 0) == 0) return "analog output";
  if (c.rfind("DI_", 0) == 0) return "digital input";
  if (c.rfind("DO_", 0) == 0 || c.rfind("EDO_", 0) == 0) return "digital output";
  if (c.rfind("CTR_", 0) == 0) return "counters";
  if (c.rfind("DIO_INT", 0) == 0 || c.rfind("DIO_Set", 0) == 0) return "interrupts";
  if (c.rfind("DIO_", 0) == 0) return "configurable ports";
  return nullptr;
}

// Counters, interrupts and configurable ports have no FunctionCaps here and give nullptr, so
// hintFor checks caps before using it.
const FunctionCaps* familyCaps(const CardInfo& d, std::string_view family) {
  if (family == "analog input") return &d.aiCaps;
  if (family == "analog output") return &d.aoCaps;
  if (family == "digital input") return &d.diCaps;
  if (family == "digital output") return &d.doCaps;
  return nullptr;
}

// What would work instead, from the card's description; empty when there is nothing to add.
std::string hintFor(const char* call, StatusCode status) {
  const Selected& s = selected();
  const char* name = cardTypeName(s.type);
  if (name == nullptr || s.type == CARD_NONE) return {};
  char text[256];
  // These two failures are explained before the check for info: the device may fail to open during
  // registration, when there is no description yet.
  if (status == ERR_DRIVER_OPEN) {
    std::snprintf(text, sizeof text, "the device \\\\.\\%sW%X could not be opened%s",
                  cardName(s.type), s.board,
                  s.board != 0 ? "; the simulated cards are installed at board 0 only" : "");
    return text;
  }
  if (status == ERR_FILE_OPEN && !s.file.empty()) {
    const std::string reason = fileReason(s.file);
    return "cannot write " + s.file + (reason.empty() ? "" : ": " + reason);
  }
  if (!s.info) return {};
  const CardInfo& d = *s.info;
  const char* family = familyName(call);
  if (family == nullptr) return {};
  const FunctionCaps* caps = familyCaps(d, family);
  const bool ports = caps == &d.diCaps || caps == &d.doCaps;
  switch (status) {
    case ERR_NOT_SUPPORTED:
      // Blames the card only when the whole family is absent. If the card has the family, the call
      // was refused for some other reason and no hint is given.
      if (caps != nullptr && !caps->has(CAP_SUPPORTED)) {
        std::snprintf(text, sizeof text, "%s has no %s", name, family);
        return text;
      }
      if (std::string_view(family) == "counters" && d.counterCount == 0) {
        std::snprintf(text, sizeof text, "%s has no counters", name);
        return text;
      }
      if (std::string_view(family) == "interrupts" && d.hasIntEvents == 0) {
        std::snprintf(text, sizeof text, "%s has no interrupt sources", name);
        return text;
      }
      return {};
    case ERR_BAD_CHANNEL:
      if (caps == nullptr || caps->channelCount == 0) return {};
      std::snprintf(text, sizeof text, "%s has %u %s%s (0..%u)%s", name, caps->channelCount, family,
                    ports ? " ports" : " channels", caps->channelCount - 1,
                    ports ? (", lines 0.." + std::to_string(caps->sampleBits - 1)).c_str() : "");
      return text;
    case ERR_BAD_RANGE: {
      std::vector<std::string> ranges;
      // Bounded by kRangeSlots too, so a larger rangeCount in the description cannot read past the
      // table.
      for (size_t i = 0; i < d.rangeCount && i < kRangeSlots; ++i) {
        ranges.push_back(describeRange(d.rangeTable[i].code));
      }
      if (ranges.empty()) return {};
      return std::string(name) + " " + family + " ranges: " + join(ranges);
    }
    case ERR_BAD_RATE:
      if (auto rate = maxSampleRate(s.type)) {
        std::snprintf(text, sizeof text,
                      "%s: at most %.0f samples/s (all channels together), and above 0", name,
                      *rate);
        return text;
      }
      return {};
    case ERR_COUNT_TOO_LARGE:
      if (caps != nullptr && !caps->has(CAP_CONTINUOUS)) {
        return std::string(name) + " has no continuous " + family;
      }
      if (caps == nullptr || caps->bufferSize == 0) return {};
      if (caps == &d.aiCaps) {
        // bufferSize is in bytes, so it is divided by the bytes per sample, rounded up from bits:
        // 12 bits take (12 + 7) / 8 = 2 bytes, and 65536 bytes hold 32768 samples. The max below
        // prevents a division by zero when sampleBits is 0.
        const uint32_t width = hasWideAiSamples(s.type) ? 4u : (caps->sampleBits + 7u) / 8u;
        std::snprintf(text, sizeof text,
                      "the driver buffer holds %u samples; use 'orvex ai stream' for more",
                      caps->bufferSize / std::max(1u, width));
        return text;
      }
      return {};
    case ERR_BAD_COUNTER:
      if (d.counterCount == 0) return std::string(name) + " has no counters";
      // CARD_J610 numbers its counters from 1, the others from 0: four counters are 1..4 there and
      // 0..3 elsewhere.
      std::snprintf(text, sizeof text, "%s has counters %u..%u", name, s.type == CARD_J610 ? 1 : 0,
                    d.counterCount - (s.type == CARD_J610 ? 0 : 1));
      return text;
    default:
      return {};
  }
}

}  // namespace

// Returns the exit code for the subcommand to end with, so a caller can report and return in one
// step.
int reportFailure(const char* call, StatusCode status) {
  const std::string name = orvex_status_name(status);
  if (name == "DRIVER_STATUS") {
    // A driver's own status word: its bits often mean more in hex.
    std::fprintf(stderr, "orvex: %s: %s %d (0x%04X): %s\n", call, name.c_str(), status,
                 static_cast<unsigned>(static_cast<uint16_t>(status)),
                 orvex_status_message(status));
  } else {
    std::fprintf(stderr, "orvex: %s: %s (%d): %s\n", call, name.c_str(), status,
                 orvex_status_message(status));
  }
  const std::string hint = hintFor(call, status);
  if (!hint.empty()) std::fprintf(stderr, "orvex: %s\n", hint.c_str());
  return kExitStatus;
}

// Card::open resets the type, board and info but not this, so the path may be noted before or
// after the card is opened.
void noteOutputFile(const std::string& path) {
  selected().file = path;
}

// Checks from the outside in: folder exists, folder writable, path not itself a folder, existing
// file writable. A file that doesn't exist yet is no obstacle. Empty means no reason was found.
// The error_code overloads keep the filesystem queries from throwing while a failure is being
// reported.
std::string fileReason(const std::string& path) {
  const std::filesystem::path p(path);
  const std::filesystem::path dir = p.has_parent_path() ? p.parent_path() : ".";
  std::error_code error;
  if (!std::filesystem::is_directory(dir, error)) return "no such folder: " + dir.string();
  if (access(dir.string().c_str(), W_OK) != 0) return std::strerror(errno);
  if (std::filesystem::is_directory(p, error)) return "it is a folder";
  if (std::filesystem::exists(p, error) && access(p.string().c_str(), W_OK) != 0) {
    return std::strerror(errno);
  }
  return {};
}

bool ok(const char* call, StatusCode status) {
  if (status == NO_ERROR) return true;
  reportFailure(call, status);
  return false;
}

void addCardOptions(CLI::App& sub, CardOptions& options) {
  sub.add_option("-c,--card", options.type, "card type by name (CARD_K780_1 or K780_1) or number")
      ->capture_default_str();
  sub.add_option("-b,--board", options.board, "board number")->capture_default_str();
}

// Sets exitCode only on failure, so the caller gives it its initial value. The order matters:
// prepareCards comes before Register_Card so that the describe request is already being observed
// when registration sends it.
std::optional<Card> Card::open(const CardOptions& options, int& exitCode) {
  const auto type = parseCardType(options.type);
  if (!type || *type == CARD_NONE) {
    std::vector<std::string> names;
    for (CardType t = CARD_G410_1; t <= kMaxCardType; ++t) {
      names.push_back(cardTypeName(t));
      names.push_back(cardTypeName(t) + 5);  // without CARD_
    }
    const std::string guess = closest(options.type, names);
    std::fprintf(stderr, "orvex: unknown card type '%s'%s (the card types: 'orvex cards')\n",
                 options.type.c_str(),
                 guess.empty() ? "" : ("; did you mean " + guess + "?").c_str());
    exitCode = kExitUsage;
    return std::nullopt;
  }
  prepareCards(*type);
  if (!globals().simulatedLibrary) ensureSimCard(*type, options.board);
  // Clears what an earlier card left behind, so its reply cannot be decoded as this card's, nor
  // its description used in a hint if this registration fails.
  lastDescription().clear();
  selected().type = *type;
  selected().board = options.board;
  selected().info.reset();
  const StatusCode handle = Register_Card(*type, options.board);
  // Register_Card returns a handle or a negative status in one value, so ok(), which accepts
  // NO_ERROR alone, would not do here.
  if (handle < 0) {
    exitCode = reportFailure("Register_Card", handle);
    return std::nullopt;
  }
  // The loaded simulated library keeps its requests to itself: its card is described by the
  // type's default description (a configuration file may have changed some of it).
  selected().info = globals().simulatedLibrary ? simulatedDescription(*type, options.board)
                                               : decodeDescription(lastDescription());
  return Card(static_cast<CardHandle>(handle), *type, options.board, *selected().info);
}

// Hands over the duty to release the card. Card::open depends on it: the temporary moved into the
// optional is destroyed at once and must not release the handle just returned.
Card::Card(Card&& other) noexcept
    : handle_(other.handle_), type_(other.type_), board_(other.board_), info_(other.info_) {
  other.owned_ = false;
}

Card::~Card() {
  if (owned_) Release_Card(handle_);
}

uint32_t Card::aiSampleBytes() const {
  return hasWideAiSamples(type_) ? 4u : (info_.aiCaps.sampleBits + 7u) / 8u;
}

// The rate a whole-number clock divisor really gives. Truncating the divisor means the result is
// never below a rate the clock can reach: with baseClock 40000 and 3000000 asked, 40000000 /
// 3000000 is cut to 13, giving about 3076923. A faster request than the clock gets divisor 1; a
// baseClock of 0 returns the rate as asked.
double timerRate(const Card& card, double rate) {
  const double clock = static_cast<double>(card.info().baseClock) * 1000.0;
  const double divisor = std::max(1.0, std::trunc(clock / rate));
  return clock > 0 ? clock / divisor : rate;
}

uint16_t Card::firstRange() const {
  return info_.rangeCount > 0 ? info_.rangeTable[0].code : 0;
}

// No option means the card's first range, or 0 when it lists none. An unknown name has already
// been reported by rangeArgument when this returns nullopt.
std::optional<uint16_t> Card::rangeFor(std::string_view option) const {
  if (option.empty()) return firstRange();
  return rangeArgument(option);
}

// Keeps the order and duplicates as typed: "0-2,5,5" gives 0, 1, 2, 5, 5. One bad item, such as
// the empty one in "1,,2", rejects the whole text.
std::optional<std::vector<uint16_t>> parseList(std::string_view text) {
  std::vector<uint16_t> list;
  while (!text.empty()) {
    const size_t comma = text.find(',');
    const std::string_view item = text.substr(0, comma);
    const size_t dash = item.find('-');
    if (dash == std::string_view::npos) {
      auto n = parseNumber<uint16_t>(item);
      if (!n) return std::nullopt;
      list.push_back(*n);
    } else {
      auto a = parseNumber<uint16_t>(item.substr(0, dash));
      auto b = parseNumber<uint16_t>(item.substr(dash + 1));
      if (!a || !b) return std::nullopt;
      // Either direction: "3-0" is the descending list 3, 2, 1, 0.
      const int step = *a <= *b ? 1 : -1;
      // Counts in int and stops on equality, so a descent to 0 or a climb to 65535 ends without
      // wrapping. Past 4096 entries it breaks off early, and the size check at the end rejects the
      // list.
      for (int c = *a;; c += step) {
        list.push_back(static_cast<uint16_t>(c));
        if (c == *b || list.size() > 4096) break;
      }
    }
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  if (list.empty() || list.size() > 4096) return std::nullopt;
  return list;
}

// The handler only sets a flag; the work ends when its loop next asks stopRequested, which leaves
// time for normal cleanup.
void catchInterrupt() {
  std::signal(SIGINT, [](int) { interrupted = true; });
}

bool stopRequested() {
  return interrupted || (stopAt > 0 && now() >= stopAt);
}

// True means carry on after a warning; in strict mode the same message is an error and the caller
// should stop.
bool doubtful(const std::string& message) {
  std::fprintf(stderr, "orvex: %s: %s\n", globals().strict ? "error" : "warning", message.c_str());
  return !globals().strict;
}

}  // namespace orvex::tool
