/*
 * Checks the application log end to end. Each test first calls applog::testing::ResolveAgain with
 * candidate folders inside a fresh temporary directory, then writes through applog and reads the
 * file back. The tests cover the line layout (stamp, level tag in brackets, message as given, CRLF
 * ending), lines that stay whole when written from many threads, a file deleted while in use, and
 * fallback from the program folder to the machine folder and then the user's folder. They also
 * cover escaping and capping of client text, and writing nothing at all when no candidate can be
 * opened.
 */
#include <gtest/gtest.h>

#include <regex>
#include <thread>
#include <vector>

#include "applog/applog.h"
#include "base/text.h"
#include "support/temp_dir.h"

namespace {

// Each log line ends in CRLF, so splitting "a\r\nb\r\n" gives "a", "b" and a last empty piece;
// dropping that piece leaves one entry per written line.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out = base::Split(text, "\r\n");
  if (!out.empty() && out.back().empty()) out.pop_back();
  return out;
}

TEST(AppLog, LineFormatStampAndUntouchedMessage) {
  testsupport::TempDir tmp;
  // The program folder here is a real, writable directory, so the log lands directly in it and no
  // fallback is used.
  applog::testing::ResolveAgain(tmp.path(), tmp / "fallback");
  EXPECT_EQ(applog::Path(), tmp / "NimbarClient.log");

  applog::Infof("starting pid=%d ver=%s", 12, "2.3.12");
  // The embedded line feed is written as it is (the regex expects "two\nlines"); only the line
  // terminator is CRLF.
  applog::Write("WARNING", "two\nlines");
  std::string text = testsupport::ReadFile(applog::Path());
  std::regex line(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3} \[INFO\] starting pid=12 ver=2\.3\.12\r\n)"
                  R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3} \[WARNING\] two\nlines\r\n)");
  EXPECT_TRUE(std::regex_match(text, line)) << text;
  // The stamp is "YYYY-MM-DD HH:MM:SS.mmm": 10 + 1 + 8 + 4 = 23 characters.
  EXPECT_EQ(applog::Stamp(0).size(), 23u);
}

TEST(AppLog, ConcurrentLinesStayWhole) {
  testsupport::TempDir tmp;
  applog::testing::ResolveAgain(tmp.path(), tmp / "fallback");
  constexpr int kThreads = 6, kLines = 40;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t] {
      // Each line carries 200 extra bytes, which makes the writes long enough that unserialised
      // writers would interleave within a line.
      for (int i = 0; i < kLines; ++i) applog::Infof("thread %d line %d %s", t, i, std::string(200, 'x'));
    });
  for (auto& th : threads) th.join();

  auto got = lines(testsupport::ReadFile(applog::Path()));
  // 6 threads × 40 lines = 240; a smaller count means two lines were merged into one.
  ASSERT_EQ(got.size(), static_cast<std::size_t>(kThreads * kLines));
  // ".{23}" stands for the stamp checked in the first test.
  std::regex whole(R"(.{23} \[INFO\] thread \d line \d+ x{200})");
  for (const auto& l : got) EXPECT_TRUE(std::regex_match(l, whole)) << l;
}

TEST(AppLog, DeletedFileIsCreatedAfresh) {
  testsupport::TempDir tmp;
  applog::testing::ResolveAgain(tmp.path(), tmp / "fallback");
  applog::Info("first");
  // The file is removed between two writes; the next write must create it again, so the new file
  // holds only the second line.
  std::filesystem::remove(sys::FsPath(applog::Path()));
  applog::Info("second");
  auto got = lines(testsupport::ReadFile(applog::Path()));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_NE(got[0].find("second"), std::string::npos);
}

TEST(AppLog, UnwritableProgramDirectoryFallsBack) {
  testsupport::TempDir tmp;
  // A program "directory" that cannot hold a file: the candidate open fails.
  testsupport::WriteFile(tmp / "program", "not a folder");
  // "program" is a regular file, so a log file cannot be opened inside it, and resolution moves on
  // to the machine folder.
  applog::testing::ResolveAgain(tmp / "program", tmp / "machine");
  EXPECT_EQ(applog::Path(), sys::JoinPath(tmp / "machine", "NimbarClient.log"));
  applog::Error("into the fallback");
  EXPECT_NE(testsupport::ReadFile(applog::Path()).find("[ERROR] into the fallback"), std::string::npos);
}

TEST(AppLog, MachineFolderThatCannotBeUsedFallsBackToTheUsersFolder) {
  testsupport::TempDir tmp;
  testsupport::WriteFile(tmp / "program", "not a folder");
  testsupport::WriteFile(tmp / "machine", "not a folder either");
  // Both earlier candidates are regular files; the third candidate is a nested path that does not
  // exist yet, so it has to be created before the log can open there.
  applog::testing::ResolveAgain(tmp / "program", tmp / "machine", tmp / "user/NimbarClient");
  EXPECT_EQ(applog::Path(), sys::JoinPath(tmp / "user/NimbarClient", "NimbarClient.log"));
  applog::Info("kept");
  std::string text = testsupport::ReadFile(applog::Path());
  // The fallback is reported inside the chosen log as a WARN line that names the unusable machine
  // folder and the final path.
  EXPECT_NE(text.find("[WARN] log: " + tmp / "machine" + " is not writable here; logging to " + applog::Path()),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("[INFO] kept"), std::string::npos);
}

// What the root service writes of a client's text: one line, bounded.
TEST(AppLog, EscapeKeepsTextOnOneLineAndCapsIt) {
  // cap limits the escaped output in bytes, while the suffix counts input bytes left out. For
  // "a\nb" with cap 2, "a" fits, but the escaped "\n" would make 3, so the cut comes after "a" and
  // the 2 remaining input bytes are counted. For "节节" (6 bytes) with cap 4, only the first 3-byte
  // character fits and 3 bytes remain.
  const struct {
    std::string in;
    std::size_t cap;
    std::string want;
  } cases[] = {
      {"plain 节点 text", 100, "plain 节点 text"},
      {"a\nb\rc\td", 100, "a\\nb\\rc\\td"},
      {std::string("nul\0esc\x1b[2Jdel\x7f", 15), 100, "nul\\x00esc\\x1b[2Jdel\\x7f"},
      {"c1 \xc2\x85 line", 100, "c1 \\x85 line"},  // NEL, a line break to some readers
      // A broken sequence cannot swallow a line feed.
      {"bad \xe4\n forged", 100, "bad \xe4\\n forged"},
      {"abcdef", 4, "abcd…(2 bytes more)"},
      {"节节", 4, "节…(3 bytes more)"},  // cut between characters, never inside one
      {"a\nb", 2, "a…(2 bytes more)"},
  };
  for (const auto& c : cases) EXPECT_EQ(applog::Escape(c.in, c.cap), c.want) << c.in;
}

TEST(AppLog, NothingOpenableMeansSilence) {
  testsupport::TempDir tmp;
  testsupport::WriteFile(tmp / "blocker", "x");
  // Both candidates lie at or below a regular file, so neither can be created; Info must return
  // quietly, and no file appears at the reported path.
  applog::testing::ResolveAgain(tmp / "blocker", tmp / "blocker/machine");
  applog::Info("dropped");  // must neither throw nor report
  EXPECT_FALSE(testsupport::Exists(applog::Path()));
}

}  // namespace
