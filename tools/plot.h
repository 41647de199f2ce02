// Plots of acquired data as SVG: volts against time, one trace per channel, with axes, units
// and a legend.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace orvex::tool {

struct Series {
  std::string label;      // legend text, e.g. "ch0 RANGE_BI_5V"
  std::vector<double> y;  // volts, one per sample
};

struct PlotData {
  std::string title;
  double sampleInterval = 1.0;  // seconds between two samples of one channel
  double start = 0;             // seconds of the first sample
  std::vector<Series> series;
  double width = 900, height = 500;  // pixels of the picture
  std::string yLabel = "voltage (V)";
  std::vector<std::pair<double, std::string>> yTicks;  // instead of numbers, when given
  bool steps = false;  // draw each sample as held until the next (digital lines)
};

// A series reduced, as its samples arrive, to the minimum and maximum of each pixel column, in
// sample order: a plot needs memory for its columns only, whatever the length of the series.
class Trace {
 public:
  // `samples` that will be added, over `columns` pixel columns.
  Trace(std::string label, uint64_t samples, size_t columns);
  void add(double v);
  const std::string& label() const { return label_; }
  uint64_t samples() const { return samples_; }
  // The finite values' least and greatest (lo > hi when there is none).
  double lo() const { return lo_; }
  double hi() const { return hi_; }

 private:
  friend bool writeSvg(const std::string&, const PlotData&, const std::vector<Trace>&,
                       std::string&);
  void close();
  struct Point {
    uint64_t index;
    double value;
  };
  std::string label_;
  uint64_t perColumn_ = 1, samples_ = 0;
  std::vector<Point> points_;
  Point min_{}, max_{};
  double lo_, hi_;
};

// The number of pixel columns of a plot of data.width.
size_t plotColumns(const PlotData& data);

// Writes the plot; false with `error` set when the file cannot be written or there is nothing
// to draw. The series of `data` are reduced to the minimum and maximum of each pixel column
// (Trace), so the file stays small and no peak disappears; the second form draws traces
// already reduced, and ignores data.series.
bool writeSvg(const std::string& path, const PlotData& data, std::string& error);
bool writeSvg(const std::string& path, const PlotData& data, const std::vector<Trace>& traces,
              std::string& error);
// Warns (with --strict: false) when the name of a plot does not end in .svg.
bool svgName(const std::string& path);

}  // namespace orvex::tool
