#pragma once
// What the GTK backend's files share: the record of each window and
// control, the cairo canvas and the layer class itself.

#include <gtk/gtk.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "ui/layer/layer.h"

typedef struct _AppIndicator AppIndicator;

namespace ui::layer::gtk {

struct FontSpec {
  int px = 13;  // the em height at 96 DPI
  int weight = 400;
  std::string face;
};

// Painting on a cairo context; coordinates arrive at 96 DPI.
class CairoCanvas final : public Canvas {
 public:
  CairoCanvas(cairo_t* cr, double scale, const std::map<Font, FontSpec>& fonts, PangoContext* pango)
      : cr_(cr), scale_(scale), fonts_(fonts), pango_(pango) {}
  void fill(const Rect& r, Color c) override;
  void roundRect(const Rect& r, int ew, int eh, Color pen, Color fill) override;
  void text(std::string_view s, const Rect& box, unsigned flags, Font f, Color c) override;
  void line(Point from, Point to, Color c, int width) override;
  void polygon(const std::vector<Point>& points, Color pen, Color fill) override;
  Size measure(std::string_view s, Font f, unsigned flags) override;

 private:
  PangoLayout* layout(std::string_view s, Font f, unsigned flags, int width);
  cairo_t* cr_;
  double scale_;
  const std::map<Font, FontSpec>& fonts_;
  PangoContext* pango_;
};

PangoFontDescription* DescribeFont(const FontSpec& f, double scale);
// The system's tab-less, CR-less form of a text for GTK's controls.
std::string Unwindows(std::string_view s);

class GtkLayer;

struct Node {
  Handle handle = 0;
  bool isControl = false;
  WindowKind kind = WindowKind::Child;
  ControlClass cls = ControlClass::Static;
  int id = 0;
  Handle parent = 0;
  WindowEvents* events = nullptr;
  Rect rect;  // 96 DPI, in the parent's client area (top level: on the screen)
  std::string className;
  std::optional<Color> background;
  // The outermost widget (what sits in the parent's box) and, for windows,
  // the fixed box that holds children and is painted.
  GtkWidget* outer = nullptr;
  GtkWidget* box = nullptr;
  // The widget that carries the control's state (the entry inside, the
  // text view of a log, the window's scroll bar).
  GtkWidget* inner = nullptr;
  GtkWidget* scrollbar = nullptr;
  GtkWidget* viewport = nullptr;  // top level: the area that holds the box
  GtkCssProvider* css = nullptr;
  Font font = 0;
  std::string text;  // a window's title, an owner-drawn button's caption
  bool hidden = false;
  bool disabled = false;
  bool checked = false;
  ScrollInfo scroll;
  bool scrollShown = false;
  bool quiet = false;  // programmatic change: no command
  bool vscroll = false;
  Handle labelFor = 0;  // a label: the field it names
  std::map<int, guint> timers;
  GtkLayer* layer = nullptr;
};

class GtkLayer final : public Layer {
 public:
  GtkLayer();
  ~GtkLayer() override;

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
  void disableTheme(Handle) override {}
  void listClear(Handle w) override;
  int listAdd(Handle w, std::string_view item) override;
  int listCount(Handle w) override;
  std::string listItem(Handle w, int index) override;
  void listSelect(Handle w, int index) override;
  int listSelection(Handle w) override;
  void appendText(Handle edit, std::string_view s) override;
  Font createFont(int height, int weight, std::string_view face) override;
  Icon appIcon() override;
  void initCommonControls() override {}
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
  void closeClipboard() override {}
  std::optional<std::string> clipboardText(Handle owner) override;
  bool openURL(std::string_view url) override;

  // --- inside the backend ---
  Node* node(Handle h);
  int px(int v) const;
  int dip(int v) const;
  double scale() const { return scale_; }
  const std::map<Font, FontSpec>& fonts() const { return fonts_; }
  PangoContext* pango();
  GtkWindow* toplevelOf(Handle h);
  void command(Node* control, int code);
  void applyControlStyle(Node* n);
  void labelField(Node* field);
  void relayout(Node* n);
  void restyleChildren(Node* window);
  void fireDestroy(Handle h);
  void forget(Handle h);
  void paintWindow(Node* n, cairo_t* cr);
  bool drawItem(Node* n, cairo_t* cr);
  void keyCommand(Node* top, int id);
  void scrolled(Node* n);
  GdkPixbuf* iconPixbuf(int size);

 private:
  Handle remember(std::unique_ptr<Node> n);
  void placeChild(Node* n);
  void fillTrayMenu(Handle owner);

  double scale_ = 1.0;
  Handle next_ = 0x100;
  std::map<Handle, std::unique_ptr<Node>> nodes_;
  std::map<std::string, WindowClass> classes_;
  std::map<Font, FontSpec> fonts_;
  Font nextFont_ = 1;
  PangoContext* pango_ = nullptr;
  GtkWidget* parking_ = nullptr;
  int quitCode_ = 0;
  bool quitAsked_ = false;
  // post() from any thread: which windows are alive.
  std::mutex liveMu_;
  std::set<Handle> live_;
  // The tray: one indicator, its menu rebuilt from what the shell shows.
  AppIndicator* indicator_ = nullptr;
  GtkWidget* trayMenu_ = nullptr;
  Handle trayOwner_ = 0;
  bool fillingTray_ = false;
  std::string trayTip_;
};

}  // namespace ui::layer::gtk
