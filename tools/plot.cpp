/*
 * Draws recorded samples as an SVG picture and adds the plot subcommand to the tool. Parsing the
 * command line only stores an action; running it loads a recording through loadPart, spreads
 * digital lines into lanes, chooses a title, checks the output name and hands the PlotData to
 * writeSvg. writeSvg finds the value range, builds the whole document in memory and writes the
 * file last. readCsv fills the same structure from a CSV whose columns are in volts. Both report
 * failure by returning false with a message in error.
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

// The wide right margin holds the legend, which writeSvg draws from 14 pixels past the plot's
// edge.
constexpr double kLeft = 80, kRight = 190, kTop = 40, kBottom = 60;  // margins around the plot
// Trace and legend both index this with k modulo its length, so their colours agree; a ninth trace
// takes the first colour again.
constexpr const char* kColours[] = {"#1f77b4", "#d62728", "#2ca02c", "#ff7f0e",
                                    "#9467bd", "#8c564b", "#e377c2", "#17becf"};

// Makes text fit for SVG element content and for attributes in double quotes, such as data-label.
// Each input character is replaced once, so the ampersand of an inserted entity is not escaped
// again.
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

// Tick positions at 1, 2 or 5 times a power of ten, about `target` of them across [lo, hi].
std::vector<double> ticks(double lo, double hi, int target) {
  // Needs hi > lo: a zero span would give a step of 0 and no usable positions.
  const double span = hi - lo;
  const double raw = span / target;
  const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
  double step = magnitude;
  // Takes the first round step that is not below the raw one. For -0.55 to 0.55 and a target of 8,
  // raw is 0.1375 and magnitude 0.1, so the step is 0.2 and the ticks are -0.4, -0.2, 0, 0.2 and
  // 0.4.
  for (double m : {1.0, 2.0, 5.0, 10.0}) {
    step = m * magnitude;
    if (step >= raw) break;
  }
  std::vector<double> out;
  // Repeated addition gathers rounding error; the small tolerance keeps a last tick that should
  // fall exactly on hi.
  for (double t = std::ceil(lo / step) * step; t <= hi + step * 1e-9; t += step) {
    // A tick that misses zero by rounding would otherwise be labelled with a tiny number or -0.
    out.push_back(std::abs(t) < step * 1e-9 ? 0.0 : t);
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
// Chosen from the latest time on the axis, not the span: an end at 0.25 s gives ms, and a tick at
// 0.05 s is then labelled 50.
TimeUnit timeUnit(double seconds) {
  if (seconds < 1e-3) return {1e6, "\xC2\xB5s"};
  if (seconds < 1.0) return {1e3, "ms"};
  return {1.0, "s"};
}

}  // namespace

// Any other ending, mixed case such as .Svg included, leaves the decision to doubtful, whose
// result is returned.
bool svgName(const std::string& path) {
  const std::string ext = std::filesystem::path(path).extension().string();
  if (ext == ".svg" || ext == ".SVG") return true;
  return doubtful(path +
                  ": the plot is SVG (a browser shows it); a name ending in .svg opens it "
                  "in the right program");
}

// Non-finite samples take no part in the range and get no point. Nothing is opened until the
// picture is complete, so a plot without usable samples leaves an existing file as it was.
bool writeSvg(const std::string& path, const PlotData& data, std::string& error) {
  size_t samples = 0;
  double lo = std::numeric_limits<double>::infinity(), hi = -lo;
  for (const Series& s : data.series) {
    samples = std::max(samples, s.y.size());
    for (double v : s.y) {
      if (!std::isfinite(v)) continue;
      lo = std::min(lo, v);
      hi = std::max(hi, v);
    }
  }
  // With no finite sample lo stays at plus infinity and hi at minus infinity, so the last test
  // catches that case.
  if (data.series.empty() || samples == 0 || !(lo <= hi)) {
    error = "no samples to plot";
    return false;
  }
  if (hi - lo < 1e-9) lo -= 0.5, hi += 0.5;  // a flat line still gets an axis
  // Five percent of room at both ends keeps peaks off the frame: 0 to 10 becomes -0.5 to 10.5.
  const double pad = (hi - lo) * 0.05;
  lo -= pad;
  hi += pad;
  // The time from first to last sample, one interval less than the count. A single sample counts
  // as one interval, because px divides by this.
  const double duration = std::max(1, static_cast<int>(samples) - 1) * data.sampleInterval;
  const TimeUnit unit = timeUnit(data.start + duration);

  // However small the requested size, the plot area keeps at least 100 by 100 pixels, so columns
  // below cannot be zero.
  const double width = std::max(data.width, kLeft + kRight + 100);
  const double height = std::max(data.height, kTop + kBottom + 100);
  const double plotW = width - kLeft - kRight, plotH = height - kTop - kBottom;
  auto px = [&](double t) { return kLeft + (t - data.start) / duration * plotW; };
  // SVG's y grows downwards, hence hi - v: the top of the range lands on kTop.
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
  // Ticks supplied by the caller, such as the line numbers of a digital plot, replace the computed
  // ones entirely.
  std::vector<std::pair<double, std::string>> yTicks = data.yTicks;
  if (yTicks.empty()) {
    for (double v : ticks(lo, hi, std::max(2, static_cast<int>(plotH / 50)))) {
      yTicks.emplace_back(v, number(v));
    }
  }
  for (const auto& [v, text] : yTicks) {
    svg << "<line x1=\"" << kLeft << "\" y1=\"" << py(v) << "\" x2=\"" << kLeft + plotW
        << "\" y2=\"" << py(v) << "\" stroke=\"#e4e4e4\"/>\n"
        << "<text x=\"" << kLeft - 6 << "\" y=\"" << py(v) + 4
        << "\" text-anchor=\"end\" stroke=\"none\" fill=\"#333\">" << escape(text) << "</text>\n";
  }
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
  const size_t columns = static_cast<size_t>(plotW);
  for (size_t k = 0; k < data.series.size(); ++k) {
    const Series& s = data.series[k];
    const char* colour = kColours[k % std::size(kColours)];
    svg << "<polyline class=\"trace\" data-label=\"" << escape(s.label)
        << "\" fill=\"none\" stroke=\"" << colour << "\" stroke-width=\"1.2\" points=\"";
    const size_t n = s.y.size();
    // Rounded up, so there are no more groups than pixel columns. At 630 columns, 10000 samples
    // give groups of 16, hence 625 groups and at most 1250 points; short peaks still show.
    const size_t perColumn = std::max<size_t>(1, (n + columns - 1) / columns);
    for (size_t i = 0; i < n; i += perColumn) {
      const size_t end = std::min(n, i + perColumn);
      size_t iMin = i, iMax = i;
      for (size_t j = i; j < end; ++j) {
        if (s.y[j] < s.y[iMin]) iMin = j;
        if (s.y[j] > s.y[iMax]) iMax = j;
      }
      // Written by index, not by value, so the trace never runs backwards in time.
      for (size_t j : {std::min(iMin, iMax), std::max(iMin, iMax)}) {
        if (!std::isfinite(s.y[j])) continue;
        // A line's state holds until the next sample.
        if (data.steps && perColumn == 1 && j > 0 && std::isfinite(s.y[j - 1])) {
          // An extra point at the new time but the old level makes the change a vertical edge
          // instead of a slope. Grouped samples skip this, since each group already gives its low
          // and high.
          svg << px(data.start + static_cast<double>(j) * data.sampleInterval) << ','
              << py(s.y[j - 1]) << ' ';
        }
        svg << px(data.start + static_cast<double>(j) * data.sampleInterval) << ',' << py(s.y[j])
            << ' ';
        // One sample is both minimum and maximum when the group is flat or has a single sample; a
        // second point would only repeat it.
        if (iMin == iMax) break;
      }
    }
    svg << "\"/>\n";
  }

  // Legend, right of the plot.
  svg << "<g class=\"legend\">\n";
  for (size_t k = 0; k < data.series.size(); ++k) {
    const double y = kTop + 10 + 20.0 * static_cast<double>(k);
    const double x = kLeft + plotW + 14;
    svg << "<line x1=\"" << x << "\" y1=\"" << y << "\" x2=\"" << x + 24 << "\" y2=\"" << y
        << "\" stroke=\"" << kColours[k % std::size(kColours)] << "\" stroke-width=\"3\"/>\n"
        << "<text x=\"" << x + 30 << "\" y=\"" << y + 4 << "\">" << escape(data.series[k].label)
        << "</text>\n";
  }
  svg << "</g>\n</svg>\n";

  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << svg.str();
  // Closing flushes the buffer, so the one test below covers failures to open, to write and to
  // flush.
  file.close();
  if (!file) {
    const std::string reason = fileReason(path);
    error = "cannot write " + path + (reason.empty() ? "" : ": " + reason);
    return false;
  }
  return true;
}

// The series in data are replaced as reading goes on, so after a failure they may be partly
// filled. A file with only a header succeeds with empty series, which writeSvg then refuses.
bool readCsv(const std::string& path, PlotData& data, std::string& error) {
  std::ifstream file(path);
  if (!file) {
    error = "cannot open " + path + ": " + std::strerror(errno);
    return false;
  }
  std::string line;
  if (!std::getline(file, line) || line.rfind("time_s,", 0) != 0) {
    error = path + ": not a CSV of 'orvex ai acquire' (its header starts with time_s)";
    return false;
  }
  data.series.clear();
  std::stringstream header(line.substr(7));
  for (std::string label; std::getline(header, label, ',');) {
    constexpr std::string_view kVolts = " (V)";
    if (label.size() <= kVolts.size() ||
        label.compare(label.size() - kVolts.size(), kVolts.size(), kVolts) != 0) {
      error = path;
      error += ": column '" + label + "' is not in volts (acquire without --raw)";
      return false;
    }
    // The unit is cut from the label: "AI0 (V)" becomes "AI0".
    data.series.push_back({label.substr(0, label.size() - kVolts.size()), {}});
  }
  if (data.series.empty()) {
    error = path + ": no channel columns";
    return false;
  }
  std::vector<double> times;
  // The header is row 1 and blank lines count too, so the row in an error matches the line an
  // editor shows.
  size_t row = 1;
  while (std::getline(file, line)) {
    ++row;
    if (line.empty()) continue;
    std::stringstream cells(line);
    std::string cell;
    std::vector<double> values;
    while (std::getline(cells, cell, ',')) {
      char* end = nullptr;
      const double v = std::strtod(cell.c_str(), &end);
      // Rejects an empty cell as well as text left after the number.
      if (end == cell.c_str() || *end != '\0') {
        error = path;
        error += ":" + std::to_string(row) + ": not a number: '" + cell + "'";
        return false;
      }
      values.push_back(v);
    }
    if (values.size() != data.series.size() + 1) {
      error = path + ":" + std::to_string(row) + ": expected " +
              std::to_string(data.series.size() + 1) + " columns";
      return false;
    }
    times.push_back(values[0]);
    for (size_t k = 0; k < data.series.size(); ++k) data.series[k].y.push_back(values[k + 1]);
  }
  // Only the first and last times set the interval, and samples are then taken as evenly spaced:
  // 0, 0.001 and 0.002 give 0.002 / 2 = 0.001.
  if (times.size() >= 2)
    data.sampleInterval = (times.back() - times.front()) / static_cast<double>(times.size() - 1);
  // Written as a negation so that NaN is replaced too, along with equal or falling times; the
  // interval is later a divisor.
  if (!(data.sampleInterval > 0)) data.sampleInterval = 1.0;
  data.start = times.empty() ? 0.0 : times.front();
  return true;
}

namespace {

struct PlotOptions {
  std::string input, output, title, channels;
  double from = 0, to = -1;
  double width = 900, height = 500;
};

std::string rateText(double rate) {
  char text[48];
  std::snprintf(text, sizeof text, "%.6g samples/s", rate);
  return text;
}

// Bad input ends with kExitUsage, a refused name or failed write with kExitStatus. The lanes must
// be laid out before writeSvg, which takes its range from the changed values.
int plotFile(const PlotOptions& o) {
  Recording rec;
  if (!loadPart("plot", o.input, o.channels, o.from, o.to, rec)) return kExitUsage;
  std::string error;
  PlotData& data = rec.data;
  if (rec.digital()) {
    // One lane per line, low at its base and high 0.7 above, the lowest line at the bottom.
    for (size_t k = 0; k < data.series.size(); ++k) {
      const double base = static_cast<double>(k);
      // Line k moves between k and k + 0.7, so neighbours never touch: the third series is low at
      // 2 and high at 2.7, with its label at 2.35.
      for (double& y : data.series[k].y) y = base + 0.7 * y;
      data.yTicks.emplace_back(base + 0.35, std::to_string(rec.channels[k]));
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
    const size_t n = data.series.size();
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
  if (!svgName(o.output)) return kExitStatus;
  if (!writeSvg(o.output, data, error)) {
    std::fprintf(stderr, "orvex: plot: %s\n", error.c_str());
    return kExitStatus;
  }
  size_t samples = 0;
  for (const Series& s : data.series) samples = std::max(samples, s.y.size());
  std::printf("wrote %s: %zu traces, %zu samples each\n", o.output.c_str(), data.series.size(),
              samples);
  return kExitOk;
}

}  // namespace

void addPlotCommand(CLI::App& app, Action& action) {
  // The options are bound to the members of this object, and parsing fills them after this
  // function has returned; the shared pointer held by the callback and the action keeps them
  // alive.
  auto o = std::make_shared<PlotOptions>();
  CLI::App* plot = app.add_subcommand(
      "plot",
      "draw a file of samples as an SVG file, volts against time: the library's text file or a "
      "raw file with its sidecar (FILE.json), or a CSV of 'orvex ai acquire'");
  plot->add_option("input", o->input, "file of samples")->required();
  plot->add_option("-o,--output", o->output, "SVG file to write")->required();
  plot->add_option("--title", o->title,
                   "title of the plot (default: the file, its card and the rate per channel)");
  plot->add_option("--channels", o->channels, "only these channels, e.g. 0,2 or 1-3");
  plot->add_option("--from", o->from, "start at this time, seconds from the file's start");
  plot->add_option("--to", o->to, "end at this time, seconds from the file's start");
  plot->add_option("--width", o->width, "picture width, pixels")->capture_default_str();
  plot->add_option("--height", o->height, "picture height, pixels")->capture_default_str();
  plot->callback([&action, o] { action = [o] { return plotFile(*o); }; });
}

}  // namespace orvex::tool
