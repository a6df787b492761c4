// The stop requests' window under the real window system (Wine here): a
// program with user32 hears log-off and shutdown only there, and the
// system may end it as soon as the end of the session was answered.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "base/clock.h"
#include "sys/stop.h"

namespace {

// Named for the display run (unit_windows_ui): Wine makes windows only with a display.
TEST(UiStopRequests, TheEndOfTheSessionWaitsForTheCleanUpAndEndsWithTheTerminationCode) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
  std::atomic<int> code{0};
  base::Signal started, release;
  sys::InstallStopHandler([&](int c) {
    code = c;
    started.Fire();
    release.WaitRealFor(base::Millis(60000));
    sys::StopHandled();
  }, base::Millis(60000));
  HWND hwnd = FindWindowW(L"MarloStopRequests", nullptr);
  ASSERT_NE(hwnd, nullptr);
  EXPECT_EQ(SendMessageW(hwnd, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF), TRUE);
  EXPECT_FALSE(started.Fired());  // only asked: another program may still refuse

  std::atomic<bool> answered{false};
  std::thread ending([&] {
    SendMessageW(hwnd, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF);
    answered = true;
  });
  bool began = started.WaitRealFor(base::Millis(60000));
  bool early = answered;
  release.Fire();
  ending.join();
  ASSERT_TRUE(began);
  EXPECT_FALSE(early);  // answered while the clean-up was still running
  EXPECT_TRUE(answered);
  EXPECT_EQ(code, sys::kExitTerminated);
}

}  // namespace
