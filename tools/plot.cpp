/*
 * Turns recorded samples into an SVG line plot and registers the subcommand that does so. Samples
 * pass one at a time into a Trace, which keeps a low and a high point for each pixel column, so
 * memory follows the picture's width and not the recording's length. The writer then takes the
 * value range over the traces, maps time and value to pixels, and builds the picture in memory
 * before it opens the output file. A Trace must be told its sample count before the first sample,
 * because the column size is fixed from it.
 */
#include "plot.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <sstream>

#include "common.h"
#include "samplefile.h"

namespace orvex::tool {

namespace {

constexpr double kLeft = 80, kRight = 190, kTop = 40, kBottom = 60;  // margins around the plot
constexpr const char* kColours[] = {"#1f77b4", "#d62728", "#2ca02c", "#ff7f0e",
                                    "#9467bd", "#8c564b", "#e377c2", "#17becf"};

// Used for element text and for the double-quoted data-label attribute, which is why the quote is
// replaced too.
std::string escape(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Tick positions at 1, 2 or 5 times a power of ten, about `target` of them across [lo, hi]. Each
// is worked out from the first, not added up, and a span too narrow for its values' precision
// (values near 1e17 a few units apart) gives what distinct ticks there are, never an endless
// loop.
std::vector<double> ticks(double lo, double hi, int target) {
  std::vector<double> out;
  const double span = hi - lo;
  if (!std::isfinite(span) || !(span > 0) || target < 1) return out;
  // The step is the first of 1, 2, 5 or 10 magnitudes that reaches the raw step. For 0 to 10 with
  // target 4, raw is 2.5, magnitude 1 and the step 5, giving 0, 5 and 10.
  const double raw = span / target;
  const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
  double step = magnitude;
  for (double m : {1.0, 2.0, 5.0, 10.0}) {
    step = m * magnitude;
    if (step >= raw) break;
  }
  // The power of ten can underflow to zero or overflow for extreme spans, and the division below
  // needs a usable step.
  if (!std::isfinite(step) || !(step > 0)) return out;
  const double first = std::ceil(lo / step) * step;
  for (int i = 0; i <= 2 * target + 2; ++i) {
    const double t = first + i * step;
    // The small tolerance keeps a tick that belongs on hi but lands just above it through
    // rounding.
    if (t > hi + step * 1e-9) break;
    // Rounding residue near zero, and negative zero, would otherwise be printed as a label such as
    // 1e-17 or -0.
    const double tick = std::abs(t) < step * 1e-9 ? 0.0 : t;
    if (out.empty() || tick != out.back()) out.push_back(tick);
  }
  return out;
}

std::string number(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", v);
  return text;
}

// Seconds, or a smaller unit that keeps the tick labels short.
struct TimeUnit {
  double scale;
  const char* name;
};
// Callers pass the latest time on the axis. An end at 0.25 s selects ms, so a tick at 0.05 s reads
// 50. The micro sign is written as UTF-8 bytes, matching the encoding the SVG declares.
TimeUnit timeUnit(double seconds) {
  if (seconds < 1e-3) return {1e6, "\xC2\xB5s"};
  if (seconds < 1.0) return {1e3, "ms"};
  return {1.0, "s"};
}

}  // namespace

bool svgName(const std::string& path) {
  const std::string ext = std::filesystem::path(path).extension().string();
  if (ext == ".svg" || ext == ".SVG") return true;
  return doubtful(path +
                  ": the plot is SVG (a browser shows it); a name ending in .svg opens it "
                  "in the right program");
}

// Samples per column are rounded up so the columns never exceed those available: 10000 samples
// over 630 columns give 16 each, filling 625. The limits start inverted, so the first finite value
// sets both.
Trace::Trace(std::string label, uint64_t samples, size_t columns)
    : label_(std::move(label)),
      perColumn_(std::max<uint64_t>(1, (samples + columns - 1) / std::max<size_t>(columns, 1))),
      lo_(std::numeric_limits<double>::infinity()),
      hi_(-std::numeric_limits<double>::infinity()) {
  points_.reserve(2 * std::min<uint64_t>(samples, columns + 1));
}

void Trace::add(double v) {
  const Point p{samples_++, v};
  if (std::isfinite(v)) {
    lo_ = std::min(lo_, v);
    hi_ = std::max(hi_, v);
  }
  // A new column begins, so the previous one is stored first. The last column stays open because
  // no later sample closes it; writeSvg does that.
  if (p.index % perColumn_ == 0) {
    if (p.index != 0) close();
    min_ = max_ = p;
    return;
  }
  // Strict comparisons keep the earliest of equal samples.
  if (v < min_.value) min_ = p;
  if (v > max_.value) max_ = p;
}

// The column's extremes, in sample order; one point when they are the same sample.
void Trace::close() {
  if (samples_ == 0) return;
  // Values 1, 3, 0, 3 in a column have their maximum at index 1 and minimum at index 2, so 3 is
  // stored before 0.
  points_.push_back(min_.index <= max_.index ? min_ : max_);
  if (min_.index != max_.index) points_.push_back(min_.index <= max_.index ? max_ : min_);
}

// Has to agree with the plot width computed in writeSvg, including the floor of 100 pixels. A
// width of 900 leaves 630 columns.
size_t plotColumns(const PlotData& data) {
  return static_cast<size_t>(std::max(data.width, kLeft + kRight + 100) - kLeft - kRight);
}

bool writeSvg(const std::string& path, const PlotData& data, std::string& error) {
  std::vector<Trace> traces;
  for (const Series& s : data.series) {
    Trace& t = traces.emplace_back(s.label, s.y.size(), plotColumns(data));
    for (double v : s.y) t.add(v);
  }
  return writeSvg(path, data, traces, error);
}

bool writeSvg(const std::string& path, const PlotData& data, const std::vector<Trace>& traces,
              std::string& error) {
  uint64_t samples = 0;
  double lo = std::numeric_limits<double>::infinity(), hi = -lo;
  for (const Trace& t : traces) {
    samples = std::max(samples, t.samples());
    lo = std::min(lo, t.lo());
    hi = std::max(hi, t.hi());
  }
  // The range stays inverted when no trace holds a finite value. Returning here leaves an existing
  // output file untouched.
  if (traces.empty() || samples == 0 || !(lo <= hi)) {
    error = "no samples to plot";
    return false;
  }
  if (hi - lo < 1e-9) lo -= 0.5, hi += 0.5;  // a flat line still gets an axis
  // Five percent on each side keeps peaks off the frame: 0 to 10 becomes -0.5 to 10.5.
  const double pad = (hi - lo) * 0.05;
  lo -= pad;
  hi += pad;
  // N samples span N - 1 intervals. A single sample counts as one interval, so px does not divide
  // by zero.
  const double duration = std::max(1.0, static_cast<double>(samples) - 1) * data.sampleInterval;
  const TimeUnit unit = timeUnit(data.start + duration);

  const double width = std::max(data.width, kLeft + kRight + 100);
  const double height = std::max(data.height, kTop + kBottom + 100);
  const double plotW = width - kLeft - kRight, plotH = height - kTop - kBottom;
  auto px = [&](double t) { return kLeft + (t - data.start) / duration * plotW; };
  // SVG's y grows downwards, so hi maps to the top edge and lo to the bottom.
  auto py = [&](double v) { return kTop + (hi - v) / (hi - lo) * plotH; };

  std::ostringstream svg;
  svg.setf(std::ios::fixed);
  svg.precision(2);
  svg << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << width << "\" height=\"" << height
      << "\" viewBox=\"0 0 " << width << ' ' << height
      << "\" font-family=\"sans-serif\" font-size=\"12\">\n"
      << "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n"
      << "<text x=\"" << width / 2 << "\" y=\"24\" text-anchor=\"middle\" font-size=\"15\">"
      << escape(data.title) << "</text>\n";

  // Axes, grid and tick labels.
  svg << "<g class=\"axes\" stroke=\"#888\" stroke-width=\"1\">\n"
      << "<rect x=\"" << kLeft << "\" y=\"" << kTop << "\" width=\"" << plotW << "\" height=\""
      << plotH << "\" fill=\"none\" stroke=\"#333\"/>\n";
  std::vector<std::pair<double, std::string>> yTicks = data.yTicks;
  if (yTicks.empty()) {
    // About one tick per 50 pixels: a height of 500 leaves 400 for the plot and asks for 8.
    for (double v : ticks(lo, hi, std::max(2, static_cast<int>(plotH / 50)))) {
      yTicks.emplace_back(v, number(v));
    }
  }
  for (const auto& [v, text] : yTicks) {
    // The enclosing group sets a stroke that text would inherit as an outline, hence stroke none
    // on the labels.
    svg << "<line x1=\"" << kLeft << "\" y1=\"" << py(v) << "\" x2=\"" << kLeft + plotW
        << "\" y2=\"" << py(v) << "\" stroke=\"#e4e4e4\"/>\n"
        << "<text x=\"" << kLeft - 6 << "\" y=\"" << py(v) + 4
        << "\" text-anchor=\"end\" stroke=\"none\" fill=\"#333\">" << escape(text) << "</text>\n";
  }
  // Ticks are chosen in seconds and scaled only for the label; the scales are powers of ten, so
  // round steps stay round.
  for (double t :
       ticks(data.start, data.start + duration, std::max(2, static_cast<int>(plotW / 70)))) {
    svg << "<line x1=\"" << px(t) << "\" y1=\"" << kTop << "\" x2=\"" << px(t) << "\" y2=\""
        << kTop + plotH << "\" stroke=\"#e4e4e4\"/>\n"
        << "<text x=\"" << px(t) << "\" y=\"" << kTop + plotH + 16
        << "\" text-anchor=\"middle\" stroke=\"none\" fill=\"#333\">" << number(t * unit.scale)
        << "</text>\n";
  }
  svg << "</g>\n"
      << "<text class=\"x-label\" x=\"" << kLeft + plotW / 2 << "\" y=\"" << height - 16
      << "\" text-anchor=\"middle\">time (" << unit.name << ")</text>\n"
      << "<text class=\"y-label\" transform=\"translate(20 " << kTop + plotH / 2
      << ") rotate(-90)\" text-anchor=\"middle\">" << escape(data.yLabel) << "</text>\n";

  // One polyline per channel: the minimum and maximum of each pixel column, in sample order.
  for (size_t k = 0; k < traces.size(); ++k) {
    // Closing the last column changes the trace, so a copy is closed and the caller's stays as it
    // was.
    Trace t = traces[k];
    t.close();
    const char* colour = kColours[k % std::size(kColours)];
    svg << "<polyline class=\"trace\" data-label=\"" << escape(t.label())
        << "\" fill=\"none\" stroke=\"" << colour << "\" stroke-width=\"1.2\" points=\"";
    for (size_t i = 0; i < t.points_.size(); ++i) {
      const Trace::Point& p = t.points_[i];
      // Skipped points leave no gap: the polyline joins the neighbours on either side.
      if (!std::isfinite(p.value)) continue;
      const double x = px(data.start + static_cast<double>(p.index) * data.sampleInterval);
      // A line's state holds until the next sample.
      if (data.steps && t.perColumn_ == 1 && i > 0 && std::isfinite(t.points_[i - 1].value)) {
        // Adds a corner at the new time with the old value, making the change vertical. This holds
        // only with one sample per column, since reduced points are not consecutive samples.
        svg << x << ',' << py(t.points_[i - 1].value) << ' ';
      }
      svg << x << ',' << py(p.value) << ' ';
    }
    svg << "\"/>\n";
  }

  // Legend, right of the plot.
  svg << "<g class=\"legend\">\n";
  for (size_t k = 0; k < traces.size(); ++k) {
    const double y = kTop + 10 + 20.0 * static_cast<double>(k);
    const double x = kLeft + plotW + 14;
    svg << "<line x1=\"" << x << "\" y1=\"" << y << "\" x2=\"" << x + 24 << "\" y2=\"" << y
        << "\" stroke=\"" << kColours[k % std::size(kColours)] << "\" stroke-width=\"3\"/>\n"
        << "<text x=\"" << x + 30 << "\" y=\"" << y + 4 << "\">" << escape(traces[k].label())
        << "</text>\n";
  }
  svg << "</g>\n</svg>\n";

  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << svg.str();
  file.close();
  // Checked after close, because buffered data may fail to reach the disk only then.
  if (!file) {
    const std::string reason = fileReason(path);
    error = "cannot write " + path + (reason.empty() ? "" : ": " + reason);
    return false;
  }
  return true;
}

namespace {

struct PlotOptions : PartOptions {
  std::string title;
  double width = 900, height = 500;
};

std::string rateText(double rate) {
  char text[48];
  std::snprintf(text, sizeof text, "%.6g samples/s", rate);
  return text;
}

int plotFile(const PlotOptions& o) {
  Recording rec;
  Part part;
  if (!openPart("plot", o, rec, part)) return kExitUsage;
  std::string error;
  PlotData data;
  data.sampleInterval = rec.sampleInterval;
  // A part keeps its time within the recording: starting at scan 500 with 1 ms between scans, it
  // begins 0.5 s after the recording's start.
  data.start = rec.start + static_cast<double>(part.first) * rec.sampleInterval;
  const size_t n = part.series.size();
  if (rec.digital()) {
    // One lane per line, low at its base and high 0.7 above, the lowest line at the bottom.
    for (size_t k = 0; k < n; ++k) {
      // The label sits halfway up the lane: lane 2 runs from 2.0 to 2.7 and is labelled at 2.35.
      data.yTicks.emplace_back(static_cast<double>(k) + 0.35,
                               std::to_string(rec.channels[part.series[k]]));
    }
    data.yLabel = "line (low, high)";
    data.steps = true;
  }
  data.width = o.width;
  data.height = o.height;
  if (!o.title.empty()) {
    data.title = o.title;
  } else {
    const std::string name = std::filesystem::path(o.input).filename().string();
    data.title = name + ": ";
    if (rec.meta && !rec.meta->card.empty()) {
      data.title += rec.meta->card + " board " + std::to_string(rec.meta->board) + ", ";
    }
    if (rec.digital()) {
      data.title += "port " + std::to_string(rec.meta->port) + ", " + std::to_string(n) +
                    (n == 1 ? " line at " : " lines at ") + rateText(1.0 / data.sampleInterval);
    } else {
      data.title += std::to_string(n) + (n == 1 ? " channel at " : " channels at ") +
                    rateText(1.0 / data.sampleInterval) + (n == 1 ? "" : " each");
    }
  }
  // Asked before any samples are read, so a refused name costs no work and creates no file.
  if (!svgName(o.output)) return kExitStatus;
  // The part is read piece by piece straight into its traces.
  std::vector<Trace> traces;
  for (size_t k : part.series) traces.emplace_back(rec.labels[k], part.scans(), plotColumns(data));
  const bool digital = rec.digital();
  const bool read = readPart(
      rec, part,
      [&](uint64_t, const double* values, size_t scans) {
        for (size_t i = 0; i < scans; ++i) {
          for (size_t k = 0; k < n; ++k) {
            // Values are interleaved by scan: with three series, scan 1 of series 2 is values[5].
            // Here k counts the chosen series, while part.series[k] is its index in the recording.
            const double v = values[i * n + k];
            traces[k].add(digital ? static_cast<double>(k) + 0.7 * v : v);
          }
        }
        return true;
      },
      error);
  if (!read) {
    std::fprintf(stderr, "orvex: plot: %s\n", error.c_str());
    return kExitUsage;
  }
  if (!writeSvg(o.output, data, traces, error)) {
    std::fprintf(stderr, "orvex: plot: %s\n", error.c_str());
    return kExitStatus;
  }
  std::printf("wrote %s: %zu traces, %llu samples each\n", o.output.c_str(), n,
              static_cast<unsigned long long>(part.scans()));
  return kExitOk;
}

}  // namespace

void addPlotCommand(CLI::App& app, Action& action) {
  // The options are shared because the parser fills them and the action reads them after this
  // function has returned.
  auto o = std::make_shared<PlotOptions>();
  CLI::App* plot = app.add_subcommand(
      "plot",
      "draw a file of samples as an SVG file, volts against time: the library's text file or a "
      "raw file with its sidecar (FILE.json), or a CSV of 'orvex ai acquire'");
  addPartOptions(*plot, *o, "SVG file to write");
  plot->add_option("--title", o->title,
                   "title of the plot (default: the file, its card and the rate per channel)");
  // The picture's size bounds the memory of its traces.
  plot->add_option("--width", o->width, "picture width, pixels")
      ->capture_default_str()
      ->check(CLI::Range(100.0, 20000.0));
  plot->add_option("--height", o->height, "picture height, pixels")
      ->capture_default_str()
      ->check(CLI::Range(100.0, 20000.0));
  plot->callback([&action, o] { action = [o] { return plotFile(*o); }; });
}

}  // namespace orvex::tool
