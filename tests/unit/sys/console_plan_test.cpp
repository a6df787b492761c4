/*
 * Checks how PlanConsole picks which standard streams to reopen and whether to switch to the UTF-8
 * code page, given each stream's kind at start and whether a console could be had. It also checks
 * how ChooseWriteWay maps a stream's kind to wide, byte or no writes, and what CrashFilterAnswer
 * returns given an earlier crash filter's answer.
 */
#include <gtest/gtest.h>

#include "sys/console_plan.h"
#include "sys/crash_answer.h"

namespace {

using sys::StreamKind;
// One letter per stream kind keeps each case's {in, out, err} start on one line.
constexpr auto M = StreamKind::Missing, C = StreamKind::Console, F = StreamKind::FileOrPipe;

TEST(ConsolePlan, OnlyMissingStreamsAreReopened) {
  struct Case {
    const char* name;
    sys::ConsoleStart start;
    bool hasConsole;
    bool in, out, err, utf8;
  } cases[] = {
      {"started from Explorer", {M, M, M}, true, true, true, true, true},
      {"output redirected to a file", {M, F, M}, true, true, false, true, true},
      {"both redirected (> file 2>&1)", {M, F, F}, true, true, false, false, false},
      {"piped into another program", {C, F, C}, true, false, false, false, true},
      {"already a console", {C, C, C}, true, false, false, false, true},
      {"no console could be had", {M, M, M}, false, false, false, false, false},
  };
  for (const auto& c : cases) {
    // In these cases the UTF-8 code page is chosen exactly when out or err ends up on a console,
    // reopened or already there.
    sys::ConsolePlan p = sys::PlanConsole(c.start, c.hasConsole);
    EXPECT_EQ(p.reopenIn, c.in) << c.name;
    EXPECT_EQ(p.reopenOut, c.out) << c.name;
    EXPECT_EQ(p.reopenErr, c.err) << c.name;
    EXPECT_EQ(p.utf8CodePage, c.utf8) << c.name;
  }
  EXPECT_EQ(sys::ChooseWriteWay(C), sys::WriteWay::Wide);
  EXPECT_EQ(sys::ChooseWriteWay(F), sys::WriteWay::Bytes);
  EXPECT_EQ(sys::ChooseWriteWay(M), sys::WriteWay::Drop);
}

TEST(CrashFilterAnswer, RuntimeSearchOnBecomesOurQuietEnd) {
  struct Case {
    bool hasPrevious, previousIsRuntime;
    long previous, want;
  } cases[] = {
      {false, false, 0, 1},  // nothing before us: end quietly
      {true, true, 0, 1},    // the runtime's "search on" for an access violation
      {true, true, -1, -1},  // the runtime handled it (a signal handler ran)
      {true, false, 0, 0},   // another module's filter decides for itself
      {true, false, 1, 1},
  };
  // Only the runtime's 0 becomes 1; its -1 and any other filter's answer pass through unchanged,
  // and with no earlier filter the answer is 1.
  for (const auto& c : cases)
    EXPECT_EQ(sys::CrashFilterAnswer(c.hasPrevious, c.previousIsRuntime, c.previous), c.want)
        << c.hasPrevious << c.previousIsRuntime << c.previous;
}

}  // namespace
