// Mainland-direct routes: bulk writing and removal, sampling, fallbacks.
#include <gtest/gtest.h>

#include <filesystem>

#include "base/format.h"
#include "fakes/fake_netops.h"
#include "fakes/fake_time.h"
#include "fakes/fake_tunnel.h"
#include "netcfg/netcfg.h"
#include "support/temp_dir.h"

namespace {

std::vector<std::string> makeList(int n) {
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) out.push_back(base::Sprintf("%d.%d.0.0/16", 1 + i / 200, i % 200));
  return out;
}

class ChinaTest : public ::testing::Test {
 protected:
  ChinaTest() : mgr(ops, time) {
    tunnel.info = {true, "192.168.99.50", "255.255.255.255", "", {}, 1400};
    ops.interfaces["wintun"] = 23;
    ops.table.push_back(fakes::FakeNetOps::Row("0.0.0.0", 0, "192.168.1.1", 12, 25));
    ops.routePrint = "          0.0.0.0          0.0.0.0      192.168.1.1    192.168.1.23     25\r\n";
    // Log lines are collected as "level: text", so whole messages can be compared.
    mgr.Log = [this](const std::string& level, const std::string& text) { logs.push_back(level + ": " + text); };
  }
  // Puts the rows of the given list positions into the table via gw.
  void present(const std::vector<std::string>& list, std::initializer_list<std::size_t> at, const std::string& gw) {
    for (auto i : at) {
      // Each chosen list entry becomes a table row through the given gateway, as if it were left
      // over from an earlier session.
      auto c = netcfg::ParseCIDR(list[i]);
      ops.table.push_back(fakes::FakeNetOps::Row(c->address, c->prefix, gw, 12));
    }
  }
  fakes::FakeNetOps ops;
  fakes::FakeTime time;
  netcfg::Manager mgr;
  fakes::FakeTunnel tunnel;
  std::vector<std::string> logs;
};

TEST_F(ChinaTest, SamplingVisitsEvenlySpacedPositions) {
  auto ten = makeList(10);
  present(ten, {0, 3, 9}, "192.168.1.1");
  // With 10 entries and 24 samples, the step is 1, so the rows at positions 0, 3 and 9 are all
  // counted.
  EXPECT_EQ(mgr.countChinaSample(ten, "192.168.1.1", 24), 3);  // step 1: all ten visited
  EXPECT_EQ(mgr.countChinaSample(ten, "192.168.1.2", 24), 0);  // other gateway
  // A gateway that is not an IP address counts nothing, and gives no error.
  EXPECT_EQ(mgr.countChinaSample(ten, "not-an-ip", 24), 0);

  ops.table.clear();
  auto big = makeList(2400);
  // Positions 0, 100, ..., 2300 are visited; 50 and 2399 are not.
  present(big, {0, 100, 2300, 50, 2399}, "192.168.1.1");
  // 2400 entries over 24 samples gives a step of 100, so only 0, 100 and 2300 are counted.
  EXPECT_EQ(mgr.countChinaSample(big, "192.168.1.1", 24), 3);
  ops.tableFails = true;
  // If the table cannot be read, the count is 0.
  EXPECT_EQ(mgr.countChinaSample(big, "192.168.1.1", 24), 0);
}

TEST_F(ChinaTest, SplitApplyWritesInBulkAndRestoreRemovesInBulk) {
  auto list = makeList(300);
  ASSERT_FALSE(mgr.Apply(tunnel, "wintun", true, list, 0, ""));
  // The bulk tool first deletes any stale copies of all 300 routes, then adds them through the
  // default gateway.
  EXPECT_EQ(ops.bulkRuns, (std::vector<std::string>{"delete 300 192.168.1.1 20000", "add 300 192.168.1.1 60000"}));
  EXPECT_TRUE(mgr.chinaAppliedForTest());
  EXPECT_TRUE(mgr.chinaViaCmrouteForTest());
  // The table holds the default route, the 300 list routes, and two more rows that Apply adds
  // beyond the list.
  EXPECT_EQ(ops.table.size(), 1u + 300u + 2u);
  EXPECT_NE(std::find(logs.begin(), logs.end(), "Info: 写入大陆直连路由 → 192.168.1.1（共 300 条）"), logs.end());
  EXPECT_EQ(logs.back(), "Info: 网络配置完成: 智能分流（系统路由）");

  // A drop keeps them for the reconnect; the next split Apply removes the
  // stale copies before writing.
  mgr.RestoreKeepingChina();
  // RestoreKeepingChina removes only the two extra rows and leaves the 300 list routes in place.
  EXPECT_EQ(ops.table.size(), 1u + 300u);
  ASSERT_FALSE(mgr.Apply(tunnel, "wintun", true, list, 0, "192.168.1.1"));
  EXPECT_EQ(ops.table.size(), 1u + 300u + 2u);

  logs.clear();
  mgr.Restore();
  // A full Restore removes everything it wrote, then samples for residue, here 0 of 24.
  EXPECT_EQ(ops.table.size(), 1u);
  EXPECT_FALSE(mgr.chinaAppliedForTest());
  EXPECT_EQ(logs, (std::vector<std::string>{"Info: 正在删除大陆直连路由 300 条（网关 192.168.1.1）…",
                                            "Info: 大陆直连路由已清理（抽检残留 0/24）"}));
}

TEST_F(ChinaTest, StaleCopiesBeyondTwoSamplesGoThroughTheTable) {
  // 240 entries over 24 samples gives a step of 10, so positions 0, 10 and 20 are sampled.
  auto list = makeList(240);  // step 10
  for (int leftover : {2, 3}) {
    ops.table.resize(1);
    ops.bulkRuns.clear();
    // The first (delete) run changes nothing; the add run works.
    ops.bulkAnswers = {{0, "", false, false}};
    std::vector<std::size_t> at;
    for (int i = 0; i < leftover; ++i) at.push_back(static_cast<std::size_t>(i) * 10);
    for (auto i : at) present(list, {i}, "192.168.1.1");
    present(list, {5}, "192.168.1.1");  // not a sampled position
    int rowDeletes = ops.deleteRowCalls;
    ASSERT_FALSE(mgr.Apply(tunnel, "wintun", true, list, 0, "192.168.1.1"));
    // Exactly 2 counts as clean: no table deletion. 3 triggers it (all 4 rows).
    EXPECT_EQ(ops.deleteRowCalls - rowDeletes, leftover > 2 ? leftover + 1 : 0) << leftover;
    mgr.Restore();
  }
}

TEST_F(ChinaTest, BulkAddFailureFallsBackToOneRoutePerEntry) {
  auto list = makeList(3);
  list.push_back("junk");
  // The delete run uses the default answer, while the add run exits with status 5, so each route
  // is added one by one.
  ops.bulkAnswers = {{}, {5, "", false, false}};
  ASSERT_FALSE(mgr.Apply(tunnel, "wintun", true, list, 0, "192.168.1.1"));
  // After the fallback, the record shows that the list was not written by the bulk tool.
  EXPECT_FALSE(mgr.chinaViaCmrouteForTest());
  EXPECT_NE(std::find(logs.begin(), logs.end(), "Warning: cmroute 失败，回退 netsh: cmroute add: exit status 5"), logs.end());
  EXPECT_NE(std::find(ops.commands.begin(), ops.commands.end(), "route add 1.0.0.0 mask 255.255.0.0 192.168.1.1 metric 5"),
            ops.commands.end());

  // Two of three per-route adds succeeding is a failure with both errors.
  mgr.Restore();
  ops.bulkAnswers = {{}, {0, "", true, false}};
  ops.Script("route add 1.2.0.0 mask 255.255.0.0 192.168.1.1 metric 5", {1, "failed", false, false});
  auto err = mgr.Apply(tunnel, "wintun", true, list, 0, "192.168.1.1");
  // The junk entry is not counted among the routes that succeeded.
  EXPECT_EQ(err.Text(), "大陆路由写入失败: cmroute add 超时 / 仅成功 2 条");
}

TEST_F(ChinaTest, PurgeFallsBackToTheTableAndReportsResidue) {
  auto list = makeList(48);
  ASSERT_FALSE(mgr.Apply(tunnel, "wintun", true, list, 0, "192.168.1.1"));
  // The bulk delete hangs and is killed: the table deletion takes over.
  ops.bulkAnswers = {{0, "", true, false}};
  logs.clear();
  mgr.Restore();
  // The log traces the fallback: the bulk delete fails, the residue is sampled, the table deletes
  // all 48, and the final sample comes out clean.
  EXPECT_EQ(logs, (std::vector<std::string>{
                      "Info: 正在删除大陆直连路由 48 条（网关 192.168.1.1）…",
                      "Warning: cmroute 删除失败: cmroute delete 超时",
                      "Warning: cmroute 后抽检仍有残留 24/24，回退 IP Helper",
                      "Info: IP Helper 已删除大陆路由 48 条",
                      "Info: 大陆直连路由已清理（抽检残留 0/24）",
                  }));
  EXPECT_EQ(ops.table.size(), 1u);

  // Nothing can delete: the residue is reported, the record cleared anyway.
  ASSERT_FALSE(mgr.Apply(tunnel, "wintun", true, list, 0, "192.168.1.1"));
  ops.bulkAnswers = {{0, "", false, false}};
  // With both the bulk tool and the table unable to delete, every sample stays present.
  ops.deleteRowWorks = false;
  logs.clear();
  mgr.Restore();
  EXPECT_EQ(logs.back(), "Warning: 大陆直连路由可能仍有残留（抽检 24/24），下次连接前会再清一次");
  // Even though residue remains, the record is cleared; the warning says the next connection
  // cleans again.
  EXPECT_FALSE(mgr.chinaAppliedForTest());
}

TEST_F(ChinaTest, GlobalApplyPurgesWhatASplitSessionLeft) {
  auto list = makeList(120);
  ASSERT_FALSE(mgr.Apply(tunnel, "wintun", true, list, 0, "192.168.1.1"));
  mgr.RestoreKeepingChina();
  // A global Apply with an empty list still deletes the routes a split session kept, leaving the
  // default route plus Apply's two rows.
  ASSERT_FALSE(mgr.Apply(tunnel, "wintun", false, {}, 0, ""));
  EXPECT_FALSE(mgr.chinaAppliedForTest());
  EXPECT_EQ(ops.table.size(), 1u + 2u);
}

TEST_F(ChinaTest, EmptyListDoesNothing) {
  // An empty list returns no error and starts no bulk run.
  EXPECT_FALSE(mgr.runCmroute("add", {}, "192.168.1.1"));
  EXPECT_TRUE(ops.bulkRuns.empty());
}

TEST(ChinaFiles, CmrouteAndRundll32Lookup) {
  testsupport::TempDir dir;
  auto root = dir.path();
  EXPECT_EQ(netcfg::resolveCmrouteDLL(root).error().Text(), "cmroute.dll 未找到（应与程序同目录或 native\\）");
  // A directory of that name is not the library.
  std::filesystem::create_directories(sys::FsPath(root + "/native/cmroute.dll"));
  // A folder named cmroute.dll does not count, and the root has no such file yet.
  EXPECT_FALSE(netcfg::resolveCmrouteDLL(root));
  testsupport::WriteFile(root + "/cmroute.dll", "MZ");
  EXPECT_EQ(sys::FsPath(*netcfg::resolveCmrouteDLL(root)), sys::FsPath(root) / "cmroute.dll");
  std::filesystem::remove(sys::FsPath(root + "/native/cmroute.dll"));
  testsupport::WriteFile(root + "/native/cmroute.dll", "MZ");
  EXPECT_EQ(sys::FsPath(*netcfg::resolveCmrouteDLL(root)), sys::FsPath(root) / "native" / "cmroute.dll");

  std::string win = root + "/Windows";
  EXPECT_EQ(netcfg::resolveRundll32(win), "");
  // If no rundll32.exe exists, or the Windows folder is empty, the result is an empty string and
  // not an error.
  EXPECT_EQ(netcfg::resolveRundll32(""), "");
  std::filesystem::create_directories(sys::FsPath(win + "/System32"));
  testsupport::WriteFile(win + "/System32/rundll32.exe", "MZ");
  EXPECT_EQ(sys::FsPath(netcfg::resolveRundll32(win)), sys::FsPath(win) / "System32" / "rundll32.exe");
  std::filesystem::create_directories(sys::FsPath(win + "/SysWOW64"));
  testsupport::WriteFile(win + "/SysWOW64/rundll32.exe", "MZ");
  // When both copies exist, the one in SysWOW64 is preferred over System32.
  EXPECT_EQ(sys::FsPath(netcfg::resolveRundll32(win)), sys::FsPath(win) / "SysWOW64" / "rundll32.exe");
}

}  // namespace
