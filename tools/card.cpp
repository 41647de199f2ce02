// The selected card for the length of a subcommand, and the requests its driver saw.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "common.h"
#include "orvex-io-catalog.h"
#include "orvex-io-sys.h"
#include "trace.h"

namespace orvex::tool {

namespace {

// The describe reply of the last registration, kept by the request observer.
std::vector<uint8_t>& lastDescription() {
  static std::vector<uint8_t> reply;
  return reply;
}

}  // namespace

void noteRequest(CardType type, const std::string& path, uint32_t requestCode,
                 const std::vector<uint8_t>& in, const std::vector<uint8_t>& out, bool completed) {
  if (requestCode == code::describe && completed) lastDescription() = out;
  if (!globals().trace) return;
  const std::string text = decodeRequest(type, requestCode, in, out, completed);
  std::fprintf(stderr, "trace: %s %s", path.c_str(), text.c_str());
}

void addCardOptions(CLI::App& sub, CardOptions& options) {
  sub.add_option("-c,--card", options.type, "card type by name (CARD_K780_1 or K780_1) or number")
      ->capture_default_str();
  sub.add_option("-b,--board", options.board, "board number")->capture_default_str();
}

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
  lastDescription().clear();
  noteSelectedCard(*type, options.board);
  const StatusCode handle = Register_Card(*type, options.board);
  if (handle < 0) {
    exitCode = reportFailure("Register_Card", handle);
    return std::nullopt;
  }
  // The loaded simulated library keeps its requests to itself: it describes its card itself.
  const CardInfo info = globals().simulatedLibrary ? simulatedDescription(*type, options.board)
                                                   : decodeDescription(lastDescription());
  noteSelectedDescription(info);
  return Card(static_cast<CardHandle>(handle), *type, options.board, info);
}

std::optional<CardInfo> loadedLibraryDescription(CardType type, uint16_t board) {
  const auto describe = library().simDescribeCard;
  if (describe == nullptr) return std::nullopt;
  std::vector<uint8_t> reply(CardInfo::kWireSize);
  if (describe(type, board, reply.data(), static_cast<uint32_t>(reply.size())) != NO_ERROR) {
    return std::nullopt;
  }
  return decodeDescription(reply);
}

Card::Card(Card&& other) noexcept
    : handle_(other.handle_), type_(other.type_), board_(other.board_), info_(other.info_) {
  other.owned_ = false;
}

Card::~Card() {
  if (owned_) Release_Card(handle_);
}

uint32_t Card::aiSampleBytes() const {
  return orvex_ai_sample_bytes(type_, info_.aiCaps.sampleBits);
}

double timerRate(const Card& card, double rate) {
  // The library sets the whole divisor of the base clock at or below the rate asked.
  const double clock = static_cast<double>(card.info().baseClock) * 1000.0;
  if (clock <= 0) return rate;
  const double divisor = std::max(1.0, std::trunc(clock / rate));
  return orvex_timer_rate(card.info().baseClock, static_cast<uint32_t>(divisor));
}

uint16_t Card::firstRange() const {
  return info_.rangeCount > 0 ? info_.rangeTable[0].code : 0;
}

std::optional<uint16_t> Card::rangeFor(std::string_view option) const {
  if (option.empty()) return firstRange();
  return rangeArgument(option);
}
}  // namespace orvex::tool
