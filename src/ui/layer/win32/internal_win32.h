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

// The shell lays out at 96 dots per inch; the backend turns its numbers into
// the screen's pixels and back.
constexpr int kBaseDpi = 96;
inline int Px(int v, int dpi) { return MulDiv(v, dpi, kBaseDpi); }
inline int Dip(int v, int dpi) { return MulDiv(v, kBaseDpi, dpi); }
// Measured extents round up, so that a box sized by them never clips.
inline int DipUp(int v, int dpi) { return v <= 0 ? Dip(v, dpi) : (v * kBaseDpi + dpi - 1) / dpi; }
inline RECT Px(const Rect& r, int dpi) { return RECT{Px(r.left, dpi), Px(r.top, dpi), Px(r.right, dpi), Px(r.bottom, dpi)}; }
inline Rect Dip(const RECT& r, int dpi) { return Rect{Dip(r.left, dpi), Dip(r.top, dpi), Dip(r.right, dpi), Dip(r.bottom, dpi)}; }
// Outward: the 96-DPI rectangle that covers every pixel of r.
inline Rect DipOut(const RECT& r, int dpi) {
  auto down = [dpi](int v) { return v >= 0 ? v * kBaseDpi / dpi : -DipUp(-v, dpi); };
  return Rect{down(r.left), down(r.top), DipUp(r.right, dpi), DipUp(r.bottom, dpi)};
}

// The screen's DPI: the system's, or with per-monitor awareness the one of
// the window's monitor. Functions newer than Windows 7 are looked up at run
// time, so that the program imports none of them.
class Dpi {
 public:
  static int System();
  static int OfWindow(HWND hwnd);
};

// Fonts made by createFont, kept by their 96-DPI description so that a
// window on a screen of another DPI gets the same font at its size.
class FontTable {
 public:
  ~FontTable();
  Font make(int height, int weight, std::string_view face);
  HFONT at(Font f, int dpi);
  // The same font for another DPI (a control's font when its window moved
  // to another screen); a font not made here stays.
  HFONT resize(HFONT h, int fromDpi, int toDpi);

 private:
  struct FontDesc {
    int height;
    int weight;
    std::wstring face;
  };
  std::mutex mu_;
  std::map<Font, FontDesc> descs_;
  std::map<std::pair<Font, int>, HFONT> sized_;
};

class Win32Canvas final : public Canvas {
 public:
  Win32Canvas(HDC dc, int dpi, FontTable& fonts) : dc_(dc), dpi_(dpi), fonts_(fonts) {}
  void fill(const Rect& r, Color c) override;
  void roundRect(const Rect& r, int ew, int eh, Color pen, Color fill) override;
  void text(std::string_view s, const Rect& box, unsigned flags, Font f, Color c) override;
  void line(Point from, Point to, Color c, int width) override;
  void polygon(const std::vector<Point>& points, Color pen, Color fill) override;
  Size measure(std::string_view s, Font f, unsigned flags) override;

 private:
  HFONT font(Font f) { return fonts_.at(f, dpi_); }
  HDC dc_;
  int dpi_;
  FontTable& fonts_;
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
    // The DPI its children were laid out for.
    int dpi;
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
  void dpiChanged(HWND hwnd, int dpi, const RECT& suggested);
  void readdTray(HWND hwnd);
  NOTIFYICONDATAW trayData(const TrayIcon& icon) const;

  HINSTANCE inst_;
  UINT taskbarCreated_;
  FontTable fonts_;
  std::map<COLORREF, HBRUSH> brushes_;
  std::map<HWND, TrayIcon> trayIcons_;

  // Payloads travel as tokens, so a message from elsewhere carrying a
  // number in lParam can never be taken for our memory.
  std::mutex payloadMu_;
  std::uint64_t nextToken_ = 0;
  std::unordered_map<std::uint64_t, Parked> payloads_;
};

}  // namespace ui::layer::win32
