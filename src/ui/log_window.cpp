#include "ui/log_window.h"

#include <algorithm>
#include <vector>

#include "base/i18n.h"
#include "base/text.h"
#include "ui/clipboard.h"
#include "ui/ids.h"

namespace ui {

using layer::ControlClass;
using layer::ControlDesc;
using layer::Rect;

LogWindow::LogWindow(layer::Layer& l, base::Clock& clock, SessionLog& log, const Fonts& fonts,
                     std::function<std::string()> logPath)
    : l_(l), clock_(clock), log_(log), fonts_(fonts), logPath_(std::move(logPath)) {}

std::string LogWindow::title() const { return base::S("Session log — ", "会话日志 — ") + logPath_(); }

void LogWindow::appendToView(std::string_view text) {
  if (layer::Handle edit = l_.findControl(hwnd_, idLogText)) l_.appendText(edit, text);
}

namespace {
// Posted to the log window itself, behind the lines queued for the main window.
constexpr unsigned kFlushView = layer::kFirstPrivateMessage + 60;
}  // namespace

void LogWindow::applyLog(std::string line) {
  if (hwnd_) {
    pending_ += line;
    pending_ += "\r\n";
    ++pendingLines_;
    if (!flushPosted_) flushPosted_ = l_.post(hwnd_, kFlushView, 0, nullptr);
    if (!flushPosted_) flush();
  }
  log_.append(std::move(line));
}

// At most about 16 KB per insertion, the rest after the messages that came
// meanwhile, so a burst never holds the window for long.
void LogWindow::flush() {
  flushPosted_ = false;
  if (pending_.empty() || !hwnd_) return;
  if (viewLines_ + pendingLines_ > SessionLog::kMaxLines) return rewriteView();
  constexpr std::size_t kChunk = 16 * 1024;
  std::size_t cut = pending_.size();
  if (cut > kChunk) {
    std::size_t nl = pending_.find('\n', kChunk);
    cut = nl == std::string::npos ? pending_.size() : nl + 1;
  }
  std::string_view chunk = std::string_view(pending_).substr(0, cut);
  std::size_t lines = static_cast<std::size_t>(std::count(chunk.begin(), chunk.end(), '\n'));
  appendToView(chunk);
  viewLines_ += lines;
  pendingLines_ -= std::min(lines, pendingLines_);
  pending_.erase(0, cut);
  if (!pending_.empty()) flushPosted_ = l_.post(hwnd_, kFlushView, 0, nullptr);
}

// The class has no background brush; without this the space around the
// text and the button would keep whatever was on the screen before.
bool LogWindow::onEraseBackground(layer::Handle w, layer::Canvas& c) {
  layer::Size sz = l_.clientSize(w);
  c.fill(Rect{0, 0, sz.cx, sz.cy}, kColorBg);
  return true;
}

void LogWindow::onPosted(layer::Handle w, layer::Posted& p) {
  if (w == hwnd_ && p.message == kFlushView) flush();
}

void LogWindow::open(layer::Handle owner) {
  if (hwnd_) {
    l_.show(hwnd_, layer::ShowCommand::Show);
    return;
  }
  // A class left from an earlier window is already there; that is fine.
  l_.registerClass(layer::WindowClass{kLogWindowClass, std::nullopt, 0});
  layer::WindowDesc desc;
  desc.kind = layer::WindowKind::Resizable;
  desc.className = kLogWindowClass;
  desc.title = title();
  desc.parent = owner;
  desc.rect = Rect::At(0, 0, 680, 480);
  desc.defaultPosition = true;
  desc.visible = true;
  auto w = l_.createWindow(desc, this);
  if (!w) return;
  hwnd_ = *w;
  l_.createControl(hwnd_, ControlDesc{ControlClass::LogView, "", Rect::At(8, 8, 648, 390), idLogText, fonts_.small,
                                      layer::kBorder});
  l_.createControl(hwnd_, ControlDesc{ControlClass::Button, base::S("Copy all", "复制全部"), Rect::At(8, 408, 100, 28),
                                      idCopyAll, fonts_.ui, layer::kTabStop});
  rewriteView();
}

void LogWindow::rewriteView() {
  pending_.clear();
  pendingLines_ = 0;
  layer::Handle edit = l_.findControl(hwnd_, idLogText);
  if (!edit) return;
  std::vector<std::string> lines = log_.lines();
  std::string text = base::S("Log file: ", "文件日志: ") + logPath_() + "\r\n";
  for (const auto& line : lines) text += line + "\r\n";
  // One replacement: the control lays its text out again on each change.
  l_.setText(edit, text);
  l_.appendText(edit, "");  // the caret to the end, so the view follows again
  viewLines_ = lines.size();
}

void LogWindow::copyAll() {
  std::string text = log_.joined();
  if (base::TrimSpace(text).empty()) return;
  if (copyTextToClipboard(l_, clock_, hwnd_, text)) return;
  l_.messageBox(hwnd_, base::S("Could not write to the clipboard. Try again later.", "无法写入剪贴板（可能被其他程序占用）。请稍后重试。"),
                base::S("Copy failed", "复制失败"), layer::BoxKind::Error);
}

void LogWindow::relocalize() {
  if (!hwnd_) return;
  l_.setText(hwnd_, title());
  if (layer::Handle b = l_.findControl(hwnd_, idCopyAll)) l_.setText(b, base::S("Copy all", "复制全部"));
}

void LogWindow::onCommand(layer::Handle w, int id, int) {
  if (id == idCopyAll) copyAll();
  if (id == layer::kCommandCancel) onClose(w);  // Esc hides it like the close box
}

bool LogWindow::onClose(layer::Handle w) {
  l_.show(w, layer::ShowCommand::Hide);
  return true;
}

void LogWindow::onDestroy(layer::Handle w) {
  if (w != hwnd_) return;
  hwnd_ = 0;
  pending_.clear();
  pendingLines_ = 0;
  viewLines_ = 0;
  flushPosted_ = false;
}

}  // namespace ui
