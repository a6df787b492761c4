// The route data file: search order and reading rules.
#include <gtest/gtest.h>

#include <filesystem>

#include "base/format.h"
#include "netcfg/commands.h"
#include "split/chnroutes.h"
#include "support/temp_dir.h"

namespace {

std::string entries(int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += base::Sprintf("10.%d.%d.0/24\n", i / 256, i % 256);
  return out;
}

TEST(SplitData, MaskToOnes) {
  const std::pair<const char*, int> cases[] = {
      {"255.255.254.0", 23}, {"255.255.255.255", 32}, {"0.0.0.0", 0},          {"128.0.0.0", 1},
      {"255.255.255.000", 24},
      // A mask whose ones do not run unbroken from the top names no prefix.
      {"255.0.255.0", -1},   {"255.255.255.254", 31}, {"255.255.255.253", -1}, {"0.0.0.1", -1},
      {"127.0.0.0", -1},     {"255.255.255", -1},     {"255.255.255.0.0", -1}, {"256.0.0.0", -1},
      {"255.x.0.0", -1},     {"255..0.0", -1},        {"", -1},
  };
  for (auto [mask, ones] : cases) EXPECT_EQ(split::maskToOnes(mask), ones) << mask;
}

TEST(SplitData, ReadingRules) {
  testsupport::TempDir dir;
  std::string body =
      "# header line\r\n"
      "\r\n"
      "   1.0.1.0/24   trailing words\r\n"
      "1.0.2.0 255.255.254.0\n"
      "1.0.4.0\n"                        // one field, no slash
      "1.0.8.0 255.255.255.0.0\n"        // five-part mask
      "1.0.9.0 255.256.0.0\n"            // part above 255
      "1.0.10.0 255.0.255.0\n"           // ones not contiguous
      "   # indented comment\n"
      "not-a-cidr/99\n"                  // taken as written; later steps skip it
      + entries(97);
  testsupport::WriteFile(dir / "list", body);
  auto r = split::LoadCIDRs(dir / "list");
  ASSERT_TRUE(r) << r.error().Text();
  ASSERT_EQ(r->size(), 100u);
  EXPECT_EQ((*r)[0], "1.0.1.0/24");
  EXPECT_EQ((*r)[1], "1.0.2.0/23");
  EXPECT_EQ((*r)[2], "not-a-cidr/99");

  testsupport::WriteFile(dir / "short", entries(99));
  EXPECT_EQ(split::LoadCIDRs(dir / "short").error().Text(), "chnroutes 条目过少 (99)，请检查数据文件");
  testsupport::WriteFile(dir / "enough", entries(100));
  EXPECT_TRUE(split::LoadCIDRs(dir / "enough"));
  testsupport::WriteFile(dir / "long", entries(100) + std::string(65537, 'x') + "\n");
  EXPECT_FALSE(split::LoadCIDRs(dir / "long"));
  EXPECT_FALSE(split::LoadCIDRs(dir / "missing"));
}

TEST(SplitData, SearchOrder) {
  testsupport::TempDir root;
  std::string exeDir = root / "app";
  std::filesystem::create_directories(sys::FsPath(exeDir));
  EXPECT_EQ(split::ResolveDataFile(exeDir).error().Text(), "未找到 chnroutes 数据文件");
  // Lowest priority first; each new file must win over the ones before.
  const char* order[] = {"../data/chnroutes-v4.sample", "../data/chnroutes-v4", "native/chnroutes-v4.sample",
                         "native/chnroutes-v4",         "chnroutes-v4.sample",  "data/chnroutes-v4.sample",
                         "chnroutes-v4",                "data/chnroutes-v4"};
  for (const char* rel : order) {
    testsupport::WriteFile(exeDir + "/" + rel, "x");
    auto r = split::ResolveDataFile(exeDir);
    ASSERT_TRUE(r) << rel;
    EXPECT_TRUE(std::filesystem::equivalent(sys::FsPath(*r), sys::FsPath(exeDir + "/" + rel))) << rel;
  }
  // A directory of that name is passed over.
  std::filesystem::remove(sys::FsPath(exeDir + "/data/chnroutes-v4"));
  std::filesystem::create_directories(sys::FsPath(exeDir + "/data/chnroutes-v4"));
  EXPECT_TRUE(std::filesystem::equivalent(sys::FsPath(*split::ResolveDataFile(exeDir)), sys::FsPath(exeDir + "/chnroutes-v4")));
}

}  // namespace

namespace {

// The list the build ships: found by the program's own search, thousands of
// networks, every one of them valid CIDR notation.
TEST(SplitData, ShippedListLoads) {
  auto path = split::ResolveDataFile();
  ASSERT_TRUE(path) << path.error().Text();
  auto r = split::LoadCIDRs(*path);
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_GT(r->size(), 3000u);
  for (const auto& e : *r) ASSERT_TRUE(netcfg::ParseCIDR(e)) << e;
}

}  // namespace
