#include "sim/config.h"

#include <toml.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "sim/sim.h"

namespace orvex::sim {

namespace {

// A configuration mistake: the line and the key it is about.
struct Mistake {
  int64_t line;
  std::string key;
  std::string what;
};

[[noreturn]] void fail(const toml::node& node, const std::string& key, const std::string& what) {
  throw Mistake{static_cast<int64_t>(node.source().begin.line), key, what};
}

// Reads one table with a known set of keys: a key it does not know is a mistake, so a typo
// never silently falls back to a default.
class Table {
 public:
  Table(const toml::node& node, std::string key) : node_(node), key_(std::move(key)) {
    if (!node.is_table()) fail(node, key_, "expected a table");
    table_ = node.as_table();
  }

  const std::string& key() const { return key_; }
  const toml::node& node() const { return node_; }
  std::string keyOf(std::string_view name) const {
    return key_.empty() ? std::string(name) : key_ + "." + std::string(name);
  }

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
      return n->value<std::string>();
    } else if constexpr (std::is_same_v<T, bool>) {
      if (!n->is_boolean()) fail(*n, keyOf(name), "expected true or false");
      return n->value<bool>();
    } else if constexpr (std::is_floating_point_v<T>) {
      if (!n->is_number()) fail(*n, keyOf(name), "expected a number");
      return static_cast<T>(*n->value<double>());
    } else {
      if (!n->is_integer()) fail(*n, keyOf(name), "expected an integer");
      const int64_t v = *n->value<int64_t>();
      if (v < static_cast<int64_t>(std::numeric_limits<T>::min()) ||
          static_cast<uint64_t>(v) > static_cast<uint64_t>(std::numeric_limits<T>::max())) {
        fail(*n, keyOf(name), "out of range");
      }
      return static_cast<T>(v);
    }
  }

  template <class T>
  T require(std::string_view name) {
    std::optional<T> v = get<T>(name);
    if (!v) fail(node_, keyOf(name), "missing");
    return *v;
  }

  // The tables of an array of tables (or of one table) under `name`.
  std::vector<Table> tables(std::string_view name) {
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
    if (text == full || text == full.substr(5)) return type;
  }
  fail(*t.find(name), t.keyOf(name), "unknown card type '" + text + "'");
}

template <size_t N>
void readName(Table& t, std::string_view name, std::array<char, N>& field) {
  if (std::optional<std::string> text = t.get<std::string>(name)) {
    if (text->size() >= N) {
      fail(*t.find(name), t.keyOf(name), "longer than " + std::to_string(N - 1) + " characters");
    }
    field.fill('\0');
    std::memcpy(field.data(), text->data(), text->size());
  }
}

template <class T>
void readField(Table& t, std::string_view name, T& field) {
  if (std::optional<T> v = t.get<T>(name)) field = *v;
}

void readCaps(Table t, FunctionCaps& caps) {
  readField(t, "flags", caps.flags);
  readField(t, "channelCount", caps.channelCount);
  readField(t, "sampleBits", caps.sampleBits);
  readField(t, "rangeListSize", caps.rangeListSize);
  readField(t, "bufferSize", caps.bufferSize);
  readName(t, "eventName", caps.eventName);
  t.done();
}

// Overrides of the card's description; the field names are those of the describe reply.
void readDescription(Table t, CardInfo& d) {
  readField(t, "counterCount", d.counterCount);
  readField(t, "baseClock", d.baseClock);
  readField(t, "rangeCount", d.rangeCount);
  readField(t, "hasIntEvents", d.hasIntEvents);
  readName(t, "int1EventName", d.int1EventName);
  readName(t, "int2EventName", d.int2EventName);
  readField(t, "hasAuxEvent", d.hasAuxEvent);
  readName(t, "auxEventName", d.auxEventName);
  const std::pair<const char*, FunctionCaps*> families[] = {
      {"ai", &d.aiCaps}, {"ao", &d.aoCaps}, {"di", &d.diCaps}, {"do", &d.doCaps}};
  for (const auto& [name, caps] : families) {
    for (Table& c : t.tables(name)) readCaps(std::move(c), *caps);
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
    if (!(*step >= 0 && *step <= 3600)) fail(*t.find("step"), t.keyOf("step"), "out of range");
    if (plan.realTime) fail(*t.find("step"), t.keyOf("step"), "only for the virtual clock");
    plan.stepNs = static_cast<int64_t>(*step * 1e9 + 0.5);
  }
  t.done();
  return plan;
}

struct CardPlan {
  CardType type = CARD_NONE;
  uint16_t board = 0;
  CardInfo description;
  std::vector<std::function<void(SimCard&)>> setup;  // applied once installed
};

CardPlan readCard(Table t) {
  CardPlan plan;
  plan.type = cardTypeOf(t, "type");
  plan.board = t.get<uint16_t>("board").value_or(0);
  plan.description = defaultDescription(plan.type, plan.board);
  for (Table& d : t.tables("description")) readDescription(std::move(d), plan.description);
  t.done();
  return plan;
}

}  // namespace

std::optional<std::string> applyConfig(std::string_view text, const std::string& source) {
  ClockPlan clockPlan;
  std::vector<CardPlan> cards;
  try {
    toml::table root = toml::parse(text, source);
    Table t(root, "");
    for (Table& c : t.tables("clock")) clockPlan = readClock(std::move(c));
    for (Table& c : t.tables("card")) {
      cards.push_back(readCard(std::move(c)));
      for (size_t i = 0; i + 1 < cards.size(); ++i) {
        if (cards[i].type == cards.back().type && cards[i].board == cards.back().board) {
          fail(c.node(), c.key(),
               "a second card of this type on board " + std::to_string(cards.back().board));
        }
      }
    }
    t.done();
  } catch (const toml::parse_error& e) {
    std::ostringstream m;
    m << source << ":" << e.source().begin.line << ": " << e.description();
    return m.str();
  } catch (const Mistake& m) {
    return source + ":" + std::to_string(m.line) + ": " + m.key + ": " + m.what;
  }

  removeAll();
  clock().reset();
  clock().setRealTime(clockPlan.realTime);
  clock().setRequestStep(clockPlan.stepNs);
  for (CardPlan& plan : cards) {
    std::shared_ptr<SimCard> card = install(plan.type, plan.board, plan.description);
    for (auto& step : plan.setup) step(*card);
  }
  return std::nullopt;
}

std::optional<std::string> applyConfigFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return path + ": cannot be read";
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return path + ": cannot be read";
  return applyConfig(text.str(), path);
}

}  // namespace orvex::sim
