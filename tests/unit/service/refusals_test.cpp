// Repeated refusals: the first of a kind written, the rest counted and
// written once as a count when the window has passed.
#include "service/refusals.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using Clock = service::RefusalLog::Clock;

TEST(RefusalLog, FirstWrittenRestCountedThenSummedUpOnce) {
  service::RefusalLog log(60s);
  const Clock::time_point t0{};
  EXPECT_TRUE(log.Note("refused uid 1001: busy", t0));
  for (int i = 0; i < 999; ++i) EXPECT_FALSE(log.Note("refused uid 1001: busy", t0 + 1s));
  EXPECT_TRUE(log.Note("refused uid 1002: busy", t0 + 2s)) << "another kind has a window of its own";
  EXPECT_EQ(log.NextDue(), t0 + 60s);
  EXPECT_TRUE(log.Flush(t0 + 59s).empty());
  EXPECT_EQ(log.Flush(t0 + 60s), std::vector<std::string>{"refused uid 1001: busy (999 more times in 60 s)"});
  EXPECT_EQ(log.NextDue(), t0 + 62s);
  // The other kind had nothing more: no line, and nothing is due after it.
  EXPECT_TRUE(log.Flush(t0 + 62s).empty());
  EXPECT_EQ(log.NextDue(), std::nullopt);
  EXPECT_TRUE(log.Note("refused uid 1001: busy", t0 + 63s)) << "a new window begins with a written line";
}

TEST(RefusalLog, TheTableOfKindsIsBounded) {
  service::RefusalLog log(60s, 2);
  const Clock::time_point t0{};
  EXPECT_TRUE(log.Note("a", t0));
  EXPECT_TRUE(log.Note("b", t0));
  EXPECT_FALSE(log.Note("c", t0));
  EXPECT_EQ(log.Flush(t0 + 60s).size(), 0u);
  EXPECT_TRUE(log.Note("c", t0 + 61s));
}

}  // namespace
