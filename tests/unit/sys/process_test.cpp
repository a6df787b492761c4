#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "sys/sys.h"

namespace {

TEST(RunProcess, CapturesOutputAndExitCode) {
  auto r = sys::RunProcess(testsupport::SelfPath(), {}, 30000, {}, {"MARLO_TEST_CHILD=print:hello"});
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->exitCode, 3);
  EXPECT_FALSE(r->timedOut);
  EXPECT_NE(r->output.find("hello"), std::string::npos);
  EXPECT_NE(r->output.find("|err"), std::string::npos);
}

TEST(RunProcess, KillsAChildThatOutlivesItsTimeout) {
  auto r = sys::RunProcess(testsupport::SelfPath(), {}, 1500, {}, {"MARLO_TEST_CHILD=sleep"});
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_TRUE(r->timedOut);
}

TEST(RunProcess, MissingProgramIsAnError) {
  testsupport::TempDir tmp;
  auto r = sys::RunProcess(tmp / "no-such-program", {}, 5000);
#ifdef _WIN32
  // CreateProcessW refuses to start it.
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().Text().empty());
#else
  // The exec fails in the forked child, which ends at once with 127 and
  // says nothing.
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->exitCode, 127);
  EXPECT_FALSE(r->timedOut);
  EXPECT_EQ(r->output, "");
#endif
}

}  // namespace
