// Names and numbers as the user types them: card types, ranges, channel lists, and the near
// miss of a misspelt word.
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>

#include "common.h"
#include "orvex-io-catalog.h"
#include "orvex-io-sys.h"

namespace orvex::tool {

namespace {

// The catalogue's range codes with their names and spans.
constexpr RangeInfo kRanges[] = {
#define ORVEX_TOOL_RANGE(code, low, high) {code, #code, low, high},
    ORVEX_RANGE_TABLE(ORVEX_TOOL_RANGE)
#undef ORVEX_TOOL_RANGE
};

std::string upper(std::string_view text) {
  std::string s(text);
  // toupper() is undefined for negative values, which a plain char can hold, hence the unsigned
  // char parameter.
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return s;
}

template <class T>
std::optional<T> parseNumber(std::string_view text) {
  T value{};
  const char* end = text.data() + text.size();
  auto [p, ec] = std::from_chars(text.data(), end, value);
  // The whole text must be the number: "12a" stops before the end, and "70000" is out of range for
  // uint16_t. Both give nullopt, as does empty text.
  if (ec != std::errc() || p != end || text.empty()) return std::nullopt;
  return value;
}

}  // namespace

const char* cardTypeName(CardType type) {
  // The qualifier is needed: unqualified, the name would find this function again and recurse.
  return orvex::cardTypeName(type);
}

std::optional<CardType> parseCardType(std::string_view text) {
  // A number is taken as it stands, without a check against kMaxCardType; only names are looked
  // up.
  if (auto n = parseNumber<uint16_t>(text)) return n;
  std::string name = upper(text);
  if (name.rfind("CARD_", 0) != 0) name = "CARD_" + name;
  for (CardType t = 0; t <= kMaxCardType; ++t) {
    if (name == orvex::cardTypeName(t)) return t;
  }
  return std::nullopt;
}

// Two passes, both ignoring case: first candidates that begin with the word, then the smallest
// edit distance. Returns the candidate in its own spelling, or an empty string when nothing is
// near enough.
std::string closest(std::string_view word, const std::vector<std::string>& candidates) {
  const std::string w = upper(word);
  // The start of a name is what was meant before any near miss: "K780" is K780_1, not K720.
  std::string best;
  for (const std::string& candidate : candidates) {
    const std::string c = upper(candidate);
    // The word needs three letters to count as a beginning; among several matches the shortest
    // candidate wins, and the first one on a tie.
    if (w.size() >= 3 && c.size() > w.size() && c.compare(0, w.size(), w) == 0 &&
        (best.empty() || candidate.size() < best.size())) {
      best = candidate;
    }
  }
  if (!best.empty()) return best;
  // Stays at npos when there are no candidates, which fails the final test. For "acquier" against
  // "acquire" the distance is 2 and the limit 7 / 3 = 2, so it is accepted.
  size_t bestDistance = std::string::npos;
  for (const std::string& candidate : candidates) {
    const std::string c = upper(candidate);
    // Levenshtein distance, one row at a time.
    std::vector<size_t> row(c.size() + 1);
    // Turning an empty word into the first j letters takes j insertions.
    for (size_t j = 0; j <= c.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= w.size(); ++i) {
      size_t diagonal = row[0];
      row[0] = i;
      for (size_t j = 1; j <= c.size(); ++j) {
        // The old value is the next column's diagonal, so it is saved before being overwritten.
        const size_t up = row[j];
        row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (w[i - 1] == c[j - 1] ? 0 : 1)});
        diagonal = up;
      }
    }
    // Strictly less, so the earliest candidate wins a tie.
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

std::optional<uint16_t> parseRange(std::string_view text) {
  if (auto n = parseNumber<uint16_t>(text)) return n;
  std::string name = upper(text);
  // The prefix is optional: "bi_5v" is looked up as "RANGE_BI_5V".
  if (name.rfind("RANGE_", 0) != 0) name = "RANGE_" + name;
  for (const RangeInfo& r : kRanges) {
    if (name == r.name) return r.code;
  }
  return std::nullopt;
}

std::optional<uint16_t> rangeArgument(std::string_view text) {
  auto code = parseRange(text);
  if (!code) {
    // A string_view need not end in a null character, so the length is passed along.
    std::fprintf(stderr, "orvex: --range: unknown range '%.*s'\n", static_cast<int>(text.size()),
                 text.data());
  }
  return code;
}

std::string describeRange(uint16_t code) {
  const RangeInfo* r = rangeInfo(code);
  if (r == nullptr) return "range " + std::to_string(code);
  char text[80];
  // The sign is part of the format, so low is negated first: -5 and 5 print as "-5 .. +5 V".
  if (r->low < 0) {
    std::snprintf(text, sizeof text, "%s (-%g .. +%g V)", r->name, -r->low, r->high);
  } else {
    std::snprintf(text, sizeof text, "%s (0 .. %g V)", r->name, r->high);
  }
  return text;
}

// Keeps the order and any duplicates as typed: "0-2,5,1" gives 0, 1, 2, 5, 1. An empty item before
// a comma is refused, while a single trailing comma is accepted.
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
      // Ends on equality with the last value, after adding it, so "4-4" gives one entry and an int
      // never wraps at 0 or 65535.
      for (int c = *a;; c += step) {
        list.push_back(static_cast<uint16_t>(c));
        // Stops a huge range early: "0-65535" breaks off at 4097 entries, which the check after
        // the loop then refuses.
        if (c == *b || list.size() > 4096) break;
      }
    }
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  if (list.empty() || list.size() > 4096) return std::nullopt;
  return list;
}

}  // namespace orvex::tool
