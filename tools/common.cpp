#include "common.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <csignal>
#include <cstdlib>

#include "orvex-io-status.h"
#include "orvex-io-sys.h"
#include "sim/sim.h"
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

std::string upper(std::string_view text) {
  std::string s(text);
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return s;
}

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

std::atomic<bool> interrupted{false};
double stopAt = 0;  // drivers' clock time of --stop-after

}  // namespace

const char* cardTypeName(CardType type) {
  return sim::cardTypeName(type);
}

std::optional<CardType> parseCardType(std::string_view text) {
  if (auto n = parseNumber<uint16_t>(text)) return n;
  std::string name = upper(text);
  if (name.rfind("CARD_", 0) != 0) name = "CARD_" + name;
  for (CardType t = 0; t <= kMaxCardType; ++t) {
    if (name == sim::cardTypeName(t)) return t;
  }
  return std::nullopt;
}

const RangeInfo* rangeInfo(uint16_t code) {
  for (const RangeInfo& r : kRanges) {
    if (r.code == code) return &r;
  }
  return nullptr;
}

std::optional<uint16_t> parseRange(std::string_view text) {
  if (auto n = parseNumber<uint16_t>(text)) return n;
  std::string name = upper(text);
  if (name.rfind("RANGE_", 0) != 0) name = "RANGE_" + name;
  for (const RangeInfo& r : kRanges) {
    if (name == r.name) return r.code;
  }
  return std::nullopt;
}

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

void prepareCards() {
  static bool prepared = false;
  if (prepared) return;
  prepared = true;
  sim::clock().setRealTime(!globals().virtualClock);
  sim::installDefaults();
  if (globals().stopAfter > 0) stopAt = now() + globals().stopAfter;
  sim::setRequestObserver([](const sim::SimCard& card, const sim::LoggedRequest& r) {
    if (r.code == code::describe && r.ok) lastDescription() = r.out;
    if (!globals().trace) return;
    const std::string text = decodeRequest(card.type(), r.code, r.in, r.out, r.ok);
    std::fprintf(stderr, "trace: %s %s", card.path().c_str(), text.c_str());
  });
}

void ensureSimCard(CardType type, uint16_t board) {
  // Only a variant swap: a board that has no simulated card stays absent, as without a card.
  auto card = sim::find(type, board);
  if (card && card->type() != type) sim::install(type, board);
}

void pass(double seconds) {
  sim::clock().pass(static_cast<sim::Clock::Nanos>(seconds * 1e9));
}

double now() {
  return static_cast<double>(sim::clock().now()) / 1e9;
}

int reportFailure(const char* call, StatusCode status) {
  std::fprintf(stderr, "orvex: %s: %s (%d): %s\n", call, orvex_status_name(status), status,
               orvex_status_message(status));
  return kExitStatus;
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

std::optional<Card> Card::open(const CardOptions& options, int& exitCode) {
  const auto type = parseCardType(options.type);
  if (!type || *type == CARD_NONE) {
    std::fprintf(stderr, "orvex: unknown card type '%s' (try 'orvex cards')\n",
                 options.type.c_str());
    exitCode = kExitUsage;
    return std::nullopt;
  }
  prepareCards();
  ensureSimCard(*type, options.board);
  lastDescription().clear();
  const StatusCode handle = Register_Card(*type, options.board);
  if (handle < 0) {
    exitCode = reportFailure("Register_Card", handle);
    return std::nullopt;
  }
  return Card(static_cast<CardHandle>(handle), *type, options.board,
              decodeDescription(lastDescription()));
}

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

uint16_t Card::firstRange() const {
  return info_.rangeCount > 0 ? info_.rangeTable[0].code : 0;
}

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

void catchInterrupt() {
  std::signal(SIGINT, [](int) { interrupted = true; });
}

bool stopRequested() {
  return interrupted || (stopAt > 0 && now() >= stopAt);
}

bool doubtful(const std::string& message) {
  std::fprintf(stderr, "orvex: %s: %s\n", globals().strict ? "error" : "warning", message.c_str());
  return !globals().strict;
}

}  // namespace orvex::tool
