// Files of samples and their sidecars. Every file of samples the tool writes gets FILE.json next
// to it, which says what the file holds (card, channels, ranges, rates, start, sample width) and
// how raw codes become volts, so that `orvex plot`, `orvex convert` or a script of the user's
// read the file without the card. The data file itself stays as it was written (the library's
// text file byte for byte).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "orvex-io.h"

namespace CLI {
class App;
}

namespace orvex::tool {

// The library's conversion of a raw sample of one range, as numbers a script can apply:
//   code = ((signed ? int16(raw & 0xFFFF) : raw & mask) >> shift) + offset;  volts = code * factor
struct VoltConversion {
  uint32_t mask = 0xFFFF;
  bool isSigned = false;
  unsigned shift = 0;
  int32_t offset = 0;
  double factor = 0;
  double volts(uint32_t raw) const;
};
inline constexpr const char* kVoltFormula =
    "code = ((signed ? int16(raw & 0xFFFF) : raw & mask) >> shift) + offset; volts = code * factor";

// The conversion the library applies for a range of a registered card, found by asking it
// (AI_VScale) about a few raw values; nullopt when no rule of that form matches them all.
std::optional<VoltConversion> probeConversion(CardHandle card, uint16_t range);

struct Entry {
  uint16_t channel = 0;
  uint16_t range = 0;
  std::optional<VoltConversion> conversion;
};

// What the sidecar records.
struct SampleFile {
  // "text" (the library's text file), "raw" (sample bytes), "csv", "hdf5", and what plot and
  // convert do not read: "table" (for people), "npy" (NumPy, volts)
  std::string format;
  std::string units;  // what a csv holds: "volts" or "codes"
  std::string card;   // "CARD_K780_1"
  uint16_t board = 0;
  std::string input = "analog";  // or "digital": samples of one port, no entries
  uint16_t port = 0;             // digital: the port and its lines
  uint32_t portBits = 0;
  std::vector<Entry> entries;  // one per sample of a scan, in file order
  double requestedRate = 0;    // samples/s of all channels together, as asked for
  double cardRate = 0;         // what the card's timer runs at
  std::string started;         // UTC, ISO 8601
  uint32_t sampleBytes = 2;    // bytes per raw sample (text and raw)
  uint64_t samples = 0;        // samples in the file
  bool interrupted = false;
  double firstScanTime = 0;  // seconds from the start of the acquisition to the first scan
  std::string dataLost;      // what a stream lost (the time axis has gaps there); empty: nothing
  std::string tool;          // "orvex 1.0.0"

  double perChannelRate() const {
    return entries.empty() ? cardRate : cardRate / static_cast<double>(entries.size());
  }
};

std::string sidecarPath(const std::string& dataPath);
// "2026-12-24T01:30:00.123Z", now.
std::string utcNow();

// The sidecar's JSON: every fact of a file of samples, from this one place (the HDF5 file holds
// it too).
std::string sidecarText(const SampleFile& file);
bool writeSidecar(const std::string& dataPath, const SampleFile& file, std::string& error);
// Reads the facts from a sidecar's text; `path` names where it came from in the error.
bool parseSidecar(const std::string& text, const std::string& path, SampleFile& file,
                  std::string& error);
// False with `error` set when the sidecar is missing (error then empty) or malformed.
bool readSidecar(const std::string& dataPath, SampleFile& file, std::string& error);

// A file of samples as its sidecar (or, for a CSV of `orvex ai acquire` without one, its header)
// describes it, checked against the file but not read: its series, their times and its length.
// An analog file has one series per entry; a digital file one per line of its port, 0 or 1, its
// `channels` the line numbers.
struct Recording {
  std::string path;
  std::optional<SampleFile> meta;
  std::vector<std::string> labels;  // per series: "ch0 RANGE_BI_5V", "line 3"
  std::vector<uint16_t> channels;   // per series
  double sampleInterval = 1.0;      // seconds between two scans
  double start = 0;                 // seconds of the first scan
  uint64_t scans = 0;               // whole scans in the file
  bool partialScan = false;         // the file ends within a scan, which is left out
  bool digital() const { return meta && meta->input == "digital"; }
};
// `given` describes a file that has no sidecar (the library's text file, described on the
// command line); a file with a sidecar is then refused.
bool openRecording(const std::string& path, Recording& recording, std::string& error,
                   const SampleFile* given = nullptr);

// What a command reads of a recording: some of its series, scans [first, end).
struct Part {
  std::vector<size_t> series;  // indexes of the recording's series, in file order
  uint64_t first = 0, end = 0;
  bool codes = false;  // the raw codes (their bits as an integer) instead of volts; not of a CSV
  uint64_t scans() const { return end - first; }
};
// The series of the given channels (all when empty) and the scans from `from` to `to` seconds
// (to < 0: the end). False with `error` set when nothing is left.
bool selectPart(const Recording& recording, const std::vector<uint16_t>& channels, double from,
                double to, Part& part, std::string& error);

// Reads the part's scans from the file in bounded pieces, in order: `visit(scan, values, scans)`
// gets `scans` scans from `scan` on, values[i * part.series.size() + j] the volts (or the line's
// state) of the part's series j in scan i. False with `error` set when the file is not what its
// sidecar says (or `visit` returned false, error then empty).
using PieceVisitor = std::function<bool(uint64_t scan, const double* values, size_t scans)>;
bool readPart(const Recording& recording, const Part& part, const PieceVisitor& visit,
              std::string& error);

// The options of the commands that read a part of a file of samples (plot, convert).
struct PartOptions {
  std::string input, output, channels;
  double from = 0, to = -1;
  // A file the library wrote, without a sidecar: the card it came from and its entries.
  std::string card, fileChannels, ranges;
  std::optional<uint16_t> board;
  double rate = 0;
};
void addPartOptions(CLI::App& command, PartOptions& options, const char* outputHelp);
// Opens the input and selects what the options name. False, with a message naming the command
// on stderr, when it cannot.
bool openPart(const char* command, const PartOptions& options, Recording& recording, Part& part);

}  // namespace orvex::tool
