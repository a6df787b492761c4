// The end of the shell and the session's life: start-up frees the session
// right after the shell returns, while tasks the shell started (a
// Disconnect clicked just before Exit) may not have run yet. They must
// find the session gone instead of using freed memory (the sanitizer
// build reports any such use).
#include <gtest/gtest.h>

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

}  // namespace
