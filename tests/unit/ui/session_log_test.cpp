// The in-memory session log, the log window and "Copy all" with the
// clipboard's retries.
#include <gtest/gtest.h>

#include "base/text.h"
#include "ui/clipboard.h"
#include "ui/ids.h"
#include "ui/log_window.h"
#include "ui/session_log.h"
#include "unit/ui/shell_fixture.h"

namespace {

using ui::SessionLog;
using ui::layer::BoxKind;
using ui::layer::Handle;

TEST(UiSessionLog, The2001stLineCutsBackTo1500AndTheNext500WaitForTheNextCut) {
  SessionLog log;
  for (int i = 1; i <= 2000; ++i) log.append("line " + std::to_string(i));
  EXPECT_EQ(log.size(), 2000u);
  log.append("line 2001");
  auto lines = log.lines();
  ASSERT_EQ(lines.size(), 1500u);
  EXPECT_EQ(lines.front(), "line 502");
  EXPECT_EQ(lines.back(), "line 2001");
  for (int i = 2002; i <= 2501; ++i) log.append("line " + std::to_string(i));
  EXPECT_EQ(log.size(), 2000u);
  log.append("line 2502");
  EXPECT_EQ(log.size(), 1500u);
  EXPECT_EQ(log.lines().front(), "line 1003");
}

// Lines are joined with CR LF between them and none after the last; an empty log joins to an empty
// string.
TEST(UiSessionLog, LinesAreKeptAsPostedAndJoinedByCrLf) {
  EXPECT_EQ(ui::SessionLine("Warning", "DTLS handshake failed"), "[Warning] DTLS handshake failed");
  SessionLog log;
  EXPECT_EQ(log.joined(), "");
  log.append("[Info] one");
  log.append("连接失败: 超时");
  EXPECT_EQ(log.joined(), "[Info] one\r\n连接失败: 超时");
}

class UiClipboardCopy : public uitest::ShellFixture {};

TEST_F(UiClipboardCopy, RetriesWhileHeldAndGivesUpAfterAbout800ms) {
  // Held for a second: eight attempts, 30 + 50 + … + 170 ms of waiting, failure.
  layer.holdClipboard(base::Millis(1000));
  // With the clipboard held, attempts fall at 0, 30, 80, 150, 240, 350, 480 and 630 ms. After the
  // eighth fails there is one more wait, and the call gives up at 800 ms without changing the
  // clipboard.
  auto start = time.Now();
  EXPECT_FALSE(ui::copyTextToClipboard(layer, time, main, "text"));
  EXPECT_EQ(time.Now() - start, base::Millis(800));
  EXPECT_EQ(layer.clipboardOpenAttempts(), 8);
  EXPECT_FALSE(layer.clipboard().has_value());

  // Held for half a second: the eighth attempt, 630 ms in, gets through.
  layer.holdClipboard(base::Millis(500));
  start = time.Now();
  // The 500 ms hold ends between the attempts at 480 and 630 ms, so the eighth succeeds, and the
  // clipboard is closed again afterwards.
  EXPECT_TRUE(ui::copyTextToClipboard(layer, time, main, "text"));
  EXPECT_EQ(time.Now() - start, base::Millis(630));
  EXPECT_EQ(layer.clipboard(), "text");
  EXPECT_FALSE(layer.clipboardOpen());
}

TEST_F(UiClipboardCopy, ATextTheSystemDoesNotTakeFailsAtOnce) {
  // A refused set is not retried: one open, no waiting, and the clipboard is closed on the way
  // out.
  layer.failNextClipboardSet();
  auto start = time.Now();
  EXPECT_FALSE(ui::copyTextToClipboard(layer, time, main, "text"));
  EXPECT_EQ(layer.clipboardOpenAttempts(), 1);
  EXPECT_EQ(time.Now(), start);
  EXPECT_FALSE(layer.clipboardOpen());

  // A text with a zero byte inside fails without opening the clipboard at all, so the attempt
  // count stays at 1.
  EXPECT_FALSE(ui::copyTextToClipboard(layer, time, main, std::string("a\0b", 3)));
  EXPECT_EQ(layer.clipboardOpenAttempts(), 1);
}

class UiLogWindow : public uitest::ShellFixture {
 protected:
  SessionLog log;
  // The callback supplies the file log's path, which the window shows in its title and in the
  // first line of its view.
  ui::LogWindow window{layer, time, log, fonts, [] { return std::string("C:\\app\\NimbarClient.log"); }};

  std::string viewText() { return layer.text(layer.findControl(window.window(), ui::idLogText)); }
  Handle copyButton() { return layer.findControl(window.window(), ui::idCopyAll); }
};

TEST_F(UiLogWindow, ShowsTheFileLineAndHeldLinesThenFollowsNewOnesAlsoWhileHidden) {
  window.applyLog("[Info] before");
  window.open(main);
  Handle w = window.window();
  ASSERT_NE(w, 0u);
  EXPECT_EQ(layer.text(w), "会话日志 — C:\\app\\NimbarClient.log");
  EXPECT_EQ(layer.text(copyButton()), "复制全部");
  EXPECT_EQ(layer.node(w)->parent, main);
  // The first paint op must fill the whole client area with the background colour.
  auto drawn = layer.paint(w);  // no class brush: the window erases itself
  ASSERT_FALSE(drawn.ops.empty());
  EXPECT_EQ(drawn.ops[0].rect, (ui::layer::Rect{0, 0, layer.clientSize(w).cx, layer.clientSize(w).cy}));
  EXPECT_EQ(drawn.ops[0].color, ui::kColorBg);
  // Unlike joined(), the view ends every line, including the last, with CR LF; the file line comes
  // first.
  EXPECT_EQ(viewText(), "文件日志: C:\\app\\NimbarClient.log\r\n[Info] before\r\n");

  // Closing only hides the window: the handle stays valid and later lines keep reaching the view.
  layer.close(w);  // hides
  EXPECT_TRUE(layer.isWindow(w));
  EXPECT_FALSE(layer.isVisible(w));
  window.applyLog("[Error] while hidden");
  window.applyLog("[Info] same burst");
  // Two lines in a row while hidden leave a single queued flush, and it runs only when the layer
  // is pumped.
  EXPECT_EQ(layer.queued(), 1u) << "one flush for the burst";
  layer.pump();
  window.open(main);
  EXPECT_EQ(window.window(), w) << "no second window";
  EXPECT_TRUE(layer.isVisible(w));
  EXPECT_EQ(viewText(),
            "文件日志: C:\\app\\NimbarClient.log\r\n[Info] before\r\n[Error] while hidden\r\n[Info] same burst\r\n");

  base::SetEnglish(true);
  // Switching the language alone changes nothing shown; relocalize() rewrites the title and the
  // button text.
  window.relocalize();
  EXPECT_EQ(layer.text(w), "Session log — C:\\app\\NimbarClient.log");
  EXPECT_EQ(layer.text(copyButton()), "Copy all");

  // Destroyed with its owner.
  layer.destroyWindow(main);
  // The window is owned by main, so destroying main destroys it too, and the handle reads 0
  // afterwards.
  EXPECT_EQ(window.window(), 0u);
}

// The view holds what memory holds: past 2,000 lines it starts again from
// the newest 1,500, so it never grows without bound.
TEST_F(UiLogWindow, TheViewIsBoundLikeTheMemory) {
  window.open(main);
  auto viewLines = [this] {
    std::vector<std::string> lines = base::Split(viewText(), "\r\n");
    // The view ends with CR LF, so splitting leaves an empty last piece, which is dropped before
    // counting.
    if (!lines.empty() && lines.back().empty()) lines.pop_back();
    return lines;
  };
  for (int i = 1; i <= 2000; ++i) window.applyLog("line " + std::to_string(i));
  layer.pump();
  ASSERT_EQ(viewLines().size(), 2001u);  // the file line and every line
  window.applyLog("line 2001");
  layer.pump();
  auto lines = viewLines();
  ASSERT_EQ(lines.size(), 1501u);
  EXPECT_EQ(lines[0], "文件日志: C:\\app\\NimbarClient.log");
  EXPECT_EQ(lines[1], "line 502");
  EXPECT_EQ(lines.back(), "line 2001");
  // After 6,000 lines the view still holds at most the file line plus 2,000, and apart from the
  // file line it matches memory line for line.
  for (int i = 2002; i <= 6000; ++i) window.applyLog("line " + std::to_string(i));
  layer.pump();
  lines = viewLines();
  EXPECT_LE(lines.size(), 2001u);
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.end()), log.lines());
  EXPECT_EQ(lines.back(), "line 6000");
}

TEST_F(UiLogWindow, CopyAllPutsExactlyTheLinesOnTheClipboard) {
  window.open(main);
  // With nothing logged, Copy all never opens the clipboard.
  layer.click(copyButton());
  EXPECT_FALSE(layer.clipboard().has_value()) << "no lines, nothing happens";
  EXPECT_EQ(layer.clipboardOpenAttempts(), 0);

  window.applyLog("[Info] one");
  window.applyLog("[Info] two");
  layer.click(copyButton());
  EXPECT_EQ(layer.clipboard(), "[Info] one\r\n[Info] two");
  EXPECT_TRUE(layer.boxes().empty());
}

// The 800 ms of retries pass before the box appears. The box is owned by the log window, not by
// main.
TEST_F(UiLogWindow, CopyAllWhileAnotherProgramHoldsTheClipboardFailsWithABox) {
  window.applyLog("[Info] one");
  window.open(main);
  layer.holdClipboard(base::Millis(1000));
  auto start = time.Now();
  layer.click(copyButton());
  EXPECT_EQ(time.Now() - start, base::Millis(800));
  ASSERT_EQ(layer.boxes().size(), 1u);
  const auto& box = layer.boxes()[0];
  EXPECT_EQ(box.owner, window.window());
  EXPECT_EQ(box.kind, BoxKind::Error);
  EXPECT_EQ(box.title, "复制失败");
  EXPECT_EQ(box.text, "无法写入剪贴板（可能被其他程序占用）。请稍后重试。");

  base::SetEnglish(true);
  layer.holdClipboard(base::Millis(1000));
  layer.click(copyButton());
  ASSERT_EQ(layer.boxes().size(), 2u);
  EXPECT_EQ(layer.boxes()[1].title, "Copy failed");
  EXPECT_EQ(layer.boxes()[1].text, "Could not write to the clipboard. Try again later.");
}

}  // namespace
