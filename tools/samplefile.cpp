/*
 * Describes sample files in a JSON sidecar, derives the raw-to-volts rule of a range by querying
 * the library, and turns recorded files back into series of values. On the read side, loadPart
 * calls loadRecording and then selectPart, which cuts the result down by channel and time.
 * loadRecording starts with readSidecar, whose format field decides whether readCsv or readRaw
 * supplies the samples. Raw samples are interleaved scan by scan, so the order of the sidecar's
 * entries alone decides which channel a sample belongs to. Failures come back as false plus a
 * text, which loadPart prints.
 */
#include "samplefile.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <ctime>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "common.h"

namespace orvex::tool {

namespace {

using Json = nlohmann::ordered_json;

// Written by writeSidecar and compared for equality by readSidecar, so a new number makes every
// sidecar with the old one unreadable.
constexpr int kSidecarVersion = 1;

// The forms of conversion the library's cards use, each with a raw value whose code is 1, so
// that the factor comes out of the library exactly.
struct Candidate {
  VoltConversion form;
  // With shift 4 and offset -2048, for example, raw 0x8010 shifts to 0x801 = 2049, and 2049 - 2048
  // gives code 1.
  uint32_t rawOfCodeOne = 0;
};
// The inner values are mask, signed, shift, offset and factor. The factor stays 0 here because
// probeConversion fills it in on a copy. A new form needs a raw value whose code is exactly 1, and
// kProbes must contain a value that separates it from the others.
constexpr Candidate kCandidates[] = {
    {{0xFFFF, true, 4, 0, 0}, 0x0010},      {{0xFFFF, true, 0, 0, 0}, 0x0001},
    {{0xFFFF, false, 4, -2048, 0}, 0x8010}, {{0xFFFF, false, 4, 0, 0}, 0x0010},
    {{0x0FFF, false, 0, -2048, 0}, 0x0801}, {{0x0FFF, false, 0, 0, 0}, 0x0001},
    {{0xFFFF, true, 0, 32768, 0}, 0x8001},  {{0xFFFF, false, 0, 0, 0}, 0x0001},
};
// Raw values that tell the forms apart: the 12-bit mask, the shift, sign against offset.
constexpr uint32_t kProbes[] = {0x0000, 0x0001, 0x0010, 0x0801, 0x0FFF, 0x1000, 0x1234,
                                0x7FF0, 0x8000, 0x8010, 0xABCD, 0xFFF0, 0xFFFF};

// Reads errno, so it belongs right after the failed operation, before another call can overwrite
// the value.
std::string osReason() {
  return std::strerror(errno);
}

// readSidecar fetches these five keys with at(), so renaming one here alone makes every sidecar
// with a conversion fail to load.
Json conversionJson(const VoltConversion& c) {
  return Json{{"mask", c.mask},
              {"signed", c.isSigned},
              {"shift", c.shift},
              {"offset", c.offset},
              {"factor", c.factor}};
}

}  // namespace

// Must stay in step with kVoltFormula, which is written into the sidecar for scripts to apply.
double VoltConversion::volts(uint32_t raw) const {
  // The signed form always takes the low 16 bits and ignores mask. The cast extends the sign, so
  // with shift 4 the raw value 0xFFF0 becomes -16 and then code -1.
  const int32_t value =
      isSigned ? static_cast<int16_t>(raw & 0xFFFF) : static_cast<int32_t>(raw & mask);
  // The shift comes before the offset, so the offset counts in codes and not in raw units.
  return static_cast<double>((value >> shift) + offset) * factor;
}

// Records the library's volts for each probe value, then looks for the first candidate that
// reproduces them all. One failed library call ends the search with nullopt.
std::optional<VoltConversion> probeConversion(CardHandle card, uint16_t range) {
  double seen[std::size(kProbes)];
  for (size_t i = 0; i < std::size(kProbes); ++i) {
    if (AI_VScale(card, range, kProbes[i], &seen[i]) != NO_ERROR) return std::nullopt;
  }
  for (const Candidate& c : kCandidates) {
    VoltConversion form = c.form;
    // Volts are code times factor, so the volts of code 1 are the factor itself, with no division
    // to round it. A candidate of the wrong form gets some factor too and is weeded out by the
    // comparison below.
    if (AI_VScale(card, range, c.rawOfCodeOne, &form.factor) != NO_ERROR) return std::nullopt;
    bool all = true;
    for (size_t i = 0; i < std::size(kProbes) && all; ++i) {
      // The comparison is exact, without tolerance: a form counts only if it yields the very same
      // double as the library for each probe.
      all = form.volts(kProbes[i]) == seen[i];
    }
    if (all) return form;
  }
  return std::nullopt;
}

std::string sidecarPath(const std::string& dataPath) {
  return dataPath + ".json";
}

std::string utcNow() {
  const auto t = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(t);
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count() % 1000;
  std::tm utc{};
#if defined(_WIN32)
  // The Windows function takes the result first and the time second, the reverse of gmtime_r.
  gmtime_s(&utc, &seconds);
#else
  gmtime_r(&seconds, &utc);
#endif
  char text[40];
  const size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
  // strftime has no milliseconds, so they are written over its terminating NUL at position n.
  std::snprintf(text + n, sizeof text - n, ".%03dZ", static_cast<int>(ms));
  return text;
}

// The JSON type is ordered, so keys appear in the file in the order they are assigned here.
bool writeSidecar(const std::string& dataPath, const SampleFile& f, std::string& error) {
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
    // For the convenience of other readers: readSidecar takes the channels from "entries" and does
    // not look at this list.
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
  // Left out when zero, which is also the value readSidecar assumes when the key is absent.
  if (f.firstScanTime != 0) out["firstScanTime"] = f.firstScanTime;
  if (!f.dataLost.empty()) out["dataLost"] = f.dataLost;
  const char* what = digital ? "line" : "channel";
  if (f.format == "raw") {
    out["layout"] = digital ? "port values of sampleBytes, little-endian; bit n is line n"
                            : "samples of sampleBytes, little-endian, one scan of the channels "
                              "after the other";
  } else if (f.format == "text") {
    out["layout"] = "decimal raw samples, one scan per line";
  } else if (f.format == "npy") {
    out["layout"] = std::string("float64 ") + (digital ? "line states" : "volts") +
                    ", one row per scan, one column per " + what;
  } else {
    out["layout"] =
        std::string("a header, then time_s and one column per ") + what + ", one row per scan";
  }
  if (!digital) {
    out["toVolts"] = kVoltFormula;
    // The reference points into out, and an ordered JSON object may move its values when a key is
    // added. Add no key to out while entries is in use.
    auto& entries = out["entries"] = Json::array();
    for (const Entry& e : f.entries) {
      Json entry{{"channel", e.channel}};
      Json range{{"code", e.range}};
      // A range code without a table entry is stored as the bare code, which is all readSidecar
      // needs.
      if (const RangeInfo* r = rangeInfo(e.range)) {
        range["name"] = r->name;
        range["low"] = r->low;
        range["high"] = r->high;
      }
      entry["range"] = range;
      // Null records that no conversion was found. readSidecar then leaves the conversion empty,
      // and loadRecording refuses a text or raw file with such an entry.
      entry["toVolts"] = e.conversion ? conversionJson(*e.conversion) : Json(nullptr);
      entries.push_back(entry);
    }
  }
  const std::string path = sidecarPath(dataPath);
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  if (!file) {
    error = "cannot write " + path + ": " + osReason();
    return false;
  }
  file << out.dump(2) << '\n';
  // Closing flushes the buffer, so a write that fails only at that point, such as on a full disk,
  // shows in the check below.
  file.close();
  if (!file) {
    error = "cannot write " + path + ": " + osReason();
    return false;
  }
  return true;
}

// Fields read with at() are required and throw when absent, while those read with value() fall
// back to a default. After a false return f may be partly filled.
bool readSidecar(const std::string& dataPath, SampleFile& f, std::string& error) {
  const std::string path = sidecarPath(dataPath);
  std::ifstream file(path, std::ios::binary);
  // Callers tell a missing sidecar from a bad one by the empty error, so an old text must not
  // survive.
  error.clear();
  if (!file) return false;
  try {
    const Json in = Json::parse(file);
    if (in.value("orvexSampleFile", 0) != kSidecarVersion) {
      error = path + ": not a sidecar of orvex (version " + std::to_string(kSidecarVersion) + ")";
      return false;
    }
    f.format = in.at("format").get<std::string>();
    f.units = in.value("units", "");
    f.card = in.value("card", "");
    f.board = in.value("board", uint16_t{0});
    f.requestedRate = in.at("rate").value("requested", 0.0);
    f.cardRate = in.at("rate").at("card").get<double>();
    f.started = in.value("started", "");
    f.sampleBytes = in.value("sampleBytes", 2u);
    f.samples = in.value("samples", uint64_t{0});
    f.interrupted = in.value("interrupted", false);
    f.dataLost = in.value("dataLost", "");
    f.firstScanTime = in.value("firstScanTime", 0.0);
    f.tool = in.value("tool", "");
    f.input = in.value("input", "analog");
    f.port = in.value("port", uint16_t{0});
    f.portBits = in.value("portBits", 0u);
    f.entries.clear();
    for (const Json& e : in.value("entries", Json::array())) {
      Entry entry;
      entry.channel = e.at("channel").get<uint16_t>();
      entry.range = e.at("range").at("code").get<uint16_t>();
      const Json& c = e.at("toVolts");
      if (!c.is_null()) {
        VoltConversion v;
        v.mask = c.at("mask").get<uint32_t>();
        v.isSigned = c.at("signed").get<bool>();
        v.shift = c.at("shift").get<unsigned>();
        v.offset = c.at("offset").get<int32_t>();
        v.factor = c.at("factor").get<double>();
        // Keeps the shift in volts() well below the 32 bits of its operand, since shifting by the
        // full width or more is undefined. The catch below turns this into an ordinary error.
        if (v.shift > 16) throw std::out_of_range("shift above 16");
        entry.conversion = v;
      }
      f.entries.push_back(entry);
    }
  } catch (const std::exception& e) {
    error = path + ": " + e.what();
    return false;
  }
  if (f.format == "table" || f.format == "npy") {
    error = path + ": a " + f.format +
            " file; plot and convert read the library's text files, raw files and CSV";
    return false;
  }
  if (f.input == "digital") {
    if (f.format != "raw") {
      error = path + ": a digital " + f.format +
              " file; plot and convert read the raw file of 'orvex di acquire'";
      return false;
    }
    // With 2 bytes per sample the port may have at most 16 lines. The upper bound of 32 keeps the
    // bit shift in loadRecording defined. Writing the rate test as a negation also rejects NaN.
    if (f.sampleBytes < 1 || f.sampleBytes > 4 || f.portBits < 1 ||
        f.portBits > 8 * f.sampleBytes || !(f.cardRate > 0)) {
      error = path +
              ": a digital file needs format raw, 1 to 4 bytes per sample, the port's "
              "bits and a card rate";
      return false;
    }
    return true;
  }
  // loadRecording divides by the rate and by the number of entries, so neither may be zero.
  if (f.input != "analog" || f.entries.empty() || !(f.cardRate > 0) ||
      (f.sampleBytes != 2 && f.sampleBytes != 4) ||
      (f.format != "text" && f.format != "raw" && f.format != "csv")) {
    error = path +
            ": needs input analog or digital, a format (text, raw, csv), entries, a card "
            "rate and 2- or 4-byte samples";
    return false;
  }
  return true;
}

namespace {

// Raw samples of a text or raw file, in file order.
bool readRaw(const std::string& path, const SampleFile& f, std::vector<uint32_t>& raw,
             std::string& error) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    error = "cannot open " + path + ": " + osReason();
    return false;
  }
  raw.clear();
  if (f.format == "raw") {
    // Holds the widest sample. readSidecar has already limited sampleBytes to 4, which the read
    // below relies on.
    uint8_t bytes[4] = {};
    while (file.read(reinterpret_cast<char*>(bytes), f.sampleBytes)) {
      uint32_t v = 0;
      // The first byte is the lowest, whatever the host's byte order: 0x34 0x12 becomes 0x1234.
      for (uint32_t b = 0; b < f.sampleBytes; ++b) v |= uint32_t{bytes[b]} << (8 * b);
      raw.push_back(v);
    }
    // The last read always fails. A count of 0 means the file ended between two samples, anything
    // else is a truncated one.
    if (file.gcount() != 0) {
      error = path + ": ends within a sample (" + std::to_string(f.sampleBytes) + " bytes each)";
      return false;
    }
    return true;
  }
  // 2-byte samples as unsigned numbers, 4-byte ones as signed.
  const long long low = f.sampleBytes == 2 ? 0 : INT32_MIN;
  const long long high = f.sampleBytes == 2 ? 0xFFFF : INT32_MAX;
  for (long long v; file >> v;) {
    if (v < low || v > high) {
      error = path + ": sample " + std::to_string(raw.size() + 1) + " (" + std::to_string(v) +
              ") does not fit " + std::to_string(f.sampleBytes) + " bytes";
      return false;
    }
    // A negative 4-byte sample keeps its bit pattern: -1 is stored as 0xFFFFFFFF.
    raw.push_back(static_cast<uint32_t>(v));
  }
  // Extraction stops both at the end and at text that is no number; only the first sets eof here
  // after whole samples.
  if (!file.eof()) {
    error = path + ": sample " + std::to_string(raw.size() + 1) + " is not a number";
    return false;
  }
  return true;
}

// Gives the "ch3 RANGE_BI_5V" form that loadRecording parses back from CSV labels; an unknown
// range shows as its number.
std::string entryLabel(const Entry& e) {
  const RangeInfo* r = rangeInfo(e.range);
  return "ch" + std::to_string(e.channel) + " " +
         (r != nullptr ? r->name : std::to_string(e.range));
}

}  // namespace

bool loadRecording(const std::string& path, Recording& rec, std::string& error) {
  rec = Recording{};
  constexpr std::string_view kJson = ".json";
  if (path.size() > kJson.size() &&
      path.compare(path.size() - kJson.size(), kJson.size(), kJson) == 0) {
    error = path + " is a sidecar; give its file of samples, " +
            path.substr(0, path.size() - kJson.size());
    return false;
  }
  SampleFile meta;
  const bool hasSidecar = readSidecar(path, meta, error);
  if (!hasSidecar && !error.empty()) return false;
  // Only a CSV may lack a sidecar, because its header names the columns and its values need no
  // conversion.
  if (!hasSidecar || meta.format == "csv") {
    if (!hasSidecar) {
      std::ifstream probe(path, std::ios::binary);
      std::string first;
      // An unreadable or empty file skips this message and is left to readCsv.
      if (probe && std::getline(probe, first) && first.rfind("time_s,", 0) != 0) {
        error = path + ": no sidecar " + sidecarPath(path) +
                " that says what it holds; the tool writes one with every file of samples "
                "(text and raw files need it; a CSV of 'orvex ai acquire' does not)";
        return false;
      }
    }
    if (!readCsv(path, rec.data, error)) return false;
    if (hasSidecar && meta.entries.size() != rec.data.series.size()) {
      error = path + ": " + std::to_string(rec.data.series.size()) + " columns, its sidecar " +
              std::to_string(meta.entries.size()) + " channels";
      return false;
    }
    for (size_t k = 0; k < rec.data.series.size(); ++k) {
      if (hasSidecar) {
        rec.channels.push_back(meta.entries[k].channel);
        continue;
      }
      // "ch3 RANGE_BI_5V": channel 3; a label of another form counts as its column.
      const std::string& label = rec.data.series[k].label;
      unsigned channel = static_cast<unsigned>(k);
      if (std::sscanf(label.c_str(), "ch%u", &channel) != 1 || channel > 0xFFFF) {
        // sscanf may already have stored a number that is too large, as for "ch70000", so the
        // column index is put back.
        channel = static_cast<unsigned>(k);
      }
      rec.channels.push_back(static_cast<uint16_t>(channel));
    }
    if (hasSidecar) {
      // The sidecar's rate replaces the interval readCsv set: 1000 samples/s over 4 entries is 250
      // per channel, or 0.004 s.
      rec.data.sampleInterval = 1.0 / meta.perChannelRate();
      rec.meta = meta;
    }
    return true;
  }
  std::vector<uint32_t> raw;
  if (!readRaw(path, meta, raw, error)) return false;
  rec.data.sampleInterval = 1.0 / meta.perChannelRate();
  if (meta.input == "digital") {
    for (uint32_t line = 0; line < meta.portBits; ++line) {
      Series s{"line " + std::to_string(line), {}};
      s.y.reserve(raw.size());
      for (uint32_t v : raw) s.y.push_back((v >> line) & 1u);
      rec.data.series.push_back(std::move(s));
      rec.channels.push_back(static_cast<uint16_t>(line));
    }
    rec.meta = meta;
    return true;
  }
  const size_t entries = meta.entries.size();
  for (const Entry& e : meta.entries) {
    if (!e.conversion) {
      error = sidecarPath(path) + ": no conversion to volts for " + entryLabel(e);
      return false;
    }
    rec.data.series.push_back({entryLabel(e), {}});
    rec.channels.push_back(e.channel);
  }
  // The extra element leaves room for a last scan that is incomplete.
  for (auto& s : rec.data.series) s.y.reserve(raw.size() / entries + 1);
  for (size_t i = 0; i < raw.size(); ++i) {
    // With 3 entries, sample 7 belongs to entry 1 and is its third value. If the file stops
    // mid-scan, the later series end up one value shorter.
    const Entry& e = meta.entries[i % entries];
    rec.data.series[i % entries].y.push_back(e.conversion->volts(raw[i]));
  }
  rec.data.sampleInterval = 1.0 / meta.perChannelRate();
  rec.meta = meta;
  return true;
}

bool selectPart(Recording& rec, const std::vector<uint16_t>& channels, double from, double to,
                std::string& error) {
  if (!channels.empty()) {
    std::vector<Series> kept;
    std::vector<uint16_t> keptChannels;
    for (size_t k = 0; k < rec.data.series.size(); ++k) {
      // The result keeps the file's order, not the list's. A listed channel that the file lacks is
      // ignored as long as another one matches.
      if (std::find(channels.begin(), channels.end(), rec.channels[k]) != channels.end()) {
        kept.push_back(std::move(rec.data.series[k]));
        keptChannels.push_back(rec.channels[k]);
      }
    }
    if (kept.empty()) {
      std::string have;
      if (rec.digital()) {
        have = "0-" + std::to_string(rec.channels.size() - 1);
      } else {
        for (uint16_t c : rec.channels) have += (have.empty() ? "" : ",") + std::to_string(c);
      }
      error = std::string("--channels: the file has ") + (rec.digital() ? "lines " : "channels ") +
              have;
      return false;
    }
    // Has to come before the series are replaced, because the comparison needs their full number.
    // A digital recording without entries skips it.
    if (rec.meta && rec.meta->entries.size() == rec.data.series.size()) {
      std::vector<Entry> entries;
      for (const Entry& e : rec.meta->entries) {
        if (std::find(channels.begin(), channels.end(), e.channel) != channels.end()) {
          entries.push_back(e);
        }
      }
      rec.meta->entries = std::move(entries);
    }
    rec.data.series = std::move(kept);
    rec.channels = std::move(keptChannels);
  }
  size_t scans = 0;
  for (const Series& s : rec.data.series) scans = std::max(scans, s.y.size());
  const double interval = rec.data.sampleInterval, base = rec.data.start;
  const double end = base + static_cast<double>(scans) * interval;
  // Scans from the first at or after `from` to the last before `to`.
  auto index = [&](double t) {
    // The 1e-9 absorbs rounding in the division: a quotient of 3.0000000000000004 gives scan 3 and
    // not 4, while 2.5 still rounds up to 3. Times at or before the start would give a negative
    // index, so they map to 0.
    return t <= base
               ? size_t{0}
               : std::min(scans, static_cast<size_t>(std::ceil((t - base) / interval - 1e-9)));
  };
  // The range is half open. With start 0 and interval 0.1 s, 0.2 to 0.5 gives 2 and 5, which keeps
  // scans 2, 3 and 4.
  const size_t first = index(from), last = to < 0 ? scans : index(to);
  // Equal indices mean the window falls between two scans, as 0.21 to 0.29 does at 0.1 s, or that
  // the recording is empty.
  if (from < 0 || (to >= 0 && to <= from) || first >= last) {
    char text[200];
    std::snprintf(text, sizeof text,
                  "--from/--to: nothing between %g and %g s; the file holds %g .. %g s (%zu scans, "
                  "%g s apart)",
                  from, to < 0 ? end : to, base, end, scans, interval);
    error = text;
    return false;
  }
  for (Series& s : rec.data.series) {
    // Series may differ in length after an incomplete last scan, so both ends are clamped to each
    // one's own size.
    const size_t e = std::min(last, s.y.size());
    const size_t b = std::min(first, e);
    s.y = std::vector<double>(s.y.begin() + static_cast<std::ptrdiff_t>(b),
                              s.y.begin() + static_cast<std::ptrdiff_t>(e));
  }
  // Moves the start along with the cut, so the remaining samples keep their original times.
  rec.data.start = base + static_cast<double>(first) * interval;
  return true;
}

bool loadPart(const char* command, const std::string& path, const std::string& channelList,
              double from, double to, Recording& rec) {
  std::vector<uint16_t> channels;
  // An empty list stays an empty vector, which selectPart takes as all channels.
  if (!channelList.empty()) {
    auto list = parseList(channelList);
    if (!list) {
      std::fprintf(stderr, "orvex: %s: --channels: not a channel list: '%s'\n", command,
                   channelList.c_str());
      return false;
    }
    channels = *list;
  }
  std::string error;
  // selectPart runs only after a successful load, so error holds the text of whichever step
  // failed.
  if (!loadRecording(path, rec, error) || !selectPart(rec, channels, from, to, error)) {
    std::fprintf(stderr, "orvex: %s: %s\n", command, error.c_str());
    return false;
  }
  return true;
}

}  // namespace orvex::tool
