// The desktop shell on the headless window layer with the real session,
// route manager and library against the lab's ocserv: sign in, pick the
// node, Connect, see the connected state and the counter move on the real
// clock, reach the internet through the tunnel, Disconnect, and find the
// client namespace as it was. Global and split mode. The traffic window
// shows a live session measured on the tunnel interface. The tray's Exit and
// an update's quit with the tunnel up leave the namespace as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

#include "applog/applog.h"
#include "base/i18n.h"
#include "base/text.h"
#include "githubrel/githubrel.h"
#include "lab_probes.h"
#include "native/openconnect.h"
#include "release_standins.h"
#include "netcfg/netcfg.h"
#include "support/temp_dir.h"
#include "sys/sys.h"
#include "ui/app.h"
#include "ui/connect_form.h"
#include "ui/ids.h"
#include "ui/settings_form.h"
#include "ui/layer/headless/headless_layer.h"
#include "ui/signin_form.h"
#include "ui/traffic_window.h"
#include "vpn/helpers.h"
#include "vpn/session.h"
#include "vpn/traffic.h"

namespace {

using namespace lab;  // the namespace probes

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

long long msSince(Steady::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Steady::now() - t).count();
}

class ShellLab : public ::testing::TestWithParam<bool> {
 protected:
  static void SetUpTestSuite() {
    applog::testing::ResolveAgain(logDir().path(), logDir().path());
    sys::SetDllDir(env("MARLO_LAB_NATIVE_DIR"));
    ASSERT_FALSE(native::LoadOpenConnect());
    ASSERT_EQ(native::InitSSL(), 0);
  }
  static testsupport::TempDir& logDir() {
    static testsupport::TempDir d;
    return d;
  }

  std::unique_ptr<vpn::Session> makeSession() {
    vpn::Environment e = vpn::SystemEnvironment();
    std::string stage = stageDir.path();
    e.stageScript = [stage](const std::string& dir) { return vpn::ensureAsciiVpncScriptIn(dir, stage); };
    e.loadChinaCIDRs = []() -> base::Result<std::vector<std::string>> {
      return std::vector<std::string>{"198.18.2.0/24"};
    };
    return std::make_unique<vpn::Session>(env("MARLO_LAB_NATIVE_DIR"), vpn::LoadedLibrary(), netcfg::SystemNetOps(),
                                          base::SystemClock(), base::ThreadTasks(), base::ThreadTasks(), e);
  }
  static vpn::Options opts() {
    vpn::Options o;
    o.ServerURL = env("MARLO_LAB_SERVER");
    o.GatewayAddress = "198.18.3.1";
    o.Username = "alice";
    o.Password = "secret";
    return o;
  }

  void SetUp() override {
    base::SetEnglish(false);
    before = networkState();
    session = makeSession();
    // Delayed tasks of the shell may wake after this test: the layer and
    // the application object live as long as the process, as in the product.
    layer = new ui::layer::headless::HeadlessLayer(base::SystemClock(), base::ThreadTasks());
    app = new ui::App(*layer, base::SystemClock(), base::ThreadTasks(), services(), session.get(), nullptr);
  }
  void TearDown() override {
    session->Disconnect();
    for (int i = 0; i < 60 && networkState() != before; ++i) std::this_thread::sleep_for(50ms);
    EXPECT_EQ(networkState(), before) << "the client namespace changed";
    EXPECT_EQ(layer->violations(), std::vector<std::string>{});
    session.reset();
  }

  ui::ShellServices services() {
    ui::ShellServices s;
    s.loadConfig = [] {
      config::Config c;
      c.ServerURL = env("MARLO_LAB_SERVER");
      c.Username = "alice";
      c.Password = "secret";
      return config::Loaded{c, {}};
    };
    s.saveConfig = [](const config::Config&) { return base::Error(); };
    s.validateLogin = [](const std::string& user, const std::string&) -> base::Result<portal::UserInfo> {
      portal::UserInfo u;
      u.Username = user;
      return u;
    };
    s.fetchNodes = [](const std::string&) -> base::Result<std::vector<profile::Node>> {
      return std::vector<profile::Node>{{"实验网关", "Lab gateway", "198.18.3.1", ""}};
    };
    s.saveNodeCache = [](const std::string&, const std::vector<profile::Node>&) { return base::Error(); };
    s.loadNodeCache = [](const std::string&) { return profile::Cached{}; };
    s.isAdmin = [] { return true; };
    s.preferCNY = [] { return true; };
    s.logPath = [] { return std::string("lab.log"); };
    s.splitSupport = [] { return std::make_pair(true, std::string("ok")); };
    s.logoffOtherClients = [this](const std::string& user, const std::string& password) {
      return logoff ? logoff(user, password) : base::Error::New("no portal");
    };
    return s;
  }

  // Handles what the tasks posted until cond holds; false at the limit.
  bool pumpUntil(const std::function<bool()>& cond, std::chrono::milliseconds limit = 20s) {
    auto end = Steady::now() + limit;
    for (;;) {
      layer->pump();
      if (cond()) return true;
      if (Steady::now() >= end) return false;
      std::this_thread::sleep_for(1ms);
    }
  }
  std::string text(int id) { return app->getText(id); }
  bool enabled(int id) { return layer->isEnabled(app->dlg(id)); }
  void click(int id) {
    ASSERT_NE(app->dlg(id), 0u) << id;
    layer->click(app->dlg(id));
  }

  testsupport::TempDir stageDir;
  // The portal's "log the other clients off", as a test binds it.
  std::function<base::Error(const std::string&, const std::string&)> logoff;
  std::string before;
  std::unique_ptr<vpn::Session> session;
  ui::layer::headless::HeadlessLayer* layer = nullptr;
  ui::App* app = nullptr;
};

TEST_P(ShellLab, ConnectFromTheWindowAndDisconnectLeaveTheNamespaceAsItWas) {
  const bool split = GetParam();
  ASSERT_EQ(echo("198.18.4.2"), "198.18.1.2");

  ASSERT_FALSE(app->start());  // stored credentials: it signs in by itself
  ASSERT_TRUE(pumpUntil([&] { return app->current == ui::pageControl; }));
  EXPECT_EQ(layer->listItem(app->dlg(ui::idNodeList), 0), "实验网关");
  EXPECT_EQ(text(ui::idNodeCount), "已加载 1 个节点");
  if (split) click(ui::idSplitCheck);

  auto clicked = Steady::now();
  click(ui::idConnectButton);
  layer->pump();
  ASSERT_TRUE(pumpUntil([&] { return text(ui::idConnectButton) != "连接"; }));
  if (text(ui::idConnectButton) == "连接中…") {
    EXPECT_FALSE(enabled(ui::idConnectButton));
  }
  ASSERT_TRUE(pumpUntil([&] { return text(ui::idConnectButton) == "断开"; })) << text(ui::idConnStatus);
  long long viaShell = msSince(clicked);
  EXPECT_TRUE(enabled(ui::idConnectButton));
  EXPECT_EQ(text(ui::idColNode), "实验网关");
  EXPECT_EQ(text(ui::idColMode), split ? "分流模式" : "全局模式");
  ASSERT_TRUE(pumpUntil([&] { return text(ui::idColTime) == "00:00:01"; }, 5s)) << text(ui::idColTime);

  EXPECT_EQ(echo("198.18.4.2").rfind("192.168.99.", 0), 0u);
  EXPECT_EQ(echo("198.18.2.2").rfind(split ? "198.18.1.2" : "192.168.99.", 0), 0u);

  click(ui::idConnectButton);
  EXPECT_EQ(text(ui::idConnectButton), "断开中…");
  EXPECT_EQ(text(ui::idConnStatus), "正在断开…");
  ASSERT_TRUE(pumpUntil([&] { return text(ui::idConnStatus) == "已断开" && text(ui::idConnectButton) == "连接"; }))
      << text(ui::idConnStatus);
  EXPECT_EQ(text(ui::idColTime), "00:00:00");
  EXPECT_EQ(echo("198.18.4.2"), "198.18.1.2");

  // The session's own latency in the same run, warm like the shell's.
  vpn::Options o = opts();
  o.SplitTunnel = split;
  auto t0 = Steady::now();
  ASSERT_FALSE(session->Connect(o));
  long long direct = msSince(t0);
  session->Disconnect();
  std::printf("%s: click to \"断开\" %lld ms, Connect alone %lld ms, the shell adds %lld ms\n", split ? "split" : "global",
              viaShell, direct, viaShell - direct);
}

// The kill switch set in the Settings tab holds after the server ends the
// session, the status line says so, and Disconnect lifts the block.
TEST_P(ShellLab, TheKillSwitchFromTheSettingsTabHoldsAfterAServerDrop) {
  if (GetParam()) GTEST_SKIP() << "one mode is enough";
  ASSERT_FALSE(app->start());
  ASSERT_TRUE(pumpUntil([&] { return app->current == ui::pageControl; }));
  click(ui::idTabSettings);
  click(ui::idKillSwitch);
  ASSERT_TRUE(app->configCopy().KillSwitchEnabled);
  click(ui::idTabConnect);
  click(ui::idConnectButton);
  ASSERT_TRUE(pumpUntil([&] { return text(ui::idConnectButton) == "断开"; })) << text(ui::idConnStatus);

  control({"disconnect", "alice"});
  ASSERT_TRUE(pumpUntil([&] { return session->State() == vpn::StateError; }, 30s));
  ASSERT_TRUE(pumpUntil([&] { return base::Contains(text(ui::idConnStatus), "Kill Switch"); }, 5s))
      << text(ui::idConnStatus);
  std::printf("status after the drop: %s\n", text(ui::idConnStatus).c_str());
  EXPECT_EQ(text(ui::idConnectButton), "连接");
  EXPECT_EQ(echo("198.18.4.2"), "");
  EXPECT_FALSE(base::Contains(routeGet("198.18.4.2"), "dev c0")) << routeGet("198.18.4.2");

  // Signing out disconnects, which lifts the block.
  app->onCommand(ui::idSignOut);
  EXPECT_EQ(app->current, ui::pageLogin);
  ASSERT_TRUE(pumpUntil([&] { return session->State() == vpn::StateDisconnected; }));
  bool restored = pumpUntil([&] { return networkState() == before; }, 5s);
  EXPECT_TRUE(restored) << "the block outlived the disconnect";
  EXPECT_EQ(echo("198.18.4.2"), "198.18.1.2");
}

// Another client holds the account's only slot: the window offers to log it
// off, the portal does (the server drops that session), and the reconnect
// takes the slot.
TEST_P(ShellLab, AFullAccountIsOfferedTheLogOffAndReconnects) {
  if (GetParam()) GTEST_SKIP() << "one mode is enough";
  struct Unlimited {
    ~Unlimited() {
      sys::RunProcess(env("MARLO_LAB_CONTROL"), {"stop"}, 30000);
      sys::RunProcess(env("MARLO_LAB_CONTROL"), {"start", "0"}, 30000);
    }
  } unlimited;
  control({"stop"});
  control({"start", "1"});
  std::unique_ptr<vpn::Session> holder = makeSession();
  ASSERT_FALSE(holder->Connect(opts()));
  std::string withHolder = networkState();
  int logoffs = 0;
  logoff = [&](const std::string& user, const std::string& password) {
    ++logoffs;
    EXPECT_EQ(user, "alice");
    EXPECT_EQ(password, "secret");
    // The portal answers once the gateway has let the other session go.
    auto r = sys::RunProcess(env("MARLO_LAB_CONTROL"), {"disconnect", user}, 30000);
    if (!r || r->exitCode != 0) return base::Error::New("occtl disconnect failed");
    for (auto end = Steady::now() + 30s; holder->State() != vpn::StateError && Steady::now() < end;)
      std::this_thread::sleep_for(10ms);
    holder->Disconnect();
    return base::Error();
  };

  ASSERT_FALSE(app->start());
  ASSERT_TRUE(pumpUntil([&] { return app->current == ui::pageControl; }));
  layer->scriptAnswers({{true, {}}});
  click(ui::idConnectButton);
  ASSERT_TRUE(pumpUntil([&] { return !layer->boxes().empty(); }, 30s)) << text(ui::idConnStatus);
  const ui::layer::headless::BoxRecord& box = layer->boxes().front();
  EXPECT_EQ(box.title, "同时在线数已满");
  EXPECT_TRUE(box.question);
  EXPECT_TRUE(box.answer);

  ASSERT_TRUE(pumpUntil([&] { return text(ui::idConnectButton) == "断开"; }, 30s)) << text(ui::idConnStatus);
  EXPECT_EQ(logoffs, 1);
  EXPECT_EQ(holder->State(), vpn::StateDisconnected);
  EXPECT_EQ(echo("198.18.4.2").rfind("192.168.99.", 0), 0u);
  EXPECT_TRUE(base::Contains(base::Join(app->logLines(), "\n"), "已请求强制下线其他客户端"));
  EXPECT_EQ(layer->boxes().size(), 1u);
  session->Disconnect();
}

// Ending the program with the tunnel up. Whatever ends the loop, the
// process may be gone right after it ends: the namespace must be as it was
// by then, not some time later.
TEST_P(ShellLab, TrayExitWhileConnectedLeavesTheNamespaceAsItWas) {
  ASSERT_FALSE(app->start());
  ASSERT_TRUE(pumpUntil([&] { return app->current == ui::pageControl; }));
  if (GetParam()) click(ui::idSplitCheck);
  click(ui::idConnectButton);
  ASSERT_TRUE(pumpUntil([&] { return text(ui::idConnectButton) == "断开"; })) << text(ui::idConnStatus);
  ASSERT_NE(networkState(), before);

  layer->chooseNextMenuItem(ui::idTrayExit);
  layer->tray(ui::layer::TrayEvent::RightUp);
  ASSERT_TRUE(pumpUntil([&] { return layer->quitRequested(); }));
  EXPECT_EQ(networkState(), before) << "the client namespace changed";
  EXPECT_EQ(session->State(), vpn::StateDisconnected);
  EXPECT_FALSE(layer->trayState().present);
  EXPECT_EQ(echo("198.18.4.2"), "198.18.1.2");
}

// An update found while connected: the release comes from stand-ins of
// GitHub's origins on loopback, the user says yes, the installer is
// downloaded and verified, and the client quits so the setup can replace
// its files. The setup itself only exists on Windows: here it is recorded.
TEST_P(ShellLab, TheQuitForAnUpdateWhileConnectedLeavesTheNamespaceAsItWas) {
  if (GetParam()) GTEST_SKIP() << "one mode is enough";
  testsupport::TempDir pki, data;
  testservers::TestCA ca{pki.path()};
  testservers::ReleaseStandins standins{ca.Issue("localhost", {"localhost"}, {"127.0.0.1"})};
  testservers::SigningKey publisher;
  testservers::Published pub;
  pub.installer = std::string(256 * 1024, 'x');
  pub.signer = &publisher;
  standins.Publish(pub);
  struct CertFile {
    explicit CertFile(const std::string& path) { sys::Setenv("SSL_CERT_FILE", path); }
    ~CertFile() { sys::Unsetenv("SSL_CERT_FILE"); }
  } certFile{ca.caPath()};
  githubrel::Settings settings;
  settings.hosts.github = standins.GitHubHosts();
  settings.signingKeys = {publisher.PublicBase64()};
  settings.dataDir = [dir = data.path()]() -> base::Result<std::string> { return dir; };
  auto updater = std::make_shared<githubrel::Updater>(std::move(settings));
  std::vector<std::string> launched;

  ui::ShellServices s = services();
  s.checkRelease = [updater](const std::string& own) { return updater->Check(own); };
  s.downloadVerified = [updater](const githubrel::Asset& a, const std::string& target, const githubrel::Progress& p) {
    return updater->DownloadVerified(a, target, p);
  };
  s.dataDir = [dir = data.path()]() -> base::Result<std::string> { return dir; };
  s.launchSetup = [&launched](const std::string& path, const githubrel::Asset&) {
    launched.push_back(path);
    return base::Error();
  };
  s.releasePage = [](const githubrel::Release&) { return std::string(); };
  app = new ui::App(*layer, base::SystemClock(), base::ThreadTasks(), s, session.get(), nullptr);
  ASSERT_FALSE(app->start());
  ASSERT_TRUE(pumpUntil([&] { return app->current == ui::pageControl; }));
  click(ui::idConnectButton);
  ASSERT_TRUE(pumpUntil([&] { return text(ui::idConnectButton) == "断开"; })) << text(ui::idConnStatus);
  ASSERT_NE(networkState(), before);

  layer->scriptAnswers({{true, {}}});
  app->poster().post(ui::msgCheckUpdate);  // what the first minute's task posts
  ASSERT_TRUE(pumpUntil([&] { return layer->quitRequested(); }, 60s)) << text(ui::idSetMessage);
  EXPECT_EQ(networkState(), before) << "the client namespace changed";
  EXPECT_EQ(session->State(), vpn::StateDisconnected);
  ASSERT_EQ(layer->boxes().size(), 1u);
  EXPECT_EQ(layer->boxes().front().title, "发现更新");
  ASSERT_EQ(launched.size(), 1u);
  EXPECT_EQ(testsupport::ReadFile(launched[0]), pub.installer);
  EXPECT_EQ(echo("198.18.4.2"), "198.18.1.2");
  EXPECT_TRUE(githubrel::WaitForTransfers(60s));
}

// "12.5 Mbps" → 12.5e6; -1 for anything else.
double bitsPerSecond(const std::string& text) {
  double v = 0;
  char unit[8] = {};
  if (std::sscanf(text.c_str(), "%lf %7s", &v, unit) != 2) return -1;
  std::string u = unit;
  if (u == "bps") return v;
  if (u == "kbps") return v * 1e3;
  if (u == "Mbps") return v * 1e6;
  if (u == "Gbps") return v * 1e9;
  return -1;
}

// The traffic window on a live session: the monitor measures the real
// tunnel interface while iperf3 sends through it, and the window shows it.
TEST_P(ShellLab, TheTrafficWindowShowsALiveSession) {
  if (GetParam()) GTEST_SKIP() << "one mode is enough";
  // Like the product's, the monitor lives as long as the process.
  auto* monitor = new vpn::TrafficMonitor(
      [dir = stageDir.path()]() -> base::Result<std::string> { return dir + "/traffic-history.json"; });
  app = new ui::App(*layer, base::SystemClock(), base::ThreadTasks(), services(), session.get(), monitor);
  ASSERT_FALSE(app->start());
  ASSERT_TRUE(pumpUntil([&] { return app->current == ui::pageControl; }));
  click(ui::idConnectButton);
  ASSERT_TRUE(pumpUntil([&] { return text(ui::idConnectButton) == "断开"; })) << text(ui::idConnStatus);
  app->onCommand(ui::idTrafficButton);
  ui::TrafficWindow* win = app->trafficWindow();
  ASSERT_NE(win->window(), 0u);
  auto shown = [&](int id) { return layer->text(layer->findControl(win->window(), id)); };

  control({"iperf-start"});
  std::string iperf;
  std::thread client([&] { iperf = run("/usr/bin/iperf3", {"-c", "198.18.4.2", "-t", "8", "-b", "20M"}); });
  bool live = pumpUntil(
      [&] { return bitsPerSecond(shown(ui::idTrafficOutNow)) > 1e6 && bitsPerSecond(shown(ui::idTrafficInNow)) > 0; },
      15s);
  std::printf("while iperf3 runs: in %s, out %s (max %s), %s; %s\n", shown(ui::idTrafficInNow).c_str(),
              shown(ui::idTrafficOutNow).c_str(), shown(ui::idTrafficOutMax).c_str(), shown(ui::idTrafficTotal).c_str(),
              shown(ui::idTrafficSession).c_str());
  client.join();
  ASSERT_TRUE(live) << iperf;
  EXPECT_TRUE(base::Contains(iperf, "receiver")) << iperf;
  EXPECT_TRUE(shown(ui::idTrafficSession).starts_with("实验网关 · 全局模式 · 00:00:")) << shown(ui::idTrafficSession);
  EXPECT_TRUE(shown(ui::idTrafficTotal).ends_with(" MB")) << shown(ui::idTrafficTotal);
  const auto& out = win->chart().outSamples();
  ASSERT_FALSE(out.empty());
  EXPECT_GT(*std::max_element(out.begin(), out.end()), 1e6);
  auto chart = layer->paint(layer->findControl(win->window(), ui::idTrafficChart));
  int polygons = 0;
  for (const auto& op : chart.ops) polygons += op.kind == ui::layer::headless::DrawOp::Kind::Polygon;
  EXPECT_EQ(polygons, 2);

  // After the disconnect the monitor goes on with zero rates.
  click(ui::idConnectButton);
  ASSERT_TRUE(pumpUntil([&] { return session->State() == vpn::StateDisconnected; }));
  EXPECT_TRUE(pumpUntil([&] { return shown(ui::idTrafficOutNow) == "0 bps" && shown(ui::idTrafficInNow) == "0 bps"; },
                        10s))
      << shown(ui::idTrafficOutNow);
  monitor->Close();
}

INSTANTIATE_TEST_SUITE_P(Modes, ShellLab, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? std::string("Split") : std::string("Global"); });

}  // namespace
