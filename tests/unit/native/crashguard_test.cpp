#include <gtest/gtest.h>

#include "applog/applog.h"
#include "native/crashguard.h"
#include "support/temp_dir.h"
#include "sys/sys.h"

namespace {

std::string line(const sys::CrashInfo& info) {
  char buf[256];
  native::formatCrashLine(buf, sizeof buf, info, 4321);
  return buf;
}

TEST(CrashGuard, LineForEachKindOfReport) {
  EXPECT_EQ(line({}), "NATIVE CRASH (null exception info)");
  EXPECT_EQ(line({true, false}), "NATIVE CRASH (exception pointers unavailable)");
  EXPECT_EQ(line({true, true, 0xC0000005u, 0x7ffa1234abcdull, 0}),
            "NATIVE CRASH code=0xC0000005 addr=0x7FFA1234ABCD flags=0x0 pid=4321 "
            "(inside native DLL; not a fault of the client's own code)");
  char tiny[8];
  EXPECT_EQ(native::formatCrashLine(tiny, sizeof tiny, {}, 1), 7u);
}

TEST(CrashGuard, InstallsOnceAndRecordsARealCrash) {
  testsupport::TempDir tmp;
  applog::testing::ResolveAgain(tmp.path(), tmp.path());
  native::InstallCrashGuard();
  native::InstallCrashGuard();
  std::string text = testsupport::ReadFile(tmp / "NimbarClient.log");
  std::size_t first = text.find("crash guard installed (native AV will be logged)");
  ASSERT_NE(first, std::string::npos);
  EXPECT_EQ(text.find("crash guard installed", first + 1), std::string::npos);

  // A child that faults writes its line before it dies.
  testsupport::TempDir child;
  auto r = sys::RunProcess(testsupport::SelfPath(), {}, 60000, {}, {"MARLO_TEST_CHILD=crash:" + child.path()});
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_NE(r->exitCode, 0);
  std::string log = testsupport::ReadFile(child / "NimbarClient.log");
  EXPECT_NE(log.find("[ERROR] NATIVE CRASH code=0x"), std::string::npos) << log;
  EXPECT_NE(log.find("(inside native DLL;"), std::string::npos) << log;
#ifdef _WIN32
  // The runtime's own filter answers "search on" for the fault; the guard
  // ends the process instead, so no error report or debugger starts (under
  // Wine the debugger would print "Unhandled exception" into our pipe).
  EXPECT_EQ(r->output.find("Unhandled exception"), std::string::npos) << r->output;
#endif
}

}  // namespace
