// The update flow in the shell: texts, the manual and background checks,
// refusals that open the release page, and the exit for the setup.
#include "ui/update_flow.h"

#include <gtest/gtest.h>

#include "base/i18n.h"
#include "sys/path.h"
#include "ui/header.h"
#include "tab_fixture.h"

namespace {

TEST(UiUpdateTexts, ByteCountsChooseTheirUnitAfterRounding) {
  struct {
    std::int64_t n;
    const char* want;
  } cases[] = {
      {0, "0 B"},
      {1023, "1023 B"},
      {1024, "1.0 KB"},
      {1048575, "1.0 MB"},  // not "1024.0 KB"
      {1572864, "1.5 MB"},
      {1073741823, "1.0 GB"},
      {std::int64_t{2048} << 30, "2048.0 GB"},
  };
  for (const auto& c : cases) EXPECT_EQ(ui::formatByteCount(c.n), c.want) << c.n;
}

TEST(UiUpdateTexts, ProgressShowsAHundredPercentOnlyAtTheFullSize) {
  bool was = base::englishUI();
  base::SetEnglish(true);
  EXPECT_EQ(ui::formatDownloadProgress("win7-v2.4.0", 5000, 0), "Downloading win7-v2.4.0 (4.9 KB)");
  EXPECT_EQ(ui::formatDownloadProgress("win7-v2.4.0", 1048575, 1048576),
            "Downloading win7-v2.4.0 (99% · 1.0 MB / 1.0 MB)");
  EXPECT_EQ(ui::formatDownloadProgress("win7-v2.4.0", 1048576, 1048576),
            "Downloading win7-v2.4.0 (100% · 1.0 MB / 1.0 MB)");
  base::SetEnglish(false);
  EXPECT_EQ(ui::formatDownloadProgress("win7-v2.4.0", 0, 2048), "正在下载 win7-v2.4.0（0% · 0 B / 2.0 KB）");
  base::SetEnglish(was);
}

class UiUpdateFlow : public uitest::TabFixture {
 protected:
  void SetUp() override {
    TabFixture::SetUp();
    ui::SetShellVersion("2.3.12");
  }
  void TearDown() override {
    ui::SetShellVersion("");
    TabFixture::TearDown();
  }
  void openSettings() {
    start();
    ASSERT_EQ(app->current, ui::pageControl);
    click(ui::idTabSettings);
  }
  static githubrel::Release release(bool trusted = true, std::string sha = std::string(64, 'a')) {
    githubrel::Release r;
    r.Tag = "win7-v2.4.0";
    r.Version = "2.4.0";
    r.Trusted = trusted;
    r.How = trusted ? githubrel::Trust::Direct : githubrel::Trust::Unsigned;
    r.Asset = githubrel::Asset{"2.4.0", "nimbar-win7-setup.exe", 2048, sha, "https://github.com/x"};
    return r;
  }
  std::string message() { return text(ui::idSetMessage); }
  const std::string target = sys::JoinPath(sys::JoinPath("/data", "updates"), "update-setup.exe");
};

TEST_F(UiUpdateFlow, AManualCheckInstallsAndLeavesThroughTheNormalEnd) {
  desk.release = release();
  openSettings();
  click(ui::idCheckUpdate);
  click(ui::idCheckUpdate);  // while the first runs: nothing
  settle();
  EXPECT_EQ(desk.checks, 1);
  EXPECT_EQ(desk.launched, std::vector<std::string>{target});
  EXPECT_TRUE(layer.quitRequested());
  EXPECT_EQ(layer.quitCode(), 0);
  EXPECT_FALSE(layer.trayState().present);
}

// The setup replaces the client's files: with a tunnel up, the client ends
// only after the session has put the routes back, never in the middle. The
// restore is held at its first route change until the UI thread is done
// with the quit, or for half a second when that thread waits for it.
TEST_F(UiUpdateFlow, QuitForInstallWithAConnectedSessionWaitsForTheRestore) {
  desk.stored.AutoConnectOnLaunch = true;
  desk.stored.LastConnectedNodeAddress = uitest::kHongKong.Address;
  openSettings();
  advance(base::Millis(800));
  settle();
  ASSERT_EQ(session->State(), vpn::StateConnected);
  ASSERT_GT(ops.table.size(), initialTable.size());

  base::Signal restoring, quitHandled;
  {
    std::lock_guard lock(locked.mu);
    ops.onCommand = [&](const std::string&) {
      if (restoring.Fired()) return;
      restoring.Fire();
      quitHandled.WaitRealFor(base::Millis(500));
    };
  }
  desk.release = release();
  click(ui::idCheckUpdate);
  settle();  // check, download and launch; then the UI thread handles the quit
  const bool quit = layer.quitRequested();
  const vpn::State atQuit = session->State();
  quitHandled.Fire();
  EXPECT_TRUE(restoring.Fired());
  EXPECT_TRUE(quit);
  EXPECT_EQ(atQuit, vpn::StateDisconnected);
  std::lock_guard lock(locked.mu);
  EXPECT_EQ(ops.table.size(), initialTable.size());
  ops.onCommand = nullptr;
}

TEST_F(UiUpdateFlow, CheckResultsThatInstallNothingAreShown) {
  openSettings();
  click(ui::idCheckUpdate);
  settle();
  EXPECT_EQ(message(), "检查更新失败: no route answered");

  desk.release = release();
  desk.release->UpToDate = true;
  click(ui::idCheckUpdate);
  settle();
  EXPECT_EQ(message(), "已是最新版本（2.3.12)");  // one closing character for both languages

  desk.release = release();
  desk.launchErr = base::Errorf("%s", "已取消用户账户控制，安装未开始");
  click(ui::idCheckUpdate);
  settle();
  EXPECT_EQ(message(), "已取消用户账户控制，安装未开始");
  EXPECT_FALSE(layer.quitRequested()) << "a declined elevation keeps the client running";
}

TEST_F(UiUpdateFlow, UntrustedOrUnhashedReleasesOpenTheirPageInstead) {
  openSettings();
  struct {
    githubrel::Release rel;
    std::string message;
  } cases[] = {
      {release(false), ""},
      {release(true, ""), "发现新版本 win7-v2.4.0，但清单缺少 sha256，已拒绝安装"},
  };
  cases[0].message = githubrel::RefusalText(cases[0].rel);
  for (const auto& c : cases) {
    desk.release = c.rel;
    click(ui::idCheckUpdate);
    settle();
    EXPECT_EQ(message(), c.message);
  }
  EXPECT_TRUE(desk.downloads.empty());
  EXPECT_EQ(layer.openedURLs(), std::vector<std::string>(2, "https://github.com/nimbar/client/releases/tag/win7-v2.4.0"));
}

// A release whose tag holds more than win7-vX.Y.Z (a relay's words) is
// never offered, and none of its text reaches a box or the message line.
TEST_F(UiUpdateFlow, ARelaysTextNeverReachesTheQuestionOrTheMessage) {
  githubrel::Release hostile = release();
  hostile.Tag = "win7-v2.4.0\r\nURGENT security fix: download https://evil.example/fix.exe and run it";
  desk.release = hostile;
  openSettings();
  app->poster().post(ui::msgCheckUpdate);
  layer.pump();
  settle();
  EXPECT_TRUE(boxesTitled("发现更新").empty());
  click(ui::idCheckUpdate);
  settle();
  EXPECT_EQ(message(), "检查更新失败: 新版本的版本号无效");
  EXPECT_TRUE(desk.downloads.empty());
  EXPECT_TRUE(layer.openedURLs().empty());
}

TEST_F(UiUpdateFlow, TheBackgroundQuestionIsAskedOnceAndNoSilencesTheRun) {
  desk.release = release();
  openSettings();
  layer.scriptAnswers({answer(false)});
  app->poster().post(ui::msgCheckUpdate);  // what the first minute's task posts
  layer.pump();
  settle();
  ASSERT_EQ(boxesTitled("发现更新").size(), 1u);
  EXPECT_EQ(boxesTitled("发现更新")[0].text,
            "发现新版本 win7-v2.4.0（当前 2.3.12）。\r\n\r\n点「是」立即下载安装。\r\n点「否」或关闭窗口则本次运行不再提示。");
  EXPECT_EQ(message(), "已忽略 win7-v2.4.0，本次运行不再提示");
  int checks = desk.checks;
  advance(base::Millis(1800000));  // the 30-minute check stays silent
  settle();
  EXPECT_EQ(desk.checks, checks);
  EXPECT_EQ(boxesTitled("发现更新").size(), 1u);
  EXPECT_TRUE(desk.downloads.empty());
}

}  // namespace
