#pragma once
// The traffic chart: incoming rates above a zero line, outgoing below it,
// over the monitor's whole history, with the scale and a legend. It keeps
// its own copies of the samples, so it never shares storage with the
// monitor.

#include <string>
#include <vector>

#include "ui/layer/layer.h"

namespace ui {

inline constexpr layer::Color kChartIncoming{143, 188, 63};
inline constexpr layer::Color kChartOutgoing{106, 110, 181};

// "2.6M", "12k", "950", with decimal units; negative rates read 0.
std::string formatChartBits(double bitsPerSecond);

class TrafficChart {
 public:
  // Replaces the chart's copies of the samples (bits per second, oldest first).
  void setSamples(const std::vector<double>& in, const std::vector<double>& out);
  // Draws the chart into a client area of the given size.
  void paint(layer::Canvas& c, layer::Size client, layer::Font font) const;
  const std::vector<double>& inSamples() const { return in_; }
  const std::vector<double>& outSamples() const { return out_; }

 private:
  std::vector<double> in_, out_;
};

}  // namespace ui
