#include "sim/config.h"

// toml++ checks its own invariants with assertions that a hostile file reaches: in Debug builds
// an assertion aborts, with NDEBUG clang takes it as an assumption (undefined behaviour when it
// is false). The parser reports those inputs as errors right after the check, so the check goes.
// Only this file includes the parser, so every use of it is configured alike.
#pragma push_macro("NDEBUG")
#undef NDEBUG
#define TOML_ASSERT(expr) static_cast<void>(0)
// Arrays and inline tables within each other: a configuration needs three levels.
#define TOML_MAX_NESTED_VALUES 16
#include <toml.h>
#pragma pop_macro("NDEBUG")

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <utility>
#include <vector>

#include "sim/counters.h"
#include "sim/signals.h"
#include "sim/sim.h"

namespace orvex::sim {

namespace {

// A configuration mistake: the line and the key it is about.
struct Mistake {
  int64_t line;
  std::string key;
  std::string what;
};

// Throws copies of the line, key and text, so the Mistake stays valid after unwinding has
// destroyed the parsed tree. Since it never returns, callers may dereference a value straight
// after the check that guards it.
[[noreturn]] void fail(const toml::node& node, const std::string& key, const std::string& what) {
  throw Mistake{static_cast<int64_t>(node.source().begin.line), key, what};
}

// What the parser is given: it builds the whole document in memory, and a dotted key recurses
// once per part. A configuration names a few cards; these bounds are far above any real one.
constexpr size_t kMaxFileBytes = size_t{1} << 20;
constexpr size_t kMaxKeyParts = 16;  // card.description.ai.bufferSize has 4
constexpr size_t kMaxArray = 256;    // elements of any one array
constexpr size_t kMaxCards = 64;
// The driver keeps bufferSize bytes per family, 256 times that on the H560.
constexpr uint32_t kMaxBufferBytes = uint32_t{64} << 20;
constexpr uint64_t kMaxAllBufferBytes = uint64_t{256} << 20;  // of all cards together

// The bytes a description's buffers take in the simulated driver.
uint64_t bufferBytes(CardType type, const CardInfo& d) {
  const uint64_t unit = type == CARD_H560A || type == CARD_H560B ? 256 : 1;
  return unit * (uint64_t{d.aiCaps.bufferSize} + d.aoCaps.bufferSize + d.diCaps.bufferSize +
                 d.doCaps.bufferSize);
}

bool bareKeyCharacter(unsigned char c) {
  return std::isalnum(c) != 0 || c == '_' || c == '-';
}

// Refuses before parsing what the parser cannot take safely: a key of more than kMaxKeyParts
// dotted parts (its recursion), and a byte outside ASCII that is neither in a string nor in a
// comment (TOML has no such bare key; the parser's classification of some of them reaches an
// unreachable branch). A lexical pass: a quote opens a string only where TOML lets a key or a
// value begin, and strings and comments are skipped as TOML delimits them.
std::optional<Mistake> checkBeforeParsing(std::string_view text) {
  int64_t line = 1;
  size_t dots = 0;  // in the current run of key parts
  enum { other, part, dot } last = other;
  char previous = '\n';  // the last character outside strings, blanks and comments
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\n') {
      ++line;
      last = other;
      previous = '\n';
      continue;
    }
    if (c == '#') {
      while (i + 1 < text.size() && text[i + 1] != '\n') ++i;
      continue;
    }
    if ((c == '"' || c == '\'') &&
        std::string_view("\n=[{,.").find(previous) != std::string_view::npos) {
      const bool multiLine = text.substr(i, 3) == std::string(3, static_cast<char>(c));
      const std::string_view close = multiLine ? text.substr(i, 3) : text.substr(i, 1);
      i += close.size();
      while (i < text.size() && text.substr(i, close.size()) != close) {
        if (text[i] == '\n') {
          if (!multiLine) break;  // the parser reports the unterminated string
          ++line;
        }
        if (c == '"' && text[i] == '\\') ++i;  // an escape: the next character is the string's
        ++i;
      }
      if (i >= text.size()) break;  // unterminated: the parser reports it
      if (text[i] == '\n') {        // the same
        --i;
      } else {
        i += close.size() - 1;  // on the string's last character
      }
      if (last != dot) dots = 0;
      last = part;
      previous = static_cast<char>(c);
      continue;
    }
    if (c >= 0x80) {
      return Mistake{line, "",
                     "a character outside ASCII outside a string or a comment (a key "
                     "in other letters goes in quotes)"};
    }
    if (c == ' ' || c == '\t') continue;
    previous = static_cast<char>(c);
    if (c == '.' && last == part) {
      if (++dots >= kMaxKeyParts) {
        return Mistake{line, "", "a key of more than " + std::to_string(kMaxKeyParts) + " parts"};
      }
      last = dot;
    } else if (bareKeyCharacter(c)) {
      if (last == other) dots = 0;
      last = part;
    } else {
      last = other;
    }
  }
  return std::nullopt;
}

// A message on one line: control characters from the text (a quoted key, the character the
// parser stopped at) are written as escapes.
std::string oneLine(const std::string& message) {
  std::string out;
  for (const char ch : message) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7F) {
      static const char kHex[] = "0123456789ABCDEF";
      out += {'\\', 'x', kHex[c >> 4], kHex[c & 0xF]};
    } else {
      out += ch;
    }
  }
  return out;
}

// Every array of the document holds at most kMaxArray elements.
void checkArrays(const toml::node& node, const std::string& key) {
  if (const toml::array* a = node.as_array()) {
    if (a->size() > kMaxArray) {
      fail(node, key, "more than " + std::to_string(kMaxArray) + " elements");
    }
    for (size_t i = 0; i < a->size(); ++i)
      checkArrays((*a)[i], key + "[" + std::to_string(i) + "]");
  } else if (const toml::table* t = node.as_table()) {
    for (const auto& [k, v] : *t)
      checkArrays(v, key.empty() ? std::string(k.str()) : key + "." + std::string(k.str()));
  }
}

// Reads one table with a known set of keys: a key it does not know is a mistake, so a typo
// never silently falls back to a default.
class Table {
 public:
  // Keeps a reference to the node and a pointer to its table, so the parsed root must outlive each
  // Table made from it. The failure message uses key_, because the parameter has already been
  // moved from.
  Table(const toml::node& node, std::string key) : node_(node), key_(std::move(key)) {
    if (!node.is_table()) fail(node, key_, "expected a table");
    table_ = node.as_table();
  }

  const std::string& key() const { return key_; }
  const toml::node& node() const { return node_; }
  // The root table has an empty key, so its members get no leading dot: "card[1]" at the top, then
  // "card[1].type" below it.
  std::string keyOf(std::string_view name) const {
    return key_.empty() ? std::string(name) : key_ + "." + std::string(name);
  }

  // Records the name before looking it up, whether or not the key is present; done() relies on
  // this record. Every read has to come through here, or a valid key would be reported as unknown.
  const toml::node* find(std::string_view name) {
    seen_.emplace_back(name);
    return table_->get(name);
  }

  template <class T>
  std::optional<T> get(std::string_view name) {
    const toml::node* n = find(name);
    if (n == nullptr) return std::nullopt;
    if constexpr (std::is_same_v<T, std::string>) {
      if (!n->is_string()) fail(*n, keyOf(name), "expected a string");
      std::string v = *n->value<std::string>();
      if (v.find('?') != std::string::npos) {
        fail(*n, keyOf(name), "expected ASCII letters, digits and punctuation (no '?')");
      }
      return v;
    } else if constexpr (std::is_same_v<T, bool>) {
      if (!n->is_boolean()) fail(*n, keyOf(name), "expected true or false");
      return n->value<bool>();
    } else if constexpr (std::is_floating_point_v<T>) {
      if (!n->is_number()) fail(*n, keyOf(name), "expected a number");
      return static_cast<T>(*n->value<double>());
    } else {
      if (!n->is_integer()) fail(*n, keyOf(name), "expected an integer");
      const int64_t v = *n->value<int64_t>();
      if (!std::in_range<T>(v)) fail(*n, keyOf(name), "out of range");
      return static_cast<T>(v);
    }
  }

  template <class T>
  T require(std::string_view name) {
    std::optional<T> v = get<T>(name);
    // There is no node for an absent key, so the message carries the line of the enclosing table.
    if (!v) fail(node_, keyOf(name), "missing");
    return *v;
  }

  // The tables of an array of tables (or of one table) under `name`.
  std::vector<Table> tables(std::string_view name) {
    // An absent key gives an empty vector, so callers simply loop zero times. Array elements are
    // numbered from 0 in their keys, as in "card[1]", while a single table keeps the plain name.
    // An element that is not a table fails in the constructor.
    std::vector<Table> out;
    const toml::node* n = find(name);
    if (n == nullptr) return out;
    if (const toml::array* a = n->as_array()) {
      for (size_t i = 0; i < a->size(); ++i) {
        out.emplace_back((*a)[i], keyOf(name) + "[" + std::to_string(i) + "]");
      }
    } else {
      out.emplace_back(*n, keyOf(name));
    }
    return out;
  }

  // Every key of the table must have been asked for.
  void done() const {
    // Call this after the last read of the table. It walks the keys present in the text, so names
    // that were asked for but absent do no harm.
    for (const auto& [k, v] : *table_) {
      if (std::find(seen_.begin(), seen_.end(), k.str()) == seen_.end()) {
        fail(v, keyOf(k.str()), "unknown key");
      }
    }
  }

 private:
  const toml::node& node_;
  const toml::table* table_ = nullptr;
  std::string key_;
  std::vector<std::string> seen_;
};

CardType cardTypeOf(Table& t, std::string_view name) {
  const std::string text = t.require<std::string>(name);
  for (CardType type = 1; type <= kMaxCardType; ++type) {
    const std::string full = cardTypeName(type);
    // Accepts the full name or the part after its first five characters; with a full name of
    // "CARD_J610", "J610" matches as well.
    if (text == full || text == full.substr(5)) return type;
  }
  fail(*t.find(name), t.keyOf(name), "unknown card type '" + text + "'");
}

// Overrides a fixed-size name and leaves it alone when the key is absent. One byte is kept for the
// terminator: with N = 32, 31 bytes fit and 32 are refused.
template <size_t N>
void readName(Table& t, std::string_view name, std::array<char, N>& field) {
  if (std::optional<std::string> text = t.get<std::string>(name)) {
    if (text->size() >= N) {
      fail(*t.find(name), t.keyOf(name), "longer than " + std::to_string(N - 1) + " characters");
    }
    // Clearing first removes the tail of a longer previous name and leaves the copied text
    // zero-terminated.
    field.fill('\0');
    std::memcpy(field.data(), text->data(), text->size());
  }
}

// T is deduced from the field, so the accepted type and range follow its declaration. An absent
// key keeps the value already there.
template <class T>
void readField(Table& t, std::string_view name, T& field) {
  if (std::optional<T> v = t.get<T>(name)) field = *v;
}

// Reads the fields of the description that lie in [begin, end) of the describe reply and that
// the table gives: the keys are the fields' own names in the reply's layout, except what the
// driver fills in itself (the status word and the buffer views).
void readFields(Table& t, CardInfo& d, size_t begin, size_t end) {
  info_layout::visit(d, [&](const wire::Field& f, auto& member) {
    const std::string_view name = f.name;
    if (f.offset < begin || f.offset >= end || name == info_layout::status.name ||
        name == info_layout::caps::view0.name || name == info_layout::caps::view1.name) {
      return;
    }
    if constexpr (std::is_arithmetic_v<std::remove_reference_t<decltype(member)>>) {
      readField(t, name, member);
    } else {
      readName(t, name, member);
    }
  });
}

// Overrides of the card's description; the field names are those of the describe reply.
void readDescription(Table t, CardInfo& d, CardType type) {
  readFields(t, d, 0, info_layout::aiCaps);
  struct FamilyTable {
    const char* name;
    size_t base;
    const FunctionCaps& caps;
  };
  const FamilyTable families[] = {{"ai", info_layout::aiCaps, d.aiCaps},
                                  {"ao", info_layout::aoCaps, d.aoCaps},
                                  {"di", info_layout::diCaps, d.diCaps},
                                  {"do", info_layout::doCaps, d.doCaps}};
  // The driver keeps bufferSize bytes per family, 256 times that on the H560.
  const uint32_t unit = type == CARD_H560A || type == CARD_H560B ? 256 : 1;
  for (const FamilyTable& family : families) {
    for (Table& c : t.tables(family.name)) {
      readFields(c, d, family.base, family.base + info_layout::caps::size);
      if (const toml::node* n = c.find("bufferSize");
          n != nullptr && family.caps.bufferSize > kMaxBufferBytes / unit) {
        fail(*n, c.keyOf("bufferSize"),
             "at most " + std::to_string(kMaxBufferBytes / unit) +
                 (unit == 1 ? " (64 MiB)" : " (units of 256 bytes: 64 MiB)"));
      }
      c.done();
    }
  }
  if (const toml::node* n = t.find("ranges")) {
    const toml::array* a = n->as_array();
    if (a == nullptr || a->size() > kRangeSlots) {
      fail(*n, t.keyOf("ranges"), "expected at most 20 {code, setting} tables");
    }
    d.rangeTable = {};
    for (size_t i = 0; i < a->size(); ++i) {
      Table r((*a)[i], t.keyOf("ranges") + "[" + std::to_string(i) + "]");
      d.rangeTable[i].code = r.require<uint16_t>("code");
      d.rangeTable[i].setting = r.require<uint16_t>("setting");
      r.done();
    }
    d.rangeCount = static_cast<uint16_t>(a->size());
  }
  t.done();
}

struct ClockPlan {
  bool realTime = true;
  int64_t stepNs = 0;
};

ClockPlan readClock(Table t) {
  ClockPlan plan;
  const std::string mode = t.get<std::string>("mode").value_or("real-time");
  if (mode == "virtual") {
    plan.realTime = false;
  } else if (mode != "real-time") {
    fail(*t.find("mode"), t.keyOf("mode"), "expected \"real-time\" or \"virtual\"");
  }
  if (std::optional<double> step = t.get<double>("step")) {
    // Written as a negated "inside" test so that NaN, for which both comparisons are false, is
    // refused as well. A step of 0.25 s becomes 250000000 ns below.
    if (!(*step >= 0 && *step <= 3600)) fail(*t.find("step"), t.keyOf("step"), "out of range");
    if (plan.realTime) fail(*t.find("step"), t.keyOf("step"), "only for the virtual clock");
    plan.stepNs = std::llround(*step * 1e9);  // 0..3600 s: well inside 64 bits
  }
  t.done();
  return plan;
}

// What one card table asks for, held until the whole text has been accepted. The setup closures
// capture by value, because they run after the parsed tree is gone.
struct CardPlan {
  CardType type = CARD_NONE;
  uint16_t board = 0;
  CardInfo description;
  std::vector<std::function<void(const std::shared_ptr<SimCard>&)>> setup;  // once installed
};

// A number within [low, high], or the default when absent.
double number(Table& t, std::string_view name, double fallback, double low, double high) {
  const double v = t.get<double>(name).value_or(fallback);
  if (!(v >= low && v <= high)) {
    std::ostringstream m;
    m << "out of range (" << low << " .. " << high << ")";
    fail(*t.find(name), t.keyOf(name), m.str());
  }
  return v;
}

// An integer within [low, high], or the default when absent; a fraction is refused.
int64_t integer(Table& t, std::string_view name, int64_t fallback, int64_t low, int64_t high) {
  const int64_t v = t.get<int64_t>(name).value_or(fallback);
  if (v < low || v > high) {
    fail(*t.find(name), t.keyOf(name),
         "out of range (" + std::to_string(low) + " .. " + std::to_string(high) + ")");
  }
  return v;
}

// An index below `count` (a channel, a port, a counter).
uint16_t indexBelow(Table& t, std::string_view name, uint16_t count, const char* what) {
  const uint16_t i = t.require<uint16_t>(name);
  if (i >= count) {
    fail(*t.find(name), t.keyOf(name),
         "the card has no " + std::string(what) + " " + std::to_string(i) + " (it has " +
             std::to_string(count) + ")");
  }
  return i;
}

// Takes over the caller's Table along with its record of names read, and finishes it with done().
// The channel is only checked here, against the description after overrides; the caller stores the
// signal under it.
Signal readSignal(Table t, const CardInfo& d) {
  static const std::pair<const char*, Shape> kShapes[] = {{"dc", Shape::dc},
                                                          {"sine", Shape::sine},
                                                          {"square", Shape::square},
                                                          {"triangle", Shape::triangle},
                                                          {"sawtooth", Shape::sawtooth},
                                                          {"noise", Shape::noise},
                                                          {"staircase", Shape::staircase}};
  indexBelow(t, "channel", d.aiCaps.channelCount, "analog-input channel");
  Signal s;
  const std::string shape = t.require<std::string>("signal");
  const auto it = std::find_if(std::begin(kShapes), std::end(kShapes),
                               [&](const auto& k) { return shape == k.first; });
  if (it == std::end(kShapes)) {
    fail(*t.find("signal"), t.keyOf("signal"),
         "unknown signal '" + shape +
             "' (dc, sine, square, triangle, sawtooth, noise or staircase)");
  }
  s.shape = it->second;
  s.amplitude = number(t, "amplitude", 1.0, 0, 1e3);
  s.offset = number(t, "offset", 0.0, -1e3, 1e3);
  s.frequency = number(t, "frequency", 1.0, 0, 1e9);
  s.phase = number(t, "phase", 0.0, -360, 360);
  s.seed = t.get<uint64_t>("seed").value_or(1);
  t.done();
  return s;
}

uint32_t requestCode(Table& t, std::string_view name) {
  const toml::node* n = t.find(name);
  if (n == nullptr) fail(t.node(), t.keyOf(name), "missing");
  // A number is taken as it stands, checked only for fitting 32 bits, so a code without a known
  // name can be given too.
  if (n->is_integer()) return t.require<uint32_t>(name);
  const std::string text = t.require<std::string>(name);
  // The drivers' control codes share device type 0xADC0, functions 0x810 .. 0x93F.
  for (uint32_t c = 0xADC02000; c < 0xADC02500; c += 4) {
    if (const char* known = code::nameOf(c); known != nullptr && text == known) return c;
  }
  fail(*n, t.keyOf(name), "unknown request '" + text + "' (a name such as aiRead, or a code)");
}

void readCardFeatures(Table& t, CardPlan& plan) {
  const CardInfo& d = plan.description;
  for (Table& a : t.tables("ai")) {
    const uint16_t channel = a.require<uint16_t>("channel");
    const Signal signal = readSignal(std::move(a), d);
    plan.setup.push_back([=](const auto& card) { aiWiring(*card).signals[channel] = signal; });
  }
  for (Table& l : t.tables("loopback")) {
    if (l.find("ao") != nullptr || l.find("ai") != nullptr) {
      const uint16_t ao = indexBelow(l, "ao", d.aoCaps.channelCount, "analog-output channel");
      const uint16_t ai = indexBelow(l, "ai", d.aiCaps.channelCount, "analog-input channel");
      std::optional<double> reference;  // the K720's output reference, in volts
      if (l.find("reference") != nullptr) reference = number(l, "reference", 0, -100, 100);
      plan.setup.push_back([=](const auto& card) {
        aiWiring(*card).loopback[ai] = ao;
        if (reference) aiWiring(*card).aoReference = *reference;
      });
    } else {
      const uint16_t out = indexBelow(l, "do", d.doCaps.channelCount, "digital-output port");
      const uint16_t in = indexBelow(l, "di", d.diCaps.channelCount, "digital-input port");
      plan.setup.push_back([=](const auto& card) { diWiring(*card).loopback[in] = out; });
    }
    l.done();
  }
  for (Table& p : t.tables("di")) {
    const uint16_t port = indexBelow(p, "port", d.diCaps.channelCount, "digital-input port");
    DiSource source;
    const std::string pattern = p.require<std::string>("pattern");
    if (pattern == "counter") {
      source.pattern = DiPattern::counter;
    } else if (pattern == "walking") {
      source.pattern = DiPattern::walkingBit;
    } else if (pattern == "constant") {
      source.pattern = DiPattern::constant;
    } else {
      fail(*p.find("pattern"), p.keyOf("pattern"),
           "unknown pattern '" + pattern + "' (counter, walking or constant)");
    }
    source.value = p.get<uint32_t>("value").value_or(0);
    source.rate = number(p, "rate", 1000.0, 0, 1e9);
    source.bits = static_cast<uint16_t>(
        integer(p, "bits", std::clamp<uint16_t>(d.diCaps.sampleBits, 1, 32), 1, 32));
    p.done();
    plan.setup.push_back([=](const auto& card) { diWiring(*card).patterns[port] = source; });
  }
  for (Table& c : t.tables("counter")) {
    // Counters are numbered as the counter calls number them: from 1 on the J610, else from 0.
    const uint16_t first = plan.type == CARD_J610 ? 1 : 0;
    const uint16_t which = c.require<uint16_t>("counter");
    if (which < first || which - first >= d.counterCount) {
      fail(*c.find("counter"), c.keyOf("counter"),
           "the card has no counter " + std::to_string(which) +
               (d.counterCount == 0 ? std::string(" (it has none)")
                                    : " (it has " + std::to_string(first) + " .. " +
                                          std::to_string(first + d.counterCount - 1) + ")"));
    }
    const auto index = static_cast<uint16_t>(which - first);
    const double rate = number(c, "rate", 1e6, 0, 1e12);
    c.done();
    const uint16_t counters = d.counterCount;
    plan.setup.push_back([=](const auto& card) {
      auto& bank = card->template state<CounterBank>().counters;
      bank.resize(counters);
      bank[index].rateMilliHz = static_cast<uint64_t>(std::llround(rate * 1000));
    });
  }
  for (Table& i : t.tables("interrupt")) {
    const auto source = static_cast<int>(integer(i, "source", 1, 1, 2));
    const double period = number(i, "period", 0.01, 1e-6, 3600);
    i.done();
    if (d.hasIntEvents == 0) fail(i.node(), i.key(), "the card has no interrupt events");
    const auto ns = static_cast<Clock::Nanos>(std::llround(period * 1e9));
    plan.setup.push_back([=](const auto& card) { addPeriodicInterrupt(card, source - 1, ns); });
  }
  for (Table& f : t.tables("fault")) {
    const uint32_t request = requestCode(f, "request");
    const auto status = static_cast<int16_t>(integer(f, "status", -1, -32768, -1));
    const std::string mode = f.get<std::string>("mode").value_or("once");
    uint32_t every = 0;
    if (mode == "every") {
      every = static_cast<uint32_t>(integer(f, "every", 2, 1, 1000000000));
    } else if (mode != "once" && mode != "always") {
      fail(*f.find("mode"), f.keyOf("mode"), "expected \"once\", \"always\" or \"every\"");
    } else if (f.find("every") != nullptr) {
      fail(*f.find("every"), f.keyOf("every"), "only with mode = \"every\"");
    }
    f.done();
    plan.setup.push_back([=](const auto& card) {
      if (mode == "once") card->failNext(request, status);
      if (mode == "always") card->failAlways(request, status);
      if (mode == "every") card->failEvery(request, status, every);
    });
  }
}

CardPlan readCard(Table t) {
  CardPlan plan;
  plan.type = cardTypeOf(t, "type");
  plan.board = t.get<uint16_t>("board").value_or(0);
  plan.description = defaultDescription(plan.type, plan.board);
  for (Table& d : t.tables("description"))
    readDescription(std::move(d), plan.description, plan.type);
  readCardFeatures(t, plan);
  t.done();
  return plan;
}

}  // namespace

std::optional<std::string> applyConfig(std::string_view text, const std::string& source) {
  ClockPlan clockPlan;
  std::vector<CardPlan> cards;
  try {
    if (text.size() > kMaxFileBytes) {
      throw Mistake{0, "",
                    "larger than " + std::to_string(kMaxFileBytes) +
                        " bytes (1 MiB), the most a configuration may be"};
    }
    if (std::optional<Mistake> m = checkBeforeParsing(text)) throw *m;
    // The parser classifies some characters outside ASCII through a branch it marks
    // unreachable, and it does so wherever it scans (after a backslash in a string, in a value
    // it cannot read, ...). It is given the text with each such byte as '?': the same lines
    // and columns, the same structure, comments as they were, and a string that held one is
    // refused below (every string of this file is an ASCII name).
    std::string ascii(text);
    std::replace_if(
        ascii.begin(), ascii.end(), [](char ch) { return static_cast<unsigned char>(ch) >= 0x80; },
        '?');
    toml::table root = toml::parse(ascii, source);
    checkArrays(root, "");
    Table t(root, "");
    for (Table& c : t.tables("clock")) clockPlan = readClock(std::move(c));
    std::vector<Table> cardTables = t.tables("card");
    if (cardTables.size() > kMaxCards) {
      fail(cardTables[kMaxCards].node(), cardTables[kMaxCards].key(),
           "more than " + std::to_string(kMaxCards) + " cards");
    }
    uint64_t allBufferBytes = 0;
    for (Table& c : cardTables) {
      cards.push_back(readCard(c));  // c names the card in the errors below
      allBufferBytes += bufferBytes(cards.back().type, cards.back().description);
      if (allBufferBytes > kMaxAllBufferBytes) {
        fail(c.node(), c.key(), "the cards' buffers take more than 256 MiB together");
      }
      for (size_t i = 0; i + 1 < cards.size(); ++i) {
        if (cards[i].type == cards.back().type && cards[i].board == cards.back().board) {
          fail(c.node(), c.key(),
               "a second card of this type on board " + std::to_string(cards.back().board));
        }
      }
    }
    t.done();
    if (cards.empty()) throw Mistake{0, "", "no card is configured (a [[card]] table names one)"};
  } catch (const toml::parse_error& e) {
    std::ostringstream m;
    m << source << ":" << e.source().begin.line << ": " << e.description();
    clearPeriodicInterrupts();
    removeAll();
    return oneLine(m.str());
  } catch (const Mistake& m) {
    clearPeriodicInterrupts();
    removeAll();
    std::string where = source;
    if (m.line > 0) where += ":" + std::to_string(m.line);
    return oneLine(where + ": " + (m.key.empty() ? "" : m.key + ": ") + m.what);
  }

  clearPeriodicInterrupts();
  removeAll();
  clock().reset();
  clock().setRealTime(clockPlan.realTime);
  clock().setRequestStep(clockPlan.stepNs);
  for (CardPlan& plan : cards) {
    std::shared_ptr<SimCard> card = install(plan.type, plan.board, plan.description);
    for (auto& step : plan.setup) step(card);
  }
  return std::nullopt;
}

std::optional<std::string> applyConfigFile(const std::string& path) {
  // Looked at before it is opened: opening a FIFO for reading waits for a writer, and a device
  // such as /dev/zero never ends.
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::status(path, error);
  if (error || !std::filesystem::exists(status)) return path + ": cannot be read";
  if (!std::filesystem::is_regular_file(status)) return path + ": not a regular file";
  std::ifstream in(path, std::ios::binary);
  if (!in) return path + ": cannot be read";
  std::string text(kMaxFileBytes + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  if (in.bad()) return path + ": cannot be read";
  text.resize(static_cast<size_t>(in.gcount()));
  return applyConfig(text, path);  // which refuses a text longer than kMaxFileBytes
}

}  // namespace orvex::sim
