// The shell's side of the traffic window: the monitor follows the session,
// and each report reaches the window on the UI thread.
#include <cstdio>

#include "base/i18n.h"
#include "ui/app.h"
#include "vpn/session.h"

namespace ui {

void App::startTrafficMonitor() {
  if (!traffic_) return;
  std::uint32_t index = session_ ? session_->TunInterfaceIndex() : 0;
  // The sampling task may still ask after the shell has let the session go.
  traffic_->SetTransport([this]() -> std::string {
    std::string t;
    withSession([&](vpn::SessionPort& s) { t = s.Transport(); });
    return t;
  });
  traffic_->Start(index);
}

void App::stopTrafficMonitor() {
  if (traffic_) traffic_->Stop();
  flushTrafficToUI();
}

void App::openTrafficWindow() {
  if (trafficWindow_->open(hwnd)) panelTraf = trafficWindow_->window();
  flushTrafficToUI();
}

void App::flushTrafficToUI() {
  vpn::TrafficSnapshot snap;
  {
    std::lock_guard lock(mu);
    snap = lastTraffic;
  }
  trafficWindow_->showReport(std::move(snap), panelTraf ? trafficSessionLine() : std::string());
}

std::string App::trafficSessionLine() {
  std::string label;
  bool split;
  std::chrono::system_clock::time_point since;
  {
    std::lock_guard lock(mu);
    label = nodeLabelLocked(cfg.LastConnectedNodeName, cfg.LastConnectedNodeAddress);
    split = cfg.SplitTunnelEnabled;
    since = connectedAt;
  }
  if (label.empty()) {
    if (auto n = selectedNode()) label = n->Label(base::englishUI());
  }
  if (label.empty()) label = "\u2014";
  std::string mode = split ? base::S("Split tunnel", "分流模式") : base::S("Global", "全局模式");
  long long secs = 0;
  if (since != std::chrono::system_clock::time_point{} && session_ && session_->State() == vpn::StateConnected) {
    secs = std::chrono::duration_cast<std::chrono::seconds>(clock_.Now() - since).count();
    if (secs < 0) secs = 0;
  }
  char time[32];
  std::snprintf(time, sizeof time, "%02lld:%02lld:%02lld", secs / 3600, secs / 60 % 60, secs % 60);
  return label + " \u00b7 " + mode + " \u00b7 " + time;
}

}  // namespace ui
