// The Settings tab: five switches saved together on any change, the
// portal's support and help pages, the Devices log-off and the start-up
// entry.
#include "applog/applog.h"
#include "base/i18n.h"
#include "ui/app.h"
#include "ui/settings_form.h"

namespace ui {

using layer::Handle;

void App::buildSettingsPanel(Handle panel) {
  for (const FormControl& c : settingsControls()) {
    layer::Font f = c.font == FontRole::Bold ? fonts.bold : c.font == FontRole::Small ? fonts.small : fonts.ui;
    mk(panel, c.cls, c.text, c.rect, c.id, f, c.style);
  }
  config::Config c = configCopy();
  auto fields = switchFields(c);
  for (std::size_t i = 0; i < kSwitchIds.size(); ++i) {
    if (Handle box = l_.findControl(panel, kSwitchIds[i])) l_.setChecked(box, *fields[i]);
  }
  setPanelVisible(panel, true);
}

// Every switch is read on a click of any one of them, and the whole
// settings are written through the one save path.
void App::saveSettingsFromUI() {
  if (!panelSet) return;
  bool startOnBoot;
  {
    std::lock_guard lock(mu);
    auto fields = switchFields(cfg);
    for (std::size_t i = 0; i < kSwitchIds.size(); ++i) {
      if (Handle box = l_.findControl(panelSet, kSwitchIds[i])) *fields[i] = l_.isChecked(box);
    }
    startOnBoot = cfg.StartOnBoot;
  }
  if (auto err = saveSettings()) applog::Warn("save settings: " + err.Text());
  applyStartOnBoot(startOnBoot);
}

// Failures stay in the log: the switch keeps the user's choice either way.
void App::applyStartOnBoot(bool enabled) {
  if (!enabled) {
    if (svc_.deleteRunValue) {
      if (auto err = svc_.deleteRunValue()) applog::Warn("start with Windows: " + err.Text());
    }
    return;
  }
  if (!svc_.exePath || !svc_.setRunValue) return;
  auto exe = svc_.exePath();
  if (!exe) {
    applog::Warn("start with Windows: " + exe.error().Text());
    return;
  }
  if (auto err = svc_.setRunValue(runValueFor(*exe))) applog::Warn("start with Windows: " + err.Text());
}

void App::openPortalPage(bool help) {
  std::string base = svc_.portalBase ? svc_.portalBase() : std::string();
  l_.openURL(help ? helpURL(base) : supportURL(base));
}

void App::showDevicesInfo() {
  std::optional<std::string> host = svc_.hostName ? svc_.hostName() : std::nullopt;
  std::string device = host && !host->empty() ? *host : base::S("This PC", "本机");
  if (!ask(hwnd, devicesQuestion(device), base::S("Force others offline", "强制下线其他客户端"))) return;
  go("log other clients off", [this] { doForceLogoff(false, std::nullopt); }, logoffFailed());
}

}  // namespace ui
