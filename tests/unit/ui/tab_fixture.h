/*
 * Builds the real shell over a real VPN session and records what reaches the world outside the
 * window. The session is wired to the scripted library, an in-memory routing table behind a
 * locking wrapper, fake time and tracked loop threads, while Desk answers every shell service from
 * plain fields. The constructor prepares the routing table, the session's environment and the
 * session. SetUp switches to Chinese and stores credentials, and each test then calls start(),
 * which creates the App and lets its sign-in run. settle() and advance() run fake-time tasks on a
 * separate thread and then pump what they posted. TearDown stops the session, clears its hooks,
 * frees the App before the session and checks both violation lists.
 */
#pragma once
// The shell with a real VPN session on the scripted library, the in-memory
// routing table and fake time, driven through the headless layer. Settings,
// portal and profile host live in memory. Background tasks run on a thread
// of their own, so a task that touches a window is a recorded violation.

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>

#include "base/i18n.h"
#include "fakes/fake_library.h"
#include "fakes/fake_netops.h"
#include "fakes/fake_time.h"
#include "fakes/locked_netops.h"
#include "fakes/tracked_threads.h"
#include "ui/app.h"
#include "ui/connect_form.h"
#include "ui/layer/headless/headless_layer.h"
#include "ui/settings_form.h"
#include "ui/signin_form.h"
#include "vpn/session.h"

namespace uitest {

using ui::layer::Handle;

// Three profile nodes reused as the default profile list, so tests can compare list labels and
// selections against them.
inline const profile::Node kTokyo{"东京", "Tokyo", "198.18.3.1:443", ""};
inline const profile::Node kHongKong{"香港", "Hong Kong", "198.18.3.2:443", ""};
inline const profile::Node kSeoul{"首尔", "Seoul", "198.18.3.3:443", ""};

// What lies beyond the window, in memory.
struct Desk {
  // Guards every Desk field the service callbacks read or write, because those callbacks run on
  // task threads; a test that changes a field while the shell runs (such as payText) takes this
  // lock too.
  std::mutex mu;
  config::Config stored;
  std::vector<config::Config> saved;
  // fetchNodes hands back this list while profileUp is true; setting profileUp false makes the
  // fetch fail with a download error instead.
  std::vector<profile::Node> profileNodes{kTokyo, kHongKong, kSeoul};
  bool profileUp = true;
  bool admin = true;
  bool restartAccepted = true;
  int restarts = 0;
  std::pair<bool, std::string> splitSupport{true, "ok"};
  int logoffs = 0;
  base::Error logoffErr;
  // Runs before mu is taken, so a hook may block (the second log-off test parks it on a signal)
  // without holding the lock that other callbacks need.
  std::function<void()> duringLogoff;
  std::string exe = "C:\\Program Files\\NIMBAR\\marlo.exe";
  std::optional<std::string> runValue;
  int runWrites = 0, runDeletes = 0;
  // Reset it to make hostName return nullopt, which sends the Devices prompt to its fallback
  // device label.
  std::optional<std::string> host = std::string("DESK-7");
  // When the account's plan ends (none: the portal names no end).
  std::optional<base::WallTime> planEnd;
  // The portal's orders: each new one gets the next number and this payment
  // text; polls are counted.
  std::string payText = "https://qr.alipay.example/pay?o=1";
  // Each createOrder bumps orders and names the order "NO" plus that count (NO1, NO2, …); each
  // status poll bumps polls.
  int orders = 0, polls = 0;
  // The updater: no release means no route answered.
  std::optional<githubrel::Release> release;
  base::Error downloadErr, launchErr;
  std::vector<std::string> downloads, launched;
  int checks = 0;

  // Builds a fresh ShellServices on every call, with each callback capturing this Desk by pointer,
  // so the Desk must outlive any App built from it.
  ui::ShellServices services() {
    ui::ShellServices s;
    s.loadConfig = [this] {
      std::lock_guard lock(mu);
      return config::Loaded{stored, {}};
    };
    // Each save replaces stored, so a later load sees it, and is also appended to saved, so tests
    // can count saves and inspect the last config.
    s.saveConfig = [this](const config::Config& c) {
      std::lock_guard lock(mu);
      stored = c;
      saved.push_back(c);
      return base::Error();
    };
    // Accepts any credentials. It fills an end time, cut down to whole seconds, only when planEnd
    // is set; otherwise the account carries no end.
    s.validateLogin = [this](const std::string& user, const std::string&) -> base::Result<portal::UserInfo> {
      std::lock_guard lock(mu);
      portal::UserInfo u;
      u.ID = 42;
      u.Username = user;
      if (planEnd) {
        u.EndParsed = std::chrono::floor<std::chrono::seconds>(*planEnd);
        u.EndTime = "2026-01-06 00:00:00";
      }
      return u;
    };
    s.createOrder = [this](std::int64_t, std::int64_t, int, int) -> base::Result<portal::OrderInfo> {
      std::lock_guard lock(mu);
      ++orders;
      return portal::OrderInfo{"NO" + std::to_string(orders), payText};
    };
    // Always answers "not paid", so a payment poll keeps going until the shell itself stops it,
    // and the poll count shows whether it did.
    s.getOrderStatus = [this](std::int64_t, const std::string&) -> base::Result<bool> {
      std::lock_guard lock(mu);
      ++polls;
      return false;
    };
    s.fetchNodes = [this](const std::string&) -> base::Result<std::vector<profile::Node>> {
      std::lock_guard lock(mu);
      if (!profileUp) return base::Errorf("%s", "Could not download profile.xml.");
      return profileNodes;
    };
    s.saveNodeCache = [](const std::string&, const std::vector<profile::Node>&) { return base::Error(); };
    s.loadNodeCache = [](const std::string&) { return profile::Cached{}; };
    s.sendEmailCode = [](const std::string&) { return base::Error(); };
    s.registerAccount = [](const std::string&, const std::string&, const std::string&, const std::string&,
                           const std::string&) { return base::Error(); };
    s.isAdmin = [this] {
      std::lock_guard lock(mu);
      return admin;
    };
    s.preferCNY = [] { return true; };
    s.logPath = [] { return std::string("C:\\logs\\NimbarClient.log"); };
    s.splitSupport = [this] {
      std::lock_guard lock(mu);
      return splitSupport;
    };
    // The hook runs first, and the count and logoffErr (empty by default) only come after it, so a
    // blocked hook leaves logoffs unchanged.
    s.logoffOtherClients = [this](const std::string&, const std::string&) {
      if (duringLogoff) duringLogoff();
      std::lock_guard lock(mu);
      ++logoffs;
      return logoffErr;
    };
    s.restartAsAdmin = [this] {
      std::lock_guard lock(mu);
      ++restarts;
      return restartAccepted;
    };
    s.hasTapWindows = [] { return false; };
    s.isWindows7 = [] { return false; };
    s.exePath = [this]() -> base::Result<std::string> {
      std::lock_guard lock(mu);
      return exe;
    };
    // Writes and deletes are counted separately: runWrites shows whether the shell wrote an entry,
    // and runValue shows what it currently holds.
    s.setRunValue = [this](const std::string& v) {
      std::lock_guard lock(mu);
      runValue = v;
      ++runWrites;
      return base::Error();
    };
    s.deleteRunValue = [this] {
      std::lock_guard lock(mu);
      runValue.reset();
      ++runDeletes;
      return base::Error();
    };
    s.hostName = [this] {
      std::lock_guard lock(mu);
      return host;
    };
    s.portalBase = [] { return std::string("https://portal.example"); };
    // With no release set, every check fails; checks counts the calls either way.
    s.checkRelease = [this](const std::string&) -> base::Result<githubrel::Release> {
      std::lock_guard lock(mu);
      ++checks;
      if (!release) return base::Errorf("%s", "no route answered");
      return *release;
    };
    // Reports half and then full progress before recording the target, and records the target even
    // when downloadErr makes the call fail.
    s.downloadVerified = [this](const githubrel::Asset& a, const std::string& target,
                                const githubrel::Progress& progress) -> base::Result<std::string> {
      progress(a.Size / 2, a.Size);
      progress(a.Size, a.Size);
      std::lock_guard lock(mu);
      downloads.push_back(target);
      if (downloadErr) return downloadErr;
      return target;
    };
    s.dataDir = []() -> base::Result<std::string> { return std::string("/data"); };
    s.launchSetup = [this](const std::string& path, const githubrel::Asset&) {
      std::lock_guard lock(mu);
      launched.push_back(path);
      return launchErr;
    };
    s.releasePage = [](const githubrel::Release& r) { return "https://github.com/nimbar/client/releases/tag/" + r.Tag; };
    return s;
  }
};

class TabFixture : public ::testing::Test {
 protected:
  // A long real-time grace for waits on real threads; the exit test sets it to zero so each wait
  // of the exit reaches its limit in fake time.
  TabFixture() {
    time.realGrace = base::Millis(60000);
    // One default route via 192.168.1.1. initialTable keeps a copy of the starting table so tests
    // can check that connecting and exiting leave the same number of rows behind.
    ops.table.push_back(fakes::FakeNetOps::Row("0.0.0.0", 0, "192.168.1.1", 12, 25));
    ops.routePrint = "          0.0.0.0          0.0.0.0      192.168.1.1    192.168.1.23     25\r\n";
    ops.interfaces["tun-hk01"] = 23;
    initialTable = ops.table;

    vpn::Environment& env = sessionEnv;
    env.isAdmin = [] { return true; };
    // Fails with stageFailure's text when one is set. It reads that text under the fixture's own
    // mutex because setStageFailure may change it from the test thread.
    env.stageScript = [this](const std::string&) -> base::Result<std::string> {
      std::lock_guard lock(mu);
      if (!stageFailure.empty()) return base::Errorf("%s", stageFailure);
      return std::string("/stage/script");
    };
    env.loadChinaCIDRs = []() -> base::Result<std::vector<std::string>> {
      return std::vector<std::string>{"1.0.1.0/24", "1.0.2.0/23"};
    };
    env.ensureWintunReady = [](const std::string&) { return native::WintunReady{"wintun ready", {}}; };
    env.prepareTunBackend = [](const std::string&) -> base::Result<native::TunPrepareResult> {
      native::TunPrepareResult r;
      r.Backend = native::BackendTAP;
      r.Detail = "forced";
      return r;
    };
    env.tapInstallHint = [](const std::string&) { return std::string("HINT"); };
    // Only the stored server's host resolves; any other name gets an empty list.
    env.lookupIPv4 = [](const std::string& host) {
      if (host == "node.hk01.example.com") return std::vector<std::string>{"203.0.113.9"};
      return std::vector<std::string>{};
    };
    session = makeSession();
  }

  // The shell-exit test calls this again after freeing the session, so the fixture's TearDown
  // still finds a session to disconnect.
  std::unique_ptr<vpn::Session> makeSession() {
    return std::make_unique<vpn::Session>("/native", lib, locked, time, time, loops, sessionEnv);
  }

  void SetUp() override {
    wasEnglish_ = base::englishUI();
    base::SetEnglish(false);
    desk.stored.ServerURL = "https://node.hk01.example.com";
    desk.stored.Username = "alice1";
    desk.stored.Password = "secret1";
  }

  void TearDown() override {
    lib.Unstick();
    // Disconnects and waits until no session loop thread is left, so nothing runs inside the
    // session while the App and then the session are destroyed below.
    session->Disconnect();
    EXPECT_TRUE(loops.WaitRunning(0));
    // The hooks lead into the App; nothing may call them once it is gone.
    session->Log = nullptr;
    session->OnState = nullptr;
    session->OnTransport = nullptr;
    app.reset();
    session.reset();
    base::SetEnglish(wasEnglish_);
    base::SetUILanguage("");
    EXPECT_EQ(layer.violations(), std::vector<std::string>{});
    EXPECT_EQ(lib.Violations(), std::vector<std::string>{});
  }

  // Starts the shell; with stored credentials it signs in by itself.
  void start() {
    // Shell tasks go to shellTasks when a test set it, else to fake time's own queue. app->start()
    // must return no error, and settle() then lets the automatic sign-in finish.
    app = std::make_unique<ui::App>(layer, time, shellTasks ? *shellTasks : time, desk.services(), session.get(),
                                    traffic);
    ASSERT_FALSE(app->start());
    settle();
  }
  // Background tasks run on another thread, then the UI thread handles
  // what they posted.
  void settle() {
    // Running the ready tasks on a separate thread and joining it means a task that touches a
    // window shows up in layer.violations(); only then does the UI thread pump what they posted.
    std::thread([this] { time.RunReady(); }).join();
    layer.pump();
  }
  // Moves fake time on (delayed tasks run on another thread), then pumps.
  void advance(base::Millis d) {
    // Delayed tasks that come due during the advance also run on that other thread, such as a
    // payment poll every few seconds.
    std::thread([this, d] { time.Advance(d); }).join();
    layer.pump();
  }
  Handle ctl(int id) { return app->dlg(id); }
  std::string text(int id) { return app->getText(id); }
  bool enabled(int id) { return layer.isEnabled(ctl(id)); }
  bool checked(int id) { return layer.isChecked(ctl(id)); }
  void click(int id) {
    // A failed ASSERT here only returns from click(), so the calling test goes on; later checks
    // then fail on their own.
    ASSERT_NE(ctl(id), 0u) << id;
    layer.click(ctl(id));
    layer.pump();
  }
  // Clicks and lets every task it started finish.
  void clickAndSettle(int id) {
    click(id);
    settle();
  }
  std::string selectedLabel() {
    Handle list = ctl(ui::idNodeList);
    int i = layer.listSelection(list);
    // -1 (no selection) gives an empty label rather than a list lookup.
    return i < 0 ? std::string() : layer.listItem(list, i);
  }
  static ui::layer::headless::Answer answer(bool yes) { return {yes, nullptr}; }
  std::vector<ui::layer::headless::BoxRecord> boxesTitled(const std::string& title) {
    std::vector<ui::layer::headless::BoxRecord> out;
    for (const auto& b : layer.boxes())
      if (b.title == title) out.push_back(b);
    return out;
  }
  void setStageFailure(std::string t) {
    std::lock_guard lock(mu);
    stageFailure = std::move(t);
  }
  // The gateway refuses the login because another client holds the slot.
  void holdSlotElsewhere(bool held) {
    // Held: the cookie call returns -22 and, during it, the library is given an auth form carrying
    // the gateway's message. Not held: both are cleared, so logins succeed again.
    lib.obtainCookieRc = held ? -22 : 0;
    lib.duringCookie = held ? std::function<void(fakes::FakeLibrary&)>([](fakes::FakeLibrary& l) {
      oc_auth_form form{};
      char msg[] = "您的账号已在其他设备同时在线";
      form.message = msg;
      l.AuthForm(&form);
    })
                            : nullptr;
  }

  fakes::FakeTime time;
  fakes::FakeLibrary lib;
  fakes::FakeNetOps ops;
  fakes::LockedNetOps locked{ops};
  fakes::TrackedThreads loops;
  std::vector<netcfg::mibIPForwardRow> initialTable;
  vpn::Environment sessionEnv;
  std::unique_ptr<vpn::Session> session;
  // Where the shell's own tasks go (fake time's queue unless a test parks them).
  base::Tasks* shellTasks = nullptr;
  ui::layer::headless::HeadlessLayer layer{time, time};
  Desk desk;
  std::unique_ptr<ui::App> app;
  // The traffic monitor the shell drives, when a test gives it one.
  vpn::TrafficMonitor* traffic = nullptr;
  std::mutex mu;
  std::string stageFailure;

 private:
  bool wasEnglish_ = false;
};

}  // namespace uitest
