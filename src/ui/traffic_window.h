#pragma once
// The traffic window: a small tool window over the main window with the
// session line, the chart of the monitor's history, the current, mean and
// maximum rates each way and the bytes of this session. Made on first use,
// afterwards only hidden and shown; destroyed with its owner.

#include <functional>
#include <string>

#include "ui/layer/layer.h"
#include "ui/theme.h"
#include "ui/traffic_chart.h"
#include "vpn/traffic.h"

namespace ui {

inline constexpr char kTrafficWindowClass[] = "NimbarClientWin7Traffic";
inline constexpr layer::Size kTrafficClient{520, 430};
inline constexpr int kTrafficBandHeight = 44;

// Controls of the traffic window (the chart is idTrafficChart).
inline constexpr int idTrafficClose = 2329;
inline constexpr int idTrafficSession = 2330;
inline constexpr int idTrafficHeadNow = 2331;
inline constexpr int idTrafficHeadAvg = 2332;
inline constexpr int idTrafficHeadMax = 2333;
inline constexpr int idTrafficRowIn = 2322;
inline constexpr int idTrafficRowOut = 2323;
inline constexpr int idTrafficInNow = 2335;
inline constexpr int idTrafficInAvg = 2336;
inline constexpr int idTrafficInMax = 2337;
inline constexpr int idTrafficOutNow = 2338;
inline constexpr int idTrafficOutAvg = 2501;
inline constexpr int idTrafficOutMax = 2502;
inline constexpr int idTrafficTotal = 2325;

class TrafficWindow final : public layer::WindowEvents {
 public:
  // command receives the window's commands (the main window's handler);
  // gone is told when the window is destroyed.
  TrafficWindow(layer::Layer& l, const Fonts& fonts, std::function<void(int id)> command, std::function<void()> gone);

  // Shows the window, making it on first use (centred over owner); true
  // when it exists afterwards.
  bool open(layer::Handle owner);
  void hide();
  // Puts a report and the session line into the window; the chart keeps
  // the samples even while the window does not exist.
  void showReport(vpn::TrafficSnapshot snap, const std::string& sessionLine);
  void setSessionLine(const std::string& line);
  // Title and column heads in the current language; the caller flushes.
  void relocalize();
  layer::Handle window() const { return hwnd_; }
  TrafficChart& chart() { return chart_; }

  void onCommand(layer::Handle w, int id, int code) override;
  bool onPaint(layer::Handle w, layer::Canvas& c) override;
  bool onEraseBackground(layer::Handle w, layer::Canvas& c) override;
  std::optional<layer::ControlColors> onControlColor(layer::Handle w, layer::Handle control,
                                                     layer::ColorQuery q) override;
  bool onClose(layer::Handle w) override;
  void onDestroy(layer::Handle w) override;
  bool onCaptionHit(layer::Handle w, layer::Point p) override;

 private:
  void build();
  void paintBand(layer::Canvas& c, int width);
  void setText(int id, const std::string& s);

  layer::Layer& l_;
  Fonts fonts_;
  std::function<void(int)> command_;
  std::function<void()> gone_;
  layer::Handle hwnd_ = 0;
  TrafficChart chart_;
  // What the labels show, so that a report sets only those that changed.
  struct Shown {
    bool fresh = false;
    double rates[6] = {};
    std::int64_t sessionBytes = 0;
    std::string session;
  } shown_;
};

}  // namespace ui
