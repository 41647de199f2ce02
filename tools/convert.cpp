// `orvex convert`: a file of samples (with its sidecar) into volts for the people who analyse in a
// spreadsheet (CSV) or in Python (NumPy's .npy, written here: its header is a few lines of text).
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "common.h"
#include "hdf5file.h"
#include "samplefile.h"

namespace orvex::tool {

namespace {

// Deriving from PartOptions lets one object go to addPartOptions, which fills it from the command
// line, and to openPart, which reads the input and the wanted part from it.
struct ConvertOptions : PartOptions {
  // Empty means that convertFile chooses by the output's ending; otherwise it must be csv, npy or
  // hdf5, in lower case.
  std::string format;
};

// Format 1.0: magic, version, header length, then a dictionary padded with spaces so that the
// data begins at a multiple of 64 bytes.
bool writeNpyHeader(std::FILE* out, size_t rows, size_t columns) {
  // '<f8' promises little-endian doubles, as writeDoubleLE writes them, and fortran_order False
  // promises row after row, the order in which convertFile streams the scans. The shape needs the
  // row count before a single sample has been read.
  std::string header = "{'descr': '<f8', 'fortran_order': False, 'shape': (" +
                       std::to_string(rows) + ", " + std::to_string(columns) + "), }";
  // Counts the 10 lead bytes, the dictionary and the closing newline. For 1000 rows of 4 columns
  // the dictionary has 62 characters, so unpadded is 73, 55 spaces follow, and the data begins at
  // byte 128.
  const size_t unpadded = 10 + header.size() + 1;
  // The outer remainder turns a padding of 64 into 0 when the length is already a multiple of 64.
  header.append((64 - unpadded % 64) % 64, ' ');
  header += '\n';
  // Sixteen bits are ample: even two 20-digit dimensions make a dictionary of 97 characters. The
  // length covers the padding and the newline but not the 10 lead bytes, 118 in the example above.
  const auto length = static_cast<uint16_t>(header.size());
  const unsigned char lead[10] = {0x93,
                                  'N',
                                  'U',
                                  'M',
                                  'P',
                                  'Y',
                                  1,
                                  0,
                                  static_cast<unsigned char>(length & 0xFF),
                                  static_cast<unsigned char>(length >> 8)};
  return std::fwrite(lead, 1, sizeof lead, out) == sizeof lead &&
         std::fwrite(header.data(), 1, header.size(), out) == header.size();
}

// Shifting the bit pattern out from its low end gives the same file whatever the byte order of the
// machine: 1.0 is 0x3FF0000000000000 and is written as six zero bytes, then F0, then 3F.
bool writeDoubleLE(std::FILE* out, double v) {
  uint64_t bits = 0;
  std::memcpy(&bits, &v, sizeof bits);
  unsigned char bytes[8];
  for (int b = 0; b < 8; ++b) bytes[b] = static_cast<unsigned char>(bits >> (8 * b));
  return std::fwrite(bytes, 1, sizeof bytes, out) == sizeof bytes;
}

// The sidecar of the converted file: the recording's, or what a CSV without one tells, for the
// part converted.
SampleFile describeConverted(const Recording& rec, const Part& part, const std::string& format) {
  SampleFile f;
  // The copy carries over the facts that are not set again below, among them sampleBytes, from
  // which convertToHdf5 takes the width of a code.
  if (rec.meta) f = *rec.meta;
  // The recording's entries are replaced by those of the chosen series, in the order of
  // part.series, so that they match the columns of the output.
  f.entries.clear();
  for (size_t k : part.series) {
    if (rec.digital()) {
      f.entries.push_back({rec.channels[k], 0, std::nullopt});
    } else if (rec.meta) {
      f.entries.push_back(rec.meta->entries[k]);
    } else {
      Entry e;
      e.channel = rec.channels[k];
      const std::string& label = rec.labels[k];  // "ch0 RANGE_BI_5V"
      const size_t space = label.find(' ');
      // Without this test a label with no space would be parsed whole, since npos + 1 wraps to 0.
      // A label without a space, or with a range parseRange does not know, leaves the entry's
      // range at its default.
      if (space != std::string::npos) {
        if (auto code = parseRange(label.substr(space + 1))) e.range = *code;
      }
      f.entries.push_back(e);
    }
  }
  if (!rec.meta) {
    // sampleInterval is the time from one scan to the next, while cardRate counts single samples:
    // 4 channels scanned every 0.001 s make 4000 samples/s.
    f.cardRate = static_cast<double>(rec.labels.size()) / rec.sampleInterval;
    f.requestedRate = f.cardRate;
  }
  // The card's rate covers every channel of a scan: the part's share of it.
  if (!rec.digital() && f.entries.size() != rec.labels.size()) {
    // Taking 2 of 4 channels from a card running at 4000 samples/s leaves 2000, which keeps the
    // time between scans at 0.001 s for whoever works it out from the rate and the number of
    // entries.
    f.cardRate *= static_cast<double>(f.entries.size()) / static_cast<double>(rec.labels.size());
    f.requestedRate *=
        static_cast<double>(f.entries.size()) / static_cast<double>(rec.labels.size());
  }
  f.format = format;
  f.units = rec.digital() ? "line states" : "volts";
  // Counts single samples, not scans: 1000 scans of 2 series are 2000.
  f.samples = part.scans() * part.series.size();
  // Moves the start to the first scan converted: with a start of 0, scans 0.001 s apart and a part
  // that begins at scan 500, this is 0.5 s.
  f.firstScanTime = rec.start + static_cast<double>(part.first) * rec.sampleInterval;
  f.tool = kToolVersion;
  return f;
}

// The part's raw codes into an HDF5 file; the codes come as the integers readPart gives them.
int convertToHdf5(const ConvertOptions& o, const Recording& rec, Part part) {
  // The test for rec.meta has to come first, because the next one dereferences it, as do later
  // lines of this function.
  if (!rec.meta || rec.meta->format == "csv" || rec.digital()) {
    std::fprintf(stderr,
                 "orvex: convert: HDF5 holds raw codes: convert the library's text file, a raw "
                 "file or an HDF5 file of analog samples, not %s\n",
                 rec.digital() ? "digital samples" : "a CSV");
    return kExitUsage;
  }
  // The part was passed by value, so asking for codes here does not change the caller's copy.
  part.codes = true;
  SampleFile facts = describeConverted(rec, part, "hdf5");
  facts.interrupted = rec.meta->interrupted;
  facts.dataLost = rec.meta->dataLost;
  const uint32_t width = facts.sampleBytes;
  Hdf5Writer writer;
  std::string error;
  // The facts are handed over before any sample is, and again to finish once the last piece has
  // been appended.
  if (!writer.open(o.output, facts, error)) {
    std::fprintf(stderr, "orvex: convert: %s\n", error.c_str());
    return kExitStatus;
  }
  std::vector<unsigned char> bytes;
  bool written = true;
  const bool read = readPart(
      rec, part,
      [&](uint64_t, const double* values, size_t scans) {
        const size_t n = scans * part.series.size();
        // The buffer lives outside the callback, so later pieces of the same size or smaller reuse
        // its memory.
        bytes.resize(n * width);
        for (size_t i = 0; i < n; ++i) {
          // A 4-byte code of the text file may be negative: its bits are those of an int32.
          const auto bits = static_cast<uint32_t>(static_cast<int64_t>(values[i]));
          // Low byte first, and as many bytes as the recording's codes have: with a width of 2,
          // code 4660 (0x1234) becomes 34 12, and -1, whose 32 bits are all ones, becomes FF FF.
          for (uint32_t b = 0; b < width; ++b) {
            bytes[i * width + b] = static_cast<unsigned char>(bits >> (8 * b));
          }
        }
        written = writer.append(bytes.data(), n, error);
        return written;
      },
      error);
  if (!read || !writer.finish(facts, error)) {
    std::fprintf(stderr, "orvex: convert: %s\n", error.c_str());
    std::remove(o.output.c_str());
    return read && written ? kExitStatus : kExitUsage;
  }
  std::printf("wrote %s: %llu scans of %zu channels in raw codes\n", o.output.c_str(),
              static_cast<unsigned long long>(part.scans()), part.series.size());
  return kExitOk;
}

// Settles the format before it opens the recording, and opens the recording before it creates the
// output, so that a wrong option or an unreadable input leaves an existing output file untouched.
int convertFile(const ConvertOptions& o) {
  std::string format = o.format;
  if (format.empty()) {
    const std::string ext = std::filesystem::path(o.output).extension().string();
    // The comparison is exact, so an output ending in .NPY or .CSV needs --format.
    format = ext == ".npy" ? "npy" : ext == ".csv" ? "csv" : hdf5Name(o.output) ? "hdf5" : "";
    if (format.empty()) {
      std::fprintf(stderr,
                   "orvex: convert: give --format csv, npy or hdf5, or an output ending in .csv, "
                   ".npy or .h5\n");
      return kExitUsage;
    }
  }
  if (format != "csv" && format != "npy" && format != "hdf5") {
    std::fprintf(stderr,
                 "orvex: convert: --format: csv (volts), npy (NumPy, volts) or hdf5 (raw codes "
                 "and their facts)\n");
    return kExitUsage;
  }
  if (format == "hdf5" && !kHdf5Built) {
    std::fprintf(stderr, "orvex: convert: --format hdf5: %s\n", kNoHdf5);
    return kExitUsage;
  }
  Recording rec;
  Part part;
  if (!openPart("convert", o, rec, part)) return kExitUsage;
  std::string error;
  // The notice is due just when the part reaches the end of the recording; a part that stops
  // earlier is not affected by the broken scan.
  if (rec.partialScan && part.end == rec.scans) {
    std::fprintf(stderr, "orvex: convert: the last scan is incomplete; it is left out\n");
  }
  // Branches off before the fopen below because Hdf5Writer opens the output itself.
  if (format == "hdf5") return convertToHdf5(o, rec, part);
  std::FILE* out = std::fopen(o.output.c_str(), "wb");
  if (out == nullptr) {
    const std::string reason = fileReason(o.output);
    std::fprintf(stderr, "orvex: convert: cannot write %s: %s\n", o.output.c_str(),
                 reason.empty() ? std::strerror(errno) : reason.c_str());
    return kExitStatus;
  }
  const size_t columns = part.series.size();
  const auto rows = static_cast<size_t>(part.scans());
  bool written = true;
  if (format == "npy") {
    written = writeNpyHeader(out, rows, columns);
  } else {
    std::fprintf(out, "time_s");
    const char* unit = rec.digital() ? "" : " (V)";  // digital lines are 0 or 1
    for (size_t k : part.series) std::fprintf(out, ",%s%s", rec.labels[k].c_str(), unit);
    std::fprintf(out, "\n");
  }
  // The part streams from one file into the other, a piece at a time.
  const bool read = written && readPart(
                                   rec, part,
                                   [&](uint64_t scan, const double* values, size_t scans) {
                                     for (size_t i = 0; i < scans && written; ++i) {
                                       // Values lie scan by scan: with 3 columns, scan 2 of a
                                       // piece begins at values + 6.
                                       const double* row = values + i * columns;
                                       if (format == "npy") {
                                         for (size_t k = 0; k < columns; ++k)
                                           written = written && writeDoubleLE(out, row[k]);
                                       } else {
                                         // The time is worked out from the scan's number instead
                                         // of being added up, so rounding errors do not grow along
                                         // a long file.
                                         std::fprintf(out, "%.9g",
                                                      rec.start + static_cast<double>(scan + i) *
                                                                      rec.sampleInterval);
                                         for (size_t k = 0; k < columns; ++k)
                                           std::fprintf(out, ",%.9g", row[k]);
                                         std::fprintf(out, "\n");
                                       }
                                     }
                                     return written;
                                   },
                                   error);
  // The fprintf calls above are not checked one by one; the stream's error flag stays set after a
  // failed write and is picked up here.
  written = written && std::ferror(out) == 0;
  // fclose stands first so that the file is closed even when a write has failed, and its result
  // counts because it flushes the last buffered bytes. Testing this before read makes a failed
  // write show up as such, though it also ends the reading.
  if (std::fclose(out) != 0 || !written) {
    std::fprintf(stderr, "orvex: convert: cannot write %s: %s\n", o.output.c_str(),
                 std::strerror(errno));
    return kExitStatus;
  }
  // The output is incomplete here, and an .npy header would promise more rows than follow, so the
  // file is removed.
  if (!read) {
    std::fprintf(stderr, "orvex: convert: %s\n", error.c_str());
    std::remove(o.output.c_str());
    return kExitUsage;
  }
  // When sidecarBeside says no, as for a pipe, the sidecar is skipped and the conversion still
  // succeeds.
  if (sidecarBeside(o.output) &&
      !writeSidecar(o.output, describeConverted(rec, part, format), error)) {
    std::fprintf(stderr, "orvex: convert: %s\n", error.c_str());
    return kExitStatus;
  }
  std::printf("wrote %s: %zu scans of %zu %s\n", o.output.c_str(), rows, columns,
              rec.digital() ? "lines, 0 or 1" : "channels in volts");
  return kExitOk;
}

}  // namespace

// Parsing does no conversion: the callback stores the work in action, and the caller runs it and
// gets the exit code. The lambdas share ownership of the options, which therefore outlive this
// function; action is held by reference and must still exist when the command line is parsed.
void addConvertCommand(CLI::App& app, Action& action) {
  auto o = std::make_shared<ConvertOptions>();
  CLI::App* convert = app.add_subcommand(
      "convert",
      "turn a file of samples (the library's text file or a raw file, with its sidecar FILE.json) "
      "into volts: CSV for a spreadsheet or .npy for NumPy; or its raw codes into HDF5 (.h5)");
  addPartOptions(*convert, *o, "file to write (.csv, .npy or .h5)");
  convert->add_option("-f,--format", o->format,
                      "csv, npy or hdf5 (default: by the output's ending)");
  convert->callback([&action, o] { action = [o] { return convertFile(*o); }; });
}

}  // namespace orvex::tool
