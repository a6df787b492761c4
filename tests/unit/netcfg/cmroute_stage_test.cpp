/*
 * Tests that StageBulkRoutes copies the library into a "cmroute" subfolder of the machine folder
 * and writes the routes text beside it. It checks that the folder passes EnsureSecureDir with no
 * notes, that a later run overwrites the routes file, and that staging fails when the folder
 * cannot be made or the library is missing.
 */
#include <gtest/gtest.h>

#include "netcfg/cmroute_stage.h"
#include "support/temp_dir.h"
#include "sys/sys.h"

namespace {

TEST(BulkRouteStaging, FilesGoFreshIntoAProtectedFolderUnderTheMachineFolder) {
  testsupport::TempDir tmp;
  testsupport::WriteFile(tmp / "prog/cmroute.dll", "the library");
  std::string machine = tmp / "ProgramData/NimbarClient";
  auto work = netcfg::StageBulkRoutes(tmp / "prog/cmroute.dll", machine, "ADD 1.0.1.0 MASK 255.255.255.0 gw\r\n");
  ASSERT_TRUE(work) << work.error().Text();
  EXPECT_EQ(*work, sys::JoinPath(machine, "cmroute"));
  EXPECT_EQ(testsupport::ReadFile(sys::JoinPath(*work, "cmroute.dll")), "the library");
  EXPECT_EQ(testsupport::ReadFile(sys::JoinPath(*work, "routes.txt")), "ADD 1.0.1.0 MASK 255.255.255.0 gw\r\n");
  EXPECT_TRUE(sys::EnsureSecureDir(*work).notes.empty());

  // The next run replaces both.
  auto next = netcfg::StageBulkRoutes(tmp / "prog/cmroute.dll", machine, "DELETE\r\n");
  ASSERT_TRUE(next) << next.error().Text();
  EXPECT_EQ(testsupport::ReadFile(sys::JoinPath(*next, "routes.txt")), "DELETE\r\n");

  // Nothing is staged where the machine folder cannot be made.
  testsupport::WriteFile(tmp / "blocked", "x");
  // "blocked" is a plain file, so no folder can be created beneath it and staging must fail.
  EXPECT_FALSE(netcfg::StageBulkRoutes(tmp / "prog/cmroute.dll", tmp / "blocked/NimbarClient", "x"));
  EXPECT_FALSE(netcfg::StageBulkRoutes(tmp / "prog/missing.dll", machine, "x"));
}

}  // namespace
