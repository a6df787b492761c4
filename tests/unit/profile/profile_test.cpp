/*
 * Tests profile::Parse, which turns a profile XML into Nodes holding a name, English name, address
 * and user group. It also tests Node::Label and the JSON node cache kept per server URL. The Cache
 * fixture's DataDirScope supplies an app directory where SaveCache writes
 * gateway-nodes-cache.json, and tests read, overwrite or replace that file directly. English
 * switches error texts to English and restores the flag; the Chinese texts are checked separately.
 */
#include "profile/profile.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/i18n.h"
#include "support/data_dir.h"
#include "support/temp_dir.h"

namespace {

using profile::Node;

struct English {
  bool was = base::englishUI();
  English() { base::SetEnglish(true); }
  ~English() { base::SetEnglish(was); }
};

// Only HostEntry elements directly inside ServerList count, under any namespace prefix, and their
// fields are trimmed. Entries without a non-blank address are dropped, a missing name takes the
// address, and the BackupServerList address is appended last with fixed names.
TEST(Parse, EntriesBackupAndDefaults) {
  English en;
  auto r = profile::Parse(R"(<?xml version="1.0" encoding="UTF-8"?>
<AnyConnectProfile xmlns="http://schemas.xmlsoap.org/encoding/" xmlns:x="urn:x">
  <ServerList>
    <HostEntry>
      <HostName> 东京 </HostName><HostNameEn>Tokyo</HostNameEn>
      <HostAddress> jp.example </HostAddress><UserGroup> g1 </UserGroup>
    </HostEntry>
    <HostEntry><HostName>no address</HostName></HostEntry>
    <HostEntry><HostName>blank</HostName><HostAddress>   </HostAddress></HostEntry>
    <x:HostEntry><x:HostAddress>us.example</x:HostAddress></x:HostEntry>
  </ServerList>
  <Other><HostEntry><HostAddress>ignored.example</HostAddress></HostEntry></Other>
  <BackupServerList><HostAddress> backup.example </HostAddress></BackupServerList>
</AnyConnectProfile>)");
  ASSERT_TRUE(r.ok()) << r.error().Text();
  ASSERT_EQ(r->size(), 3u);
  EXPECT_EQ((*r)[0], (Node{"东京", "Tokyo", "jp.example", "g1"}));
  EXPECT_EQ((*r)[1], (Node{"us.example", "", "us.example", ""}));
  EXPECT_EQ((*r)[2], (Node{"备用服务器", "Backup", "backup.example", ""}));
}

// A backup address alone is enough for a valid result.
TEST(Parse, OnlyBackupGivesOneNode) {
  auto r = profile::Parse("<p><BackupServerList><HostAddress>b.example</HostAddress></BackupServerList></p>");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, (std::vector<Node>{{"备用服务器", "Backup", "b.example", ""}}));
}

// Blank text gives the empty error, and entries with no usable address give the no-nodes error.
// Malformed XML, a non-UTF-8 encoding declaration or invalid UTF-8 bytes give the "not valid"
// prefix with a cause attached.
TEST(Parse, Failures) {
  English en;
  struct {
    std::string doc, want;  // want: whole text, or prefix when it ends with ": "
  } cases[] = {
      {"  \n ", "profile.xml is empty"},
      {"<p><ServerList/></p>", "No nodes found in profile.xml"},
      {"<p><ServerList><HostEntry><HostName>x</HostName></HostEntry></ServerList></p>",
       "No nodes found in profile.xml"},
      {"<p><ServerList>", "profile.xml is not valid: "},
      {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><p><ServerList><HostEntry><HostAddress>a</HostAddress>"
       "</HostEntry></ServerList></p>",
       "profile.xml is not valid: "},
      {"<p><ServerList><HostEntry><HostName>\xff</HostName><HostAddress>a</HostAddress></HostEntry></ServerList></p>",
       "profile.xml is not valid: "},
  };
  for (const auto& c : cases) {
    auto r = profile::Parse(c.doc);
    ASSERT_FALSE(r.ok()) << c.doc;
    // rfind(want, 0) == 0 is a starts-with test; the XML parser's own detail follows the prefix.
    if (c.want.size() > 2 && c.want.substr(c.want.size() - 2) == ": ") {
      EXPECT_EQ(r.error().Text().rfind(c.want, 0), 0u) << r.error().Text();
      EXPECT_FALSE(r.error().Cause().IsNil());
    } else {
      EXPECT_EQ(r.error().Text(), c.want);
    }
  }
  // The same three failures, with the Chinese texts.
  base::SetEnglish(false);
  EXPECT_EQ(profile::Parse("").error().Text(), "profile.xml 内容为空");
  EXPECT_EQ(profile::Parse("<p/>").error().Text(), "profile.xml 中未解析到任何节点");
  EXPECT_EQ(profile::Parse("<?xml version='1.0' encoding='latin1'?><p/>").error().Text().rfind("profile.xml 格式无效: ", 0),
            0u);
}

// The encoding name is compared without regard to case.
TEST(Parse, UTF8DeclarationInAnyCaseIsAccepted) {
  auto r = profile::Parse("<?xml version='1.0' encoding='utf-8'?><p><ServerList><HostEntry>"
                          "<HostAddress>a</HostAddress></HostEntry></ServerList></p>");
  EXPECT_TRUE(r.ok());
}

// In English, Label prefers NameEn, then Name, then Address. In Chinese it skips NameEn. A name
// that is only spaces counts as missing.
TEST(Label, Fallbacks) {
  Node n{"东京", "Tokyo", "jp.example", ""};
  EXPECT_EQ(n.Label(true), "Tokyo");
  EXPECT_EQ(n.Label(false), "东京");
  n.NameEn = "   ";
  EXPECT_EQ(n.Label(true), "东京");
  n.Name = " ";
  EXPECT_EQ(n.Label(true), "jp.example");
  EXPECT_EQ(n.Label(false), "jp.example");
}

struct Cache : ::testing::Test {
  testsupport::DataDirScope data;
  // The cache file the code under test reads and writes, inside the fixture's app directory.
  std::string file() const { return sys::JoinPath(data.AppDir(), "gateway-nodes-cache.json"); }
  std::vector<Node> nodes{{"东京", "Tokyo", "jp.example", "g"}, {"b", "", "b.example", ""}};
};

// SaveCache returns an error value, false on success. The lookup key trims spaces and trailing
// slashes and folds letter case beyond ASCII, so each spelling below finds the saved list while
// another host or an added path does not.
TEST_F(Cache, RoundTripSharedByTrimmedAndCaseFoldedURL) {
  ASSERT_FALSE(profile::SaveCache(" https://VPN.example/// ", nodes));
  for (const char* url : {"https://vpn.example", "HTTPS://vpn.EXAMPLE/", " https://vpn.example// "}) {
    auto c = profile::LoadCache(url);
    EXPECT_TRUE(c.found) << url;
    EXPECT_EQ(c.nodes, nodes) << url;
  }
  EXPECT_FALSE(profile::LoadCache("https://other.example").found);
  EXPECT_FALSE(profile::LoadCache("https://vpn.example/sub").found);
  // Letter case beyond ASCII folds too: micro sign and capital mu.
  ASSERT_FALSE(profile::SaveCache("https://\xC2\xB5.example", nodes));
  EXPECT_TRUE(profile::LoadCache("https://\xCE\x9C.EXAMPLE").found);
  // Saving again replaces the file, so it then holds only this URL, kept as given apart from the
  // trimming.
  ASSERT_FALSE(profile::SaveCache(" https://VPN.example/// ", nodes));

  // The JSON is indented by two spaces, savedAt is a UTC timestamp ending in Z, and the file has
  // no final newline.
  std::string text = testsupport::ReadFile(file());
  EXPECT_EQ(text.rfind("{\n  \"serverUrl\": \"https://VPN.example\",\n  \"savedAt\": \"", 0), 0u) << text;
  EXPECT_NE(text.find("Z\",\n  \"nodes\": [\n    {\n      \"Name\": \"东京\",\n      \"NameEn\": \"Tokyo\",\n"
                      "      \"Address\": \"jp.example\",\n      \"UserGroup\": \"g\"\n    },"),
            std::string::npos)
      << text;
  EXPECT_NE(text.back(), '\n');
}

// LoadCache reports not found for a missing file or an empty node list, and likewise for invalid
// JSON, a missing or unparsable savedAt, a non-string Address or an extra value nested 100000
// levels deep.
TEST_F(Cache, EmptyDamagedOrUndatedCacheIsNotFound) {
  EXPECT_FALSE(profile::LoadCache("https://vpn.example").found);  // no file
  ASSERT_FALSE(profile::SaveCache("https://vpn.example", {}));
  EXPECT_FALSE(profile::LoadCache("https://vpn.example").found);
  const std::string damaged[] = {
      "{not json",
      R"({"serverUrl":"https://vpn.example","savedAt":"yesterday","nodes":[{"Address":"a"}]})",
      R"({"serverUrl":"https://vpn.example","nodes":[{"Address":"a"}]})",
      R"({"serverUrl":"https://vpn.example","savedAt":"2026-01-02T03:04:05Z","nodes":[{"Address":5}]})",
      R"({"serverUrl":"https://vpn.example","savedAt":"2026-01-02T03:04:05Z","nodes":[{"Address":"a","x":)" +
          std::string(100000, '[') + std::string(100000, ']') + "}]}",
  };
  for (const auto& text : damaged) {
    testsupport::WriteFile(file(), text);
    EXPECT_FALSE(profile::LoadCache("https://vpn.example").found) << text.substr(0, 80);
  }
  // A folder where the file belongs reads as no cache, and cannot be replaced.
  std::filesystem::remove(sys::FsPath(file()));
  std::filesystem::create_directories(sys::FsPath(file()) / "inner");
  EXPECT_FALSE(profile::LoadCache("https://vpn.example").found);
  // A true result is the error from trying to write over the directory.
  EXPECT_TRUE(profile::SaveCache("https://vpn.example", nodes));
  std::filesystem::remove_all(sys::FsPath(file()));
  testsupport::WriteFile(file(),
                         R"({"serverUrl":"https://vpn.example","savedAt":"2020-01-02T03:04:05.5+08:00",)"
                         R"("nodes":[{"Address":"a"}]})");
  // A timestamp with fractional seconds and an offset is accepted, and fields missing from a node
  // come back empty.
  auto c = profile::LoadCache("https://vpn.example");
  EXPECT_TRUE(c.found);  // any age serves
  EXPECT_EQ(c.nodes, (std::vector<Node>{{"", "", "a", ""}}));
}

}  // namespace
