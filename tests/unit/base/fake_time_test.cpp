/*
 * Checks FakeTime, a virtual clock. After queues a task for Now plus a delay, Go queues one to run
 * at once, and Advance moves the clock forward, running due tasks in order with Now set to each
 * task's own moment, including tasks added while it runs. Wait returns without real waiting.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fakes/fake_time.h"

namespace {

TEST(FakeTime, DelayedTasksRunInDueOrderAtTheirOwnMoment) {
  fakes::FakeTime ft;
  auto t0 = ft.Now();
  std::vector<std::string> ran;
  // The task records the elapsed time it sees, 3000, which proves Now equals the task's due time
  // rather than the end of the Advance. It then queues another task for 3000 + 60000 = 63000.
  ft.After(base::Millis(3000), [&] {
    ran.push_back("3s@" + std::to_string((ft.Now() - t0) / base::Millis(1)));
    // A task that schedules another one, as a reconnect does.
    ft.After(base::Millis(60000), [&] { ran.push_back("63s"); });
  });
  ft.After(base::Millis(1000), [&] { ran.push_back("1s"); });
  ft.Go([&] { ran.push_back("go"); });

  // At 2000 only the Go task and the 1-second task have run.
  ft.Advance(base::Millis(2000));
  EXPECT_EQ(ran, (std::vector<std::string>{"go", "1s"}));
  // Reaching 63000 runs the 3-second task and the task it queued for 63000 within the same
  // Advance.
  ft.Advance(base::Millis(61000));
  EXPECT_EQ(ran, (std::vector<std::string>{"go", "1s", "3s@3000", "63s"}));
  EXPECT_EQ(ft.Now() - t0, base::Millis(63000));
}

TEST(FakeTime, WaitTimesOutInstantlyUnlessTheSignalFires) {
  fakes::FakeTime ft;
  base::Signal never, soon;
  ft.After(base::Millis(500), [&] { soon.Fire(); });
  // The 500 ms task fires the signal inside the 8000 ms window, so Wait gives true; with no task
  // to fire it, Wait gives false without blocking.
  EXPECT_TRUE(ft.Wait(soon, base::Millis(8000)));
  EXPECT_FALSE(ft.Wait(never, base::Millis(8000)));
}

}  // namespace
