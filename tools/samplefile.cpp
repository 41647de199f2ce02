/*
 * Describes files of samples by a JSON sidecar beside them, and reads such files back in pieces as
 * volts, raw codes or line states. For writing, writeSidecar puts the facts of a SampleFile on
 * disk through sidecarText. For reading, openPart calls openRecording, which fills a Recording
 * from the sidecar, an HDF5 file's own facts, a CSV's header or command-line options, and then
 * selectPart, which turns channels and times into a Part. readPart takes both and hands a visitor
 * blocks of whole scans, so a long file is not held in memory at once.
 */
#include "samplefile.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>

#include "common.h"
#include "hdf5file.h"
#include "orvex-io-catalog.h"
#include "volt_forms.h"

namespace orvex::tool {

namespace {

using Json = nlohmann::ordered_json;

// Written by sidecarText and compared for equality by parseSidecar, so raising it makes sidecars
// written with the former number unreadable.
constexpr int kSidecarVersion = 1;

// The forms of conversion the library's cards use, each with a raw value whose code is 1, so
// that the factor comes out of the library exactly.
struct Candidate {
  // The factor is 0 in the table, because it depends on the range; probeConversion fills it in on
  // a copy.
  VoltConversion form;
  uint32_t rawOfCodeOne = 0;
};
#define ORVEX_VOLT_FORM_(mask, isSigned, shift, offset, raw) \
  {{mask, (isSigned) != 0, shift, offset, 0}, raw},
// probeConversion tries these in order and takes the first that fits; knownForm uses the same
// table to decide which conversions a sidecar may contain.
constexpr Candidate kCandidates[] = {ORVEX_VOLT_FORMS(ORVEX_VOLT_FORM_)};
#undef ORVEX_VOLT_FORM_
#define ORVEX_VOLT_PROBE_(raw) raw,
// Raw values on which a candidate must agree with the library. They have to tell the candidates
// apart, since two forms that agree on all of them are settled by table order.
constexpr uint32_t kProbes[] = {ORVEX_VOLT_PROBES(ORVEX_VOLT_PROBE_)};
#undef ORVEX_VOLT_PROBE_

// Reads errno as it stands, so it belongs directly after the call that failed, before another
// library call can change the value.
std::string osReason() {
  return std::strerror(errno);
}

// readFields reads these same keys back from an entry's "toVolts", so a renamed key has to change
// in both places.
Json conversionJson(const VoltConversion& c) {
  return Json{{"mask", c.mask},
              {"signed", c.isSigned},
              {"shift", c.shift},
              {"offset", c.offset},
              {"factor", c.factor}};
}

}  // namespace

// A signed form takes the low 16 bits as two's complement and ignores mask; an unsigned one keeps
// the bits in mask. Signed with shift 4 and offset 0, raw 0xFFF0 becomes -16, then -1, giving -1 *
// factor. Unsigned with mask 0xFFF, shift 0 and offset -2048, raw 0x0800 becomes 2048, then 0
// volts. Bits above the low 16 do not affect a signed form, so a sign-extended 32-bit sample gives
// the same result.
double VoltConversion::volts(uint32_t raw) const {
  const int32_t value =
      isSigned ? static_cast<int16_t>(raw & 0xFFFF) : static_cast<int32_t>(raw & mask);
  return static_cast<double>((value >> shift) + offset) * factor;
}

// Finds the conversion by experiment: the library converts the probe values first, then each
// candidate form must reproduce those results. Gives nullopt when a library call fails or when no
// form fits, and callers must handle that as a range without a known conversion.
std::optional<VoltConversion> probeConversion(CardHandle card, uint16_t range) {
  double seen[std::size(kProbes)];
  for (size_t i = 0; i < std::size(kProbes); ++i) {
    if (AI_VScale(card, range, kProbes[i], &seen[i]) != NO_ERROR) return std::nullopt;
  }
  for (const Candidate& c : kCandidates) {
    VoltConversion form = c.form;
    // For a raw value whose code is 1, volts() reduces to 1 * factor, so the library's answer is
    // the factor itself and needs no division that could round.
    if (AI_VScale(card, range, c.rawOfCodeOne, &form.factor) != NO_ERROR) return std::nullopt;
    bool all = true;
    for (size_t i = 0; i < std::size(kProbes) && all; ++i) {
      // Exact equality is intended. With a tolerance, a form that is slightly off, for example by
      // one code in its offset, could pass for the right one.
      all = form.volts(kProbes[i]) == seen[i];
    }
    if (all) return form;
  }
  return std::nullopt;
}

// The suffix is appended, not swapped for the old one, so "a.csv" and "a.bin" get separate
// sidecars. openRecording relies on this when it strips ".json" to name the file of samples.
std::string sidecarPath(const std::string& dataPath) {
  return dataPath + ".json";
}

std::string utcNow() {
  const auto t = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(t);
  // The milliseconds within the second: a count of 1700000000042 leaves 42, printed as ".042Z".
  // They come from the same time point as the seconds, so the two parts cannot straddle a second.
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count() % 1000;
  std::tm utc{};
#if defined(_WIN32)
  gmtime_s(&utc, &seconds);
#else
  gmtime_r(&seconds, &utc);
#endif
  char text[40];
  // Writes 19 characters for a four-digit year, which leaves room in text for the five of the
  // fraction and the terminator. n is where the fraction is appended.
  const size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
  std::snprintf(text + n, sizeof text - n, ".%03dZ", static_cast<int>(ms));
  return text;
}

// Json is the ordered variant, so the fields appear in the file in the order they are added here.
// readFields is the counterpart: a field it requires must be written here under the same name and
// with a value inside its limits.
std::string sidecarText(const SampleFile& f) {
  Json out{{"orvexSampleFile", kSidecarVersion}, {"tool", f.tool}, {"format", f.format}};
  if (f.format == "csv") out["units"] = f.units;
  out["card"] = f.card;
  out["board"] = f.board;
  const bool digital = f.input == "digital";
  out["input"] = f.input;
  if (digital) {
    out["port"] = f.port;
    out["portBits"] = f.portBits;
    if (!f.entries.empty()) {  // a conversion of some of the lines
      out["lines"] = Json::array();
      for (const Entry& e : f.entries) out["lines"].push_back(e.channel);
    }
  } else {
    out["channels"] = Json::array();
    for (const Entry& e : f.entries) out["channels"].push_back(e.channel);
  }
  out["rate"] = Json{{"requested", f.requestedRate},
                     {"card", f.cardRate},
                     {"perChannel", f.perChannelRate()},
                     {"unit", "samples/s; requested and card: all channels together"}};
  out["started"] = f.started;
  out["sampleBytes"] = f.sampleBytes;
  out["samples"] = f.samples;
  out["interrupted"] = f.interrupted;
  // Left out when zero; readFields falls back to 0.0, so the value survives the round trip.
  if (f.firstScanTime != 0) out["firstScanTime"] = f.firstScanTime;
  if (!f.dataLost.empty()) out["dataLost"] = f.dataLost;
  // The layout texts below are for people. readFields checks that "layout" is a string but takes
  // no decision from it; the reader goes by format, sampleBytes and the entries.
  const char* what = digital ? "line" : "channel";
  if (f.format == "raw") {
    out["layout"] = digital ? "port values of sampleBytes, little-endian; bit n is line n"
                            : "samples of sampleBytes, little-endian, one scan of the channels "
                              "after the other";
  } else if (f.format == "text") {
    out["layout"] = "decimal raw samples, one scan per line";
  } else if (f.format == "hdf5") {
    out["layout"] = "raw samples in the dataset codes, one row per scan, one column per channel";
  } else if (f.format == "npy") {
    out["layout"] = std::string("float64 ") + (digital ? "line states" : "volts") +
                    ", one row per scan, one column per " + what;
  } else {
    out["layout"] =
        std::string("a header, then time_s and one column per ") + what + ", one row per scan";
  }
  if (!digital) {
    out["toVolts"] = kVoltFormula;
    auto& entries = out["entries"] = Json::array();
    for (const Entry& e : f.entries) {
      Json entry{{"channel", e.channel}};
      Json range{{"code", e.range}};
      // A range code that rangeInfo does not know is written without name and limits. Reading back
      // still works, since "code" is the one required key of a range.
      if (const RangeInfo* r = rangeInfo(e.range)) {
        range["name"] = r->name;
        range["low"] = r->low;
        range["high"] = r->high;
      }
      entry["range"] = range;
      // null records that no conversion was found. readFields accepts it, but openRecording
      // refuses such an entry when the samples would have to be converted from raw codes.
      entry["toVolts"] = e.conversion ? conversionJson(*e.conversion) : Json(nullptr);
      entries.push_back(entry);
    }
  }
  return out.dump(2);
}

// Replaces an existing sidecar. On failure the file may already have been created or cut short, as
// truncation happens when it is opened.
bool writeSidecar(const std::string& dataPath, const SampleFile& f, std::string& error) {
  const std::string path = sidecarPath(dataPath);
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  if (!file) {
    error = "cannot write " + path + ": " + osReason();
    return false;
  }
  file << sidecarText(f) << '\n';
  // Closed before the check because the text may still be in the stream's buffer; a full disk can
  // show up as late as this flush.
  file.close();
  if (!file) {
    error = "cannot write " + path + ": " + osReason();
    return false;
  }
  return true;
}

namespace {

// A sidecar is a few kilobytes; anything far larger is not one.
constexpr uintmax_t kMaxSidecarBytes = 1 << 20;
// Entries of a scan: more than any card's channel list can hold.
constexpr size_t kMaxEntries = 4096;
// A sample rate no card comes near, so that a time of any scan stays an exact-enough double.
constexpr double kMaxRate = 1e10;

// Carries a field's problem from Fields::fail out of the nested reads to parseSidecar, which puts
// the path in front. Its own type keeps it apart from the JSON library's exceptions, which get a
// different message.
struct BadField : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Quotes a value in a message, at most 40 bytes long: a longer one keeps its first 37 and gets
// "...". This keeps a large array or object from flooding the message.
std::string shown(const Json& value) {
  std::string text = value.dump();
  if (text.size() > 40) text = text.substr(0, 37) + "...";
  return text;
}

// The sidecar's fields, each checked for its type and range before it is converted.
class Fields {
 public:
  // `where` is the prefix for messages and ends in a dot, such as "rate.", or is empty for the top
  // object. The check here lets the other methods look up keys without testing for an object
  // again.
  Fields(const Json& object, std::string where) : object_(object), where_(std::move(where)) {
    if (!object_.is_object()) fail("", "expected an object, not " + shown(object_));
  }
  // nullptr means the key is absent. A key whose value is JSON null is found, and then fails the
  // type checks of the methods that convert.
  const Json* find(const char* key) const {
    const auto it = object_.find(key);
    return it == object_.end() ? nullptr : &*it;
  }
  const Json& at(const char* key) const {
    const Json* value = find(key);
    if (value == nullptr) fail(key, "missing");
    return *value;
  }
  std::string name(const char* key) const { return where_ + key; }

  // The accepted range is the overlap of low..high with what T can hold, so the final cast loses
  // nothing. With T = uint16_t and no limits given it is 0 to 65535, and 70000 is refused with
  // those bounds in the message. A missing key gives the fallback, or fails if there is none; the
  // fallback itself is not checked.
  template <class T>
  T integer(const char* key, std::optional<T> fallback = std::nullopt, int64_t low = INT64_MIN,
            uint64_t high = UINT64_MAX) const {
    const Json* value = find(key);
    if (value == nullptr) {
      if (fallback) return *fallback;
      fail(key, "missing");
    }
    const int64_t lo = std::max<int64_t>(low, std::numeric_limits<T>::min());
    const uint64_t hi = std::min<uint64_t>(high, std::numeric_limits<T>::max());
    bool fits = false;
    // The parser stores non-negative integers as unsigned and negative ones as signed, so each
    // kind is compared in its own type. The test lo <= 0 comes first because a negative lo turned
    // into uint64_t would be a huge number and refuse everything.
    if (value->is_number_unsigned()) {
      fits = value->get<uint64_t>() <= hi && (lo <= 0 || value->get<uint64_t>() >= uint64_t(lo));
    } else if (value->is_number_integer()) {
      const int64_t v = value->get<int64_t>();
      fits = v >= lo && (v < 0 || static_cast<uint64_t>(v) <= hi);
    }
    if (!fits) {
      fail(key, "expected an integer from " + std::to_string(lo) + " to " + std::to_string(hi) +
                    ", not " + shown(*value));
    }
    return value->is_number_unsigned() ? static_cast<T>(value->get<uint64_t>())
                                       : static_cast<T>(value->get<int64_t>());
  }
  // A finite number from `low` to `high`.
  double number(const char* key, std::optional<double> fallback, double low, double high) const {
    const Json* value = find(key);
    if (value == nullptr) {
      if (fallback) return *fallback;
      fail(key, "missing");
    }
    const double v = value->is_number() ? value->get<double>() : std::nan("");
    // Written as a negated "inside" test so that NaN fails it. A value that is not a number was
    // turned into NaN just above and so ends in the same message.
    if (!(v >= low && v <= high)) {
      fail(key, "expected a number from " + number(low) + " to " + number(high) + ", not " +
                    shown(*value));
    }
    return v;
  }
  std::string text(const char* key, std::optional<std::string> fallback = std::nullopt) const {
    const Json* value = find(key);
    if (value == nullptr) {
      if (fallback) return *fallback;
      fail(key, "missing");
    }
    if (!value->is_string()) fail(key, "expected a string, not " + shown(*value));
    return value->get<std::string>();
  }
  bool flag(const char* key, bool fallback) const {
    const Json* value = find(key);
    if (value == nullptr) return fallback;
    if (!value->is_boolean()) fail(key, "expected true or false, not " + shown(*value));
    return value->get<bool>();
  }
  const Json& array(const char* key) const {
    const Json& value = at(key);
    if (!value.is_array()) fail(key, "expected an array, not " + shown(value));
    return value;
  }
  // An empty key means the object itself, so the prefix is used without its final dot. For the top
  // object the prefix is empty too, and the message then starts with the problem.
  [[noreturn]] void fail(const std::string& key, const std::string& problem) const {
    // "entries[2].range.code: ...", or for the object itself "entries[2].range: ...".
    const std::string name = key.empty() ? where_.substr(0, where_.size() - 1) : where_ + key;
    throw BadField(name + (name.empty() ? "" : ": ") + problem);
  }

 private:
  static std::string number(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", v);
    return text;
  }
  // A reference, not a copy: the JSON value must outlive this object. The callers keep it in the
  // parsed document or in a local declared before the Fields.
  const Json& object_;
  std::string where_;
};

// The card type a sidecar names ("CARD_K780_1"), when the catalogue knows it.
std::optional<CardType> cardTypeNamed(const std::string& name) {
  // Compares whole names, case included. An unknown name is not an error for readFields; it skips
  // the check of the sample size against the card.
  for (int t = 0; t < ORVEX_CARD_TYPE_COUNT; ++t) {
    const char* n = orvex_card_type_name(static_cast<CardType>(t));
    if (n != nullptr && name == n) return static_cast<CardType>(t);
  }
  return std::nullopt;
}

// The factor is left out of the comparison because it varies with the range. The other four values
// must match one table entry together, so a mixture of two forms is refused.
bool knownForm(const VoltConversion& v) {
  return std::any_of(std::begin(kCandidates), std::end(kCandidates), [&](const Candidate& c) {
    return c.form.mask == v.mask && c.form.isSigned == v.isSigned && c.form.shift == v.shift &&
           c.form.offset == v.offset;
  });
}

// Stops at the first bad field by throwing, with f filled up to that point, so f must not be used
// after a failure. Calls without a fallback mark the required fields: format, the card's rate,
// sampleBytes and samples, plus portBits for digital input and the entries for analog.
void readFields(const Json& in, SampleFile& f) {
  const Fields top(in, "");
  f.format = top.text("format");
  f.units = top.text("units", "");
  f.card = top.text("card", "");
  f.board = top.integer<uint16_t>("board", uint16_t{0});
  f.input = top.text("input", "analog");
  if (f.input != "analog" && f.input != "digital") top.fail("input", "expected analog or digital");
  const bool digital = f.input == "digital";
  const Fields rate(top.at("rate"), "rate.");
  f.requestedRate = rate.number("requested", 0.0, 0, kMaxRate);
  f.cardRate = rate.number("card", std::nullopt, 0, kMaxRate);
  // The limits of number() are inclusive, so 0 has to be refused separately. The time between
  // scans is later computed by dividing by a rate.
  if (!(f.cardRate > 0)) rate.fail("card", "expected a rate above 0");
  // Checked for type and range, but the value is dropped: code that needs the rate per channel
  // calls perChannelRate(). "layout", "toVolts" and a range's name and limits are handled the same
  // way below.
  rate.number("perChannel", 0.0, 0, kMaxRate);
  f.started = top.text("started", "");
  f.sampleBytes = top.integer<uint32_t>("sampleBytes", std::nullopt, 1, 4);
  if (!digital && f.sampleBytes != 2 && f.sampleBytes != 4) {
    top.fail("sampleBytes", "expected 2 or 4 for analog samples");
  }
  // Every conversion reads a 16-bit code, in a 32-bit word on the types that have them.
  if (const auto type = cardTypeNamed(f.card); !digital && type) {
    const uint32_t bytes = orvex_ai_sample_bytes(*type, 16);
    if (f.sampleBytes != bytes) {
      top.fail("sampleBytes",
               "expected " + std::to_string(bytes) + " for an analog sample of " + f.card);
    }
  }
  f.samples = top.integer<uint64_t>("samples");
  f.interrupted = top.flag("interrupted", false);
  f.dataLost = top.text("dataLost", "");
  f.firstScanTime = top.number("firstScanTime", 0.0, 0, 1e12);
  f.tool = top.text("tool", "");
  top.text("layout", "");
  top.text("toVolts", "");
  f.entries.clear();
  if (digital) {
    f.port = top.integer<uint16_t>("port", uint16_t{0});
    // A port cannot have more lines than its sample has bits: 1 to 16 for 2 bytes, 1 to 32 for 4.
    // This also keeps the shift by the line number in readRawPart below the width of raw.
    f.portBits = top.integer<uint32_t>("portBits", std::nullopt, 1, uint64_t{8} * f.sampleBytes);
    if (top.find("lines") != nullptr) {
      const Json& lines = top.array("lines");
      for (size_t i = 0; i < lines.size(); ++i) {
        // Array elements have no key, so each is wrapped in a small object to go through the same
        // checks. A bad third element is then reported as "lines[2].line".
        const Json one{{"line", lines[i]}};
        const Fields line(one, "lines[" + std::to_string(i) + "].");
        f.entries.push_back(
            {line.integer<uint16_t>("line", std::nullopt, 0, f.portBits - 1), 0, std::nullopt});
      }
    }
    return;
  }
  const Json& entries = top.array("entries");
  // An analog scan has as many samples as there are entries, and that count is used as a divisor
  // later, so an empty list must not get through.
  if (entries.empty() || entries.size() > kMaxEntries) {
    top.fail("entries", "expected 1 to " + std::to_string(kMaxEntries) + " entries");
  }
  for (size_t i = 0; i < entries.size(); ++i) {
    const std::string where = "entries[" + std::to_string(i) + "].";
    const Fields e(entries[i], where);
    Entry entry;
    entry.channel = e.integer<uint16_t>("channel");
    const Fields range(e.at("range"), where + "range.");
    entry.range = range.integer<uint16_t>("code");
    range.text("name", "");
    range.number("low", 0.0, -1e6, 1e6);
    range.number("high", 0.0, -1e6, 1e6);
    const Json& c = e.at("toVolts");
    if (!c.is_null()) {
      const Fields form(c, where + "toVolts.");
      VoltConversion v;
      v.mask = form.integer<uint32_t>("mask");
      v.isSigned = form.flag("signed", false);
      // The upper limit keeps the shift in volts() below the 32 bits of its operand; a shift by 32
      // or more would be undefined.
      v.shift = form.integer<unsigned>("shift", std::nullopt, 0, 16);
      v.offset = form.integer<int32_t>("offset");
      v.factor = form.number("factor", std::nullopt, -1e6, 1e6);
      // The fields can each be in range and still describe a conversion that does not exist, so
      // the combination is checked against the table.
      if (!knownForm(v)) {
        form.fail("", "not a conversion of the library's cards (mask, signed, shift, offset)");
      }
      entry.conversion = v;
    }
    f.entries.push_back(entry);
  }
  if (top.find("channels") != nullptr) {
    const Json& channels = top.array("channels");
    // "channels" repeats what the entries say, so when present it must agree in number and order.
    // The sizes are compared first, which keeps the index below within both lists.
    bool same = channels.size() == f.entries.size();
    for (size_t i = 0; same && i < channels.size(); ++i) {
      same = channels[i].is_number_integer() && channels[i] == f.entries[i].channel;
    }
    if (!same) top.fail("channels", "not the channels of the entries");
  }
}

// A regular file, or why not.
std::string notRegular(const std::string& path, uintmax_t& size) {
  // Returns the problem, so an empty string means success; size is meaningful only then. Checking
  // the type before opening keeps a pipe or a directory from being read as samples.
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  if (ec) return "cannot open " + path + ": " + ec.message();
  if (!std::filesystem::is_regular_file(status)) return path + ": not a regular file";
  size = std::filesystem::file_size(path, ec);
  if (ec) return "cannot open " + path + ": " + ec.message();
  return "";
}

}  // namespace

// There are three outcomes: true with f filled; false with an empty error when there is no
// sidecar; false with a message when there is one that cannot be used. openRecording depends on
// this difference to decide whether it may go on without a sidecar.
bool readSidecar(const std::string& dataPath, SampleFile& f, std::string& error) {
  const std::string path = sidecarPath(dataPath);
  error.clear();
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return false;
  uintmax_t size = 0;
  if (error = notRegular(path, size); !error.empty()) return false;
  // Tested before the read below, which takes the whole text into memory.
  if (size > kMaxSidecarBytes) {
    error = path + ": " + std::to_string(size) + " bytes, too large for a sidecar";
    return false;
  }
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    error = "cannot open " + path + ": " + osReason();
    return false;
  }
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (!parseSidecar(text, path, f, error)) return false;
  // These are formats a sidecar may describe but readPart has no reader for. They get their own
  // message so that the user learns the sidecar itself is in order.
  if (f.format == "table" || f.format == "npy") {
    error = path + ": a " + f.format +
            " file; plot and convert read the library's text files, raw files and CSV";
    return false;
  }
  if (f.format != "text" && f.format != "raw" && f.format != "csv") {
    error = path + ": format: expected text, raw or csv, not '" + f.format + "'";
    return false;
  }
  if (f.input == "digital" && f.format != "raw") {
    error = path + ": a digital " + f.format +
            " file; plot and convert read the raw file of 'orvex di acquire'";
    return false;
  }
  return true;
}

bool parseSidecar(const std::string& text, const std::string& path, SampleFile& f,
                  std::string& error) {
  try {
    const Json in = Json::parse(text);
    // The order matters: operator[] on a const object needs the key to exist, so contains() comes
    // first. The version is settled before readFields looks at a field.
    if (!in.is_object() || !in.contains("orvexSampleFile") ||
        in["orvexSampleFile"] != kSidecarVersion) {
      error = path + ": not a sidecar of orvex (version " + std::to_string(kSidecarVersion) + ")";
      return false;
    }
    readFields(in, f);
  } catch (const BadField& e) {
    error = path + ": " + e.what();
    return false;
  } catch (const Json::exception& e) {
    // The parser's own message names the byte where the text stops being JSON.
    std::string what = e.what();
    // The library's messages begin with a tag in brackets, such as
    // "[json.exception.parse_error.101] ". The text after the first "] " is kept, or the whole
    // message if there is no such tag.
    const size_t bracket = what.find("] ");
    error =
        path + ": not JSON: " + (bracket == std::string::npos ? what : what.substr(bracket + 2));
    return false;
  }
  return true;
}

namespace {

// Lines of a file, each at most kMaxLine bytes, read through a buffer of a fixed size.
class LineReader {
 public:
  // Bounds how far `line` can grow when a file has no newlines, as a binary file might.
  static constexpr size_t kMaxLine = 1 << 20;
  explicit LineReader(std::FILE* file) : file_(file) {}
  // False at the end of the file, or with tooLong() set.
  bool next(std::string& line) {
    line.clear();
    for (;;) {
      if (pos_ == size_) {
        size_ = std::fread(buffer_, 1, sizeof buffer_, file_);
        pos_ = 0;
        // At the end of the file, a last line without a newline still counts as a line. The
        // following call starts with a cleared line, finds nothing to read and returns false.
        if (size_ == 0) return !line.empty();
      }
      const char* begin = buffer_ + pos_;
      const void* newline = std::memchr(begin, '\n', size_ - pos_);
      const size_t n =
          newline == nullptr ? size_ - pos_ : static_cast<const char*>(newline) - begin;
      // Checked before appending, so the line does not exceed the limit even for a moment. A line
      // may be put together from several buffers, hence the sum.
      if (line.size() + n > kMaxLine) {
        tooLong_ = true;
        return false;
      }
      line.append(begin, n);
      pos_ += n;
      if (newline != nullptr) {
        // Steps over the newline, which is not part of the line. A carriage return before it is
        // dropped as well, so files with Windows line ends give the same text.
        ++pos_;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return true;
      }
    }
  }
  bool tooLong() const { return tooLong_; }
  // fread returns 0 both at the end and on an error, so next() looks the same in both cases. A
  // caller has to ask failed() and tooLong() after its loop, or a broken read would pass for a
  // short file.
  bool failed() const { return std::ferror(file_) != 0; }

 private:
  std::FILE* file_;
  char buffer_[1 << 16];
  // The bytes of buffer_ from pos_ up to size_ are read but not yet handed out; equal values mean
  // that the buffer must be refilled.
  size_t pos_ = 0, size_ = 0;
  bool tooLong_ = false;
};

struct FileCloser {
  // unique_ptr does not call its deleter for a null pointer, so a file that failed to open needs
  // no test here.
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Binary mode keeps Windows from translating line ends, so offsets and byte counts match the file
// on disk. The result is null on failure, with error set.
File openFile(const std::string& path, std::string& error) {
  File file(std::fopen(path.c_str(), "rb"));
  if (!file) error = "cannot open " + path + ": " + osReason();
  return file;
}

// Plain fseek takes a long, which has 32 bits on Windows and could not reach past 2 GiB there.
bool seekTo(std::FILE* file, uint64_t offset) {
#if defined(_WIN32)
  return _fseeki64(file, static_cast<__int64>(offset), SEEK_SET) == 0;
#else
  return fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0;
#endif
}

// The header of a CSV of `orvex ai acquire`: "time_s,<label> (V),...".
bool csvLabels(const std::string& path, const std::string& header, std::vector<std::string>& labels,
               std::string& error) {
  if (header.rfind("time_s,", 0) != 0) {
    error = path + ": not a CSV of 'orvex ai acquire' (its header starts with time_s)";
    return false;
  }
  labels.clear();
  // Skips the 7 characters of "time_s,"; what remains is one cell per channel.
  std::stringstream cells(header.substr(7));
  for (std::string label; std::getline(cells, label, ',');) {
    constexpr std::string_view kVolts = " (V)";
    // "ch3 RANGE_BI_5V (V)" gives the label "ch3 RANGE_BI_5V". A cell that is just " (V)" is
    // refused too, because the label would be empty.
    if (label.size() <= kVolts.size() ||
        label.compare(label.size() - kVolts.size(), kVolts.size(), kVolts) != 0) {
      error = path;
      error += ": column '" + label + "' is not in volts (acquire without --raw)";
      return false;
    }
    labels.push_back(label.substr(0, label.size() - kVolts.size()));
  }
  if (labels.empty() || labels.size() > kMaxEntries) {
    error = path + ": expected 1 to " + std::to_string(kMaxEntries) + " channel columns";
    return false;
  }
  return true;
}

// The numbers of a CSV row: time_s and one per column.
bool csvRow(const std::string& path, uint64_t row, const std::string& line, size_t columns,
            std::vector<double>& values, std::string& error) {
  values.clear();
  size_t begin = 0;
  for (;;) {
    // For the last cell find() gives npos, which min() turns into the line's length, so the last
    // cell is cut like the others. After a trailing comma this yields an empty cell, which is
    // refused below.
    const size_t comma = std::min(line.find(',', begin), line.size());
    const std::string cell = line.substr(begin, comma - begin);
    char* end = nullptr;
    const double v = std::strtod(cell.c_str(), &end);
    // strtod stops at the first character it cannot use, so "1.5x" is recognised by where it
    // stopped. An empty cell needs its own test, since there the stop equals the end.
    if (cell.empty() || end != cell.c_str() + cell.size()) {
      error = path + ":" + std::to_string(row) + ": not a number: '" + cell.substr(0, 40) + "'";
      return false;
    }
    values.push_back(v);
    if (comma == line.size()) break;
    begin = comma + 1;
  }
  if (values.size() != columns + 1) {
    error =
        path + ":" + std::to_string(row) + ": expected " + std::to_string(columns + 1) + " columns";
    return false;
  }
  return true;
}

// A CSV's rows counted, with the times of its first and last, in one pass of bounded memory.
bool csvShape(Recording& rec, std::string& error) {
  File file = openFile(rec.path, error);
  if (!file) return false;
  LineReader lines(file.get());
  std::string line;
  // csvLabels sets error when the header is wrong; a file without a first line leaves it empty.
  // The test below tells the two apart and so needs error to be empty on entry, which
  // openRecording has seen to.
  if (!lines.next(line) || !csvLabels(rec.path, line, rec.labels, error)) {
    if (error.empty()) error = rec.path + ": not a CSV of 'orvex ai acquire' (it is empty)";
    return false;
  }
  uint64_t rows = 0;
  double first = 0, last = 0;
  while (lines.next(line)) {
    if (line.empty()) continue;
    char* end = nullptr;
    // strtod stops at the comma, so this reads time_s alone. The other cells are left unchecked
    // here; csvRow looks at them when the part is read.
    const double t = std::strtod(line.c_str(), &end);
    if (rows == 0) first = t;
    last = t;
    ++rows;
  }
  if (lines.tooLong() || lines.failed()) {
    error = rec.path + ": " + (lines.failed() ? osReason() : "a line longer than 1 MiB");
    return false;
  }
  rec.scans = rows;
  rec.start = std::isfinite(first) ? first : 0.0;
  // n rows have n - 1 gaps: 5 rows from 0 s to 0.004 s give 0.001 s. Using the whole span averages
  // out the rounding of the printed times.
  const double interval = rows >= 2 ? (last - first) / static_cast<double>(rows - 1) : 1.0;
  // selectPart divides by the interval, so zero, negative or non-finite results are replaced by 1.
  rec.sampleInterval = std::isfinite(interval) && interval > 0 ? interval : 1.0;
  return true;
}

// A range without a known name appears as its number, so there is a label in either case.
std::string entryLabel(const Entry& e) {
  const RangeInfo* r = rangeInfo(e.range);
  return "ch" + std::to_string(e.channel) + " " +
         (r != nullptr ? r->name : std::to_string(e.range));
}

// Samples in a text file: its whole-number words.
bool countTextSamples(const std::string& path, uint64_t& samples, std::string& error) {
  File file = openFile(path, error);
  if (!file) return false;
  LineReader lines(file.get());
  // Counts the changes from space to non-space, without parsing numbers; readTextPart does that
  // later. inWord starts anew on each line because the newline, which LineReader removes, also
  // ends a word.
  samples = 0;
  for (std::string line; lines.next(line);) {
    bool inWord = false;
    for (const char c : line) {
      const bool space = std::isspace(static_cast<unsigned char>(c)) != 0;
      if (!space && !inWord) ++samples;
      inWord = !space;
    }
  }
  if (lines.tooLong() || lines.failed()) {
    error = path + ": " + (lines.failed() ? osReason() : "a line longer than 1 MiB");
    return false;
  }
  return true;
}

}  // namespace

// Decides where the facts come from, then checks them against the file. An HDF5 file describes
// itself; otherwise a sidecar is used; `given` is for a file without either; with nothing at all,
// the file must be a CSV whose header says enough. On success rec has one label and one channel
// per column, the number of whole scans, the start and the interval, which selectPart and readPart
// need. rec is reset first and must not be used after a failure.
bool openRecording(const std::string& path, Recording& rec, std::string& error,
                   const SampleFile* given) {
  rec = Recording{};
  rec.path = path;
  constexpr std::string_view kJson = ".json";
  if (path.size() > kJson.size() &&
      path.compare(path.size() - kJson.size(), kJson.size(), kJson) == 0) {
    error = path + " is a sidecar; give its file of samples, " +
            path.substr(0, path.size() - kJson.size());
    return false;
  }
  uintmax_t size = 0;
  if (error = notRegular(path, size); !error.empty()) return false;
  // An HDF5 file holds its facts itself, whatever its name.
  SampleFile meta;
  const bool hdf5 = hdf5Signature(path);
  const bool hasSidecar = hdf5 ? readHdf5Facts(path, meta, error) : readSidecar(path, meta, error);
  // A missing sidecar is acceptable so far, but an HDF5 file whose facts cannot be read, or a
  // sidecar with an error, ends it here.
  if (!hasSidecar && (hdf5 || !error.empty())) return false;
  if (given != nullptr) {
    if (hasSidecar) {
      error = path +
              (hdf5 ? std::string(" is an HDF5 file") : " has a sidecar, " + sidecarPath(path)) +
              ", that says what it holds; --card, --file-channels, --range and --rate are for a "
              "file without one";
      return false;
    }
    meta = *given;
    // The command line does not say how many samples there are, so the file is read once to count
    // them. readTextPart later compares what it reads with this number.
    if (!countTextSamples(path, meta.samples, error)) return false;
  } else if (!hasSidecar || meta.format == "csv") {
    if (!hasSidecar) {
      File probe = openFile(path, error);
      if (!probe) return false;
      // Zero-filled and one byte longer than what is read, so that the text is terminated for the
      // comparison below.
      char head[8] = {};
      if (std::fread(head, 1, 7, probe.get()) != 7 || std::string_view(head) != "time_s,") {
        error =
            path + ": no sidecar " + sidecarPath(path) +
            " that says what it holds; the tool writes one with every file of samples "
            "(text and raw files need it; a CSV of 'orvex ai acquire' does not); for a file the "
            "library wrote, give its --card, --file-channels, --range and --rate";
        return false;
      }
    }
    if (!csvShape(rec, error)) return false;
    if (!hasSidecar) {
      for (size_t k = 0; k < rec.labels.size(); ++k) {
        // "ch3 RANGE_BI_5V": channel 3; a label of another form counts as its column.
        unsigned channel = static_cast<unsigned>(k);
        if (std::sscanf(rec.labels[k].c_str(), "ch%u", &channel) != 1 || channel > 0xFFFF) {
          channel = static_cast<unsigned>(k);
        }
        rec.channels.push_back(static_cast<uint16_t>(channel));
      }
      return true;
    }
    const size_t entries = meta.entries.size();
    if (entries != rec.labels.size()) {
      error = path + ": " + std::to_string(rec.labels.size()) + " columns, its sidecar " +
              std::to_string(entries) + " channels";
      return false;
    }
    // A CSV holds whole scans; a cut last scan of the acquisition is a row or none.
    const uint64_t whole = meta.samples / entries;
    // With 10 samples of 4 channels, whole is 2 and the remainder 2, so 2 or 3 rows are accepted.
    // entries is not zero here: it equals the number of labels, and csvLabels demands at least
    // one.
    if (rec.scans != whole && rec.scans != whole + (meta.samples % entries != 0)) {
      error = path + ": " + std::to_string(rec.scans) + " rows, its sidecar says " +
              std::to_string(meta.samples) + " samples of " + std::to_string(entries) + " channels";
      return false;
    }
    for (const Entry& e : meta.entries) rec.channels.push_back(e.channel);
    // Replaces the interval that csvShape worked out from the printed times, as the rate in the
    // sidecar is more precise. The start still comes from the first row.
    rec.sampleInterval = 1.0 / meta.perChannelRate();
    rec.meta = meta;
    return true;
  }
  const bool digital = meta.input == "digital";
  if (digital) {
    // One column per line of the port, numbered from 0, whether or not the sidecar lists a
    // selection of lines. A column's index is therefore its bit number, which readRawPart uses.
    for (uint32_t line = 0; line < meta.portBits; ++line) {
      rec.labels.push_back("line " + std::to_string(line));
      rec.channels.push_back(static_cast<uint16_t>(line));
    }
  } else {
    for (const Entry& e : meta.entries) {
      // After this check the readers of raw codes use each entry's conversion without testing it
      // again.
      if (!e.conversion) {
        error = sidecarPath(path) + ": no conversion to volts for " + entryLabel(e);
        return false;
      }
      rec.labels.push_back(entryLabel(e));
      rec.channels.push_back(e.channel);
    }
  }
  if (meta.format == "raw") {
    // This product can wrap for an absurd sample count. That is defined for unsigned values, and
    // the test below refuses such a count by division before it compares the product.
    const uint64_t expected = meta.samples * meta.sampleBytes;
    if (size % meta.sampleBytes != 0) {
      error = path + ": ends within a sample (" + std::to_string(meta.sampleBytes) + " bytes each)";
      return false;
    }
    if (meta.samples > UINT64_MAX / meta.sampleBytes || size != expected) {
      error = path + ": " + std::to_string(size) + " bytes, but its sidecar says " +
              std::to_string(meta.samples) + " samples of " + std::to_string(meta.sampleBytes) +
              " bytes";
      return false;
    }
  }
  // Text files are checked against `samples` as they are read.
  const uint64_t perScan = digital ? 1 : meta.entries.size();
  rec.scans = meta.samples / perScan;
  // 10 samples of 4 channels make 2 scans and a partial one. scans counts whole scans, so the
  // leftover samples are not part of a selection.
  rec.partialScan = meta.samples % perScan != 0;
  rec.sampleInterval = 1.0 / meta.perChannelRate();
  rec.start = meta.firstScanTime;
  rec.meta = meta;
  return true;
}

// Picks the columns and the half-open range of scans [first, end). An empty channel list means all
// columns, and a negative `to` means the end of the file. The selected columns stay in file order,
// whatever order was asked for, and readTextPart depends on that.
bool selectPart(const Recording& rec, const std::vector<uint16_t>& channels, double from, double to,
                Part& part, std::string& error) {
  part = Part{};
  for (size_t k = 0; k < rec.channels.size(); ++k) {
    if (channels.empty() ||
        std::find(channels.begin(), channels.end(), rec.channels[k]) != channels.end()) {
      part.series.push_back(k);
    }
  }
  if (part.series.empty()) {
    std::string have;
    if (rec.digital()) {
      have = "0-" + std::to_string(rec.channels.size() - 1);
    } else {
      for (uint16_t c : rec.channels) have += (have.empty() ? "" : ",") + std::to_string(c);
    }
    error =
        std::string("--channels: the file has ") + (rec.digital() ? "lines " : "channels ") + have;
    return false;
  }
  const double interval = rec.sampleInterval, base = rec.start;
  const double end = base + static_cast<double>(rec.scans) * interval;
  // Scans from the first at or after `from` to the last before `to`, worked out as doubles
  // and only then, within [0, scans], as an index.
  auto index = [&](double t) {
    if (t <= base) return uint64_t{0};
    // With scans 0.5 s apart from 0, from 1 and to 2 give first 2 and end 4: the scans at 1.0 s
    // and 1.5 s. The small term absorbs rounding: a quotient of 3.0000000000000004 would otherwise
    // be rounded up to 4 and lose a scan that lies exactly on the limit.
    const double i = std::ceil((t - base) / interval - 1e-9);
    // Compared as doubles before the cast, because converting a double that does not fit uint64_t
    // is undefined.
    return i < static_cast<double>(rec.scans) ? static_cast<uint64_t>(i) : rec.scans;
  };
  const bool valid = std::isfinite(from) && std::isfinite(to);
  // index() is skipped for NaN and infinity; the range set instead serves no purpose but to have
  // values until the test below refuses it.
  part.first = valid ? index(from) : 0;
  part.end = !valid || to < 0 ? rec.scans : index(to);
  if (!valid || from < 0 || (to >= 0 && to <= from) || part.first >= part.end) {
    char text[200];
    std::snprintf(
        text, sizeof text,
        "--from/--to: nothing between %g and %g s; the file holds %g .. %g s (%llu scans, "
        "%g s apart)",
        from, to < 0 ? end : to, base, end, static_cast<unsigned long long>(rec.scans), interval);
    error = text;
    return false;
  }
  return true;
}

namespace {

// At most this many values are held at once, whatever the file's length.
constexpr size_t kPieceValues = 1 << 16;

size_t scansPerPiece(size_t perScan) {
  // 8 channels give 8192 scans per piece. At least one scan is returned even if a single one
  // exceeds the limit, as the reading loops would not advance with zero. perScan must not be 0.
  return std::max<size_t>(1, kPieceValues / perScan);
}

// Samples have a fixed size here, so the part is reached by one seek. Each piece is read as whole
// scans and spread into values, one row per scan with the selected columns side by side.
bool readRawPart(const Recording& rec, const Part& part, const PieceVisitor& visit,
                 std::string& error) {
  const SampleFile& f = *rec.meta;
  const bool digital = rec.digital();
  const size_t perScan = digital ? 1 : f.entries.size();
  const size_t scanBytes = perScan * f.sampleBytes;
  File file = openFile(rec.path, error);
  if (!file) return false;
  if (!seekTo(file.get(), part.first * scanBytes)) {
    error = "cannot read " + rec.path + ": " + osReason();
    return false;
  }
  const size_t pieceScans = scansPerPiece(perScan);
  std::vector<uint8_t> bytes(pieceScans * scanBytes);
  std::vector<double> values(pieceScans * part.series.size());
  for (uint64_t scan = part.first; scan < part.end;) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(pieceScans, part.end - scan));
    // The item size is a whole scan, so a file that ends within a scan gives a smaller count and
    // is reported.
    if (std::fread(bytes.data(), scanBytes, n, file.get()) != n) {
      error = rec.path + ": " +
              (std::ferror(file.get()) != 0 ? osReason() : "shorter than its sidecar says");
      return false;
    }
    for (size_t i = 0; i < n; ++i) {
      const uint8_t* at = bytes.data() + i * scanBytes;
      for (size_t j = 0; j < part.series.size(); ++j) {
        const size_t k = part.series[j];
        // For a digital port the scan is one sample and k picks a bit of it. For analog input k is
        // the position of the sample within the scan.
        const uint8_t* sample = at + (digital ? 0 : k * f.sampleBytes);
        uint32_t raw = 0;
        // Puts the bytes together with the lowest first, which gives the same value on a processor
        // of either byte order: 0x34, 0x12 becomes 0x1234.
        for (uint32_t b = 0; b < f.sampleBytes; ++b) raw |= uint32_t{sample[b]} << (8 * b);
        values[i * part.series.size() + j] = digital      ? static_cast<double>((raw >> k) & 1u)
                                             : part.codes ? static_cast<double>(raw)
                                                          : f.entries[k].conversion->volts(raw);
      }
    }
    // A visitor that returns false stops the reading. No message is set here, so the caller must
    // know from the visitor why it ended.
    if (!visit(scan, values.data(), n)) return false;
    scan += n;
  }
  return true;
}

// The library's text file: decimal raw samples, 2-byte ones unsigned, 4-byte ones signed.
bool readTextPart(const Recording& rec, const Part& part, const PieceVisitor& visit,
                  std::string& error) {
  const SampleFile& f = *rec.meta;
  const size_t perScan = f.entries.size();
  // Tells a number that cannot have come from a sample of this size from one that can, before the
  // cast to 32 bits would hide the difference.
  const int64_t low = f.sampleBytes == 2 ? 0 : INT32_MIN;
  const int64_t high = f.sampleBytes == 2 ? 0xFFFF : INT32_MAX;
  File file = openFile(rec.path, error);
  if (!file) return false;
  LineReader lines(file.get());
  const size_t pieceScans = scansPerPiece(perScan);
  std::vector<double> values;
  values.reserve(pieceScans * part.series.size());
  // Samples up to the part's end; to the file's end when the part reaches it, so that a file
  // longer than its sidecar says is found.
  const bool toTheEnd = part.end == rec.scans;
  // Positions count single samples from the start of the file. Text has no fixed width, so the
  // samples before the part are parsed and checked too, just not kept.
  const uint64_t firstSample = part.first * perScan, endSample = part.end * perScan;
  uint64_t sample = 0, pieceScan = part.first;
  std::string line;
  while (sample < endSample || toTheEnd) {
    if (!lines.next(line)) break;
    const char* p = line.data();
    const char* const stop = p + line.size();
    for (;;) {
      while (p != stop && std::isspace(static_cast<unsigned char>(*p))) ++p;
      if (p == stop) break;
      int64_t v = 0;
      // from_chars neither skips spaces nor needs a terminator, hence the loop before it and the
      // explicit end. It also accepts "12" out of "12x", so the next test demands that a space or
      // the line's end follows.
      const auto [next, ec] = std::from_chars(p, stop, v);
      if (ec != std::errc{} || (next != stop && !std::isspace(static_cast<unsigned char>(*next)))) {
        error = rec.path + ": sample " + std::to_string(sample + 1) + " is not a number";
        return false;
      }
      if (v < low || v > high) {
        error = rec.path + ": sample " + std::to_string(sample + 1) + " (" + std::to_string(v) +
                ") does not fit " + std::to_string(f.sampleBytes) + " bytes";
        return false;
      }
      p = next;
      if (sample >= firstSample && sample < endSample) {
        const size_t k = sample % perScan;
        const auto kept = std::find(part.series.begin(), part.series.end(), k);
        if (kept != part.series.end()) {
          // Kept samples are appended in file order. This matches the columns the visitor expects
          // because part.series is ascending.
          values.push_back(part.codes ? static_cast<double>(v)
                                      : f.entries[k].conversion->volts(static_cast<uint32_t>(v)));
        }
        // A piece goes out only at the end of a scan and when it is full. Line breaks play no
        // part, so a scan may be spread over lines or share one.
        if (k + 1 == perScan && values.size() == pieceScans * part.series.size()) {
          if (!visit(pieceScan, values.data(), pieceScans)) return false;
          pieceScan += pieceScans;
          values.clear();
        }
      }
      // Ends as soon as there is one sample too many, without reading the rest of a file that does
      // not match.
      if (++sample > f.samples) {
        error = rec.path + ": more samples than its sidecar's " + std::to_string(f.samples);
        return false;
      }
    }
  }
  if (lines.tooLong() || lines.failed()) {
    error = rec.path + ": " + (lines.failed() ? osReason() : "a line longer than 1 MiB");
    return false;
  }
  // A part that stops early needs just its own samples; one that reaches the last scan also
  // requires the exact total, including the samples of a partial scan.
  if (sample < std::min(endSample, f.samples) || (toTheEnd && sample != f.samples)) {
    error = rec.path + ": " + std::to_string(sample) + " samples, its sidecar says " +
            std::to_string(f.samples);
    return false;
  }
  // What is left after the last full piece. Samples past endSample were not stored, so this is a
  // whole number of scans.
  const size_t rest = values.size() / part.series.size();
  return rest == 0 || visit(pieceScan, values.data(), rest);
}

bool readCsvPart(const Recording& rec, const Part& part, const PieceVisitor& visit,
                 std::string& error) {
  File file = openFile(rec.path, error);
  if (!file) return false;
  LineReader lines(file.get());
  std::string line;
  lines.next(line);  // the header, read by openRecording
  const size_t pieceScans = scansPerPiece(rec.labels.size());
  std::vector<double> values, row;
  values.reserve(pieceScans * part.series.size());
  // scan counts data rows from 0, while number is the line in the file, with the header as 1, so
  // that messages point to the line an editor shows.
  uint64_t scan = 0, pieceScan = part.first, number = 1;
  while (scan < part.end && lines.next(line)) {
    ++number;
    // csvShape skips empty lines as well; both must agree, or the scan numbers of the part would
    // shift.
    if (line.empty()) continue;
    if (!csvRow(rec.path, number, line, rec.labels.size(), row, error)) return false;
    // Rows before the part are checked by csvRow and then dropped. The increment comes before the
    // test's outcome, so scan is the number of rows seen so far.
    if (scan++ < part.first) continue;
    // row[0] is time_s, so column k stands at k + 1.
    for (size_t k : part.series) values.push_back(row[k + 1]);
    if (values.size() == pieceScans * part.series.size()) {
      if (!visit(pieceScan, values.data(), pieceScans)) return false;
      pieceScan += pieceScans;
      values.clear();
    }
  }
  // openRecording counted enough rows for this part, so fewer now means that the file changed in
  // between.
  if (lines.tooLong() || lines.failed() || scan < part.end) {
    error = rec.path + ": " +
            (lines.failed()    ? osReason()
             : lines.tooLong() ? std::string("a line longer than 1 MiB")
                               : "changed while it was read");
    return false;
  }
  const size_t rest = values.size() / part.series.size();
  return rest == 0 || visit(pieceScan, values.data(), rest);
}

bool readHdf5Part(const Recording& rec, const Part& part, const PieceVisitor& visit,
                  std::string& error) {
  const SampleFile& f = *rec.meta;
  const size_t perScan = f.entries.size(), columns = part.series.size();
  const size_t pieceScans = scansPerPiece(perScan);
  // Sized for pieceScans scans, the same limit that is passed to readHdf5Scans, and reused for
  // each piece.
  std::vector<double> values(pieceScans * columns);
  return readHdf5Scans(
      rec.path, part.first, part.end, pieceScans,
      [&](uint64_t scan, const uint32_t* raw, size_t scans) {
        for (size_t i = 0; i < scans; ++i) {
          for (size_t j = 0; j < columns; ++j) {
            const size_t k = part.series[j];
            // raw holds whole scans one after the other, perScan codes each, of which the selected
            // columns are copied.
            const uint32_t code = raw[i * perScan + k];
            values[i * columns + j] =
                part.codes ? static_cast<double>(code) : f.entries[k].conversion->volts(code);
          }
        }
        return visit(scan, values.data(), scans);
      },
      error);
}

}  // namespace

// The visitor gets the index of the first scan, the values row by row and the number of scans. The
// values sit in a buffer that is reused, so it must copy what it wants to keep. rec and part must
// come from openRecording and selectPart, whose checks the readers do not repeat.
bool readPart(const Recording& rec, const Part& part, const PieceVisitor& visit,
              std::string& error) {
  error.clear();
  // No meta means a CSV without a sidecar; the other readers use the meta and must not be reached
  // without it.
  if (!rec.meta || rec.meta->format == "csv") return readCsvPart(rec, part, visit, error);
  if (rec.meta->format == "hdf5") return readHdf5Part(rec, part, visit, error);
  if (rec.meta->format == "raw") return readRawPart(rec, part, visit, error);
  return readTextPart(rec, part, visit, error);
}

// The options are bound to the members of o by reference and written during parsing, so o must
// outlive that.
void addPartOptions(CLI::App& command, PartOptions& o, const char* outputHelp) {
  command.add_option("input", o.input, "file of samples")->required();
  command.add_option("-o,--output", o.output, outputHelp)->required();
  command.add_option("--channels", o.channels, "only these channels, e.g. 0,2 or 1-3");
  command.add_option("--from", o.from, "start at this time, seconds from the file's start");
  command.add_option("--to", o.to, "end at this time, seconds from the file's start");
  const char* const group = "A file the library wrote (no sidecar)";
  command.add_option("--card", o.card, "the card that wrote it (CARD_K780_1 or K780_1)")
      ->group(group);
  command.add_option("--board", o.board, "its board number (default 0)")->group(group);
  command.add_option("--file-channels", o.fileChannels, "its channels in file order, e.g. 0-3")
      ->group(group);
  command.add_option("--range", o.ranges, "their range, or one per channel: BI_5V,UNI_10V")
      ->group(group);
  command.add_option("--rate", o.rate, "the rate asked for, samples/s of all channels together")
      ->group(group);
}

namespace {

// The sidecar a file the library wrote would have had, from the command line: the card is
// registered to learn its conversions and its timer's real rate. False after saying what is
// missing or wrong on stderr.
bool describeFromOptions(const char* command, const PartOptions& o, SampleFile& f) {
  // Prints and returns false, so that each check can report and leave in one statement.
  const auto fail = [&](const std::string& message) {
    std::fprintf(stderr, "orvex: %s: %s\n", command, message.c_str());
    return false;
  };
  const std::string all = "--card, --file-channels, --range and --rate";
  if (o.card.empty()) return fail("--card: the card that wrote " + o.input + " (with " + all + ")");
  if (o.fileChannels.empty()) {
    return fail("--file-channels: the channels of " + o.input + ", in file order (with " + all +
                ")");
  }
  const auto channels = parseList(o.fileChannels);
  if (!channels || channels->empty() || channels->size() > kMaxEntries) {
    return fail("--file-channels: not a channel list: '" + o.fileChannels + "'");
  }
  if (o.ranges.empty()) return fail("--range: the range of the channels (with " + all + ")");
  std::vector<uint16_t> ranges;
  std::stringstream items(o.ranges);
  for (std::string item; std::getline(items, item, ',');) {
    const auto code = rangeArgument(item);
    if (!code) return false;
    ranges.push_back(*code);
  }
  // One range is repeated for all channels: BI_5V with channels 0-3 becomes four equal entries.
  // With a single channel this changes nothing.
  if (ranges.size() == 1) ranges.resize(channels->size(), ranges[0]);
  if (ranges.size() != channels->size()) {
    return fail("--range: " + std::to_string(ranges.size()) + " ranges for " +
                std::to_string(channels->size()) + " channels (give one, or one per channel)");
  }
  // The negated form refuses NaN along with zero, negative rates and those above the limit.
  if (!(o.rate > 0 && o.rate <= kMaxRate)) {
    return fail("--rate: the rate the file was acquired at, samples/s above 0 (with " + all + ")");
  }
  int exitCode = 0;
  const auto card = Card::open(CardOptions{o.card, o.board.value_or(0)}, exitCode);
  if (!card) return false;
  f.format = "text";
  f.card = cardTypeName(card->type());
  f.board = card->board();
  for (size_t e = 0; e < channels->size(); ++e) {
    const CardInfo& info = card->info();
    const auto table = info.rangeTable.begin();
    // The count is capped at the table's size, so the search below stays inside the array whatever
    // the card reports.
    const size_t count = std::min<size_t>(info.rangeCount, info.rangeTable.size());
    const bool onCard = std::any_of(table, table + static_cast<ptrdiff_t>(count),
                                    [&](const auto& r) { return r.code == ranges[e]; });
    const auto conversion = probeConversion(card->handle(), ranges[e]);
    // Both tests are needed: a range can belong to the card and still have no conversion among the
    // known forms. The message tells the two cases apart.
    if (!onCard || !conversion) {
      return fail(
          "--range: " + describeRange(ranges[e]) + " is not a range of " + f.card +
          (onCard ? " the tool can convert" : " (its ranges: 'orvex info -c " + f.card + "')"));
    }
    f.entries.push_back({(*channels)[e], ranges[e], conversion});
  }
  f.requestedRate = o.rate;
  // The spacing of the scans follows the rate the card's timer really runs at, which can differ
  // from the one asked for. f.samples stays unset until openRecording has counted the file.
  f.cardRate = timerRate(*card, o.rate);
  f.sampleBytes = card->aiSampleBytes();
  f.tool = kToolVersion;
  return true;
}

}  // namespace

// Runs the steps in the order they depend on each other, and prints the message of the one that
// fails. The channel list is parsed first, so a typing error is reported before a card is opened
// or a file is read.
bool openPart(const char* command, const PartOptions& o, Recording& rec, Part& part) {
  std::vector<uint16_t> channels;
  if (!o.channels.empty()) {
    auto list = parseList(o.channels);
    if (!list) {
      std::fprintf(stderr, "orvex: %s: --channels: not a channel list: '%s'\n", command,
                   o.channels.c_str());
      return false;
    }
    channels = *list;
  }
  // One of these options is enough to treat the file as described by hand, and describeFromOptions
  // then asks for the missing ones. board is an optional, so an explicit 0 counts as given, while
  // a rate of 0 means that none was.
  const bool described =
      !o.card.empty() || !o.fileChannels.empty() || !o.ranges.empty() || o.board || o.rate != 0;
  SampleFile given;
  if (described && !describeFromOptions(command, o, given)) return false;
  std::string error;
  // selectPart needs the filled rec, so it runs only once openRecording has succeeded. A null
  // pointer tells openRecording that the file has to describe itself.
  if (!openRecording(o.input, rec, error, described ? &given : nullptr) ||
      !selectPart(rec, channels, o.from, o.to, part, error)) {
    std::fprintf(stderr, "orvex: %s: %s\n", command, error.c_str());
    return false;
  }
  return true;
}

}  // namespace orvex::tool
