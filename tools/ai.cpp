// `orvex ai read|acquire|stream`: analog input through the library's single-point, continuous and
// double-buffered calls.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <sstream>

#include "common.h"
#include "hdf5file.h"
#include "orvex-io-sys.h"
#include "plot.h"
#include "samplefile.h"
#include "stream.h"
#include "stream_writer.h"

namespace orvex::tool {

namespace {

// ---- Channel selection shared by acquire and stream ----

struct Selection {
  std::string channels = "0";  // list, e.g. "0-3" or "0,5,2"
  int scan = -1;               // last channel of a scan; -1: use the list
  std::string ranges;          // one range for all entries, or one per entry; empty: the first
  double rate = 1000;
  bool async = false;
  std::string config;  // values for the card type's configuration call
};

// The options store references into `s`, so `s` must stay alive until parsing is over; the callers
// below keep it in a shared_ptr that their callbacks capture.
void addSelection(CLI::App& sub, Selection& s) {
  sub.add_option("--channels,--channel", s.channels,
                 "channel list: one channel (0), a list (0,3,1) or a run (0-3)")
      ->capture_default_str();
  // `excludes` looks the channel option up by name, so `--channels` has to be registered before
  // this line.
  sub.add_option("--scan", s.scan, "scan channels 0..LAST instead of a list")
      ->check(CLI::Range(0, 65535))
      ->excludes(sub.get_option("--channels"));
  sub.add_option("-r,--range", s.ranges,
                 "range code by name (BI_5V) or number; one for all entries or a list, one per "
                 "entry (default: the card's first range)");
  sub.add_option("--rate", s.rate, "sample rate of all channels together, samples/s")
      ->capture_default_str();
  sub.add_option("--config", s.config,
                 "values of the card type's analog-input configuration call, comma-separated "
                 "(e.g. w1,w2,param1,param2 for AI_K780_Config); sent before the start");
}

// The resolved selection: entries (channel, range) and the calls to make.
struct Plan {
  // In sampling order. The samples come back interleaved, so sample i belongs to entry i %
  // channels.size() wherever this file splits them up.
  std::vector<uint16_t> channels;
  std::vector<uint16_t> ranges;  // one per entry
  bool scan = false;
  // An empty plan counts as one range: the lambda, and with it `ranges[0]`, is not evaluated when
  // there are no entries.
  bool oneRange() const {
    return std::all_of(ranges.begin(), ranges.end(), [&](uint16_t r) { return r == ranges[0]; });
  }
};

// Turns the option texts into matching channel and range lists. "0-3" with one range gives four
// entries that share it, while two ranges for four channels are refused. The callers turn nullopt
// into a usage exit, before anything is started on the card.
std::optional<Plan> resolve(const Selection& s, const Card& card) {
  Plan plan;
  if (s.scan >= 0) {
    plan.scan = true;
    // `c` is an int, so the largest accepted LAST, 65535, ends the loop instead of wrapping around
    // to 0.
    for (int c = 0; c <= s.scan; ++c) plan.channels.push_back(static_cast<uint16_t>(c));
  } else {
    auto list = parseList(s.channels);
    // The size limit keeps the number of entries within the uint16_t that start() passes to the
    // multi-channel calls.
    if (!list || list->size() > 65535) {
      std::fprintf(stderr, "orvex: --channels: not a channel list: '%s'\n", s.channels.c_str());
      return std::nullopt;
    }
    plan.channels = *list;
  }
  std::vector<uint16_t> ranges;
  if (s.ranges.empty()) {
    ranges.push_back(card.firstRange());
  } else {
    std::stringstream items(s.ranges);
    for (std::string item; std::getline(items, item, ',');) {
      auto code = rangeArgument(item);
      if (!code) return std::nullopt;
      ranges.push_back(*code);
    }
  }
  // A single range is copied to each channel, so later code can index `ranges` by entry without a
  // special case.
  if (ranges.size() == 1) ranges.resize(plan.channels.size(), ranges[0]);
  // A scan call takes just one range, and start() hands it `ranges[0]`; a scan with mixed ranges
  // is therefore refused here, even when the list has the right length.
  if (ranges.size() != plan.channels.size() || (plan.scan && !plan.oneRange())) {
    std::fprintf(stderr, "orvex: --range: give one range, or one per channel (%zu)\n",
                 plan.channels.size());
    return std::nullopt;
  }
  plan.ranges = ranges;
  return plan;
}

// Base 0 lets the prefix choose the notation: "16" and "0x10" are both 16, and "010" is 8. One bad
// item rejects the whole list.
std::optional<std::vector<uint16_t>> numbers(const std::string& text) {
  std::vector<uint16_t> values;
  std::stringstream items(text);
  for (std::string item; std::getline(items, item, ',');) {
    char* end = nullptr;
    const unsigned long v = std::strtoul(item.c_str(), &end, 0);
    // The tests catch, in turn, an item without digits (as between two adjacent commas), trailing
    // characters ("12x") and a value over 16 bits. "-1" also fails the last one, because strtoul
    // wraps it to a huge unsigned number.
    if (end == item.c_str() || *end != '\0' || v > 0xFFFF) return std::nullopt;
    values.push_back(static_cast<uint16_t>(v));
  }
  return values;
}

// The card type's configuration call with the given values (missing ones are 0).
int configure(const Card& card, const std::string& text) {
  // Without `--config` no configuration call is made at all, which differs from sending zeros.
  if (text.empty()) return kExitOk;
  auto v = numbers(text);
  if (!v) {
    std::fprintf(stderr, "orvex: --config: not a list of 16-bit numbers: '%s'\n", text.c_str());
    return kExitUsage;
  }
  // Six is the argument count of the longest call below, AI_K850_Config, so `a[0]` to `a[5]` exist
  // for each case. "1,2" for a K780 sends 1, 2, 0, 0.
  v->resize(6, 0);
  const auto& a = *v;
  const CardHandle h = card.handle();
  switch (card.type()) {
    case CARD_K710_1:
    case CARD_K710_2:
      ORVEX_TOOL_CHECK(AI_K710_Config(h, a[0], a[1], a[2]), "AI_K710_Config");
      break;
    case CARD_K720:
      ORVEX_TOOL_CHECK(AI_K720_Config(h, a[0]), "AI_K720_Config");
      break;
    case CARD_K730:
      ORVEX_TOOL_CHECK(AI_K730_Config(h, a[0]), "AI_K730_Config");
      break;
    case CARD_K740_1:
    case CARD_K740_2:
      ORVEX_TOOL_CHECK(AI_K740_Config(h, a[0]), "AI_K740_Config");
      break;
    case CARD_K780_1:
    case CARD_K780_2:
    case CARD_K780_3:
      ORVEX_TOOL_CHECK(AI_K780_Config(h, a[0], a[1], a[2], a[3]), "AI_K780_Config");
      break;
    case CARD_K850_1:
    case CARD_K850_2:
      ORVEX_TOOL_CHECK(AI_K850_Config(h, a[0], a[1], a[2], a[3], a[4], a[5]), "AI_K850_Config");
      break;
    default:
      std::fprintf(stderr, "orvex: --config: %s has no analog-input configuration call\n",
                   cardTypeName(card.type()));
      return kExitUsage;
  }
  return kExitOk;
}

// A card opened, its selection resolved and its configuration call made: where acquire and
// stream begin.
struct Prepared {
  Card card;
  Plan plan;
};
std::optional<Prepared> prepare(const CardOptions& cardOptions, const Selection& sel,
                                int& exitCode) {
  auto card = Card::open(cardOptions, exitCode);
  if (!card) return std::nullopt;
  auto plan = resolve(sel, *card);
  if (!plan) {
    exitCode = kExitUsage;
    return std::nullopt;
  }
  if (const int rc = configure(*card, sel.config); rc != kExitOk) {
    exitCode = rc;
    return std::nullopt;
  }
  return Prepared{std::move(*card), std::move(*plan)};
}

// The start call that fits the plan: one channel, a list, or a scan; into memory or a file.
struct StartResult {
  // The status travels with the name of the call that produced it, so the caller can report the
  // right one of the six possible calls.
  StatusCode status;
  const char* call;
};
// A non-null `file` takes precedence over `buffer`. Both are null for a raw stream, whose samples
// are fetched half by half afterwards. The 0 after `file` makes the library replace an existing
// file rather than append to it.
StartResult start(const Card& card, const Plan& p, void* buffer, const char* file, uint32_t count,
                  double rate, uint16_t syncMode) {
  const CardHandle h = card.handle();
  // This fits for a list, which resolve() limits to 65535 entries. A scan can have 65536, but its
  // branch returns without using this value.
  const auto entries = static_cast<uint16_t>(p.channels.size());
  if (p.scan) {
    const uint16_t last = p.channels.back();
    if (file != nullptr) {
      return {AI_ContScanChannelsToFile(h, last, p.ranges[0], file, 0, count, rate, syncMode),
              "AI_ContScanChannelsToFile"};
    }
    return {AI_ContScanChannels(h, last, p.ranges[0], buffer, count, rate, syncMode),
            "AI_ContScanChannels"};
  }
  // A list with one channel uses the single-channel call; a scan that ends at channel 0 has
  // already taken the scan branch.
  if (entries == 1) {
    if (file != nullptr) {
      return {
          AI_ContReadChannelToFile(h, p.channels[0], p.ranges[0], file, 0, count, rate, syncMode),
          "AI_ContReadChannelToFile"};
    }
    return {AI_ContReadChannel(h, p.channels[0], p.ranges[0], buffer, count, rate, syncMode),
            "AI_ContReadChannel"};
  }
  if (file != nullptr) {
    return {AI_ContReadMultiChannelsToFile(h, entries, p.channels.data(), p.ranges.data(), file, 0,
                                           count, rate, syncMode),
            "AI_ContReadMultiChannelsToFile"};
  }
  return {AI_ContReadMultiChannels(h, entries, p.channels.data(), p.ranges.data(), buffer, count,
                                   rate, syncMode),
          "AI_ContReadMultiChannels"};
}

// Returns raw sample `i` zero-extended to 32 bits. `width` must not exceed 4. With width 2 the
// bytes 34 12 become 0x1234, the upper half coming from the zero in `v`.
uint32_t rawAt(const std::vector<uint8_t>& bytes, size_t i, uint32_t width) {
  uint32_t v = 0;
  std::memcpy(&v, bytes.data() + i * width, width);  // little-endian host
  return v;
}

// Volts of interleaved raw samples: one AI_ContVScale when every entry shares its range,
// otherwise AI_VScale sample by sample with the entry's range.
int toVolts(const Card& card, const Plan& p, const std::vector<uint8_t>& raw, size_t count,
            std::vector<double>& volts) {
  // Prefilling with NaN keeps an entry that was not scaled from passing for a real 0 V.
  volts.assign(count, std::numeric_limits<double>::quiet_NaN());
  // With no samples, as after an early Ctrl-C, the library is not called with an empty block.
  if (count == 0) return kExitOk;
  if (p.oneRange()) {
    ORVEX_TOOL_CHECK(AI_ContVScale(card.handle(), p.ranges[0], raw.data(), volts.data(),
                                   static_cast<int32_t>(count)),
                     "AI_ContVScale");
    return kExitOk;
  }
  const uint32_t width = card.aiSampleBytes();
  // The samples are interleaved, so the range follows from the position: with two entries, samples
  // 0, 2, 4 use the first range and 1, 3, 5 the second.
  for (size_t i = 0; i < count; ++i) {
    ORVEX_TOOL_CHECK(
        AI_VScale(card.handle(), p.ranges[i % p.ranges.size()], rawAt(raw, i, width), &volts[i]),
        "AI_VScale");
  }
  return kExitOk;
}

// Reads the library's text file (raw codes, one scan per line) back into raw sample bytes.
bool readTextFile(const std::string& path, uint32_t width, std::vector<uint8_t>& raw,
                  size_t& count) {
  std::ifstream file(path);
  if (!file) return false;
  raw.clear();
  count = 0;
  // Extraction skips blanks and line ends alike, so the scans run together into the same
  // interleaved order that a memory acquisition has.
  for (long long v; file >> v;) {
    const auto word = static_cast<uint32_t>(v);
    raw.resize((count + 1) * width);
    // Copies the low `width` bytes of the code, which on a little-endian host is the layout
    // rawAt() and AI_ContVScale read.
    std::memcpy(raw.data() + count * width, &word, width);
    ++count;
  }
  // The loop also ends at text that is not a number. Only reaching the end of the file counts as
  // success, so a damaged file is not taken for a shorter one; an empty file succeeds with a count
  // of 0.
  return file.eof();
}

// Gives for example "ch5 BI_5V"; a range code without a table entry appears as its number.
std::string label(const Plan& p, size_t entry) {
  const RangeInfo* r = rangeInfo(p.ranges[entry]);
  return "ch" + std::to_string(p.channels[entry]) + " " +
         (r != nullptr ? r->name : std::to_string(p.ranges[entry]));
}

void printSummary(const Plan& p, const std::vector<double>& volts) {
  std::printf("%-8s %-16s %8s %12s %12s %12s\n", "channel", "range", "samples", "min (V)",
              "max (V)", "mean (V)");
  const size_t entries = p.channels.size();
  for (size_t e = 0; e < entries; ++e) {
    // `hi` starts at minus infinity because `lo` is initialized before it, so the first sample
    // replaces both.
    double lo = std::numeric_limits<double>::infinity(), hi = -lo, sum = 0;
    size_t n = 0;
    // Steps through one entry's samples. When the last scan is cut short the entries differ in
    // length: 10 samples over 4 channels give 3, 3, 2 and 2.
    for (size_t i = e; i < volts.size(); i += entries) {
      lo = std::min(lo, volts[i]);
      hi = std::max(hi, volts[i]);
      sum += volts[i];
      ++n;
    }
    const RangeInfo* r = rangeInfo(p.ranges[e]);
    // An entry without samples prints NaN, not the infinities the search started from, and the
    // mean avoids a division by zero.
    std::printf("%-8u %-16s %8zu %12.6f %12.6f %12.6f\n", p.channels[e],
                r != nullptr ? r->name : std::to_string(p.ranges[e]).c_str(), n,
                n != 0 ? lo : std::numeric_limits<double>::quiet_NaN(),
                n != 0 ? hi : std::numeric_limits<double>::quiet_NaN(),
                n != 0 ? sum / static_cast<double>(n) : std::numeric_limits<double>::quiet_NaN());
  }
}

// The sidecar of a file of samples of the plan, as far as it is known before the start.
SampleFile describeFile(const Card& card, const Plan& p, const std::string& format, double rate) {
  SampleFile f;
  f.format = format;
  f.card = cardTypeName(card.type());
  f.board = card.board();
  std::vector<std::pair<uint16_t, std::optional<VoltConversion>>> known;
  for (size_t e = 0; e < p.channels.size(); ++e) {
    const uint16_t range = p.ranges[e];
    auto it =
        std::find_if(known.begin(), known.end(), [&](const auto& k) { return k.first == range; });
    if (it == known.end())
      it = known.insert(known.end(), {range, probeConversion(card.handle(), range)});
    f.entries.push_back({p.channels[e], range, it->second});
  }
  f.requestedRate = rate;
  f.cardRate = timerRate(card, rate);
  f.sampleBytes = card.aiSampleBytes();
  f.tool = kToolVersion;
  f.started = utcNow();
  return f;
}

bool finishSidecar(const std::string& path, SampleFile& f, uint64_t samples, bool interrupted) {
  f.samples = samples;
  f.interrupted = interrupted;
  std::string error;
  if (!sidecarBeside(path) || writeSidecar(path, f, error)) return true;
  std::fprintf(stderr, "orvex: %s\n", error.c_str());
  return false;
}

// ---- ai read ----

struct ReadOptions {
  CardOptions card;
  uint16_t channel = 0;
  std::string range;
};

int readOne(const ReadOptions& o) {
  int exitCode = kExitOk;
  auto card = Card::open(o.card, exitCode);
  if (!card) return exitCode;
  const std::optional<uint16_t> chosen = card->rangeFor(o.range);
  if (!chosen) return kExitUsage;
  const uint16_t range = *chosen;
  uint16_t value = 0;
  ORVEX_TOOL_CHECK(AI_ReadChannel(card->handle(), o.channel, range, &value), "AI_ReadChannel");
  double volts = std::numeric_limits<double>::quiet_NaN();
  // Scales the code just read instead of calling AI_VReadChannel, which would take another sample;
  // the printed code and voltage thus belong together.
  ORVEX_TOOL_CHECK(AI_VScale(card->handle(), range, value, &volts), "AI_VScale");
  std::printf("channel %u, %s: code %u (0x%04X), %.6f V\n", o.channel, describeRange(range).c_str(),
              value, value, volts);
  return kExitOk;
}

// ---- ai acquire ----

struct AcquireOptions {
  CardOptions card;
  Selection sel;
  uint32_t count = 1000;
  // When not 0 this replaces `count`, which is then scans times channels.
  uint32_t scans = 0;
  bool raw = false;
  std::string format = "table";
  std::string output;
  std::string plot;
  bool summary = false;
};

// How an acquisition ended: the samples really acquired, and whether Ctrl-C cut it short.
struct Outcome {
  // Counted over all channels and possibly ending inside a scan; acquire() trims it to whole scans
  // after an interruption.
  size_t delivered = 0;
  bool interrupted = false;
};

// Polls an asynchronous acquisition of `count` samples to its end or to Ctrl-C and clears it.
// On a terminal a long one shows its progress. When interrupted, the clear reports how many
// samples were acquired; the rest of the buffer was never written by the card.
int waitForAsync(const Card& card, uint32_t count, double rate, Outcome& outcome) {
  // The rate covers all channels together, so count / rate is the whole run: 5000 samples at
  // 1000/s take 5 s.
  const double started = now(), expected = static_cast<double>(count) / rate;
  const bool show = expected > 1.0 && isatty(STDERR_FILENO) != 0;
  // Starting below zero makes the first pass print at once instead of after 0.2 s.
  double shown = -1;
  for (;;) {
    uint8_t stopped = 0;
    uint32_t accessCount = 0;
    ORVEX_TOOL_CHECK(AI_AsyncCheck(card.handle(), &stopped, &accessCount), "AI_AsyncCheck");
    // Tested before Ctrl-C, so an acquisition that has already finished counts as complete even if
    // the user interrupts at that moment.
    if (stopped != 0) break;
    if (stopRequested()) {
      outcome.interrupted = true;
      break;
    }
    const double elapsed = now() - started;
    if (show && elapsed - shown >= 0.2) {
      shown = elapsed;
      std::fprintf(stderr, "\racquiring: %.1f of %.1f s, %u of %u samples", elapsed, expected,
                   std::min(accessCount, count), count);
    }
    // Waits a hundredth of the expected run, but at most 5 ms: a 0.2 s run is polled about every 2
    // ms, so short runs are not held up by the polling.
    pass(std::min(0.005, expected / 100));
  }
  uint32_t accessCount = 0;
  // Needed on both ways out of the loop. It ends the acquisition, and an asynchronous start may
  // deliver its samples to the caller's buffer or the file only here, so neither may be read
  // earlier. The status is checked after the progress line has been finished.
  const StatusCode cleared = AI_AsyncClear(card.handle(), &accessCount);
  // A completed run delivered the full count. After an interruption the clear's own count decides,
  // because samples may have arrived since the last check.
  outcome.delivered = outcome.interrupted ? std::min(accessCount, count) : count;
  if (show) {
    std::fprintf(stderr, "\racquiring: %.1f of %.1f s, %zu of %u samples\n", now() - started,
                 expected, outcome.delivered, count);
  }
  ORVEX_TOOL_CHECK(cleared, "AI_AsyncClear");
  return kExitOk;
}

// Cuts the library's text file after its first `lines` lines (one scan per line).
bool keepLines(const std::string& path, size_t lines) {
  std::ifstream file(path, std::ios::binary);
  size_t offset = 0, seen = 0;
  // `offset` ends just behind the newline of the last line kept. Zero lines empties the file, and
  // a file with fewer lines keeps its full length. Binary mode makes the characters counted equal
  // the bytes on disk, carriage returns included.
  for (char c; seen < lines && file.get(c); ++offset) {
    if (c == '\n') ++seen;
  }
  file.close();
  std::error_code error;
  std::filesystem::resize_file(path, offset, error);
  return !error;
}

// The samples as a table on the terminal, or in a CSV or table file (then with its sidecar).
int writeTable(const AcquireOptions& o, const Plan& p, const std::vector<uint8_t>& raw,
               const std::vector<double>& volts, size_t delivered, uint32_t width,
               double scanInterval, SampleFile& sidecar, bool interrupted) {
  std::FILE* out = stdout;
  if (!o.output.empty()) {
    out = std::fopen(o.output.c_str(), "w");
    if (out == nullptr) {
      std::fprintf(stderr, "orvex: cannot write %s: %s\n", o.output.c_str(), std::strerror(errno));
      return kExitStatus;
    }
  }
  const size_t entries = p.channels.size();
  const bool csv = o.format == "csv";
  std::fprintf(out, csv ? "time_s" : "%10s", csv ? "" : "time (s)");
  for (size_t e = 0; e < entries; ++e) {
    const std::string name = label(p, e) + (o.raw ? "" : " (V)");
    std::fprintf(out, csv ? ",%s" : "  %22s", name.c_str());
  }
  std::fprintf(out, "\n");
  for (size_t i = 0; i < delivered; ++i) {
    if (i % entries == 0) {
      const size_t scan = i / entries;
      const double t = static_cast<double>(scan) * scanInterval;
      std::fprintf(out, csv ? "%.9g" : "%10.6f", t);
    }
    if (o.raw) {
      std::fprintf(out, csv ? ",%" PRIu32 : "  %22" PRIu32, rawAt(raw, i, width));
    } else {
      std::fprintf(out, csv ? ",%.6f" : "  %22.6f", volts[i]);
    }
    if (i % entries == entries - 1 || i + 1 == delivered) std::fprintf(out, "\n");
  }
  if (out == stdout) return kExitOk;
  const bool written = std::ferror(out) == 0;
  if (std::fclose(out) != 0 || !written) {
    std::fprintf(stderr, "orvex: cannot write %s: %s\n", o.output.c_str(), std::strerror(errno));
    return kExitStatus;
  }
  if (!finishSidecar(o.output, sidecar, delivered, interrupted)) return kExitStatus;
  std::printf("wrote %s: %zu samples\n", o.output.c_str(), delivered);
  return kExitOk;
}

// The samples in volts as an SVG file, one trace per entry.
int plotAcquisition(const AcquireOptions& o, const Card& card, const Plan& p,
                    const std::vector<double>& volts, size_t delivered, double perChannelRate) {
  const size_t entries = p.channels.size();
  PlotData data;
  char rate[48];
  std::snprintf(rate, sizeof rate, "%.6g samples/s", perChannelRate);
  data.title = std::string(cardTypeName(card.type())) + ": " + std::to_string(delivered) +
               " samples, " + std::to_string(entries) +
               (entries == 1 ? " channel at " : " channels at ") + rate +
               (entries == 1 ? "" : " each");
  data.sampleInterval = 1.0 / perChannelRate;
  for (size_t e = 0; e < entries; ++e) {
    Series series{label(p, e), {}};
    for (size_t i = e; i < delivered; i += entries) series.y.push_back(volts[i]);
    data.series.push_back(std::move(series));
  }
  std::string error;
  if (!writeSvg(o.plot, data, error)) {
    std::fprintf(stderr, "orvex: --plot: %s\n", error.c_str());
    return kExitStatus;
  }
  std::printf("wrote %s: %zu traces\n", o.plot.c_str(), entries);
  return kExitOk;
}

// What was acquired into the library's text file after Ctrl-C: the file cut after the whole scans.
// False (after saying so) when the file cannot be shortened.
bool keepAcquired(const AcquireOptions& o, size_t entries, size_t& delivered, uint32_t count) {
  delivered -= delivered % entries;  // whole scans only
  std::fprintf(stderr, "orvex: interrupted: %zu of %u samples acquired; only those are kept\n",
               delivered, count);
  if (o.format == "text" && !keepLines(o.output, delivered / entries)) {
    std::fprintf(stderr, "orvex: cannot shorten %s\n", o.output.c_str());
    return false;
  }
  return true;
}

// An output named .h5 or .hdf5 asks for HDF5 when no other format than the default was given.
std::string resolvedFormat(const std::string& format, const std::string& byDefault,
                           const std::string& output) {
  return format == byDefault && hdf5Name(output) ? "hdf5" : format;
}

// HDF5 needs a file and a build with libhdf5; kExitOk when it has both.
int checkHdf5(const std::string& output) {
  if (output.empty()) {
    std::fprintf(stderr, "orvex: --format hdf5 writes an HDF5 file: give --output\n");
    return kExitUsage;
  }
  if (!kHdf5Built) {
    std::fprintf(stderr, "orvex: --format hdf5: %s\n", kNoHdf5);
    return kExitUsage;
  }
  return kExitOk;
}

int checkAcquireOptions(const AcquireOptions& o) {
  if (o.format != "table" && o.format != "csv" && o.format != "text" && o.format != "hdf5") {
    std::fprintf(stderr, "orvex: --format: table, csv, text or hdf5\n");
    return kExitUsage;
  }
  if (o.format == "text" && o.output.empty()) {
    std::fprintf(stderr, "orvex: --format text writes the library's text file: give --output\n");
    return kExitUsage;
  }
  if (o.format == "hdf5") return checkHdf5(o.output);
  return kExitOk;
}

// The acquired samples, whole scans, as an HDF5 file with its facts.
int writeHdf5(const std::string& path, const std::vector<uint8_t>& raw, size_t delivered,
              SampleFile& facts, bool interrupted) {
  facts.interrupted = interrupted;
  Hdf5Writer writer;
  std::string error;
  if (!writer.open(path, facts, error) || !writer.append(raw.data(), delivered, error) ||
      !writer.finish(facts, error)) {
    std::fprintf(stderr, "orvex: %s\n", error.c_str());
    return kExitStatus;
  }
  std::printf("wrote %s: %zu samples\n", path.c_str(), delivered);
  return kExitOk;
}

int acquire(AcquireOptions o) {
  o.format = resolvedFormat(o.format, "table", o.output);
  if (int rc = checkAcquireOptions(o); rc != kExitOk) return rc;
  int exitCode = kExitOk;
  auto run = prepare(o.card, o.sel, exitCode);
  if (!run) return exitCode;
  const Card& card = run->card;
  const Plan& plan = run->plan;
  const size_t entries = plan.channels.size();
  const uint32_t count = o.scans != 0 ? static_cast<uint32_t>(o.scans * entries) : o.count;
  if (count % entries != 0 && o.format == "hdf5") {
    std::fprintf(stderr,
                 "orvex: --format hdf5 holds whole scans: --count %u is not a whole number of "
                 "scans of %zu channels (give --scans)\n",
                 count, entries);
    return kExitUsage;
  }
  if (count % entries != 0 &&
      !doubtful("--count " + std::to_string(count) + " is not a whole number of scans of " +
                std::to_string(entries) + " channels (the last scan is cut short)")) {
    return kExitStatus;
  }
  if (!o.plot.empty() && !svgName(o.plot)) return kExitStatus;
  const uint32_t width = card.aiSampleBytes();
  if (o.format == "text") noteOutputFile(o.output);
  // A synchronous acquisition longer than a second runs asynchronously underneath, so that it
  // shows progress and Ctrl-C can stop it; it delivers the same samples.
  const bool polled = o.sel.async || static_cast<double>(count) / o.sel.rate > 1.0;
  const uint16_t syncMode = polled ? MODE_ASYNC : MODE_SYNC;
  catchInterrupt();

  std::vector<uint8_t> raw;
  Outcome outcome{count, false};
  const char* file = o.format == "text" ? o.output.c_str() : nullptr;
  if (file == nullptr) raw.assign(size_t{count} * width, 0);
  SampleFile sidecar = describeFile(card, plan, o.format, o.sel.rate);
  if (o.format == "csv") sidecar.units = o.raw ? "codes" : "volts";
  const StartResult r =
      start(card, plan, file == nullptr ? raw.data() : nullptr, file, count, o.sel.rate, syncMode);
  if (!ok(r.call, r.status)) return kExitStatus;
  if (polled && waitForAsync(card, count, o.sel.rate, outcome) != kExitOk) return kExitStatus;
  size_t delivered = outcome.delivered;
  if (outcome.interrupted && !keepAcquired(o, entries, delivered, count)) return kExitStatus;
  const int finished = outcome.interrupted ? kExitInterrupted : kExitOk;
  if (file != nullptr) {
    // The library wrote the file; it is read back for the plot and the summary.
    if (!o.plot.empty() || o.summary) {
      size_t read = 0;
      if (!readTextFile(o.output, width, raw, read)) {
        std::fprintf(stderr, "orvex: cannot read back %s\n", o.output.c_str());
        return kExitStatus;
      }
      delivered = std::min(delivered, read);
    }
    if (!finishSidecar(o.output, sidecar, delivered, outcome.interrupted)) return kExitStatus;
    std::printf("wrote %s: %zu samples\n", o.output.c_str(), delivered);
    if (o.plot.empty() && !o.summary) return finished;
  }

  if (o.format == "hdf5" &&
      writeHdf5(o.output, raw, delivered, sidecar, outcome.interrupted) != kExitOk) {
    return kExitStatus;
  }
  const bool toTerminal = o.format != "hdf5" || !o.plot.empty() || o.summary;
  if (!toTerminal) return finished;

  std::vector<double> volts;
  if (!o.raw || !o.plot.empty() || o.summary) {
    if (int rc = toVolts(card, plan, raw, delivered, volts); rc != kExitOk) return rc;
  }
  // With a plot or a summary, the samples go to the terminal only when asked for.
  const bool table = o.format != "text" && o.format != "hdf5" &&
                     (!o.output.empty() || (o.plot.empty() && !o.summary) || o.format == "csv");
  if (table && writeTable(o, plan, raw, volts, delivered, width, 1.0 / sidecar.perChannelRate(),
                          sidecar, outcome.interrupted) != kExitOk) {
    return kExitStatus;
  }
  if (!o.plot.empty() &&
      plotAcquisition(o, card, plan, volts, delivered, sidecar.perChannelRate()) != kExitOk) {
    return kExitStatus;
  }
  if (o.summary) printSummary(plan, volts);
  return finished;
}

// ---- ai stream ----

struct StreamOptions {
  CardOptions card;
  Selection sel;
  double duration = 1.0;
  uint32_t count = 0;
  double half = 0.1;  // seconds per half buffer
  std::string output;
  std::string format = "text";
  bool inTransfer = false;  // the library writes its text file in each transfer, no writer thread
  uint64_t stallHalf = 0;   // tests: before transferring this half (1-based)...
  double stall = 0;         // ...let this many seconds pass, as a busy application would
  double writerStall = 0;   // tests: the writer takes nothing for this many seconds...
  size_t writerQueue = 0;   // ...and its queue holds this many bytes (0: its own bound)
};

// A half of whole scans, about `o.half` seconds long, at most half the driver's buffer, and sized
// so that the wanted samples are a whole number of halves.
uint32_t halfSize(const StreamOptions& o, const Card& card, double entries, double wanted) {
  const double most = std::floor(static_cast<double>(card.info().aiCaps.bufferSize) /
                                 card.aiSampleBytes() / 2 / entries) *
                      entries;
  double halfSamples = std::max(1.0, std::round(o.sel.rate * o.half));
  if (halfSamples > most && most >= entries) {
    std::fprintf(stderr,
                 "orvex: --half %g s: the driver buffer holds %.0f samples, so a half is at most "
                 "%.0f samples (%.3f s)\n",
                 o.half, 2 * most, most, most / o.sel.rate);
    halfSamples = most;
  }
  const double halves = std::ceil(wanted / halfSamples);
  halfSamples = std::ceil(std::ceil(wanted / halves) / entries) * entries;
  if (halfSamples > most && most >= entries) halfSamples -= entries;
  return static_cast<uint32_t>(halfSamples);
}

void streamProgress(const HalfStream& taker, const char* end) {
  const double elapsed = taker.elapsed();
  const uint64_t samples = taker.taken() * taker.halfCount();
  std::fprintf(stderr,
               "\rsamples %" PRIu64 ", halves %" PRIu64 ", rate %.0f samples/s, lost %" PRIu64
               ", late %" PRIu64 "%s",
               samples, taker.taken(), elapsed > 0 ? static_cast<double>(samples) / elapsed : 0.0,
               taker.lost(), taker.late(), end);
}

// Takes halves until `wanted` samples are covered, the card stops, or Ctrl-C; a raw stream hands
// each half to the writer. kExitOk, or the code of what failed (already reported).
int takeHalves(const StreamOptions& o, HalfStream& taker, StreamWriter& writer, bool raw,
               uint32_t width, double cardRate, double wanted, const std::function<void()>& tick) {
  const bool tty = isatty(STDERR_FILENO) != 0;
  const uint32_t halfCount = taker.halfCount();
  std::vector<uint8_t> half(raw ? size_t{halfCount} * width : 0);
  while (static_cast<double>(taker.covered()) * halfCount < wanted && !stopRequested()) {
    const HalfStream::Poll polled = taker.poll(raw ? half.data() : nullptr);
    tick();
    if (polled == HalfStream::Poll::failed) {
      return reportFailure(taker.failedCall(), taker.failure());
    }
    if (polled == HalfStream::Poll::stopped) break;
    if (polled == HalfStream::Poll::none) {
      pass(halfCount / cardRate / 8);
      continue;
    }
    if (raw ? !writer.write(half.data(), half.size()) : writer.failed()) {
      std::fprintf(stderr, "orvex: cannot write %s: %s\n", o.output.c_str(),
                   writer.failure().c_str());
      return kExitStatus;
    }
    if (tty) streamProgress(taker, "");
  }
  return kExitOk;
}

int stream(StreamOptions o) {
  o.format = resolvedFormat(o.format, "text", o.output);
  if (o.format != "text" && o.format != "raw" && o.format != "hdf5") {
    std::fprintf(stderr, "orvex: --format: text (the library's text file), raw or hdf5\n");
    return kExitUsage;
  }
  if (o.format == "hdf5") {
    if (int rc = checkHdf5(o.output); rc != kExitOk) return rc;
  }
  int exitCode = kExitOk;
  auto run = prepare(o.card, o.sel, exitCode);
  if (!run) return exitCode;
  const Card& card = run->card;
  const Plan& plan = run->plan;
  const CardHandle h = card.handle();
  const uint32_t width = card.aiSampleBytes();
  const auto entries = static_cast<double>(plan.channels.size());
  const double wanted = std::max(1.0, o.count != 0 ? o.count : std::round(o.duration * o.sel.rate));
  const uint32_t halfCount = halfSize(o, card, entries, wanted);
  const double cardRate = timerRate(card, o.sel.rate);

  // The file is written on a thread of its own: raw halves are handed over, and the library's
  // text comes through a pipe where the system has one to name (else the library writes it).
  // HDF5 takes the raw halves too, on the writer's thread.
  const bool hdf5 = o.format == "hdf5";
  const bool raw = o.format == "raw" || hdf5;
  SampleFile sidecar = describeFile(card, plan, o.format, o.sel.rate);
  Hdf5Writer h5;  // outlives the writer, whose thread appends to it
  std::string h5Error;
  StreamWriter writer;
  std::string libraryFile;
  // A stalled disk, for tests: the writer is held for the first seconds of the stream, and a
  // producer that finds the queue full meanwhile lets the card run on as a waiting one would.
  const double stallEnd = now() + o.writerStall;
  const auto tick = [&writer, stallEnd] {
    if (writer.held() && now() >= stallEnd) writer.release();
  };
  if (raw || (StreamWriter::kPipes && !o.inTransfer)) {
    std::string error;
    if (o.writerQueue != 0) writer.setQueueBytes(o.writerQueue);
    if (hdf5) {
      if (!h5.open(o.output, sidecar, h5Error)) {
        std::fprintf(stderr, "orvex: %s\n", h5Error.c_str());
        return kExitStatus;
      }
      writer.openSink([&h5, &h5Error, width](const void* data, size_t bytes) {
        return h5.append(data, bytes / width, h5Error);
      });
    } else if (!writer.open(o.output, raw, error)) {
      const std::string reason = fileReason(o.output);
      std::fprintf(stderr, "orvex: cannot write %s: %s\n", o.output.c_str(),
                   reason.empty() ? error.c_str() : reason.c_str());
      return kExitStatus;
    }
    if (o.writerStall > 0) {
      writer.hold([&tick, step = halfCount / cardRate / 8] {
        pass(step);
        tick();
      });
    }
    if (!raw) libraryFile = writer.libraryPath();
  }
  if (!raw && libraryFile.empty()) libraryFile = o.output;
  if (!raw) noteOutputFile(o.output);
  ORVEX_TOOL_CHECK(AI_AsyncDblBufferMode(h, 1), "AI_AsyncDblBufferMode");
  const StartResult r = start(card, plan, nullptr, raw ? nullptr : libraryFile.c_str(),
                              2 * halfCount, o.sel.rate, MODE_ASYNC);
  writer.libraryStarted(r.status == NO_ERROR);
  if (!ok(r.call, r.status)) {
    AI_AsyncDblBufferMode(h, 0);
    return kExitStatus;
  }
  catchInterrupt();
  HalfStream taker(h, cardRate, halfCount);
  taker.stallBefore(o.stallHalf, o.stall);
  taker.start();
  int rc = takeHalves(o, taker, writer, raw, width, cardRate, wanted, tick);
  const bool interrupted =
      rc == kExitOk && stopRequested() && static_cast<double>(taker.covered()) * halfCount < wanted;
  uint32_t accessCount = 0;
  const StatusCode cleared = AI_AsyncClear(h, &accessCount);  // closes the library's file
  AI_AsyncDblBufferMode(h, 0);
  streamProgress(taker, "\n");
  if (rc == kExitOk && !ok("AI_AsyncClear", cleared)) rc = kExitStatus;
  std::string error;
  if (!writer.finish(error) && rc == kExitOk) {
    std::fprintf(stderr, "orvex: cannot write %s: %s\n", o.output.c_str(),
                 hdf5 ? h5Error.c_str() : error.c_str());
    rc = kExitStatus;
  }
  const std::string what = taker.lossText();
  sidecar.dataLost = what;
  sidecar.interrupted = interrupted;
  // The HDF5 file gets its facts even after a failure, so that what it holds stays readable.
  if (hdf5 && !h5.finish(sidecar, h5Error) && rc == kExitOk) {
    std::fprintf(stderr, "orvex: %s\n", h5Error.c_str());
    rc = kExitStatus;
  }
  if (rc != kExitOk) return rc;
  // Whether the disk or the processor fell behind: a full queue means the disk did.
  if (!what.empty() && writer.queueBound() != 0 && writer.peakQueued() != 0) {
    std::fprintf(stderr,
                 "orvex: the writer's queue held at most %" PRIu64 " of %" PRIu64 " KiB%s\n",
                 static_cast<uint64_t>(writer.peakQueued() >> 10),
                 static_cast<uint64_t>(writer.queueBound() >> 10),
                 writer.peakQueued() >= writer.queueBound() ? " (full: the disk fell behind)" : "");
  }
  const uint64_t transferred = taker.taken();
  if (!hdf5 && !finishSidecar(o.output, sidecar, transferred * halfCount, interrupted)) {
    return kExitStatus;
  }
  std::printf("wrote %s: %" PRIu64 " samples in %" PRIu64 " halves of %u; %s%s\n", o.output.c_str(),
              transferred * halfCount, transferred, halfCount,
              what.empty() ? "no data lost" : "DATA LOST: ", what.c_str());
  if (interrupted) {
    std::fprintf(stderr, "orvex: interrupted after %" PRIu64 " halves\n", transferred);
    return kExitInterrupted;
  }
  if (!what.empty() && globals().strict) {
    std::fprintf(stderr, "orvex: error: data was lost (--strict)\n");
    return kExitStatus;
  }
  return kExitOk;
}

}  // namespace

void addAnalogInputCommands(CLI::App& app, Action& action) {
  CLI::App* ai = app.add_subcommand("ai", "analog input");
  ai->require_subcommand(1);

  auto ro = std::make_shared<ReadOptions>();
  CLI::App* read = ai->add_subcommand("read", "read one sample (AI_ReadChannel) and scale it");
  addCardOptions(*read, ro->card);
  read->add_option("--channel", ro->channel, "channel")->capture_default_str();
  read->add_option("-r,--range", ro->range, "range code (default: the card's first range)");
  read->callback([&action, ro] { action = [ro] { return readOne(*ro); }; });

  auto ao = std::make_shared<AcquireOptions>();
  CLI::App* acq = ai->add_subcommand(
      "acquire", "acquire a block from one channel, a list or a scan, in volts or raw codes");
  addCardOptions(*acq, ao->card);
  addSelection(*acq, ao->sel);
  acq->add_option("-n,--count", ao->count, "samples of all channels together")
      ->capture_default_str();
  acq->add_option("--scans", ao->scans, "scans to acquire (count = scans x channels)")
      ->excludes(acq->get_option("--count"));
  acq->add_flag("--async", ao->sel.async, "start asynchronously and poll until it stops");
  acq->add_flag("--raw", ao->raw, "print raw codes instead of volts");
  acq->add_option("-f,--format", ao->format,
                  "table (terminal), csv (volts or codes), text (the library's text file of "
                  "raw codes, written by the library) or hdf5 (raw codes and their facts; the "
                  "default for an output ending in .h5)")
      ->capture_default_str();
  acq->add_option("-o,--output", ao->output, "file to write (default: the terminal)");
  acq->add_option("--plot", ao->plot, "also draw the samples in volts as an SVG file");
  acq->add_flag("--summary", ao->summary, "per channel: samples, minimum, maximum, mean (V)");
  acq->callback([&action, ao] { action = [ao] { return acquire(*ao); }; });

  auto so = std::make_shared<StreamOptions>();
  CLI::App* str =
      ai->add_subcommand("stream", "double-buffered acquisition to a file, with a progress line");
  addCardOptions(*str, so->card);
  addSelection(*str, so->sel);
  str->add_option("-o,--output", so->output, "file to write")->required();
  str->add_option("-f,--format", so->format,
                  "text (the library's text file, written by the library), raw (the samples' "
                  "bytes as delivered) or hdf5 (raw codes and their facts; the default for an "
                  "output ending in .h5)")
      ->capture_default_str();
  str->add_option("-d,--duration", so->duration, "seconds to stream")->capture_default_str();
  str->add_option("-n,--count", so->count, "samples to stream (instead of a duration)");
  str->add_option("--half", so->half,
                  "seconds per half buffer (at most half the driver's buffer; adjusted so that "
                  "the duration is a whole number of halves)")
      ->capture_default_str();
  str->add_flag("--write-in-transfer", so->inTransfer,
                "text: let the library write its file within each transfer instead of on the "
                "tool's writer thread (a stalled write can then cost halves)");
  str->add_option("--stall-after-half", so->stallHalf)->group("");
  str->add_option("--stall", so->stall)->group("");
  str->add_option("--stall-writer", so->writerStall)->group("");
  str->add_option("--writer-queue", so->writerQueue)->group("");
  str->callback([&action, so] { action = [so] { return stream(*so); }; });
}

}  // namespace orvex::tool
