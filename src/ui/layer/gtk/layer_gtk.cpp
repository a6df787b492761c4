// Windows, controls, painting hooks, timers, posting and the main loop on
// GTK 3. Every window paints a fixed box whose children sit at the shell's
// 96-DPI places, scaled by the desktop's text scale (GTK applies the
// screen's integer scale itself).
#include <cmath>

#include "applog/applog.h"
#include "base/format.h"
#include "ui/layer/fields.h"
#include "ui/layer/gtk/internal_gtk.h"
#include "ui/layer/gtk/layer_gtk.h"

namespace ui::layer::gtk {

namespace {

// Win32's notification codes, so the shell sees the same commands.
constexpr int kClicked = 0;
// Sent by a drop-down list's changed signal; buttons and check boxes send kClicked instead.
constexpr int kSelectionChange = 1;

// Controls as small as the shell draws them: the theme's paddings would
// make a 24-pixel entry or button grow past its box.
constexpr char kCompactCss[] =
    "entry { min-height: 0; padding-top: 0; padding-bottom: 0; }\n"
    "button { min-height: 0; min-width: 0; padding: 0 6px; }\n"
    "combobox button { padding-top: 0; padding-bottom: 0; }\n"
    "checkbutton { padding: 0; }\n"
    "checkbutton check { margin: 0 4px 0 0; }\n";

// A drop-down list's rectangle includes its open list, as on Win32; the
// closed field is one line high.
int visibleHeight(ControlClass cls, const Rect& r) {
  // The cap is in 96-DPI units: a drop-down rectangle 200 high is sized to 28, one 24 high keeps
  // 24, and every other class keeps its full height.
  constexpr int kFieldHeight = 28;
  return cls == ControlClass::DropDownList && r.height() > kFieldHeight ? kFieldHeight : r.height();
}

// Formats only the r, g and b channels as CSS #rrggbb, so r=255, g=0, b=16 gives #ff0010.
std::string hex(Color c) { return base::Sprintf("#%02x%02x%02x", c.r, c.g, c.b); }

// The pointer is the Node registered as signal user data; it is owned by nodes_ through the Node's
// unique_ptr.
Node* nodeOf(gpointer p) { return static_cast<Node*>(p); }

}  // namespace

// Drops every carriage return and keeps all other bytes, so "a\r\nb" becomes "a\nb" for GTK's
// labels, entries and buffers; a lone \r is removed rather than turned into a newline.
std::string Unwindows(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char ch : s) {
    if (ch != '\r') out += ch;
  }
  return out;
}

// Hands the layer out through the abstract interface; all GTK state is set up by the constructor.
std::unique_ptr<Layer> NewGtkLayer() { return std::make_unique<GtkLayer>(); }

GtkLayer::GtkLayer() {
  // The text scale is the screen resolution against 96 DPI: 120 DPI gives 1.25, so a 100-unit rect
  // becomes 125 pixels; a resolution of zero or less leaves scale_ at its default.
  if (GdkScreen* screen = gdk_screen_get_default()) {
    double dpi = gdk_screen_get_resolution(screen);
    if (dpi > 0) scale_ = dpi / 96.0;
    // The compact CSS is installed for the whole screen at application priority; the local
    // reference is dropped because the screen holds its own.
    GtkCssProvider* css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(css, kCompactCss, -1, nullptr);
    gtk_style_context_add_provider_for_screen(screen, GTK_STYLE_PROVIDER(css), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
  }
  // parking_ is a floating fixed container sunk into a plain reference, so it lives without any
  // parent widget.
  parking_ = gtk_fixed_new();
  g_object_ref_sink(parking_);
}

GtkLayer::~GtkLayer() {
  // Only the Pango context is released here; pango() creates it lazily.
  if (pango_) g_object_unref(pango_);
}

// px maps 96-DPI units to device pixels and dip maps back, both rounding to nearest: at scale
// 1.25, px(10) is 13 (12.5 rounds away from zero) and dip(13) is 10 (10.4).
int GtkLayer::px(int v) const { return static_cast<int>(std::lround(v * scale_)); }
int GtkLayer::dip(int v) const { return static_cast<int>(std::lround(v / scale_)); }

// Created on the first paint or owner draw and shared by every canvas after it.
PangoContext* GtkLayer::pango() {
  if (!pango_) pango_ = gdk_pango_context_get();
  return pango_;
}

// Unknown or forgotten handles give null, which the callers here check before touching any widget.
Node* GtkLayer::node(Handle h) {
  auto it = nodes_.find(h);
  return it == nodes_.end() ? nullptr : it->second.get();
}

// Handles come from next_ in increasing order and are not reused here. The handle also enters
// live_ under liveMu_, the only set post() reads, so posting never touches nodes_.
Handle GtkLayer::remember(std::unique_ptr<Node> n) {
  Handle h = next_++;
  n->handle = h;
  n->layer = this;
  nodes_.emplace(h, std::move(n));
  std::lock_guard lock(liveMu_);
  live_.insert(h);
  return h;
}

// Walks from the node's outermost widget to its GTK toplevel; a widget not inside a GtkWindow,
// such as one under a parking box, yields null.
GtkWindow* GtkLayer::toplevelOf(Handle h) {
  Node* n = node(h);
  if (!n) return nullptr;
  GtkWidget* top = gtk_widget_get_toplevel(n->outer);
  return GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr;
}

// A duplicate name is refused and the first registration kept; createWindow later reads the
// class's background from here.
base::Error GtkLayer::registerClass(const WindowClass& c) {
  if (classes_.count(c.name)) return base::Error::New("Class already exists.");
  classes_.emplace(c.name, c);
  return {};
}

// Paint order follows Win32: the erase handler first, the class background only if that handler
// did not claim the erase, then onPaint. The fill covers clientSize, so a fixed-size window is
// filled over its requested area.
void GtkLayer::paintWindow(Node* n, cairo_t* cr) {
  CairoCanvas canvas(cr, scale_, fonts_, pango());
  bool erased = false;
  if (n->events) CallGuarded("paint", [&] { erased = n->events->onEraseBackground(n->handle, canvas); });
  if (!erased && n->background) {
    Size s = clientSize(n->handle);
    canvas.fill(Rect::At(0, 0, s.cx, s.cy), *n->background);
  }
  if (n->events) CallGuarded("paint", [&] { n->events->onPaint(n->handle, canvas); });
}

namespace {

// Connected on the inner fixed box, so the window's paint lies under the children GTK draws
// afterwards.
gboolean onBoxDraw(GtkWidget*, cairo_t* cr, gpointer p) {
  Node* n = nodeOf(p);
  n->layer->paintWindow(n, cr);
  return FALSE;  // the children draw on top
}

// Only the left button is reported, as a left-button-up in 96-DPI units; returning the handler's
// answer stops GTK's propagation when the shell handled the click.
gboolean onButtonRelease(GtkWidget*, GdkEventButton* e, gpointer p) {
  Node* n = nodeOf(p);
  if (e->button != 1 || !n->events) return FALSE;
  bool handled = false;
  GtkLayer* l = n->layer;
  Point pt{l->dip(static_cast<int>(e->x)), l->dip(static_cast<int>(e->y))};
  CallGuarded("click", [&] { handled = n->events->onLeftButtonUp(n->handle, pt); });
  return handled;
}

// The handler's answer picks the cursor on each motion: true sets the named "pointer" cursor,
// false passes null to restore the window's default. The event always propagates on.
gboolean onMotion(GtkWidget* w, GdkEventMotion* e, gpointer p) {
  Node* n = nodeOf(p);
  if (!n->events) return FALSE;
  GtkLayer* l = n->layer;
  Point pt{l->dip(static_cast<int>(e->x)), l->dip(static_cast<int>(e->y))};
  bool hand = false;
  CallGuarded("mouse move", [&] { hand = n->events->onMouseMove(n->handle, pt); });
  if (GdkWindow* win = gtk_widget_get_window(w)) {
    GdkCursor* c = hand ? gdk_cursor_new_from_name(gdk_window_get_display(win), "pointer") : nullptr;
    gdk_window_set_cursor(win, c);
    if (c) g_object_unref(c);
  }
  return FALSE;
}

// Wheel input becomes Win32's 120 units per notch, positive upward; a smooth scroll with delta_y
// 0.5 gives -60, and a delta small enough to truncate to 0, or a sideways scroll, is left to GTK.
gboolean onScroll(GtkWidget*, GdkEventScroll* e, gpointer p) {
  Node* n = nodeOf(p);
  int delta = 0;
  if (e->direction == GDK_SCROLL_UP) delta = 120;
  if (e->direction == GDK_SCROLL_DOWN) delta = -120;
  if (e->direction == GDK_SCROLL_SMOOTH) delta = static_cast<int>(-e->delta_y * 120);
  if (!delta) return FALSE;
  // Unhandled, the wheel goes on to the parent window, as on Win32.
  for (Node* at = n; at; at = at->layer->node(at->parent)) {
    bool handled = false;
    if (at->events) CallGuarded("wheel", [&] { handled = at->events->onMouseWheel(at->handle, delta); });
    if (handled) return TRUE;
    // The walk stops after the first node that is neither Child nor Panel, so a top-level window
    // gets the wheel but its owner does not.
    if (!at->parent || (at->kind != WindowKind::Child && at->kind != WindowKind::Panel)) break;
  }
  return FALSE;
}

// Returning TRUE keeps GTK from destroying the window itself; destruction goes through
// destroyWindow so nodes_ and the handlers stay in step. If CallGuarded reports failure, the
// window is kept.
gboolean onDelete(GtkWidget*, GdkEvent*, gpointer p) {
  Node* n = nodeOf(p);
  bool kept = false;
  if (n->events && !CallGuarded("close", [&] { kept = n->events->onClose(n->handle); })) return TRUE;
  if (!kept) n->layer->destroyWindow(n->handle);
  return TRUE;
}

// Enter and keypad Enter become kCommandDefault and Escape kCommandCancel, sent to the top-level
// as a command with code 0; with Alt or Control held the key goes on to GTK.
gboolean onKey(GtkWidget*, GdkEventKey* e, gpointer p) {
  Node* n = nodeOf(p);
  if (e->state & (GDK_MOD1_MASK | GDK_CONTROL_MASK)) return FALSE;
  int id = 0;
  if (e->keyval == GDK_KEY_Return || e->keyval == GDK_KEY_KP_Enter) id = kCommandDefault;
  if (e->keyval == GDK_KEY_Escape) id = kCommandCancel;
  if (!id) return FALSE;
  // The log keeps its keys, as a multi-line edit does.
  GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(gtk_widget_get_toplevel(n->outer)));
  if (focus && GTK_IS_TEXT_VIEW(focus)) return FALSE;
  n->layer->keyCommand(n, id);
  return TRUE;
}

// Connected on a top-level's scrolled area, so onSize receives the client area beside the scroll
// bar, in 96-DPI units.
void onSizeAllocate(GtkWidget*, GdkRectangle* a, gpointer p) {
  Node* n = nodeOf(p);
  if (!n->events) return;
  Size s{n->layer->dip(a->width), n->layer->dip(a->height)};
  CallGuarded("size", [&] { n->events->onSize(n->handle, s); });
}

// quiet is set while the layer configures the adjustment itself, so only moves not made by
// setScrollInfo reach the shell.
void onScrollbarMoved(GtkRange*, gpointer p) {
  Node* n = nodeOf(p);
  if (!n->quiet) n->layer->scrolled(n);
}

void onClicked(GtkButton*, gpointer p) {
  Node* n = nodeOf(p);
  if (!n->quiet) n->layer->command(n, kClicked);
}

// checked follows every toggle, including ones from setChecked; quiet holds back only the command.
void onToggled(GtkToggleButton* b, gpointer p) {
  Node* n = nodeOf(p);
  n->checked = gtk_toggle_button_get_active(b);
  if (!n->quiet) n->layer->command(n, kClicked);
}

void onChanged(GtkComboBox*, gpointer p) {
  Node* n = nodeOf(p);
  if (!n->quiet) n->layer->command(n, kSelectionChange);
}

// Returning TRUE when the parent drew the item stops the button's own drawing; FALSE lets GTK draw
// it normally.
gboolean onItemDraw(GtkWidget*, cairo_t* cr, gpointer p) {
  Node* n = nodeOf(p);
  return n->layer->drawItem(n, cr);
}

// A widget with its own input window, for the mouse events of a box.
GtkWidget* eventBoxAround(GtkWidget* box, Node* n) {
  GtkWidget* eb = gtk_event_box_new();
  // Without a visible window, the box draws onto its parent's surface while the event box still
  // receives input for the mask below.
  gtk_event_box_set_visible_window(GTK_EVENT_BOX(eb), FALSE);
  gtk_widget_add_events(eb, GDK_POINTER_MOTION_MASK | GDK_BUTTON_RELEASE_MASK | GDK_SCROLL_MASK);
  gtk_container_add(GTK_CONTAINER(eb), box);
  g_signal_connect(eb, "button-release-event", G_CALLBACK(onButtonRelease), n);
  g_signal_connect(eb, "motion-notify-event", G_CALLBACK(onMotion), n);
  g_signal_connect(eb, "scroll-event", G_CALLBACK(onScroll), n);
  // The draw handler sits on the inner box rather than the event box, so the paint lies under the
  // children that box holds.
  g_signal_connect(box, "draw", G_CALLBACK(onBoxDraw), n);
  gtk_widget_show(box);
  return eb;
}

}  // namespace

// The rounded value goes into trackPos and is reported as a thumb track, so the shell reads it
// through scrollInfo as it would nTrackPos on Win32; pos is left for the shell to set.
void GtkLayer::scrolled(Node* n) {
  if (!n->scrollbar || !n->events) return;
  int v = static_cast<int>(std::lround(gtk_range_get_value(GTK_RANGE(n->scrollbar))));
  n->scroll.trackPos = v;
  CallGuarded("scroll", [&] { n->events->onVScroll(n->handle, ScrollRequest::ThumbTrack); });
}

// Keyboard commands go to the top-level itself, with code 0, unlike control notifications, which
// go to a control's parent.
void GtkLayer::keyCommand(Node* top, int id) {
  if (top->events) CallGuarded("keyboard command", [&] { top->events->onCommand(top->handle, id, 0); });
}

// Notifications reach the parent window as onCommand(parent, control id, code), as WM_COMMAND
// does; a control whose parent is gone or has no handlers is silent.
void GtkLayer::command(Node* control, int code) {
  Node* parent = node(control->parent);
  if (!parent || !parent->events) return;
  Handle ph = parent->handle;
  int id = control->id;
  WindowEvents* ev = parent->events;
  CallGuarded("command", [&] { ev->onCommand(ph, id, code); });
}

// The item rectangle is the control's own box at the origin in 96-DPI units, so an 80x24 button
// gives 0,0 to 80,24; disabled reflects the last enable call.
bool GtkLayer::drawItem(Node* n, cairo_t* cr) {
  Node* parent = node(n->parent);
  if (!parent || !parent->events) return FALSE;
  DrawItem item{n->id, n->handle, Rect::At(0, 0, n->rect.width(), n->rect.height()), n->disabled};
  CairoCanvas canvas(cr, scale_, fonts_, pango());
  bool drawn = false;
  CallGuarded("draw item", [&] { drawn = parent->events->onDrawItem(parent->handle, item, canvas); });
  return drawn;
}

// Three paths: a Parking node is a bare sunk fixed box with no events, a Child or Panel is an
// event box placed in its parent's fixed box, and every other kind becomes a GTK toplevel. A Child
// or Panel with a missing parent returns an error before any handle is assigned.
base::Result<Handle> GtkLayer::createWindow(const WindowDesc& desc, WindowEvents* events) {
  auto n = std::make_unique<Node>();
  n->kind = desc.kind;
  n->events = desc.kind == WindowKind::Parking ? nullptr : events;
  n->parent = desc.parent;
  n->rect = desc.rect;
  n->id = desc.id;
  n->text = desc.title;
  n->className = desc.className;
  n->vscroll = desc.vscroll;
  n->hidden = !desc.visible;
  // The class's background is what paintWindow fills when the erase handler declines it.
  if (auto it = classes_.find(desc.className); it != classes_.end()) n->background = it->second.background;
  Node* raw = n.get();

  if (desc.kind == WindowKind::Parking) {
    raw->box = raw->outer = gtk_fixed_new();
    g_object_ref_sink(raw->outer);
    return remember(std::move(n));
  }
  raw->box = gtk_fixed_new();
  if (desc.kind == WindowKind::Child || desc.kind == WindowKind::Panel) {
    Node* parent = node(desc.parent);
    if (!parent || !parent->box) return base::Error::New("Invalid window handle.");
    raw->outer = eventBoxAround(raw->box, raw);
    gtk_widget_set_size_request(raw->outer, px(desc.rect.width()), px(desc.rect.height()));
    gtk_fixed_put(GTK_FIXED(parent->box), raw->outer, px(desc.rect.left), px(desc.rect.top));
    // A Panel starts hidden whatever desc.visible says and appears only through show(); a Child is
    // shown at once only when visible.
    if (desc.kind == WindowKind::Child && desc.visible) gtk_widget_show(raw->outer);
    if (desc.kind == WindowKind::Panel) raw->hidden = true;
    return remember(std::move(n));
  }

  // A top-level window: its client area scrolls only when the shell says so.
  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  raw->outer = win;
  gtk_window_set_title(GTK_WINDOW(win), desc.title.c_str());
  if (GdkPixbuf* icon = iconPixbuf(64)) {
    gtk_window_set_icon(GTK_WINDOW(win), icon);
    g_object_unref(icon);
  }
  if (Node* owner = node(desc.parent)) {
    if (GtkWindow* ow = toplevelOf(owner->handle)) gtk_window_set_transient_for(GTK_WINDOW(win), ow);
  }
  bool resizable = desc.kind == WindowKind::Resizable;
  gtk_window_set_resizable(GTK_WINDOW(win), resizable);
  if (desc.kind == WindowKind::ToolPopup) {
    gtk_window_set_type_hint(GTK_WINDOW(win), GDK_WINDOW_TYPE_HINT_UTILITY);
    gtk_window_set_skip_taskbar_hint(GTK_WINDOW(win), TRUE);
  }
  if (desc.kind == WindowKind::Popup) gtk_window_set_type_hint(GTK_WINDOW(win), GDK_WINDOW_TYPE_HINT_DIALOG);
  // The widget tree is window, a horizontal row, then the scrolled area holding the event box and
  // fixed box, with the scroll bar packed to its right. The external policy keeps the area from
  // showing scroll bars of its own.
  GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  GtkWidget* area = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(area), GTK_POLICY_EXTERNAL, GTK_POLICY_EXTERNAL);
  gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(area), GTK_SHADOW_NONE);
  raw->viewport = area;
  GtkWidget* eb = eventBoxAround(raw->box, raw);
  gtk_container_add(GTK_CONTAINER(area), eb);
  gtk_widget_set_size_request(area, px(desc.rect.width()), px(desc.rect.height()));
  gtk_widget_set_hexpand(area, TRUE);
  gtk_widget_set_vexpand(area, TRUE);
  gtk_box_pack_start(GTK_BOX(row), area, TRUE, TRUE, 0);
  // The adjustment starts at 0..1 until setScrollInfo configures it; no-show-all keeps a show-all
  // from revealing the bar, leaving that to showScrollBar.
  GtkAdjustment* adj = gtk_adjustment_new(0, 0, 1, 1, 1, 1);
  raw->scrollbar = gtk_scrollbar_new(GTK_ORIENTATION_VERTICAL, adj);
  gtk_box_pack_start(GTK_BOX(row), raw->scrollbar, FALSE, FALSE, 0);
  gtk_widget_set_no_show_all(raw->scrollbar, TRUE);
  g_signal_connect(raw->scrollbar, "value-changed", G_CALLBACK(onScrollbarMoved), raw);
  gtk_container_add(GTK_CONTAINER(win), row);
  gtk_widget_show(eb);
  gtk_widget_show(area);
  gtk_widget_show(row);
  // A resizable window opens at the described size but may shrink down to a 120 by 80 pixel area;
  // other kinds keep the area's request as their fixed client size.
  if (resizable) gtk_window_set_default_size(GTK_WINDOW(win), px(desc.rect.width()), px(desc.rect.height()));
  if (resizable) gtk_widget_set_size_request(area, 120, 80);
  // With defaultPosition set, the window manager chooses where the window opens.
  if (!desc.defaultPosition) gtk_window_move(GTK_WINDOW(win), px(desc.rect.left), px(desc.rect.top));
  g_signal_connect(win, "delete-event", G_CALLBACK(onDelete), raw);
  g_signal_connect(win, "key-press-event", G_CALLBACK(onKey), raw);
  g_signal_connect(area, "size-allocate", G_CALLBACK(onSizeAllocate), raw);
  // Remembered before showing, so the handle remember writes into the Node is set when mapping
  // raises size and draw signals.
  Handle h = remember(std::move(n));
  if (desc.visible) gtk_widget_show(win);
  return h;
}

// Returns 0 when the parent is unknown or has no fixed box; controls have none, so controls cannot
// nest. The log view wraps a text view in a scrolled window: inner is the widget read and written,
// outer the one placed and sized.
Handle GtkLayer::createControl(Handle parent, const ControlDesc& desc) {
  Node* p = node(parent);
  if (!p || !p->box) return 0;
  auto n = std::make_unique<Node>();
  Node* raw = n.get();
  raw->isControl = true;
  raw->cls = desc.cls;
  raw->id = desc.id;
  raw->parent = parent;
  raw->rect = desc.rect;
  raw->font = desc.font;
  raw->text = desc.text;
  raw->hidden = desc.style & kInitiallyHidden;
  // GTK gets the text without carriage returns, while raw->text keeps the shell's original string.
  std::string text = Unwindows(desc.text);
  GtkWidget* w = nullptr;
  switch (desc.cls) {
    case ControlClass::Static: {
      w = gtk_label_new(text.c_str());
      // When both are set, kAlignRight wins over kAlignCenter, for both alignment and
      // justification.
      float x = (desc.style & kAlignRight) ? 1.0f : (desc.style & kAlignCenter) ? 0.5f : 0.0f;
      gtk_label_set_xalign(GTK_LABEL(w), x);
      gtk_label_set_yalign(GTK_LABEL(w), 0.0f);
      gtk_label_set_justify(GTK_LABEL(w), (desc.style & kAlignRight)    ? GTK_JUSTIFY_RIGHT
                                          : (desc.style & kAlignCenter) ? GTK_JUSTIFY_CENTER
                                                                        : GTK_JUSTIFY_LEFT);
      gtk_label_set_line_wrap(GTK_LABEL(w), TRUE);
      gtk_label_set_line_wrap_mode(GTK_LABEL(w), PANGO_WRAP_WORD_CHAR);
      break;
    }
    case ControlClass::Button:
    case ControlClass::DefaultButton:
    case ControlClass::OwnerDrawButton:
      w = gtk_button_new_with_label(text.c_str());
      g_signal_connect(w, "clicked", G_CALLBACK(onClicked), raw);
      if (desc.cls == ControlClass::OwnerDrawButton) {
        gtk_button_set_relief(GTK_BUTTON(w), GTK_RELIEF_NONE);
        g_signal_connect(w, "draw", G_CALLBACK(onItemDraw), raw);
      }
      break;
    case ControlClass::CheckBox:
      w = gtk_check_button_new_with_label(text.c_str());
      g_signal_connect(w, "toggled", G_CALLBACK(onToggled), raw);
      break;
    case ControlClass::Edit:
    case ControlClass::PasswordEdit:
      w = gtk_entry_new();
      // A width of one character lets the size request alone fix the entry's width, so it may be
      // narrower than GTK's natural width.
      gtk_entry_set_width_chars(GTK_ENTRY(w), 1);
      gtk_entry_set_text(GTK_ENTRY(w), text.c_str());
      if (desc.cls == ControlClass::PasswordEdit) {
        gtk_entry_set_visibility(GTK_ENTRY(w), FALSE);
        gtk_entry_set_input_purpose(GTK_ENTRY(w), GTK_INPUT_PURPOSE_PASSWORD);
      }
      break;
    case ControlClass::DropDownList:
      w = gtk_combo_box_text_new();
      g_signal_connect(w, "changed", G_CALLBACK(onChanged), raw);
      break;
    case ControlClass::LogView: {
      GtkWidget* view = gtk_text_view_new();
      gtk_text_view_set_editable(GTK_TEXT_VIEW(view), FALSE);
      gtk_text_view_set_monospace(GTK_TEXT_VIEW(view), TRUE);
      gtk_text_buffer_set_text(gtk_text_view_get_buffer(GTK_TEXT_VIEW(view)), text.c_str(), -1);
      w = gtk_scrolled_window_new(nullptr, nullptr);
      gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(w), GTK_SHADOW_IN);
      gtk_container_add(GTK_CONTAINER(w), view);
      gtk_widget_show(view);
      raw->inner = view;
      break;
    }
  }
  if (!raw->inner) raw->inner = w;
  raw->outer = w;
  // Focus follows the tab-stop style, except that edits, the log view and drop-down lists are
  // focusable whatever the style.
  gtk_widget_set_can_focus(w, (desc.style & kTabStop) || desc.cls == ControlClass::Edit ||
                                  desc.cls == ControlClass::PasswordEdit || desc.cls == ControlClass::LogView ||
                                  desc.cls == ControlClass::DropDownList);
  // Drop-down lists are sized to their closed field; every other control to its full rect.
  gtk_widget_set_size_request(w, px(desc.rect.width()), px(visibleHeight(desc.cls, desc.rect)));
  gtk_fixed_put(GTK_FIXED(p->box), w, px(desc.rect.left), px(desc.rect.top));
  // The accessible name is the control's text, so assistive tools (and the
  // tests that drive the window through them) find it by what it says.
  if (AtkObject* a = gtk_widget_get_accessible(w); a && !text.empty()) atk_object_set_name(a, text.c_str());
  Handle h = remember(std::move(n));
  // Labelling follows remember, since labelField records the field's handle, which remember
  // assigns.
  if (desc.cls == ControlClass::Edit || desc.cls == ControlClass::PasswordEdit) labelField(raw);
  // Styled before the first show, so the first draw already uses the shell's font and colours.
  applyControlStyle(raw);
  if (!raw->hidden) gtk_widget_show(w);
  return h;
}

// A field is named by the text just above it (the shell's forms put each
// label there), so a screen reader says what the field is for.
void GtkLayer::labelField(Node* field) {
  for (auto& [h, n] : nodes_) {
    if (!n->isControl || n->cls != ControlClass::Static || n->parent != field->parent) continue;
    int gap = field->rect.top - n->rect.bottom;
    if (n->rect.left != field->rect.left || gap < 0 || gap > 6) continue;
    n->labelFor = field->handle;
    AtkObject* fa = gtk_widget_get_accessible(field->outer);
    AtkObject* la = gtk_widget_get_accessible(n->outer);
    atk_object_add_relationship(fa, ATK_RELATION_LABELLED_BY, la);
    atk_object_add_relationship(la, ATK_RELATION_LABEL_FOR, fa);
    atk_object_set_name(fa, Unwindows(n->text).c_str());
    return;
  }
}

// The font and the colours the shell answers for a control, as CSS on it
// and on what it holds (a button's label).
void GtkLayer::applyControlStyle(Node* n) {
  std::string css = "* {";
  if (auto it = fonts_.find(n->font); it != fonts_.end()) {
    css += base::Sprintf(" font-family: \"%s\", sans-serif; font-size: %dpx; font-weight: %d;", it->second.face,
                         px(it->second.px), it->second.weight);
  }
  Node* parent = node(n->parent);
  ColorQuery q = n->cls == ControlClass::Static                                            ? ColorQuery::Static
                 : n->cls == ControlClass::Edit || n->cls == ControlClass::PasswordEdit ||
                         n->cls == ControlClass::LogView                                   ? ColorQuery::Edit
                 : n->cls == ControlClass::DropDownList                                    ? ColorQuery::ListBox
                 : n->cls == ControlClass::CheckBox                                        ? ColorQuery::Static
                                                                                           : ColorQuery::Button;
  std::optional<ControlColors> colors;
  // Plain and default buttons keep the theme's colours; only static text and check boxes take the
  // background colour, the rest only the text colour.
  if (parent && parent->events && n->cls != ControlClass::Button && n->cls != ControlClass::DefaultButton) {
    CallGuarded("control colour", [&] { colors = parent->events->onControlColor(parent->handle, n->handle, q); });
  }
  if (colors) {
    css += " color: " + hex(colors->text) + ";";
    if (n->cls == ControlClass::Static || n->cls == ControlClass::CheckBox) {
      css += " background-color: " + hex(colors->background) + ";";
    }
  }
  css += " }";
  if (!n->css) n->css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(n->css, css.c_str(), -1, nullptr);
  // The walk is recursive so a button's inner label and a log view's text view get the rule too;
  // removing the provider first keeps repeated calls from adding it twice.
  std::function<void(GtkWidget*)> apply = [&](GtkWidget* w) {
    GtkStyleContext* sc = gtk_widget_get_style_context(w);
    gtk_style_context_remove_provider(sc, GTK_STYLE_PROVIDER(n->css));
    gtk_style_context_add_provider(sc, GTK_STYLE_PROVIDER(n->css), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1);
    if (GTK_IS_CONTAINER(w)) {
      GList* kids = gtk_container_get_children(GTK_CONTAINER(w));
      for (GList* k = kids; k; k = k->next) apply(GTK_WIDGET(k->data));
      g_list_free(kids);
    }
  };
  apply(n->outer);
}

// Only controls directly under the window are restyled, not those of its child windows.
void GtkLayer::restyleChildren(Node* window) {
  for (auto& [h, n] : nodes_) {
    if (n->isControl && n->parent == window->handle) applyControlStyle(n.get());
  }
}

// onDestroy reaches the window first, then each non-control child recursively, depth first, so a
// parent hears before its children; nodes stay in nodes_ throughout.
void GtkLayer::fireDestroy(Handle h) {
  Node* n = node(h);
  if (!n) return;
  if (n->events) {
    WindowEvents* ev = n->events;
    CallGuarded("destroy", [&] { ev->onDestroy(h); });
  }
  std::vector<Handle> kids;
  for (auto& [k, c] : nodes_) {
    if (c->parent == h && !c->isControl) kids.push_back(k);
  }
  for (Handle k : kids) fireDestroy(k);
}

// Everything whose parent is h, controls and owned top-levels included, is forgotten first, depth
// first; then the node's timers are removed, its provider released and its handle dropped from
// live_ and nodes_. Widgets are not destroyed here.
void GtkLayer::forget(Handle h) {
  std::vector<Handle> kids;
  for (auto& [k, c] : nodes_) {
    // Owned top-level windows go with their owner, as on Win32.
    if (c->parent == h) kids.push_back(k);
  }
  for (Handle k : kids) forget(k);
  Node* n = node(h);
  if (!n) return;
  for (auto& [id, src] : n->timers) g_source_remove(src);
  if (n->css) g_object_unref(n->css);
  {
    std::lock_guard lock(liveMu_);
    live_.erase(h);
  }
  if (trayOwner_ == h) trayDelete(h);
  nodes_.erase(h);
}

// Order matters: handlers hear onDestroy, owned top-levels are collected, every direct child's
// events are cleared, the node tree is forgotten, then widgets go. Owned windows are destroyed
// separately because they sit outside the owner's widget tree; children inside it go with the
// owner's outer widget.
void GtkLayer::destroyWindow(Handle w) {
  Node* n = node(w);
  if (!n) return;
  GtkWidget* outer = n->outer;
  bool top = !n->isControl && (n->kind == WindowKind::Frame || n->kind == WindowKind::Resizable ||
                               n->kind == WindowKind::Popup || n->kind == WindowKind::ToolPopup);
  bool parking = n->kind == WindowKind::Parking && !n->isControl;
  // Handlers see the window before it goes; no more signals reach it after.
  n->events = n->isControl ? nullptr : n->events;
  if (!n->isControl) fireDestroy(w);
  std::vector<GtkWidget*> owned;
  for (auto& [k, c] : nodes_) {
    if (c->parent == w && !c->isControl && GTK_IS_WINDOW(c->outer)) owned.push_back(c->outer);
  }
  for (auto& [k, c] : nodes_) {
    if (c->parent == w || k == w) c->events = nullptr;
  }
  forget(w);
  for (GtkWidget* o : owned) gtk_widget_destroy(o);
  // Only a Parking window is released with unref, dropping the reference its ref_sink took; every
  // other node's outer widget is destroyed.
  if (top || !parking) {
    gtk_widget_destroy(outer);
  } else {
    g_object_unref(outer);
  }
}

bool GtkLayer::isWindow(Handle w) { return node(w) != nullptr; }

// Matches controls and Child windows by id under the parent; a parent of 0 finds nothing, and with
// duplicate ids the first found in nodes_ wins.
Handle GtkLayer::findControl(Handle parent, int id) {
  if (!parent) return 0;
  for (auto& [h, n] : nodes_) {
    if (n->parent == parent && n->id == id && (n->isControl || n->kind == WindowKind::Child)) return h;
  }
  return 0;
}

Handle GtkLayer::parentOf(Handle w) {
  Node* n = node(w);
  return n ? n->parent : 0;
}

// The extra reference keeps the widget alive while it is out of any container, since removal drops
// the container's reference; the widget keeps its stored rect in the new box.
void GtkLayer::setParent(Handle w, Handle parent) {
  Node* n = node(w);
  Node* p = node(parent);
  if (!n || !p || !p->box || n->parent == parent) return;
  g_object_ref(n->outer);
  if (GtkWidget* old = gtk_widget_get_parent(n->outer)) gtk_container_remove(GTK_CONTAINER(old), n->outer);
  gtk_fixed_put(GTK_FIXED(p->box), n->outer, px(n->rect.left), px(n->rect.top));
  g_object_unref(n->outer);
  n->parent = parent;
  relayout(n);
}

// A child changed while hidden keeps GTK's marks of a pending layout, and
// later requests stop at those marks: every box up to the window is asked
// to lay out again, so a panel shown in a window whose size stays gets its
// place.
void GtkLayer::relayout(Node* n) {
  GtkWidget* top = n->outer;
  for (GtkWidget* p = gtk_widget_get_parent(n->outer); p; p = gtk_widget_get_parent(p)) {
    gtk_widget_queue_allocate(p);
    top = p;
  }
  if (GTK_IS_WINDOW(top)) gtk_widget_queue_resize(top);
}

// Size and position come from the stored rect; the move applies only inside a fixed parent.
void GtkLayer::placeChild(Node* n) {
  int h = n->isControl ? visibleHeight(n->cls, n->rect) : n->rect.height();
  gtk_widget_set_size_request(n->outer, px(n->rect.width()), px(h));
  if (GtkWidget* p = gtk_widget_get_parent(n->outer); p && GTK_IS_FIXED(p)) {
    gtk_fixed_move(GTK_FIXED(p), n->outer, px(n->rect.left), px(n->rect.top));
  }
  relayout(n);
}

// For a top-level the rect sets the window position and the area's size request, then asks for
// that window size, which the request keeps from being any smaller.
void GtkLayer::move(Handle w, const Rect& r, bool) {
  Node* n = node(w);
  if (!n) return;
  n->rect = r;
  if (GTK_IS_WINDOW(n->outer)) {
    gtk_window_move(GTK_WINDOW(n->outer), px(r.left), px(r.top));
    gtk_widget_set_size_request(n->viewport, px(r.width()), px(r.height()));
    gtk_window_resize(GTK_WINDOW(n->outer), px(r.width()), px(r.height()));
    return;
  }
  placeChild(n);
}

// Translates the widget's origin into the target's fixed box; when GTK cannot translate, a direct
// child falls back to its stored rect and anything else to an empty rect. Width and height always
// come from the stored rect.
Rect GtkLayer::rectIn(Handle w, Handle window) {
  Node* n = node(w);
  Node* to = node(window);
  if (!n || !to) return {};
  int x = 0, y = 0;
  if (!gtk_widget_translate_coordinates(n->outer, to->box, 0, 0, &x, &y)) {
    return n->parent == window ? n->rect : Rect{};
  }
  return Rect::At(dip(x), dip(y), n->rect.width(), n->rect.height());
}

// Reports the containing top-level's position and size, so a control gets its window's rect rather
// than its own; with no window the stored rect is returned.
Rect GtkLayer::screenRect(Handle w) {
  Node* n = node(w);
  if (!n) return {};
  GtkWindow* top = toplevelOf(w);
  if (!top) return n->rect;
  int x = 0, y = 0, cx = 0, cy = 0;
  gtk_window_get_position(top, &x, &y);
  gtk_window_get_size(top, &cx, &cy);
  return Rect::At(dip(x), dip(y), dip(cx), dip(cy));
}

Size GtkLayer::clientSize(Handle w) {
  Node* n = node(w);
  if (!n) return {};
  // A fixed-size window's client area is what it was given; its allocation
  // follows only once the window system has resized it.
  if (n->kind == WindowKind::Frame || n->kind == WindowKind::Popup || n->kind == WindowKind::ToolPopup) {
    if (!n->isControl && n->viewport) {
      int cw = 0, ch = 0;
      gtk_widget_get_size_request(n->viewport, &cw, &ch);
      return {dip(cw), dip(ch)};
    }
  }
  // Before realization, or while the allocation is one pixel wide or less, the stored rect gives
  // the size.
  GtkWidget* area = n->viewport ? n->viewport : n->outer;
  GtkAllocation a{};
  gtk_widget_get_allocation(area, &a);
  if (!gtk_widget_get_realized(area) || a.width <= 1) return {n->rect.width(), n->rect.height()};
  return {dip(a.width), dip(a.height)};
}

// Windows return the stored text; controls read the live widget, so text typed by the user is
// seen. Button classes and check boxes fall to the stored text.
std::string GtkLayer::text(Handle w) {
  Node* n = node(w);
  if (!n) return {};
  if (!n->isControl) return n->text;
  switch (n->cls) {
    case ControlClass::Static:
      return gtk_label_get_text(GTK_LABEL(n->inner));
    case ControlClass::Edit:
    case ControlClass::PasswordEdit:
      return gtk_entry_get_text(GTK_ENTRY(n->inner));
    case ControlClass::DropDownList: {
      gchar* t = gtk_combo_box_text_get_active_text(GTK_COMBO_BOX_TEXT(n->inner));
      std::string s = t ? t : "";
      g_free(t);
      return s;
    }
    case ControlClass::LogView: {
      GtkTextBuffer* b = gtk_text_view_get_buffer(GTK_TEXT_VIEW(n->inner));
      GtkTextIter a, z;
      gtk_text_buffer_get_bounds(b, &a, &z);
      gchar* t = gtk_text_buffer_get_text(b, &a, &z, FALSE);
      std::string s = t;
      g_free(t);
      return s;
    }
    default:
      return n->text;
  }
}

// The raw text is stored and GTK gets a copy without carriage returns; for a drop-down list only
// the stored text changes.
void GtkLayer::setText(Handle w, std::string_view s) {
  Node* n = node(w);
  if (!n) return;
  n->text = std::string(s);
  std::string t = Unwindows(s);
  if (!n->isControl) {
    if (GTK_IS_WINDOW(n->outer)) gtk_window_set_title(GTK_WINDOW(n->outer), t.c_str());
    return;
  }
  switch (n->cls) {
    case ControlClass::Static:
      gtk_label_set_text(GTK_LABEL(n->inner), t.c_str());
      break;
    case ControlClass::Button:
    case ControlClass::DefaultButton:
    case ControlClass::OwnerDrawButton:
    case ControlClass::CheckBox:
      gtk_button_set_label(GTK_BUTTON(n->inner), t.c_str());
      applyControlStyle(n);  // the label inside may be new
      break;
    case ControlClass::Edit:
    case ControlClass::PasswordEdit:
      gtk_entry_set_text(GTK_ENTRY(n->inner), t.c_str());
      break;
    case ControlClass::LogView: {
      GtkTextBuffer* b = gtk_text_view_get_buffer(GTK_TEXT_VIEW(n->inner));
      gtk_text_buffer_set_text(b, t.c_str(), -1);
      GtkTextIter end;
      gtk_text_buffer_get_end_iter(b, &end);
      // Scrolls to the end so the newest line shows.
      gtk_text_view_scroll_to_iter(GTK_TEXT_VIEW(n->inner), &end, 0, FALSE, 0, 0);
      break;
    }
    case ControlClass::DropDownList:
      break;
  }
  // Edits and the log keep the accessible name their label gave them instead of taking their
  // content.
  if (n->cls != ControlClass::Edit && n->cls != ControlClass::PasswordEdit && n->cls != ControlClass::LogView) {
    if (AtkObject* a = gtk_widget_get_accessible(n->outer)) atk_object_set_name(a, t.c_str());
  }
  // A text that changes its colour with its content (a status line).
  if (n->cls == ControlClass::Static) applyControlStyle(n);
  // A label tied to a field passes its new text on as that field's accessible name.
  if (Node* field = node(n->labelFor)) atk_object_set_name(gtk_widget_get_accessible(field->outer), t.c_str());
}

// Top-levels map onto GTK's show, hide, deiconify and iconify, and only Hide sets hidden, so
// Minimize leaves it clear. Children and controls only show or hide, then ask for a new layout.
void GtkLayer::show(Handle w, ShowCommand c) {
  Node* n = node(w);
  if (!n) return;
  if (GTK_IS_WINDOW(n->outer)) {
    GtkWindow* win = GTK_WINDOW(n->outer);
    switch (c) {
      case ShowCommand::Hide:
        gtk_widget_hide(n->outer);
        break;
      case ShowCommand::Show:
        gtk_widget_show(n->outer);
        break;
      case ShowCommand::Restore:
        gtk_window_deiconify(win);
        gtk_widget_show(n->outer);
        break;
      case ShowCommand::Minimize:
        gtk_window_iconify(win);
        break;
    }
    n->hidden = c == ShowCommand::Hide;
    return;
  }
  n->hidden = c == ShowCommand::Hide;
  gtk_widget_set_visible(n->outer, !n->hidden);
  relayout(n);

}

// GTK's visibility needs every ancestor visible, so a control inside a hidden panel reports false.
bool GtkLayer::isVisible(Handle w) {
  Node* n = node(w);
  return n && gtk_widget_is_visible(n->outer);
}

void GtkLayer::enable(Handle w, bool on) {
  Node* n = node(w);
  if (!n) return;
  n->disabled = !on;
  // A top-level disables its viewport rather than the window, so the title bar and scroll bar stay
  // usable.
  GtkWidget* target = GTK_IS_WINDOW(n->outer) ? n->viewport : n->outer;
  gtk_widget_set_sensitive(target, on);
}

bool GtkLayer::isEnabled(Handle w) {
  Node* n = node(w);
  return n && !n->disabled;
}

// quiet holds back the command while the toggled handler still updates checked.
void GtkLayer::setChecked(Handle w, bool on) {
  Node* n = node(w);
  if (!n || n->cls != ControlClass::CheckBox) return;
  n->quiet = true;
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(n->inner), on);
  n->quiet = false;
  n->checked = on;
}

bool GtkLayer::isChecked(Handle w) {
  Node* n = node(w);
  return n && n->cls == ControlClass::CheckBox && gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(n->inner));
}

void GtkLayer::setFont(Handle w, Font f) {
  Node* n = node(w);
  if (!n || !n->isControl) return;
  n->font = f;
  applyControlStyle(n);
}

void GtkLayer::setForeground(Handle w) {
  if (GtkWindow* top = toplevelOf(w)) gtk_window_present(top);
}

// Focus moves only within the active window and to a visible control, so a background window does
// not take focus.
void GtkLayer::setFocus(Handle control) {
  Node* n = node(control);
  if (!n) return;
  GtkWindow* top = toplevelOf(control);
  if (top && gtk_window_is_active(top) && gtk_widget_is_visible(n->outer)) gtk_widget_grab_focus(n->inner);
}

void GtkLayer::listClear(Handle w) {
  Node* n = node(w);
  if (!n || n->cls != ControlClass::DropDownList) return;
  n->quiet = true;
  gtk_combo_box_text_remove_all(GTK_COMBO_BOX_TEXT(n->inner));
  n->quiet = false;
}

// The returned index is the new count minus one, 0 for the first item.
int GtkLayer::listAdd(Handle w, std::string_view item) {
  Node* n = node(w);
  if (!n || n->cls != ControlClass::DropDownList) return -1;
  gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(n->inner), std::string(item).c_str());
  return listCount(w) - 1;
}

int GtkLayer::listCount(Handle w) {
  Node* n = node(w);
  if (!n || n->cls != ControlClass::DropDownList) return 0;
  GtkTreeModel* m = gtk_combo_box_get_model(GTK_COMBO_BOX(n->inner));
  return m ? gtk_tree_model_iter_n_children(m, nullptr) : 0;
}

std::string GtkLayer::listItem(Handle w, int index) {
  Node* n = node(w);
  if (!n || n->cls != ControlClass::DropDownList) return {};
  GtkTreeModel* m = gtk_combo_box_get_model(GTK_COMBO_BOX(n->inner));
  GtkTreeIter it;
  if (!m || !gtk_tree_model_iter_nth_child(m, &it, nullptr, index)) return {};
  gchar* t = nullptr;
  gtk_tree_model_get(m, &it, 0, &t, -1);
  std::string s = t ? t : "";
  g_free(t);
  return s;
}

void GtkLayer::listSelect(Handle w, int index) {
  Node* n = node(w);
  if (!n || n->cls != ControlClass::DropDownList) return;
  n->quiet = true;
  // An index past the end, such as 5 in a list of 3, clears the selection with -1; a negative
  // index is passed on unchanged.
  gtk_combo_box_set_active(GTK_COMBO_BOX(n->inner), index < listCount(w) ? index : -1);
  n->quiet = false;
}

// GTK's answer is -1 when nothing is selected.
int GtkLayer::listSelection(Handle w) {
  Node* n = node(w);
  if (!n || n->cls != ControlClass::DropDownList) return -1;
  return gtk_combo_box_get_active(GTK_COMBO_BOX(n->inner));
}

// Controls other than the log rebuild their whole text through setText; the log inserts at the end
// of its buffer and scrolls there, leaving earlier text in place.
void GtkLayer::appendText(Handle edit, std::string_view s) {
  Node* n = node(edit);
  if (!n || !n->isControl) return;
  if (n->cls != ControlClass::LogView) {
    setText(edit, text(edit) + std::string(s));
    return;
  }
  GtkTextBuffer* b = gtk_text_view_get_buffer(GTK_TEXT_VIEW(n->inner));
  GtkTextIter end;
  gtk_text_buffer_get_end_iter(b, &end);
  std::string t = Unwindows(s);
  gtk_text_buffer_insert(b, &end, t.c_str(), -1);
  // The end iterator is fetched again because the insert moved the buffer's end.
  gtk_text_buffer_get_end_iter(b, &end);
  gtk_text_view_scroll_to_iter(GTK_TEXT_VIEW(n->inner), &end, 0, FALSE, 0, 0);
}

// Height -16 gives 16 and height 20 gives 16 (20*4/5); zero falls back to 13, and a weight of zero
// or less to 400. Font handles come from nextFont_ and the face is kept for the CSS family.
Font GtkLayer::createFont(int height, int weight, std::string_view face) {
  Font f = nextFont_++;
  // A negative height is the em height, a positive one the cell height.
  int em = height < 0 ? -height : height * 4 / 5;
  fonts_.emplace(f, FontSpec{em > 0 ? em : 13, weight > 0 ? weight : 400, std::string(face)});
  return f;
}

// A window restyles its controls and queues a draw of its whole fixed box; a control queues its
// own widget.
void GtkLayer::invalidate(Handle w, const std::optional<Rect>&, bool) {
  Node* n = node(w);
  if (!n) return;
  // The shell's colour answers may have changed with what it shows.
  if (!n->isControl) restyleChildren(n);
  gtk_widget_queue_draw(n->isControl ? n->outer : n->box);
}

void GtkLayer::update(Handle) {}

// Client and frame rects are the same here, at the origin.
Rect GtkLayer::frameRectForClient(Size client, bool) {
  // GTK sizes a window by its client area; the window manager adds the frame.
  return Rect::At(0, 0, client.cx, client.cy);
}

// The scroll bar's width comes out of the area: a 400-wide rect with vscroll gives a 386-unit
// area. Resizing to 1x1 lets the window shrink to fit that area's request.
void GtkLayer::placeFrame(Handle w, const Rect& windowRect, bool vscroll) {
  Node* n = node(w);
  if (!n || !GTK_IS_WINDOW(n->outer)) return;
  n->vscroll = vscroll;
  int width = windowRect.width() - (vscroll ? verticalScrollBarWidth() : 0);
  gtk_widget_set_size_request(n->viewport, px(width), px(windowRect.height()));
  gtk_window_resize(GTK_WINDOW(n->outer), 1, 1);
  gtk_window_move(GTK_WINDOW(n->outer), px(windowRect.left), px(windowRect.top));
  n->rect = windowRect;
}

// A fixed width in 96-DPI units, the one placeFrame subtracts.
int GtkLayer::verticalScrollBarWidth() { return 14; }

ScrollInfo GtkLayer::scrollInfo(Handle w) {
  Node* n = node(w);
  return n ? n->scroll : ScrollInfo{};
}

// GTK's upper bound includes the page while Win32's max is inclusive, hence max+1: min 0, max 99,
// page 10 allows values 0 to 90. The step is 40 units; a page of zero or less becomes 1, and quiet
// stops a thumb track being reported.
void GtkLayer::setScrollInfo(Handle w, const ScrollInfo& si, bool) {
  Node* n = node(w);
  if (!n || !n->scrollbar) return;
  n->scroll = si;
  n->scroll.trackPos = si.pos;
  n->quiet = true;
  GtkAdjustment* a = gtk_range_get_adjustment(GTK_RANGE(n->scrollbar));
  gtk_adjustment_configure(a, si.pos, si.min, si.max + 1, 40, si.page > 0 ? si.page : 1, si.page > 0 ? si.page : 1);
  n->quiet = false;
}

// Only the bar's visibility changes; the area's size is set by placeFrame.
void GtkLayer::showScrollBar(Handle w, bool shown) {
  Node* n = node(w);
  if (!n || !n->scrollbar) return;
  n->scrollShown = shown;
  gtk_widget_set_visible(n->scrollbar, shown);
}

// Uses the primary monitor, else the first; with no display or monitor a 1024x768 area is
// reported.
Rect GtkLayer::workArea() {
  GdkDisplay* d = gdk_display_get_default();
  GdkMonitor* m = d ? gdk_display_get_primary_monitor(d) : nullptr;
  if (!m && d) m = gdk_display_get_monitor(d, 0);
  if (!m) return Rect::At(0, 0, 1024, 768);
  GdkRectangle r{};
  gdk_monitor_get_workarea(m, &r);
  return Rect::At(dip(r.x), dip(r.y), dip(r.width), dip(r.height));
}

// With no pointer device the position stays at 0,0.
Point GtkLayer::cursorPos() {
  GdkDisplay* d = gdk_display_get_default();
  GdkSeat* seat = d ? gdk_display_get_default_seat(d) : nullptr;
  GdkDevice* ptr = seat ? gdk_seat_get_pointer(seat) : nullptr;
  int x = 0, y = 0;
  if (ptr) gdk_device_get_position(ptr, nullptr, &x, &y);
  return {dip(x), dip(y)};
}

// Subtracts the top-level's position as screenRect reports it, so controls get coordinates
// relative to their window, not to themselves.
Point GtkLayer::screenToClient(Handle w, Point screen) {
  Rect r = screenRect(w);
  return {screen.x - r.left, screen.y - r.top};
}

namespace {

// Names the window by handle, so a tick after it is forgotten finds no node and removes its own
// source.
struct TimerRef {
  GtkLayer* layer;
  Handle window;
  int id;
};

gboolean onTimerTick(gpointer p) {
  auto* t = static_cast<TimerRef*>(p);
  Node* n = t->layer->node(t->window);
  if (!n) return G_SOURCE_REMOVE;
  if (n->events) CallGuarded("timer", [&] { n->events->onTimer(t->window, t->id); });
  return G_SOURCE_CONTINUE;
}

}  // namespace

// A timer with the same id is replaced; a period of zero or less becomes 1 ms, so 2000 ms takes a
// 2-second source and 1500 ms a millisecond one. Each TimerRef is freed by its source's destroy
// notify.
bool GtkLayer::setTimer(Handle w, int id, base::Millis period) {
  Node* n = node(w);
  if (!n) return false;
  killTimer(w, id);
  auto* ref = new TimerRef{this, w, id};
  guint ms = static_cast<guint>(period.count() > 0 ? period.count() : 1);
  // Whole seconds ride on the second-granular source, so idle timers of
  // several windows wake the process together.
  guint src = ms % 1000 == 0 ? g_timeout_add_seconds_full(G_PRIORITY_DEFAULT, ms / 1000, onTimerTick, ref,
                                                          [](gpointer p) { delete static_cast<TimerRef*>(p); })
                             : g_timeout_add_full(G_PRIORITY_DEFAULT, ms, onTimerTick, ref,
                                                  [](gpointer p) { delete static_cast<TimerRef*>(p); });
  n->timers[id] = src;
  return true;
}

// Removing the source also frees its TimerRef through the destroy notify.
void GtkLayer::killTimer(Handle w, int id) {
  Node* n = node(w);
  if (!n) return;
  if (auto it = n->timers.find(id); it != n->timers.end()) {
    g_source_remove(it->second);
    n->timers.erase(it);
  }
}

namespace {

// Holds the payload from post until deliver runs.
struct PostedMessage {
  GtkLayer* layer;
  Handle window;
  Posted posted;
};

// Ownership is taken back, so the message and its payload are freed after one delivery whether or
// not the window still exists.
gboolean deliver(gpointer p) {
  std::unique_ptr<PostedMessage> m(static_cast<PostedMessage*>(p));
  Node* n = m->layer->node(m->window);
  if (n && n->events) CallGuarded("posted message", [&] { n->events->onPosted(m->window, m->posted); });
  return G_SOURCE_REMOVE;
}

}  // namespace

// Checks only live_, under its lock, so it needs no access to nodes_; a window forgotten between
// post and delivery is caught again in deliver. An unknown window gets false and its payload is
// dropped.
bool GtkLayer::post(Handle w, unsigned message, std::uintptr_t word, std::unique_ptr<Payload> payload) {
  {
    std::lock_guard lock(liveMu_);
    if (!live_.count(w)) return false;
  }
  auto* m = new PostedMessage{this, w, Posted{message, word, std::move(payload)}};
  // Always queued, even from the UI thread, and in the order of the posts.
  g_idle_add_full(G_PRIORITY_DEFAULT, deliver, m, nullptr);
  return true;
}

// A quit asked before run returns its code at once; otherwise GTK's loop runs until quit.
int GtkLayer::run() {
  if (!quitAsked_) gtk_main();
  return quitCode_;
}

// Outside a running loop the code is only recorded, and run then skips the loop.
void GtkLayer::quit(int code) {
  quitCode_ = code;
  quitAsked_ = true;
  if (gtk_main_level() > 0) gtk_main_quit();
}

}  // namespace ui::layer::gtk
