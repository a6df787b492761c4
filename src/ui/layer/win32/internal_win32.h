#pragma once
// Inside the Win32 backend only.

#include <windows.h>
// After windows.h: the notification-area record.
#include <shellapi.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "ui/layer/layer.h"

namespace ui::layer::win32 {

std::string SystemErrorText(DWORD code);

inline HWND H(Handle h) { return reinterpret_cast<HWND>(h); }
inline Handle Of(HWND h) { return reinterpret_cast<Handle>(h); }
inline COLORREF Ref(Color c) { return RGB(c.r, c.g, c.b); }
inline RECT Native(const Rect& r) { return RECT{r.left, r.top, r.right, r.bottom}; }
inline Rect Of(const RECT& r) { return Rect{r.left, r.top, r.right, r.bottom}; }

class Win32Canvas final : public Canvas {
 public:
  explicit Win32Canvas(HDC dc) : dc_(dc) {}
  void fill(const Rect& r, Color c) override;
  void roundRect(const Rect& r, int ew, int eh, Color pen, Color fill) override;
  void text(std::string_view s, const Rect& box, unsigned flags, Font f, Color c) override;
  void line(Point from, Point to, Color c, int width) override;
  void polygon(const std::vector<Point>& points, Color pen, Color fill) override;
  Size measure(std::string_view s, Font f, unsigned flags) override;

 private:
  HDC dc_;
};

class Win32Layer final : public Layer {
 public:
  Win32Layer();
  ~Win32Layer() override;

  base::Error registerClass(const WindowClass& c) override;
  base::Result<Handle> createWindow(const WindowDesc& desc, WindowEvents* events) override;
  Handle createControl(Handle parent, const ControlDesc& desc) override;
  void destroyWindow(Handle w) override;
  bool isWindow(Handle w) override;
  Handle findControl(Handle parent, int id) override;
  Handle parentOf(Handle w) override;
  void setParent(Handle w, Handle parent) override;
  void move(Handle w, const Rect& r, bool repaint) override;
  Rect rectIn(Handle w, Handle window) override;
  Rect screenRect(Handle w) override;
  Size clientSize(Handle w) override;
  std::string text(Handle w) override;
  void setText(Handle w, std::string_view s) override;
  void show(Handle w, ShowCommand c) override;
  bool isVisible(Handle w) override;
  void enable(Handle w, bool on) override;
  bool isEnabled(Handle w) override;
  void setChecked(Handle w, bool on) override;
  bool isChecked(Handle w) override;
  void setFont(Handle w, Font f) override;
  void setForeground(Handle w) override;
  void setFocus(Handle control) override;
  void disableTheme(Handle w) override;
  void listClear(Handle w) override;
  int listAdd(Handle w, std::string_view item) override;
  int listCount(Handle w) override;
  std::string listItem(Handle w, int index) override;
  void listSelect(Handle w, int index) override;
  int listSelection(Handle w) override;
  void appendText(Handle edit, std::string_view s) override;
  Font createFont(int height, int weight, std::string_view face) override;
  Icon appIcon() override;
  void initCommonControls() override;
  void invalidate(Handle w, const std::optional<Rect>& area, bool erase) override;
  void update(Handle w) override;
  Rect frameRectForClient(Size client, bool vscroll) override;
  void placeFrame(Handle w, const Rect& windowRect, bool vscroll) override;
  int verticalScrollBarWidth() override;
  ScrollInfo scrollInfo(Handle w) override;
  void setScrollInfo(Handle w, const ScrollInfo& si, bool redraw) override;
  void showScrollBar(Handle w, bool shown) override;
  Rect workArea() override;
  Point cursorPos() override;
  Point screenToClient(Handle w, Point screen) override;
  bool setTimer(Handle w, int id, base::Millis period) override;
  void killTimer(Handle w, int id) override;
  bool post(Handle w, unsigned message, std::uintptr_t word, std::unique_ptr<Payload> payload) override;
  int run() override;
  void quit(int code) override;
  void messageBox(Handle owner, std::string_view text, std::string_view title, BoxKind kind) override;
  bool askYesNo(Handle owner, std::string_view text, std::string_view title) override;
  bool trayAdd(const TrayIcon& icon) override;
  bool trayModify(const TrayIcon& icon) override;
  bool trayDelete(Handle window) override;
  void trayMenu(Handle owner, const std::vector<MenuItem>& items) override;
  bool openClipboard(Handle owner) override;
  bool emptyClipboard() override;
  bool setClipboardText(std::string_view s) override;
  void closeClipboard() override;
  std::optional<std::string> clipboardText(Handle owner) override;
  bool openURL(std::string_view url) override;

 private:
  struct WindowData {
    Win32Layer* layer;
    WindowEvents* events;
    // False while CreateWindowExW runs: a window that fails to be made
    // leaves its data to the caller.
    bool windowOwns;
  };
  struct Parked {
    HWND window;
    std::unique_ptr<Payload> payload;
  };

  static LRESULT CALLBACK WndProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  // Tab, Enter and Esc for one of our top-level windows; true when taken.
  bool dialogKey(const MSG& msg);
  LRESULT handle(HWND hwnd, WindowEvents* ev, UINT msg, WPARAM wp, LPARAM lp, bool* handled);
  std::unique_ptr<Payload> takePayload(HWND hwnd, LPARAM token);
  void dropPayloadsOf(HWND hwnd);
  HBRUSH brushFor(Color c);
  void readdTray(HWND hwnd);
  NOTIFYICONDATAW trayData(const TrayIcon& icon) const;

  HINSTANCE inst_;
  UINT taskbarCreated_;
  std::map<COLORREF, HBRUSH> brushes_;
  std::map<HWND, TrayIcon> trayIcons_;

  // Payloads travel as tokens, so a message from elsewhere carrying a
  // number in lParam can never be taken for our memory.
  std::mutex payloadMu_;
  std::uint64_t nextToken_ = 0;
  std::unordered_map<std::uint64_t, Parked> payloads_;
};

}  // namespace ui::layer::win32
