// Plots of acquired data as SVG: volts against time, one trace per channel, with axes, units
// and a legend.
#pragma once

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

// Writes the plot; false with `error` set when the file cannot be written or there is nothing
// to draw. Long series are reduced to the minimum and maximum of each pixel column, so the file
// stays small and no peak disappears.
bool writeSvg(const std::string& path, const PlotData& data, std::string& error);
// Warns (with --strict: false) when the name of a plot does not end in .svg.
bool svgName(const std::string& path);

// Reads the CSV that `orvex ai acquire --format csv` writes (a header "time_s,<label> (V),...",
// then one row per scan) into plot data; false with `error` set on a malformed file or one of
// raw codes. The time of the first row becomes the start.
bool readCsv(const std::string& path, PlotData& data, std::string& error);

}  // namespace orvex::tool
