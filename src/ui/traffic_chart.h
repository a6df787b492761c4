#pragma once
// The traffic chart: incoming rates above a zero line, outgoing below it,
// over the monitor's whole history, with the scale and a legend. It keeps
// its own copies of the samples, so it never shares storage with the
// monitor; it holds them also while its control does not exist.

#include <string>
#include <vector>

#include "ui/layer/layer.h"

namespace ui {

inline constexpr layer::Color kChartIncoming{143, 188, 63};
inline constexpr layer::Color kChartOutgoing{106, 110, 181};
inline constexpr char kTrafficChartClass[] = "NimbarClientWin7TrafficChart";
inline constexpr int idTrafficChart = 2500;

// "2.6M", "12k", "950", with decimal units; negative rates read 0. The unit
// is chosen after rounding, so 999,999 reads "1.0M", not "1000k".
std::string formatChartBits(double bitsPerSecond);

class TrafficChart final : public layer::WindowEvents {
 public:
  // Makes the chart control as a visible child of parent; false when the
  // system refuses. The class is registered on first use.
  bool create(layer::Layer& l, layer::Handle parent, const layer::Rect& r, layer::Font font);
  layer::Handle window() const { return hwnd_; }

  // Takes the samples (bits per second, oldest first) and repaints the control.
  void setSamples(std::vector<double> in, std::vector<double> out);
  // Draws the chart into a client area of the given size.
  void paint(layer::Canvas& c, layer::Size client, layer::Font font) const;
  const std::vector<double>& inSamples() const { return in_; }
  const std::vector<double>& outSamples() const { return out_; }

  bool onPaint(layer::Handle w, layer::Canvas& c) override;
  // The paint covers every pixel: erasing first would only flicker.
  bool onEraseBackground(layer::Handle, layer::Canvas&) override { return true; }
  void onDestroy(layer::Handle w) override;

 private:
  std::vector<double> in_, out_;
  layer::Layer* l_ = nullptr;
  layer::Handle hwnd_ = 0;
  layer::Font font_ = 0;
};

}  // namespace ui
