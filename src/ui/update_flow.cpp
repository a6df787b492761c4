// The updater in the client: a manual check installs what it finds, the
// background checks ask once per run. Every text goes to the Settings
// tab's message line by posting. Only a release that came straight from
// GitHub or with a manifest signed by one of our keys is installed; any
// other opens the release page instead.
#include "ui/update_flow.h"

#include <algorithm>

#include "applog/applog.h"
#include "base/i18n.h"
#include "base/text.h"
#include "sys/path.h"
#include "ui/app.h"
#include "ui/desktop.h"
#include "ui/settings_form.h"

namespace ui {

std::string formatByteCount(std::int64_t n) {
  if (n < 1024) return base::Sprintf("%d %s", static_cast<long long>(n), "B");
  static const char* const kUnits[] = {"KB", "MB", "GB"};
  double v = static_cast<double>(n);
  int unit = -1;
  while (unit < 2 && v >= 1024) {
    v /= 1024;
    ++unit;
  }
  // The unit is chosen after rounding: 1,048,575 bytes is 1.0 MB, not 1024.0 KB.
  if (unit < 2 && v * 10 + 0.5 >= 1024 * 10) {
    v /= 1024;
    ++unit;
  }
  return base::Sprintf("%.1f %s", v, kUnits[unit]);
}

std::string formatDownloadProgress(const std::string& tag, std::int64_t done, std::int64_t total) {
  if (total < 1) return base::Sf("Downloading %s (%s)", "正在下载 %s（%s）", tag, formatByteCount(done));
  long long pct = std::clamp<long long>(done * 100 / total, 0, 100);
  return base::Sf("Downloading %s (%d%% · %s / %s)", "正在下载 %s（%d%% · %s / %s）", tag, pct, formatByteCount(done),
                  formatByteCount(total));
}

std::string ownVersionForUpdates() {
  std::string v = base::TrimSpace(shellVersion());
  return v.empty() ? "dev" : v;
}

void App::startCheckUpdate() {
  {
    std::lock_guard lock(mu);
    if (updateBusy) return;
    updateBusy = true;
  }
  go(
      "update check",
      [this] {
        checkUpdate();
        std::lock_guard lock(mu);
        updateBusy = false;
      },
      updateFailed());
}

void App::checkUpdate() {
  poster_.postSetMsg(base::S("Checking for updates…", "正在检查更新…"));
  std::string own = ownVersionForUpdates();
  auto rel = svc_.checkRelease(own);
  if (!rel) {
    poster_.postSetMsg(base::S("Update check failed: ", "检查更新失败: ") + rel.error().Text());
    return;
  }
  if (rel->UpToDate) {
    poster_.postSetMsg(base::S("You are up to date (", "已是最新版本（") + own + ")");
    return;
  }
  if (githubrel::ShownTag(*rel).empty()) {
    poster_.postSetMsg(base::S("Update check failed: ", "检查更新失败: ") +
                       base::S("the release has no valid version", "新版本的版本号无效"));
    return;
  }
  installFoundUpdate(*rel);
}

void App::checkUpdateBackground() {
  if (!desktop::UpdatesElsewhere().empty()) return;
  {
    std::lock_guard lock(mu);
    if (updateBusy || updatePromptDone || updatePromptShowing || exiting) return;
  }
  auto rel = svc_.checkRelease(ownVersionForUpdates());
  if (!rel || rel->UpToDate || githubrel::ShownTag(*rel).empty()) return;
  {
    std::lock_guard lock(mu);
    if (updatePromptDone || updatePromptShowing || exiting) return;
    pendingUpdate = *rel;
  }
  poster_.post(msgOfferUpdate);
}

void App::offerPendingUpdate() {
  githubrel::Release rel;
  {
    std::lock_guard lock(mu);
    if (updatePromptDone || updatePromptShowing || !pendingUpdate) return;
    rel = *pendingUpdate;
    updatePromptShowing = true;
  }
  // Only what the client itself made of the release is shown: a relay's
  // tag or notes never reach the question.
  const std::string shown = githubrel::ShownTag(rel);
  std::string text = base::Sf("A new version %s is available (you have %s).\r\n\r\nYes = download and install now.\r\n"
                              "No or close = do not ask again this session.",
                              "发现新版本 %s（当前 %s）。\r\n\r\n点「是」立即下载安装。\r\n点「否」或关闭窗口则本次运行不再提示。",
                              shown, ownVersionForUpdates());
  bool yes = ask(hwnd, text, base::S("Update available", "发现更新"));
  {
    std::lock_guard lock(mu);
    updatePromptDone = true;
    updatePromptShowing = false;
  }
  if (!yes) {
    setText(idSetMessage, base::Sf("Ignored %s for this session", "已忽略 %s，本次运行不再提示", shown));
    return;
  }
  go(
      "update",
      [this, rel] {
        {
          std::lock_guard lock(mu);
          if (updateBusy) return;
          updateBusy = true;
        }
        installFoundUpdate(rel);
        std::lock_guard lock(mu);
        updateBusy = false;
      },
      updateFailed());
}

std::function<void(const std::string&)> App::updateFailed() {
  return [this](const std::string& why) {
    {
      std::lock_guard lock(mu);
      updateBusy = false;
    }
    poster_.postSetMsg(base::S("Update check failed: ", "检查更新失败: ") + why);
  };
}

void App::openReleasePage(const githubrel::Release& rel) {
  std::string page = svc_.releasePage(rel);
  if (page.empty()) return;
  // The browser is the UI thread's to open: hand the address over.
  poster_.postText(msgOpenReleasePage, page);
}

void App::installFoundUpdate(const githubrel::Release& rel) {
  const std::string shown = githubrel::ShownTag(rel);
  if (!rel.Asset || rel.Asset->Filename.empty()) {
    poster_.postSetMsg(base::Sf("New version %s has no installer", "发现新版本 %s，但没有安装包", shown));
    return openReleasePage(rel);
  }
  if (rel.Asset->Sha256.empty()) {
    poster_.postSetMsg(base::Sf("New version %s is missing sha256 in the manifest; install refused",
                                "发现新版本 %s，但清单缺少 sha256，已拒绝安装", shown));
    return openReleasePage(rel);
  }
  if (!rel.Trusted) {
    poster_.postSetMsg(githubrel::RefusalText(rel));
    return openReleasePage(rel);
  }
  auto dir = svc_.dataDir();
  if (!dir) {
    poster_.postSetMsg(base::S("Update check failed: ", "检查更新失败: ") + dir.error().Text());
    return;
  }
  poster_.postSetMsg(base::Sf("Found %s, downloading installer…", "发现 %s，正在下载安装包…", shown));
  std::string target = ::sys::JoinPath(::sys::JoinPath(*dir, "updates"), "update-setup.exe");
  std::string tag = shown;
  auto path = svc_.downloadVerified(*rel.Asset, target, [this, tag](std::int64_t done, std::int64_t total) {
    poster_.postSetMsg(formatDownloadProgress(tag, done, total));
  });
  if (!path) {
    poster_.postSetMsg(base::S("Update check failed: ", "检查更新失败: ") + path.error().Text());
    return openReleasePage(rel);
  }
  if (auto err = svc_.launchSetup(*path, *rel.Asset)) {
    poster_.postSetMsg(err.Text());
    return;
  }
  poster_.postSetMsg(base::S("Installer started. The client will exit so files can be replaced.",
                             "安装程序已启动，客户端即将退出以便覆盖文件。"));
  poster_.post(msgQuitForInstall);
}

// The setup replaces the client's files: the client leaves through the
// normal end (tray icon, traffic history, the tunnel and its routes undone,
// bounded), so a version that knows nothing of them finds nothing behind.
void App::quitForInstall() {
  {
    std::lock_guard lock(mu);
    exiting = true;
  }
  if (hwnd) l_.destroyWindow(hwnd);
}

}  // namespace ui
