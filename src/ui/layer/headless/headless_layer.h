#pragma once
// The in-memory window layer for tests, on Linux and on Windows. Controls
// are records; posted messages and timer ticks wait in a queue until the
// test pumps it; message boxes take their answers from a script; timers run
// on the injected clock; clipboard, tray, menus and links are recorded.
// Calls from any thread other than the creating one (except post) are
// recorded as violations of the UI-thread rule.

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ui/layer/headless/recording_canvas.h"
#include "ui/layer/layer.h"

namespace ui::layer::headless {

struct Node {
  Handle handle = 0;
  Handle parent = 0;  // parent of a child, owner of a top-level window
  bool control = false;
  WindowKind kind = WindowKind::Child;
  ControlClass cls = ControlClass::Static;
  std::string className;
  std::string text;
  Rect rect;  // screen rectangle of a top-level window, parent client coordinates otherwise
  int id = 0;
  unsigned style = 0;
  Font font = 0;
  bool visible = false;
  bool minimized = false;
  bool enabled = true;
  bool checked = false;
  bool vscroll = false;
  bool scrollBarShown = false;
  bool themeDisabled = false;
  ScrollInfo scroll;
  std::vector<std::string> items;
  int selection = -1;
  WindowEvents* events = nullptr;
};

struct BoxRecord {
  Handle owner = 0;
  std::string text;
  std::string title;
  BoxKind kind = BoxKind::Information;
  bool question = false;
  bool answer = false;
  bool scripted = true;
};

// The answer to the next yes/no question, and what happens while it is open
// (the system keeps handling posted messages under an open box).
struct Answer {
  bool yes = false;
  std::function<void()> whileOpen;
};

struct TrayState {
  bool present = false;
  Handle window = 0;
  Icon icon = 0;
  std::u16string tip;  // as the system's field holds it
  std::vector<Balloon> balloons;
  int adds = 0, modifies = 0, deletes = 0;
  std::string tipText() const;
};

struct MenuRecord {
  Handle owner = 0;
  std::vector<MenuItem> items;
};

class HeadlessLayer final : public Layer {
 public:
  // Metrics of the pretend frame around a top-level window's client area.
  static constexpr int kBorder = 8, kCaption = 31, kScrollBar = 17;
  // The thin frame of a tool pop-up.
  static constexpr int kToolFrame = 3;

  HeadlessLayer(base::Clock& clock, base::Tasks& tasks);
  ~HeadlessLayer() override;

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

  // --- The test's side ---

  // Handles queued messages and timer ticks, and what they queue, until
  // none is left or quit was asked for; returns how many were handled.
  std::size_t pump();
  std::size_t queued();
  bool quitRequested() const { return quit_.has_value(); }
  std::optional<int> quitCode() const { return quit_; }

  // A user's click: a check box toggles first; the parent gets the command.
  void click(Handle control);
  // A user's choice in a drop-down list (selection-change notice to the parent).
  void choose(Handle list, int index);
  // The close button: destroys the window unless its handler keeps it.
  void close(Handle w);
  // Erases and paints the window as the system would, recording the drawing.
  RecordingCanvas paint(Handle w);
  // Asks the parent of an owner-drawn button to draw it.
  std::optional<RecordingCanvas> drawItem(Handle control);
  // Asks the window for a control colour.
  std::optional<ControlColors> controlColor(Handle control, ColorQuery q);
  bool mouseMove(Handle w, Point p);
  bool leftButtonUp(Handle w, Point p);
  // Whether a point of the client area drags the window like a caption.
  bool captionHit(Handle w, Point p);
  // The wheel over w: a window that does not handle it passes it on to its
  // parent, as the system's default handling does for a child.
  void wheel(Handle w, int delta);
  void tray(TrayEvent e);

  const Node* node(Handle w) const;
  // Direct children in creation order.
  std::vector<Handle> children(Handle parent) const;
  FontInfo fontInfo(Font f) const;
  const std::vector<std::pair<Handle, std::optional<Rect>>>& invalidations() const { return invalidations_; }
  void clearInvalidations() { invalidations_.clear(); }
  Handle foreground() const { return foreground_; }
  Handle focus() const { return focus_; }

  void setWorkArea(Rect r) { workArea_ = r; }
  void setCursorPos(Point p) { cursor_ = p; }

  void scriptAnswers(std::vector<Answer> answers);
  const std::vector<BoxRecord>& boxes() const { return boxes_; }

  // Another program keeps the clipboard open for d from now.
  void holdClipboard(base::Millis d);
  // The next setClipboardText fails as the system's call would.
  void failNextClipboardSet() { failNextSet_ = true; }
  std::optional<std::string> clipboard() const { return clip_; }
  int clipboardOpenAttempts() const { return clipOpenAttempts_; }
  bool clipboardOpen() const { return clipOpen_; }

  const TrayState& trayState() const { return tray_; }
  // The next n adds fail (a notification area that is not ready yet).
  void failTrayAdds(int n) { failTrayAdds_ = n; }
  // The taskbar (re)starts: every icon is gone, the layer adds its icon
  // again, and every top-level window hears of it.
  void restartTaskbar();
  const std::vector<MenuRecord>& menus() const { return menus_; }
  // The item the user picks in the next menu (0: clicks elsewhere).
  void chooseNextMenuItem(int id) { nextMenuChoice_ = id; }

  const std::vector<std::string>& openedURLs() const { return opened_; }
  const std::vector<std::string>& violations() const { return violations_; }

 private:
  struct Item {
    enum class Kind { Posted, Timer, Command } kind = Kind::Posted;
    Handle window = 0;
    Posted posted;
    int id = 0;
  };
  struct TimerKey {
    Handle window;
    int id;
    auto operator<=>(const TimerKey&) const = default;
  };

  void uiOnly(const char* what);
  Node* find(Handle w);
  WindowEvents* eventsOf(Handle w);
  Point clientOrigin(Handle w) const;
  Handle newHandle() { return next_++; }
  void dispatch(Item& item);
  void deliver(WindowEvents* ev, Item& item);
  void scheduleTick(TimerKey key, std::uint64_t gen, base::Millis period);
  void enqueue(Item item);

  base::Clock& clock_;
  base::Tasks& tasks_;
  std::thread::id uiThread_;
  std::shared_ptr<HeadlessLayer*> alive_;

  std::map<Handle, Node> nodes_;
  std::set<std::string> classes_;
  std::map<Font, FontInfo> fonts_;
  Handle next_ = 0x100;
  Font nextFont_ = 0x10;

  std::mutex mu_;  // guards queue_, pendingTicks_, timers_, violations_ (timer ticks may come from another thread)
  std::deque<Item> queue_;
  std::set<TimerKey> pendingTicks_;
  std::map<TimerKey, std::uint64_t> timers_;
  std::uint64_t timerGen_ = 0;
  std::optional<int> quit_;

  std::vector<std::pair<Handle, std::optional<Rect>>> invalidations_;
  Handle foreground_ = 0;
  Handle focus_ = 0;
  Rect workArea_{0, 0, 1024, 768};
  Point cursor_{};

  std::deque<Answer> answers_;
  std::vector<BoxRecord> boxes_;

  base::WallTime clipHeldUntil_{};
  bool clipOpen_ = false;
  bool failNextSet_ = false;
  int clipOpenAttempts_ = 0;
  std::optional<std::string> clip_;

  TrayState tray_;
  TrayIcon lastTray_;
  int failTrayAdds_ = 0;
  std::vector<MenuRecord> menus_;
  int nextMenuChoice_ = 0;
  std::vector<std::string> opened_;
  std::vector<std::string> violations_;
};

}  // namespace ui::layer::headless
