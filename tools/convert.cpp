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
#include "samplefile.h"

namespace orvex::tool {

namespace {

// The field defaults mean "not given": an empty format lets the output's ending decide, and from 0
// with to -1 go to loadPart as they stand.
struct ConvertOptions {
  std::string input, output, format, channels;
  double from = 0, to = -1;
};

// Format 1.0: magic, version, header length, then a dictionary padded with spaces so that the
// data begins at a multiple of 64 bytes.
bool writeNpyHeader(std::FILE* out, size_t rows, size_t columns) {
  // The shape is (rows, columns) in C order, so the values must follow row by row, as convertFile
  // writes them. The type '<f8' must agree with the bytes writeDoubleLE puts out.
  std::string header = "{'descr': '<f8', 'fortran_order': False, 'shape': (" +
                       std::to_string(rows) + ", " + std::to_string(columns) + "), }";
  // The 10 lead bytes and the closing newline count towards the alignment. For 1000 rows and 4
  // columns the text is 62 characters, so 10 + 62 + 1 = 73 and 55 spaces bring the total to 128.
  // The outer modulo gives no padding, rather than 64 spaces, when the size already fits.
  const size_t unpadded = 10 + header.size() + 1;
  header.append((64 - unpadded % 64) % 64, ' ');
  header += '\n';
  // The length covers the text, its padding and the newline but not the lead: 118 in that example.
  // Even two 20-digit numbers in the shape end at 128 bytes in all, so 16 bits suffice.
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

// Shifting the bit pattern out gives little-endian bytes whatever the host's byte order: 1.0,
// which is 0x3FF0000000000000, becomes six zero bytes, then F0 3F.
bool writeDoubleLE(std::FILE* out, double v) {
  uint64_t bits = 0;
  std::memcpy(&bits, &v, sizeof bits);
  unsigned char bytes[8];
  for (int b = 0; b < 8; ++b) bytes[b] = static_cast<unsigned char>(bits >> (8 * b));
  return std::fwrite(bytes, 1, sizeof bytes, out) == sizeof bytes;
}

// The sidecar of the converted file: the recording's, or what a CSV without one tells.
SampleFile describeConverted(const Recording& rec, const std::string& format, size_t rows) {
  // A digital recording takes its entries from rec.channels, so that they match the lines chosen.
  // That branch reads rec.meta untested and so needs digital() to imply a sidecar.
  SampleFile f;
  if (rec.digital()) {
    f = *rec.meta;
    f.entries.clear();
    for (uint16_t line : rec.channels) f.entries.push_back({line, 0, std::nullopt});
  } else if (rec.meta) {
    f = *rec.meta;
  } else {
    // First scans per second, then multiplied by the number of series to give samples per second
    // over all channels: an interval of 0.001 s with 4 series gives 1000, then 4000.
    f.cardRate = 1.0 / rec.data.sampleInterval;
    for (size_t k = 0; k < rec.data.series.size(); ++k) {
      Entry e;
      e.channel = rec.channels[k];
      const std::string& label = rec.data.series[k].label;  // "ch0 RANGE_BI_5V"
      const size_t space = label.find(' ');
      if (space != std::string::npos) {
        // A label without a space, or with a word parseRange does not know, leaves the entry's
        // default range.
        if (auto code = parseRange(label.substr(space + 1))) e.range = *code;
      }
      f.entries.push_back(e);
    }
    f.cardRate *= static_cast<double>(f.entries.size());
    f.requestedRate = f.cardRate;
  }
  // Whatever was copied from the recording's sidecar, these fields must describe the new file. The
  // sample count covers all series: 1000 rows of 4 make 4000.
  f.format = format;
  f.units = rec.digital() ? "line states" : "volts";
  f.samples = rows * rec.data.series.size();
  f.firstScanTime = rec.data.start;
  f.tool = "orvex " ORVEX_IO_VERSION_STRING;
  return f;
}

// Settles the format, loads the chosen part, writes the data and only then the sidecar, so a
// failed data write returns before a sidecar is written for it.
int convertFile(const ConvertOptions& o) {
  std::string format = o.format;
  if (format.empty()) {
    // The comparison is case-sensitive: an output ending in .CSV needs --format. A given --format
    // wins over the ending.
    const std::string ext = std::filesystem::path(o.output).extension().string();
    format = ext == ".npy" ? "npy" : ext == ".csv" ? "csv" : "";
    if (format.empty()) {
      std::fprintf(stderr,
                   "orvex: convert: give --format csv or npy, or an output ending in .csv or "
                   ".npy\n");
      return kExitUsage;
    }
  }
  if (format != "csv" && format != "npy") {
    std::fprintf(stderr, "orvex: convert: --format: csv (volts) or npy (NumPy, volts)\n");
    return kExitUsage;
  }
  Recording rec;
  if (!loadPart("convert", o.input, o.channels, o.from, o.to, rec)) return kExitUsage;
  std::string error;
  const auto& series = rec.data.series;
  // A scan is complete only when each series has a value for it. Lengths of 100, 100, 99 and 99
  // give rows 99 and most 100, so the last scan is dropped and s.y[i] stays in range below.
  // front() needs at least one series.
  size_t rows = series.front().y.size(), most = rows;
  for (const Series& s : series) {
    rows = std::min(rows, s.y.size());
    most = std::max(most, s.y.size());
  }
  if (most != rows) {
    std::fprintf(stderr, "orvex: convert: the last scan is incomplete; it is left out\n");
  }
  // Binary mode keeps Windows from expanding newline bytes, which would corrupt the .npy data.
  std::FILE* out = std::fopen(o.output.c_str(), "wb");
  if (out == nullptr) {
    const std::string reason = fileReason(o.output);
    std::fprintf(stderr, "orvex: convert: cannot write %s: %s\n", o.output.c_str(),
                 reason.empty() ? std::strerror(errno) : reason.c_str());
    return kExitStatus;
  }
  bool written = true;
  if (format == "npy") {
    written = writeNpyHeader(out, rows, series.size());
    for (size_t i = 0; i < rows && written; ++i) {
      for (const Series& s : series) written = written && writeDoubleLE(out, s.y[i]);
    }
  } else {
    std::fprintf(out, "time_s");
    const char* unit = rec.digital() ? "" : " (V)";  // digital lines are 0 or 1
    for (const Series& s : series) std::fprintf(out, ",%s%s", s.label.c_str(), unit);
    std::fprintf(out, "\n");
    for (size_t i = 0; i < rows; ++i) {
      // The time is computed from the row number, not summed up, so rounding errors do not build
      // up over a long file.
      std::fprintf(out, "%.9g", rec.data.start + static_cast<double>(i) * rec.data.sampleInterval);
      for (const Series& s : series) std::fprintf(out, ",%.9g", s.y[i]);
      std::fprintf(out, "\n");
    }
  }
  // The CSV branch does not look at what fprintf returns; ferror picks up its failures here.
  // Closing flushes the last buffer and can fail itself, so fclose stands first in the condition
  // and runs even when written is already false.
  written = written && std::ferror(out) == 0;
  if (std::fclose(out) != 0 || !written) {
    std::fprintf(stderr, "orvex: convert: cannot write %s: %s\n", o.output.c_str(),
                 std::strerror(errno));
    return kExitStatus;
  }
  if (!writeSidecar(o.output, describeConverted(rec, format, rows), error)) {
    std::fprintf(stderr, "orvex: convert: %s\n", error.c_str());
    return kExitStatus;
  }
  std::printf("wrote %s: %zu scans of %zu %s\n", o.output.c_str(), rows, series.size(),
              rec.digital() ? "lines, 0 or 1" : "channels in volts");
  return kExitOk;
}

}  // namespace

void addConvertCommand(CLI::App& app, Action& action) {
  // The options are filled during parsing, after this function has returned, so the callback and
  // the action share ownership of them. Parsing only stores the action; the caller runs it. The
  // action itself is held by reference and must outlive the parsing.
  auto o = std::make_shared<ConvertOptions>();
  CLI::App* convert = app.add_subcommand(
      "convert",
      "turn a file of samples (the library's text file or a raw file, with its sidecar FILE.json) "
      "into volts: CSV for a spreadsheet or .npy for NumPy");
  convert->add_option("input", o->input, "file of samples")->required();
  convert->add_option("-o,--output", o->output, "file to write (.csv or .npy)")->required();
  convert->add_option("-f,--format", o->format, "csv or npy (default: by the output's ending)");
  convert->add_option("--channels", o->channels, "only these channels, e.g. 0,2 or 1-3");
  convert->add_option("--from", o->from, "start at this time, seconds from the file's start");
  convert->add_option("--to", o->to, "end at this time, seconds from the file's start");
  convert->callback([&action, o] { action = [o] { return convertFile(*o); }; });
}

}  // namespace orvex::tool
