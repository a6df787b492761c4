#pragma once
// The window layer: the part of a desktop window system that the shell uses,
// shaped after Win32 (windows and controls by handle and control id, posted
// private messages, timers, painting, tray, clipboard). The shell's logic is
// written once against it; the Win32 backend maps each call to its system
// counterpart and the headless backend keeps everything in memory for tests.
//
// Every call belongs to the UI thread except post(), which any thread may use.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/error.h"

namespace ui::layer {

// A window or control; 0 is none.
using Handle = std::uintptr_t;
// A font made by createFont; 0 is the system's default.
using Font = std::uintptr_t;
using Icon = std::uintptr_t;

struct Point {
  int x = 0, y = 0;
  bool operator==(const Point&) const = default;
};

struct Size {
  int cx = 0, cy = 0;
  bool operator==(const Size&) const = default;
};

struct Rect {
  int left = 0, top = 0, right = 0, bottom = 0;
  static Rect At(int x, int y, int w, int h) { return {x, y, x + w, y + h}; }
  int width() const { return right - left; }
  int height() const { return bottom - top; }
  bool empty() const { return right <= left || bottom <= top; }
  // Left and top edges inside, right and bottom edges outside.
  bool contains(Point p) const { return left <= p.x && p.x < right && top <= p.y && p.y < bottom; }
  bool operator==(const Rect&) const = default;
};

struct Color {
  std::uint8_t r = 0, g = 0, b = 0;
  bool operator==(const Color&) const = default;
};

// Text placement in a box (the values of the system's text-drawing flags).
enum TextFlags : unsigned {
  kTextLeft = 0x0,
  kTextCenter = 0x1,
  kTextRight = 0x2,
  kTextVCenter = 0x4,
  kTextSingleLine = 0x20,
};

// Drawing on a window during a paint, an erase or an owner draw. Text is
// always drawn on a transparent background.
class Canvas {
 public:
  virtual ~Canvas() = default;
  virtual void fill(const Rect& r, Color c) = 0;
  // A rounded rectangle with corner ellipses of ew x eh, a 1-pixel pen and a fill.
  virtual void roundRect(const Rect& r, int ew, int eh, Color pen, Color fill) = 0;
  virtual void text(std::string_view s, const Rect& box, unsigned flags, Font f, Color c) = 0;
  virtual void line(Point from, Point to, Color c, int width) = 0;
  virtual void polygon(const std::vector<Point>& points, Color pen, Color fill) = 0;
  // The extent of s drawn with f and flags (what a measuring draw reports).
  virtual Size measure(std::string_view s, Font f, unsigned flags) = 0;
};

// The control classes the shell creates.
enum class ControlClass {
  Static,
  Button,
  DefaultButton,
  OwnerDrawButton,
  CheckBox,
  Edit,
  PasswordEdit,
  DropDownList,
  // Read-only multi-line text with both scroll bars and no word wrap, and
  // no length limit of the control's own (its user bounds what it holds).
  LogView,
};

enum ControlStyle : unsigned {
  kTabStop = 1u << 0,
  kAlignRight = 1u << 1,   // static text
  kAlignCenter = 1u << 2,  // static text
  kClientEdge = 1u << 3,   // sunken edge of an edit field
  kAutoHScroll = 1u << 4,  // edit field
  kBorder = 1u << 5,
  kInitiallyHidden = 1u << 6,
};

struct ControlDesc {
  ControlClass cls = ControlClass::Static;
  std::string text;
  Rect rect;
  int id = 0;
  Font font = 0;
  unsigned style = 0;
};

struct WindowClass {
  std::string name;
  // The background the system erases with; none leaves erasing to the window.
  std::optional<Color> background;
  Icon icon = 0;
};

enum class WindowKind {
  // The main window: caption, system menu, minimise box, fixed size, clips children.
  Frame,
  // An owned, resizable top-level window (the session log).
  Resizable,
  // A visible child that clips its children (the scrolling host).
  Child,
  // A hidden child that parents controls (tab and sign-in panels).
  Panel,
  // A message-only window that holds parked panels; needs no class.
  Parking,
  // An owned pop-up tool window without caption bar: a thin modal frame, a
  // system menu, no taskbar button, clips children. Its rect gives the
  // place of the window and the size of its client area; the layer adds
  // the frame.
  ToolPopup,
  // An owned, captioned top-level window of fixed size with a close box
  // and no minimise or maximise box (the plans and payment windows).
  Popup,
};

struct WindowDesc {
  WindowKind kind = WindowKind::Child;
  std::string className;
  std::string title;
  // The parent of a child or panel; the owner of a top-level window.
  Handle parent = 0;
  Rect rect;
  // Top-level windows only: let the system place the window.
  bool defaultPosition = false;
  bool visible = false;
  bool vscroll = false;
  // The control id of a child window (0 for none).
  int id = 0;
};

// A private message with a number, a word and an owned payload.
struct Payload {
  virtual ~Payload() = default;
};
struct TextPayload final : Payload {
  explicit TextPayload(std::string t) : text(std::move(t)) {}
  std::string text;
};

struct Posted {
  unsigned message = 0;
  std::uintptr_t word = 0;
  std::unique_ptr<Payload> payload;
  // The text of a TextPayload; empty when there is none.
  std::string text() const;
};

// The commands a window gets from the keyboard, as a dialog would: Enter
// asks for the window's main action, Esc for closing it. (Tab and Shift+Tab
// move between the tab stops of the window's visible controls in the layer.)
inline constexpr int kCommandDefault = 1;
inline constexpr int kCommandCancel = 2;

// The lowest private message number (the system's WM_USER).
inline constexpr unsigned kFirstPrivateMessage = 1024;
// The tray icon's callback message; the layer turns it into onTray.
inline constexpr unsigned kTrayMessage = kFirstPrivateMessage + 20;

enum class ColorQuery { Edit, ListBox, Button, Static };
struct ControlColors {
  Color text;
  Color background;
};

struct DrawItem {
  int id = 0;
  Handle control = 0;
  Rect rect;
  bool disabled = false;
};

enum class ScrollRequest { LineUp, LineDown, PageUp, PageDown, ThumbPosition, ThumbTrack, Top, Bottom, Other };
enum class TrayEvent { LeftUp, LeftDoubleClick, RightUp, Other };

// What the shell answers for one window. Every handler runs on the UI thread.
class WindowEvents {
 public:
  virtual ~WindowEvents() = default;
  // A command from a control (its id and notification code) or a menu item.
  virtual void onCommand(Handle /*window*/, int /*id*/, int /*code*/) {}
  // False leaves painting to the system.
  virtual bool onPaint(Handle, Canvas&) { return false; }
  virtual bool onEraseBackground(Handle, Canvas&) { return false; }
  virtual std::optional<ControlColors> onControlColor(Handle, Handle /*control*/, ColorQuery) { return std::nullopt; }
  virtual bool onDrawItem(Handle, const DrawItem&, Canvas&) { return false; }
  virtual void onTimer(Handle, int /*id*/) {}
  virtual void onPosted(Handle, Posted&) {}
  // True keeps the window (the handler decided what closing means).
  virtual bool onClose(Handle) { return false; }
  virtual void onDestroy(Handle) {}
  // The user's session is ending (log-off, shutdown, restart). Asked first:
  // a reason to show should the answer take long, or empty. Then, once
  // every program agreed, onEndSession: the system may end the process as
  // soon as it returns, so what must be undone is undone inside it. A
  // cancelled end only withdraws the reason.
  virtual std::string endSessionReason(Handle) { return {}; }
  virtual void onEndSession(Handle) {}
  virtual void onSize(Handle, Size /*client*/) {}
  virtual void onVScroll(Handle, ScrollRequest) {}
  // True when handled; otherwise the default handling passes the wheel on
  // to the parent window, as the system's does for a child.
  virtual bool onMouseWheel(Handle, int /*delta*/) { return false; }
  // True asks for the hand cursor.
  virtual bool onMouseMove(Handle, Point) { return false; }
  virtual bool onSetCursor(Handle) { return false; }
  // True when the click was handled.
  virtual bool onLeftButtonUp(Handle, Point) { return false; }
  // True makes a point of the client area act as the caption (dragging
  // moves the window).
  virtual bool onCaptionHit(Handle, Point /*client*/) { return false; }
  virtual void onTray(Handle, TrayEvent) {}
  // The notification area (re)started: icons added earlier are back, and
  // one that could not be added before can be now.
  virtual void onTaskbarCreated(Handle) {}
};

enum class BoxKind { Information, Error, Warning };
enum class ShowCommand { Hide, Show, Restore, Minimize };

struct ScrollInfo {
  int min = 0, max = 0, page = 0, pos = 0, trackPos = 0;
  bool operator==(const ScrollInfo&) const = default;
};

struct Balloon {
  std::string title;
  std::string text;
  int timeoutMs = 2500;
};

// One notification-area icon per window.
struct TrayIcon {
  Handle window = 0;
  Icon icon = 0;
  std::string tip;
  std::optional<Balloon> balloon;
};

struct MenuItem {
  int id = 0;  // 0 is a separator
  std::string text;
};

class Layer {
 public:
  virtual ~Layer() = default;

  // Windows and controls.
  virtual base::Error registerClass(const WindowClass& c) = 0;
  virtual base::Result<Handle> createWindow(const WindowDesc& desc, WindowEvents* events) = 0;
  // A visible child control; 0 on failure.
  virtual Handle createControl(Handle parent, const ControlDesc& desc) = 0;
  virtual void destroyWindow(Handle w) = 0;
  virtual bool isWindow(Handle w) = 0;
  virtual Handle findControl(Handle parent, int id) = 0;
  virtual Handle parentOf(Handle w) = 0;
  virtual void setParent(Handle w, Handle parent) = 0;
  virtual void move(Handle w, const Rect& r, bool repaint) = 0;
  // The window's rectangle in the client coordinates of another window.
  virtual Rect rectIn(Handle w, Handle window) = 0;
  // A top-level window's outer rectangle on the screen.
  virtual Rect screenRect(Handle w) = 0;
  virtual Size clientSize(Handle w) = 0;

  virtual std::string text(Handle w) = 0;
  virtual void setText(Handle w, std::string_view s) = 0;
  virtual void show(Handle w, ShowCommand c) = 0;
  virtual bool isVisible(Handle w) = 0;
  virtual void enable(Handle w, bool on) = 0;
  virtual bool isEnabled(Handle w) = 0;
  virtual void setChecked(Handle w, bool on) = 0;
  virtual bool isChecked(Handle w) = 0;
  virtual void setFont(Handle w, Font f) = 0;
  virtual void setForeground(Handle w) = 0;
  // Gives the keyboard to a control, only while its window is the active
  // one (a window hidden in the tray is not brought back by it).
  virtual void setFocus(Handle control) = 0;
  // Draws the control without visual styles.
  virtual void disableTheme(Handle w) = 0;

  // Drop-down list items.
  virtual void listClear(Handle w) = 0;
  virtual int listAdd(Handle w, std::string_view item) = 0;
  virtual int listCount(Handle w) = 0;
  virtual std::string listItem(Handle w, int index) = 0;
  virtual void listSelect(Handle w, int index) = 0;
  // -1 when nothing is selected.
  virtual int listSelection(Handle w) = 0;

  // Appends at the end of an edit's text (caret to the end, then replace the
  // empty selection; not undoable).
  virtual void appendText(Handle edit, std::string_view s) = 0;

  virtual Font createFont(int height, int weight, std::string_view face) = 0;
  virtual Icon appIcon() = 0;
  // Common controls of the current version, before the first window.
  virtual void initCommonControls() = 0;

  virtual void invalidate(Handle w, const std::optional<Rect>& area, bool erase) = 0;
  virtual void update(Handle w) = 0;

  // The main window's frame: its window rectangle for a client size (as the
  // system calculates it, without the vertical scroll bar's width), and
  // applying the vertical scroll bar and the place. Every other state of the
  // window (hidden, minimised, disabled) stays as it is; a minimised window
  // gets the place for when it is restored.
  virtual Rect frameRectForClient(Size client, bool vscroll) = 0;
  virtual void placeFrame(Handle w, const Rect& windowRect, bool vscroll) = 0;
  virtual int verticalScrollBarWidth() = 0;
  virtual ScrollInfo scrollInfo(Handle w) = 0;
  virtual void setScrollInfo(Handle w, const ScrollInfo& si, bool redraw) = 0;
  virtual void showScrollBar(Handle w, bool shown) = 0;
  virtual Rect workArea() = 0;
  virtual Point cursorPos() = 0;
  virtual Point screenToClient(Handle w, Point screen) = 0;

  virtual bool setTimer(Handle w, int id, base::Millis period) = 0;
  virtual void killTimer(Handle w, int id) = 0;

  // Thread-safe. False when the window is gone; the payload is then freed.
  virtual bool post(Handle w, unsigned message, std::uintptr_t word, std::unique_ptr<Payload> payload) = 0;
  // Runs the message loop until quit; returns the quit code.
  virtual int run() = 0;
  virtual void quit(int code) = 0;

  virtual void messageBox(Handle owner, std::string_view text, std::string_view title, BoxKind kind) = 0;
  // A yes/no question with the warning icon; true only for yes.
  virtual bool askYesNo(Handle owner, std::string_view text, std::string_view title) = 0;

  // The notification area. A changed icon that the system no longer knows
  // is added again; so is every icon after the taskbar restarts.
  virtual bool trayAdd(const TrayIcon& icon) = 0;
  virtual bool trayModify(const TrayIcon& icon) = 0;
  virtual bool trayDelete(Handle window) = 0;
  // A pop-up menu at the cursor; the chosen item reaches owner as a command.
  virtual void trayMenu(Handle owner, const std::vector<MenuItem>& items) = 0;

  virtual bool openClipboard(Handle owner) = 0;
  virtual bool emptyClipboard() = 0;
  // False, with nothing left allocated, when the system does not take it.
  virtual bool setClipboardText(std::string_view s) = 0;
  virtual void closeClipboard() = 0;
  // The clipboard's text, when it holds one.
  virtual std::optional<std::string> clipboardText(Handle owner) = 0;

  // Opens an absolute https:// URL with a host in the browser; anything else
  // is refused with a log line. False when refused or when the system fails.
  virtual bool openURL(std::string_view url) = 0;
};

// Where a window of this outer size sits centred over its owner; a place
// off the screen's top or left edge becomes 40, so the caption stays reachable.
inline Rect CentredOver(Layer& l, Handle owner, int width, int height) {
  Rect o = l.screenRect(owner);
  int x = o.left + (o.width() - width) / 2, y = o.top + (o.height() - height) / 2;
  return Rect::At(x < 0 ? 40 : x, y < 0 ? 40 : y, width, height);
}

}  // namespace ui::layer
