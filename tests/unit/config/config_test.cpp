/*
 * Checks settings storage through config::Load and config::Save against a per-test data folder set
 * up by DataDirScope. A missing or empty file loads defaults with notifications on; any read or
 * parse error loads an all-empty record with notifications off, plus the error, and keeps the
 * damaged bytes in a side file. Save writes a fixed layout that stores the password only in
 * protected form and normalises the language. The helper functions for URL, language, credentials
 * and Base64 are checked separately.
 */
#include "config/config.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "support/data_dir.h"
#include "support/temp_dir.h"

namespace {

using config::Config;
using testsupport::ReadFile;
using testsupport::WriteFile;

// Each test gets its own data folder; file() is the settings path inside it.
struct Store : ::testing::Test {
  testsupport::DataDirScope data;
  std::string file() const { return sys::JoinPath(data.AppDir(), "connection-config.json"); }
};

// The notifications flag is a parameter because defaults have it on, while the record returned
// with an error has it off.
void expectDefaults(const Config& c, bool notifications) {
  EXPECT_EQ(c.ServerURL, "");
  EXPECT_EQ(c.Username, "");
  EXPECT_EQ(c.Password, "");
  EXPECT_FALSE(c.SplitTunnelEnabled || c.LastWasConnected || c.StartOnBoot || c.AutoConnectOnLaunch ||
               c.IgnoreCertificateErrors || c.KillSwitchEnabled);
  EXPECT_EQ(c.NotificationsEnabled, notifications);
  EXPECT_EQ(c.Language, "");
}

TEST_F(Store, MissingFileAndEmptyObjectGiveDefaultsWithNotificationsOn) {
  auto l = config::Load();
  EXPECT_FALSE(l.err);
  expectDefaults(l.cfg, true);
  WriteFile(file(), "{}");
  l = config::Load();
  EXPECT_FALSE(l.err);
  expectDefaults(l.cfg, true);
  // The language is trimmed and normalised on load: " EN " becomes "en-US".
  WriteFile(file(), "{\"notificationsEnabled\": false, \"language\": \" EN \"}");
  l = config::Load();
  EXPECT_FALSE(l.err);
  EXPECT_FALSE(l.cfg.NotificationsEnabled);
  EXPECT_EQ(l.cfg.Language, "en-US");
}

TEST_F(Store, InvalidJSONOrWrongKindsGiveAllEmptyRecordAndTheError) {
  // Each round starts from a valid file and then overwrites it, so a failed load cannot reuse the
  // earlier content.
  for (const char* text : {"{not json", "{\"username\": 5}", "[1,2]"}) {
    WriteFile(file(), std::string("{\"serverUrl\":\"https://x\"}"));
    WriteFile(file(), text);
    auto l = config::Load();
    EXPECT_TRUE(l.err) << text;
    expectDefaults(l.cfg, false);
  }
}

TEST_F(Store, FolderInPlaceOfTheFileIsAReadError) {
  std::filesystem::create_directories(sys::FsPath(file()) / "inner");
  auto l = config::Load();
  EXPECT_TRUE(l.err);
  expectDefaults(l.cfg, false);
  // Save reports an error when a folder stands in place of the file, and the folder is left as it
  // was.
  EXPECT_TRUE(config::Save(Config{}));  // cannot replace a folder; no crash either
  EXPECT_TRUE(std::filesystem::is_directory(sys::FsPath(file())));
}

// Every kind of damage: the all-empty record, a readable error, and the
// damaged bytes kept beside the settings, so the next Save loses nothing.
TEST_F(Store, DamagedFileIsKeptBesideBeforeAnythingReplacesIt) {
  Config good;
  good.ServerURL = "https://vpn.example";
  good.Username = "alice";
  good.Password = "secret";
  ASSERT_FALSE(config::Save(good));
  const std::string whole = ReadFile(file());
  // The four kinds are: truncated text, nesting far past the JSON depth limit, a wrong value kind
  // and a top level that is not an object.
  const std::string damaged[] = {
      whole.substr(0, whole.size() / 2),  // cut short by a crash
      "{\"username\":" + std::string(100000, '[') + std::string(100000, ']') + "}",
      R"({"username": 5})",
      "[1,2]",
  };
  for (const auto& text : damaged) {
    SCOPED_TRACE(text.substr(0, 40));
    // Clearing the folder makes the side file from this round the only one to find.
    std::filesystem::remove_all(sys::FsPath(data.AppDir()));
    WriteFile(file(), text);
    auto l = config::Load();
    ASSERT_TRUE(l.err);
    expectDefaults(l.cfg, false);
    // The error must not carry the parser's exception text, and it must name the side file.
    EXPECT_EQ(l.err.Text().find("json.exception"), std::string::npos) << l.err.Text();
    EXPECT_NE(l.err.Text().find("connection-config.json.damaged-"), std::string::npos) << l.err.Text();
    std::vector<std::string> kept;
    for (const auto& e : std::filesystem::directory_iterator(sys::FsPath(data.AppDir()))) {
      std::string name = sys::Utf8Path(e.path().filename());
      if (name.rfind("connection-config.json.damaged-", 0) == 0) kept.push_back(sys::Utf8Path(e.path()));
    }
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(ReadFile(kept[0]), text);
    // A later Save replaces only the settings file and leaves the side file intact.
    ASSERT_FALSE(config::Save(Config{}));
    EXPECT_EQ(ReadFile(kept[0]), text);
  }
  // Invalid UTF-8 alone is not damage: it is read with replacement characters.
  WriteFile(file(), "{\"username\":\"a\xD5\xCB\"}");
  auto l = config::Load();
  EXPECT_FALSE(l.err);
  EXPECT_EQ(l.cfg.Username, "a\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST_F(Store, SaveThenLoadRoundTripsEveryField) {
  Config c;
  c.ServerURL = "https://vpn.example";
  c.Username = "alice";
  c.Password = "pä ss\"word";
  c.SplitTunnelEnabled = true;
  c.LastConnectedNodeName = "东京";
  c.LastConnectedNodeAddress = "jp.example";
  c.LastWasConnected = true;
  c.StartOnBoot = true;
  c.AutoConnectOnLaunch = true;
  c.NotificationsEnabled = false;
  c.IgnoreCertificateErrors = true;
  c.KillSwitchEnabled = true;
  c.Language = "en-US";
  ASSERT_FALSE(config::Save(c));
  auto l = config::Load();
  ASSERT_FALSE(l.err) << l.err.Text();
  const Config& g = l.cfg;
  EXPECT_EQ(g.ServerURL, c.ServerURL);
  EXPECT_EQ(g.Username, c.Username);
  EXPECT_EQ(g.Password, c.Password);
  EXPECT_EQ(g.SplitTunnelEnabled, true);
  EXPECT_EQ(g.LastConnectedNodeName, c.LastConnectedNodeName);
  EXPECT_EQ(g.LastConnectedNodeAddress, c.LastConnectedNodeAddress);
  EXPECT_TRUE(g.LastWasConnected && g.StartOnBoot && g.AutoConnectOnLaunch && g.IgnoreCertificateErrors &&
              g.KillSwitchEnabled);
  EXPECT_FALSE(g.NotificationsEnabled);
  EXPECT_EQ(g.Language, "en-US");
  EXPECT_TRUE(config::HasCredentials(g));
  // Neither the clear password nor a "password" key appears in the saved bytes.
  std::string bytes = ReadFile(file());
  EXPECT_EQ(bytes.find("pä ss"), std::string::npos);
  EXPECT_EQ(bytes.find("\"password\""), std::string::npos);
}

TEST_F(Store, SavedFileHasTheDocumentedLayout) {
  Config c;
  c.ServerURL = "  vpn.example ";
  c.Username = "a<b>&c";
  c.LastConnectedNodeName = "节点";
  ASSERT_FALSE(config::Save(c));
  EXPECT_EQ(ReadFile(file()),
            "{\n"
            "  \"serverUrl\": \"https://vpn.example\",\n"
            "  \"username\": \"a\\u003cb\\u003e\\u0026c\",\n"
            "  \"passwordProtected\": \"\",\n"
            "  \"splitTunnelEnabled\": false,\n"
            "  \"lastConnectedNodeName\": \"节点\",\n"
            "  \"lastConnectedNodeAddress\": \"\",\n"
            "  \"lastWasConnected\": false,\n"
            "  \"startOnBoot\": false,\n"
            "  \"autoConnectOnLaunch\": false,\n"
            "  \"notificationsEnabled\": true,\n"
            "  \"ignoreCertificateErrors\": false,\n"
            "  \"killSwitchEnabled\": false\n"
            "}");
}

TEST_F(Store, LanguageIsNormalisedOnSave) {
  struct {
    const char* in;
    const char* want;  // nullptr: key absent
  } cases[] = {{" EN-GB ", "en-US"}, {"fr-FR", "zh-CN"}, {"zh", "zh-CN"}, {"", nullptr}, {"  ", nullptr}};
  for (const auto& tc : cases) {
    Config c;
    c.Language = tc.in;
    ASSERT_FALSE(config::Save(c));
    std::string bytes = ReadFile(file());
    if (tc.want) {
      EXPECT_NE(bytes.find(std::string("\"killSwitchEnabled\": false,\n  \"language\": \"") + tc.want + "\"\n}"),
                std::string::npos)
          << tc.in << "\n" << bytes;
    } else {
      EXPECT_EQ(bytes.find("language"), std::string::npos) << tc.in;
    }
  }
}

TEST_F(Store, LegacyClearPasswordLoadsAndIsMigratedOnNextSave) {
  WriteFile(file(), R"({"serverUrl":"https://s","username":"u","password":"old-secret"})");
  auto l = config::Load();
  ASSERT_FALSE(l.err);
  EXPECT_EQ(l.cfg.Password, "old-secret");
  ASSERT_FALSE(config::Save(l.cfg));
  std::string bytes = ReadFile(file());
  // After the rewrite the clear key is gone and passwordProtected is non-empty, yet loading again
  // still gives the same password.
  EXPECT_EQ(bytes.find("old-secret"), std::string::npos);
  EXPECT_EQ(bytes.find("\"password\""), std::string::npos);
  EXPECT_EQ(bytes.find("\"passwordProtected\": \"\""), std::string::npos);
  EXPECT_EQ(config::Load().cfg.Password, "old-secret");
}

TEST_F(Store, UndecodableProtectedPasswordLoadsEmpty) {
  // None of these yields a password: the first is not Base64, and the others decode but are not in
  // protected form; "c2VjcmV0" is plain Base64 of "secret". Loading still succeeds, with the
  // password empty, so credentials count as missing.
  for (const char* stored : {"not base64!", "AAAA", "c2VjcmV0"}) {
    WriteFile(file(), std::string(R"({"serverUrl":"https://s","username":"u","passwordProtected":")") + stored + "\"}");
    auto l = config::Load();
    EXPECT_FALSE(l.err) << stored;
    EXPECT_EQ(l.cfg.Password, "") << stored;
    EXPECT_FALSE(config::HasCredentials(l.cfg));
  }
}

TEST(ConfigHelpers, NormalizeServerURL) {
  // A scheme is added only when none is present; an existing scheme and its case are kept, and
  // blank input gives empty.
  EXPECT_EQ(config::NormalizeServerURL("  vpn.example.com  "), "https://vpn.example.com");
  EXPECT_EQ(config::NormalizeServerURL("HTTPS://Vpn.Example.com/X"), "HTTPS://Vpn.Example.com/X");
  EXPECT_EQ(config::NormalizeServerURL("http://plain.example"), "http://plain.example");
  EXPECT_EQ(config::NormalizeServerURL(" \t "), "");
}

TEST(ConfigHelpers, LanguageAndCredentials) {
  // Matching trims and ignores case, and "english" also counts, while a lone "e" does not.
  EXPECT_TRUE(config::IsEnglish(" EN-us"));
  EXPECT_TRUE(config::IsEnglish("english"));
  EXPECT_FALSE(config::IsEnglish("e"));
  EXPECT_FALSE(config::IsEnglish(""));
  EXPECT_EQ(config::NormalizeLanguage("En"), "en-US");
  EXPECT_EQ(config::NormalizeLanguage("de-DE"), "zh-CN");
  Config c;
  c.ServerURL = "https://s";
  c.Username = "u";
  c.Password = "p";
  EXPECT_TRUE(config::HasCredentials(c));
  // Each credential field is blanked in turn; whitespace alone counts as missing.
  for (std::string Config::*f : {&Config::ServerURL, &Config::Username, &Config::Password}) {
    Config d = c;
    d.*f = "  ";
    EXPECT_FALSE(config::HasCredentials(d));
  }
}

TEST(ConfigHelpers, Base64IsStrictStandardPadded) {
  std::string out;
  EXPECT_EQ(config::Base64Encode("secret"), "c2VjcmV0");
  EXPECT_EQ(config::Base64Encode("ab"), "YWI=");
  ASSERT_TRUE(config::Base64Decode("YWI=", &out));
  EXPECT_EQ(out, "ab");
  // Refused in turn: missing padding, padding before the end and a character outside the standard
  // alphabet.
  EXPECT_FALSE(config::Base64Decode("YWI", &out));
  EXPECT_FALSE(config::Base64Decode("Y=WI", &out));
  EXPECT_FALSE(config::Base64Decode("YW-=", &out));
}

TEST_F(Store, DataDirAndTrafficHistoryPath) {
  // Dir creates the folder as well as naming it, and the traffic history file sits in that same
  // folder.
  auto dir = config::Dir();
  ASSERT_TRUE(dir.ok());
  EXPECT_EQ(*dir, data.AppDir());
  EXPECT_TRUE(testsupport::Exists(*dir));
  EXPECT_EQ(*config::TrafficHistoryPath(), sys::JoinPath(data.AppDir(), "traffic-history.json"));
}

}  // namespace
