// The end of the shell and the session's life: start-up frees the session
// right after the shell returns, while tasks the shell started (a
// Disconnect clicked just before Exit) may not have run yet. They must
// find the session gone instead of using freed memory (the sanitizer
// build reports any such use).
#include <gtest/gtest.h>

#include "applog/applog.h"
#include "base/text.h"
#include "native/platform.h"
#include "support/temp_dir.h"
#include "tab_fixture.h"

namespace {

using namespace ui;

class UiShellExit : public uitest::TabFixture {
 protected:
  // The shell's tasks wait here until the test lets them run.
  fakes::FakeTime parked;
  void runParked() {
    std::thread([this] { parked.RunReady(); }).join();
    layer.pump();
  }
};

TEST_F(UiShellExit, ADisconnectClickedBeforeExitNeverReachesTheFreedSession) {
  shellTasks = &parked;
  start();
  runParked();  // the start-up sign-in
  ASSERT_EQ(app->current, pageControl);
  click(idConnectButton);
  runParked();
  ASSERT_EQ(session->State(), vpn::StateConnected);

  click(idConnectButton);  // Disconnect: its task has not run yet
  app->onCommand(idTrayExit);
  ASSERT_TRUE(layer.quitRequested());
  EXPECT_TRUE(app->sessionReleased());
  EXPECT_EQ(ops.table.size(), initialTable.size());

  // What start-up does once the shell has returned; then the late task runs.
  session.reset();
  runParked();
  session = makeSession();  // a fresh one for the fixture's own end
}

// The session does not settle within the exit's limit (its main loop
// ignores the cancel): the process ends anyway, and the log says so, as
// routes may stay behind.
TEST_F(UiShellExit, AnExitWhoseRestoreOutlastsTheLimitEndsAndSaysSoInTheLog) {
  testsupport::TempDir logDir;
  applog::testing::ResolveAgain(logDir.path(), logDir.path());
  struct RestoreLog {
    ~RestoreLog() { applog::testing::ResolveAgain(applog::exeDir(), native::kMachineDir); }
  } restoreLog;
  shellTasks = &parked;
  start();
  runParked();
  click(idConnectButton);
  runParked();
  ASSERT_EQ(session->State(), vpn::StateConnected);
  ASSERT_TRUE(lib.WaitParked(1));

  lib.SetStuck(true);
  time.realGrace = base::Millis(0);  // each wait of the exit reaches its limit in fake time
  app->onCommand(idTrayExit);
  EXPECT_TRUE(layer.quitRequested());
  std::string log = testsupport::ReadFile(applog::Path());
  EXPECT_TRUE(base::Contains(log, "[WARN] exit: the route restore was still running after 30 s; ending anyway"))
      << log;
  EXPECT_FALSE(base::Contains(log, "a task still uses the session")) << log;

  // Let go, the loop ends behind the exit and the session settles.
  lib.Unstick();
  ASSERT_TRUE(loops.WaitRunning(0));
  EXPECT_TRUE(session->WaitSettled(base::Millis(0)));
  EXPECT_EQ(ops.table.size(), initialTable.size());
}

}  // namespace
