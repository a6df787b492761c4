#pragma once
// The session log window: the lines held in memory, a line naming the log
// file, new lines as they arrive (also while hidden) and "Copy all".
// Closing hides it; it is destroyed with its owner.

#include <functional>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "ui/layer/layer.h"
#include "ui/session_log.h"
#include "ui/theme.h"

namespace ui {

inline constexpr char kLogWindowClass[] = "NimbarClientWin7Log";

class LogWindow final : public layer::WindowEvents {
 public:
  // logPath gives the application log file's path when the window needs it.
  LogWindow(layer::Layer& l, base::Clock& clock, SessionLog& log, const Fonts& fonts,
            std::function<std::string()> logPath);

  // Appends a line to the in-memory log and, when the window exists, to its
  // text (once the messages queued before the flush are handled).
  void applyLog(std::string line);
  // Shows the window, making it on first use.
  void open(layer::Handle owner);
  // Copies every held line to the clipboard; a failure is reported in a box.
  void copyAll();
  // Re-labels title and button in the current language.
  void relocalize();
  layer::Handle window() const { return hwnd_; }

  void onCommand(layer::Handle w, int id, int code) override;
  void onPosted(layer::Handle w, layer::Posted& p) override;
  bool onEraseBackground(layer::Handle w, layer::Canvas& c) override;
  bool onClose(layer::Handle w) override;
  void onDestroy(layer::Handle w) override;

 private:
  std::string title() const;
  void flush();
  void appendToView(std::string_view text);
  // Writes the view afresh: the file-name line and the lines held in memory.
  void rewriteView();

  layer::Layer& l_;
  base::Clock& clock_;
  SessionLog& log_;
  Fonts fonts_;
  std::function<std::string()> logPath_;
  layer::Handle hwnd_ = 0;
  // Lines waiting for the view: a burst goes in with one insertion, made
  // when the UI thread reaches the flush posted behind the burst.
  std::string pending_;
  std::size_t pendingLines_ = 0;
  bool flushPosted_ = false;
  // Log lines in the view (the file-name line not counted). The view is
  // bound like the memory: past its limit it is rewritten from memory,
  // which the same cut has brought back to the newest lines.
  std::size_t viewLines_ = 0;
};

}  // namespace ui
