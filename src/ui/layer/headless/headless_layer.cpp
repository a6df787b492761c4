/*
 * Implements the window layer entirely in memory. Windows and controls are Node records in nodes_
 * keyed by handle, and geometry is derived from fixed frame constants (kBorder, kCaption,
 * kToolFrame, kScrollBar). Timers are chains of tasks_ callbacks that push Items into queue_ under
 * mu_. pump drains that queue on the UI thread and dispatches each item to the window's
 * WindowEvents. Dialogs, menus, tray changes, clipboard and opened URLs are recorded and can be
 * scripted. The methods after "The test's side" synthesize input and paint requests, and uiOnly
 * logs any UI call made off the constructing thread.
 */
#include "ui/layer/headless/headless_layer.h"

#include <algorithm>

#include "base/format.h"
#include "base/utf.h"
#include "ui/layer/fields.h"

namespace ui::layer::headless {

// The tip is held as cut by CutUtf16 and converted back to UTF-8 for inspection.
std::string TrayState::tipText() const { return base::Utf16ToUtf8(tip); }

// uiThread_ is the constructing thread, so the layer must be built on the thread that will drive
// it. alive_ dies with the layer, so timer tasks holding weak copies see it expire.
HeadlessLayer::HeadlessLayer(base::Clock& clock, base::Tasks& tasks)
    : clock_(clock), tasks_(tasks), uiThread_(std::this_thread::get_id()),
      alive_(std::make_shared<HeadlessLayer*>(this)) {}

HeadlessLayer::~HeadlessLayer() = default;

// A call from another thread is not stopped. Its name is appended to violations_ under mu_, since
// several threads may report.
void HeadlessLayer::uiOnly(const char* what) {
  if (std::this_thread::get_id() == uiThread_) return;
  std::lock_guard lock(mu_);
  violations_.push_back(what);
}

Node* HeadlessLayer::find(Handle w) {
  auto it = nodes_.find(w);
  return it == nodes_.end() ? nullptr : &it->second;
}

const Node* HeadlessLayer::node(Handle w) const {
  auto it = nodes_.find(w);
  return it == nodes_.end() ? nullptr : &it->second;
}

WindowEvents* HeadlessLayer::eventsOf(Handle w) {
  Node* n = find(w);
  return n ? n->events : nullptr;
}

// Only controls and Child/Panel windows count. Owned top-level windows that share the parent field
// are excluded, and the order follows nodes_.
std::vector<Handle> HeadlessLayer::children(Handle parent) const {
  std::vector<Handle> out;
  for (const auto& [h, n] : nodes_) {
    if (n.parent == parent && (n.control || n.kind == WindowKind::Child || n.kind == WindowKind::Panel)) {
      out.push_back(h);
    }
  }
  return out;
}

FontInfo HeadlessLayer::fontInfo(Font f) const {
  auto it = fonts_.find(f);
  return it == fonts_.end() ? FontInfo{} : it->second;
}

base::Error HeadlessLayer::registerClass(const WindowClass& c) {
  uiOnly("registerClass");
  if (!classes_.insert(c.name).second) return base::Error::New("Class already exists.");
  return {};
}

// Parking windows need no registered class. Only Child and Panel require a live parent; for other
// kinds the parent is stored unchecked.
base::Result<Handle> HeadlessLayer::createWindow(const WindowDesc& desc, WindowEvents* events) {
  uiOnly("createWindow");
  if (desc.kind != WindowKind::Parking && !classes_.count(desc.className)) {
    return base::Error::New("Cannot find window class.");
  }
  bool child = desc.kind == WindowKind::Child || desc.kind == WindowKind::Panel;
  if (child && !find(desc.parent)) return base::Error::New("Invalid window handle.");
  Node n;
  n.handle = newHandle();
  n.parent = desc.parent;
  n.kind = desc.kind;
  n.className = desc.className;
  n.text = desc.title;
  n.rect = desc.rect;
  // Only Child windows keep their id, so findControl can match them; every other kind gets id 0.
  n.id = desc.kind == WindowKind::Child ? desc.id : 0;
  if (desc.kind == WindowKind::ToolPopup) {
    // A tool popup's rect grows by kToolFrame on every side. A 200x100 request at (10,10) becomes
    // a 200+2*kToolFrame by 100+2*kToolFrame rect at (10,10).
    n.rect = Rect::At(desc.rect.left, desc.rect.top, desc.rect.width() + 2 * kToolFrame,
                      desc.rect.height() + 2 * kToolFrame);
  }
  // The default position is 40,40 inside the work area, using the size from desc.rect.
  if (desc.defaultPosition) n.rect = Rect::At(workArea_.left + 40, workArea_.top + 40, desc.rect.width(), desc.rect.height());
  n.visible = desc.visible;
  n.vscroll = desc.vscroll;
  n.events = events;
  nodes_[n.handle] = n;
  return n.handle;
}

Handle HeadlessLayer::createControl(Handle parent, const ControlDesc& desc) {
  uiOnly("createControl");
  if (!find(parent)) return 0;
  Node n;
  n.handle = newHandle();
  n.parent = parent;
  n.control = true;
  n.cls = desc.cls;
  n.text = desc.text;
  n.rect = desc.rect;
  n.id = desc.id;
  n.style = desc.style;
  n.font = desc.font;
  // Controls start visible unless the style has the kInitiallyHidden bit.
  n.visible = !(desc.style & kInitiallyHidden);
  nodes_[n.handle] = n;
  return n.handle;
}

void HeadlessLayer::destroyWindow(Handle w) {
  uiOnly("destroyWindow");
  if (!find(w)) return;
  // The window is told first, then its children and owned windows.
  std::vector<Handle> order{w};
  // Breadth-first walk: order grows while it is indexed, so each pass adds the windows whose
  // parent is order[i]. For example, w, its child c and c's control k give [w, c, k].
  for (std::size_t i = 0; i < order.size(); ++i) {
    for (const auto& [h, n] : nodes_) {
      if (n.parent == order[i]) order.push_back(h);
    }
  }
  // Every window hears onDestroy before any node is erased, so handlers can still query the tree.
  for (Handle h : order) {
    if (WindowEvents* ev = eventsOf(h)) ev->onDestroy(h);
  }
  std::lock_guard lock(mu_);
  for (Handle h : order) {
    nodes_.erase(h);
    // Timers of erased windows are dropped. Ticks already queued for them then fail the live check
    // in deliver, or find no events.
    for (auto it = timers_.begin(); it != timers_.end();) {
      it = it->first.window == h ? timers_.erase(it) : std::next(it);
    }
  }
}

bool HeadlessLayer::isWindow(Handle w) {
  uiOnly("isWindow");
  return find(w) != nullptr;
}

Handle HeadlessLayer::findControl(Handle parent, int id) {
  uiOnly("findControl");
  if (!find(parent)) return 0;
  for (const auto& [h, n] : nodes_) {
    // Returns the first match in nodes_ order, or 0 if none matches.
    if (n.parent == parent && n.id == id && (n.control || n.kind == WindowKind::Child || n.kind == WindowKind::Panel)) {
      return h;
    }
  }
  return 0;
}

Handle HeadlessLayer::parentOf(Handle w) {
  uiOnly("parentOf");
  Node* n = find(w);
  return n ? n->parent : 0;
}

void HeadlessLayer::setParent(Handle w, Handle parent) {
  uiOnly("setParent");
  // Ignored when either handle is unknown.
  if (Node* n = find(w); n && find(parent)) n->parent = parent;
}

void HeadlessLayer::move(Handle w, const Rect& r, bool) {
  uiOnly("move");
  Node* n = find(w);
  if (!n) return;
  n->rect = r;
  // onSize reports the client size recomputed from the new rect.
  if (n->events) n->events->onSize(w, clientSize(w));
}

// Child-type rects are relative to the parent's client area, so origins add up recursively. A
// frame at (100,100) with a child at (10,20) gives (100+kBorder+10, 100+kCaption+20).
Point HeadlessLayer::clientOrigin(Handle w) const {
  const Node* n = node(w);
  if (!n) return {};
  if (n->control || n->kind == WindowKind::Child || n->kind == WindowKind::Panel) {
    Point p = clientOrigin(n->parent);
    return {p.x + n->rect.left, p.y + n->rect.top};
  }
  // Parking windows sit at a fixed far-off origin.
  if (n->kind == WindowKind::Parking) return {-32000, -32000};
  if (n->kind == WindowKind::ToolPopup) return {n->rect.left + kToolFrame, n->rect.top + kToolFrame};
  return {n->rect.left + kBorder, n->rect.top + kCaption};
}

Rect HeadlessLayer::rectIn(Handle w, Handle window) {
  uiOnly("rectIn");
  const Node* n = node(w);
  if (!n || !node(window)) return {};
  // A child-type window's own corner is its client origin; a top-level window's corner is its
  // outer rect. Either is returned relative to window's client origin.
  Point o = n->control || n->kind == WindowKind::Child || n->kind == WindowKind::Panel ? clientOrigin(w)
                                                                                      : Point{n->rect.left, n->rect.top};
  Point base = clientOrigin(window);
  return Rect::At(o.x - base.x, o.y - base.y, n->rect.width(), n->rect.height());
}

Rect HeadlessLayer::screenRect(Handle w) {
  uiOnly("screenRect");
  const Node* n = node(w);
  if (!n) return {};
  if (n->control || n->kind == WindowKind::Child || n->kind == WindowKind::Panel) {
    Point o = clientOrigin(w);
    return Rect::At(o.x, o.y, n->rect.width(), n->rect.height());
  }
  return n->rect;
}

Size HeadlessLayer::clientSize(Handle w) {
  uiOnly("clientSize");
  const Node* n = node(w);
  if (!n) return {};
  int cx = n->rect.width(), cy = n->rect.height();
  // Frame-like windows lose the borders and caption. A 300x200 frame gives 300-2*kBorder by
  // 200-kCaption-kBorder; other kinds keep the full rect.
  if (!n->control && (n->kind == WindowKind::Frame || n->kind == WindowKind::Resizable || n->kind == WindowKind::Popup)) {
    cx -= 2 * kBorder;
    cy -= kCaption + kBorder;
  }
  if (!n->control && n->kind == WindowKind::ToolPopup) {
    cx -= 2 * kToolFrame;
    cy -= 2 * kToolFrame;
  }
  // The scroll bar narrows the client only while it is both enabled and shown. The result is
  // clamped at zero.
  if (n->vscroll && n->scrollBarShown) cx -= kScrollBar;
  return {std::max(cx, 0), std::max(cy, 0)};
}

std::string HeadlessLayer::text(Handle w) {
  uiOnly("text");
  Node* n = find(w);
  return n ? n->text : std::string();
}

void HeadlessLayer::setText(Handle w, std::string_view s) {
  uiOnly("setText");
  if (Node* n = find(w)) n->text = std::string(s);
}

void HeadlessLayer::show(Handle w, ShowCommand c) {
  uiOnly("show");
  Node* n = find(w);
  if (!n) return;
  // Every command but Hide makes the window visible. Only Minimize and Restore touch the minimized
  // flag.
  n->visible = c != ShowCommand::Hide;
  if (c == ShowCommand::Minimize) n->minimized = true;
  if (c == ShowCommand::Restore) n->minimized = false;
}

bool HeadlessLayer::isVisible(Handle w) {
  uiOnly("isVisible");
  // Visible only when every ancestor is (a parked panel is not).
  for (const Node* n = node(w); n; n = node(n->parent)) {
    if (!n->visible) return false;
    // The walk ends at the first window that is not a control, Child or Panel. An unknown handle
    // or a broken parent chain ends it with false.
    if (!(n->control || n->kind == WindowKind::Child || n->kind == WindowKind::Panel)) return true;
  }
  return false;
}

void HeadlessLayer::enable(Handle w, bool on) {
  uiOnly("enable");
  if (Node* n = find(w)) n->enabled = on;
}

bool HeadlessLayer::isEnabled(Handle w) {
  uiOnly("isEnabled");
  Node* n = find(w);
  return n && n->enabled;
}

void HeadlessLayer::setChecked(Handle w, bool on) {
  uiOnly("setChecked");
  if (Node* n = find(w)) n->checked = on;
}

bool HeadlessLayer::isChecked(Handle w) {
  uiOnly("isChecked");
  Node* n = find(w);
  return n && n->checked;
}

void HeadlessLayer::setFont(Handle w, Font f) {
  uiOnly("setFont");
  if (Node* n = find(w)) n->font = f;
}

void HeadlessLayer::setForeground(Handle w) {
  uiOnly("setForeground");
  foreground_ = w;
}

void HeadlessLayer::setFocus(Handle control) {
  uiOnly("setFocus");
  // Unknown or hidden controls leave the focus unchanged.
  if (find(control) && isVisible(control)) focus_ = control;
}

void HeadlessLayer::disableTheme(Handle w) {
  uiOnly("disableTheme");
  if (Node* n = find(w)) n->themeDisabled = true;
}

void HeadlessLayer::listClear(Handle w) {
  uiOnly("listClear");
  if (Node* n = find(w)) {
    n->items.clear();
    n->selection = -1;
  }
}

int HeadlessLayer::listAdd(Handle w, std::string_view item) {
  uiOnly("listAdd");
  Node* n = find(w);
  if (!n) return -1;
  n->items.emplace_back(item);
  // Returns the new item's index, or -1 for an unknown handle.
  return static_cast<int>(n->items.size()) - 1;
}

int HeadlessLayer::listCount(Handle w) {
  uiOnly("listCount");
  Node* n = find(w);
  return n ? static_cast<int>(n->items.size()) : 0;
}

std::string HeadlessLayer::listItem(Handle w, int index) {
  uiOnly("listItem");
  Node* n = find(w);
  if (!n || index < 0 || index >= static_cast<int>(n->items.size())) return {};
  return n->items[index];
}

void HeadlessLayer::listSelect(Handle w, int index) {
  uiOnly("listSelect");
  Node* n = find(w);
  if (!n) return;
  // An out-of-range index clears the selection to -1.
  n->selection = index >= 0 && index < static_cast<int>(n->items.size()) ? index : -1;
}

int HeadlessLayer::listSelection(Handle w) {
  uiOnly("listSelection");
  Node* n = find(w);
  return n ? n->selection : -1;
}

void HeadlessLayer::appendText(Handle edit, std::string_view s) {
  uiOnly("appendText");
  if (Node* n = find(edit)) n->text += s;
}

Font HeadlessLayer::createFont(int height, int weight, std::string_view face) {
  uiOnly("createFont");
  // Handles are handed out in sequence. The stored metrics feed fontInfo, which the recording
  // canvases use to measure text.
  Font f = nextFont_++;
  fonts_[f] = FontInfo{height, weight, std::string(face)};
  return f;
}

Icon HeadlessLayer::appIcon() { return 1; }

void HeadlessLayer::initCommonControls() { uiOnly("initCommonControls"); }

void HeadlessLayer::invalidate(Handle w, const std::optional<Rect>& area, bool) {
  uiOnly("invalidate");
  // Only recorded: nothing is painted, and unknown handles are recorded as well.
  invalidations_.emplace_back(w, area);
}

void HeadlessLayer::update(Handle) { uiOnly("update"); }

Rect HeadlessLayer::frameRectForClient(Size client, bool vscroll) {
  uiOnly("frameRectForClient");
  (void)vscroll;  // like the system's calculation, the scroll bar is not counted
  // This inverts clientSize for a frame: client cx by cy gives cx+2*kBorder by
  // cy+kCaption+kBorder.
  return {0, 0, client.cx + 2 * kBorder, client.cy + kCaption + kBorder};
}

void HeadlessLayer::placeFrame(Handle w, const Rect& windowRect, bool vscroll) {
  uiOnly("placeFrame");
  Node* n = find(w);
  if (!n) return;
  n->rect = windowRect;
  n->vscroll = vscroll;
  // A placed frame shows its scroll bar exactly when vscroll is set, so clientSize subtracts
  // kScrollBar then.
  n->scrollBarShown = vscroll;
  if (n->events) n->events->onSize(w, clientSize(w));
}

int HeadlessLayer::verticalScrollBarWidth() { return kScrollBar; }

ScrollInfo HeadlessLayer::scrollInfo(Handle w) {
  uiOnly("scrollInfo");
  Node* n = find(w);
  return n ? n->scroll : ScrollInfo{};
}

void HeadlessLayer::setScrollInfo(Handle w, const ScrollInfo& si, bool) {
  uiOnly("setScrollInfo");
  if (Node* n = find(w)) n->scroll = si;
}

void HeadlessLayer::showScrollBar(Handle w, bool shown) {
  uiOnly("showScrollBar");
  if (Node* n = find(w)) {
    n->scrollBarShown = shown;
    // Showing turns vscroll on. Hiding leaves vscroll alone but stops clientSize from subtracting
    // the bar.
    n->vscroll = n->vscroll || shown;
  }
}

Rect HeadlessLayer::workArea() { return workArea_; }
Point HeadlessLayer::cursorPos() { return cursor_; }

Point HeadlessLayer::screenToClient(Handle w, Point screen) {
  uiOnly("screenToClient");
  Point o = clientOrigin(w);
  return {screen.x - o.x, screen.y - o.y};
}

bool HeadlessLayer::setTimer(Handle w, int id, base::Millis period) {
  uiOnly("setTimer");
  // Unknown windows and non-positive periods are refused.
  if (!find(w) || period.count() <= 0) return false;
  TimerKey key{w, id};
  std::uint64_t gen;
  {
    std::lock_guard lock(mu_);
    // Each set takes a new generation. Setting the same window and id again replaces it, so the
    // older chain stops at its next firing.
    gen = ++timerGen_;
    timers_[key] = gen;
  }
  scheduleTick(key, gen, period);
  return true;
}

// Each firing queues at most one tick, then schedules the next one, until the layer is gone or the
// key's generation changes. The reschedule happens after mu_ is released.
void HeadlessLayer::scheduleTick(TimerKey key, std::uint64_t gen, base::Millis period) {
  std::weak_ptr<HeadlessLayer*> alive = alive_;
  tasks_.After(period, [alive, key, gen, period] {
    auto self = alive.lock();
    if (!self) return;
    HeadlessLayer* l = *self;
    {
      std::lock_guard lock(l->mu_);
      auto it = l->timers_.find(key);
      if (it == l->timers_.end() || it->second != gen) return;
      // Like the system, at most one tick of a timer waits in the queue.
      if (l->pendingTicks_.insert(key).second) {
        Item item;
        item.kind = Item::Kind::Timer;
        item.window = key.window;
        item.id = key.id;
        l->queue_.push_back(std::move(item));
      }
    }
    l->scheduleTick(key, gen, period);
  });
}

void HeadlessLayer::killTimer(Handle w, int id) {
  uiOnly("killTimer");
  std::lock_guard lock(mu_);
  // The chain ends at its next firing. A tick already in the queue is dropped by the live check in
  // deliver.
  timers_.erase(TimerKey{w, id});
}

void HeadlessLayer::enqueue(Item item) {
  std::lock_guard lock(mu_);
  queue_.push_back(std::move(item));
}

bool HeadlessLayer::post(Handle w, unsigned message, std::uintptr_t word, std::unique_ptr<Payload> payload) {
  // Any thread. The window table belongs to the UI thread, so a post to a
  // window that is gone is found out when the queue is pumped.
  Item item;
  item.kind = Item::Kind::Posted;
  item.window = w;
  item.posted.message = message;
  item.posted.word = word;
  item.posted.payload = std::move(payload);
  // A zero handle is refused, and the item and its payload are destroyed here. Any other handle is
  // accepted, even an unknown one.
  if (w == 0) return false;
  enqueue(std::move(item));
  return true;
}

std::size_t HeadlessLayer::queued() {
  std::lock_guard lock(mu_);
  return queue_.size();
}

void HeadlessLayer::dispatch(Item& item) {
  WindowEvents* ev = eventsOf(item.window);
  // The item is dropped when no events object is found.
  if (!ev) return;  // the window is gone: the payload goes with the item
  CallGuarded("window procedure", [&] { deliver(ev, item); });
}

void HeadlessLayer::deliver(WindowEvents* ev, Item& item) {
  switch (item.kind) {
    case Item::Kind::Posted:
      ev->onPosted(item.window, item.posted);
      break;
    case Item::Kind::Timer: {
      bool live;
      {
        std::lock_guard lock(mu_);
        // The timer is checked again at delivery, because killTimer may have run after this tick
        // was queued.
        live = timers_.count(TimerKey{item.window, item.id}) > 0;
      }
      if (live) ev->onTimer(item.window, item.id);
      break;
    }
    case Item::Kind::Command:
      ev->onCommand(item.window, item.id, 0);
      break;
  }
}

// Each item is moved out under mu_ and dispatched after the lock is released, since deliver and
// handlers that post take mu_ again. Items queued during dispatch run in the same call. The count
// includes items dropped for gone windows. Once quit_ is set, the rest stay queued.
std::size_t HeadlessLayer::pump() {
  uiOnly("pump");
  std::size_t n = 0;
  while (!quit_) {
    Item item;
    {
      std::lock_guard lock(mu_);
      if (queue_.empty()) break;
      item = std::move(queue_.front());
      queue_.pop_front();
      if (item.kind == Item::Kind::Timer) pendingTicks_.erase(TimerKey{item.window, item.id});
    }
    dispatch(item);
    ++n;
  }
  return n;
}

// There is no waiting: one pump drains what is queued. The result is the quit code, or 0 if quit
// was never called.
int HeadlessLayer::run() {
  pump();
  return quit_.value_or(0);
}

void HeadlessLayer::quit(int code) {
  uiOnly("quit");
  // The first quit code wins.
  if (!quit_) quit_ = code;
}

void HeadlessLayer::messageBox(Handle owner, std::string_view text, std::string_view title, BoxKind kind) {
  uiOnly("messageBox");
  boxes_.push_back(BoxRecord{owner, std::string(text), std::string(title), kind, false, false, true});
}

bool HeadlessLayer::askYesNo(Handle owner, std::string_view text, std::string_view title) {
  uiOnly("askYesNo");
  // The next scripted Answer is taken in FIFO order. Without one, a default-constructed Answer
  // decides.
  BoxRecord r{owner, std::string(text), std::string(title), BoxKind::Warning, true, false, false};
  Answer a;
  if (!answers_.empty()) {
    a = std::move(answers_.front());
    answers_.pop_front();
    r.scripted = true;
  }
  r.answer = a.yes;
  std::size_t index = boxes_.size();
  // The record is stored before whileOpen runs, so the callback can inspect or change it. The
  // result is read back through the index, because whileOpen may add boxes and reallocate the
  // vector.
  boxes_.push_back(r);
  if (a.whileOpen) a.whileOpen();
  return boxes_[index].answer;
}

void HeadlessLayer::scriptAnswers(std::vector<Answer> answers) {
  for (auto& a : answers) answers_.push_back(std::move(a));
}

bool HeadlessLayer::trayAdd(const TrayIcon& icon) {
  uiOnly("trayAdd");
  // Each pending forced failure is used up by one add.
  if (failTrayAdds_ > 0) {
    --failTrayAdds_;
    return false;
  }
  if (tray_.present) return false;  // the system refuses a second add of one icon
  tray_.present = true;
  tray_.window = icon.window;
  tray_.icon = icon.icon;
  // The tip is cut to kTrayTipUnits. lastTray_ keeps the icon without its balloon so
  // restartTaskbar can add it again.
  tray_.tip = CutUtf16(icon.tip, kTrayTipUnits);
  ++tray_.adds;
  lastTray_ = icon;
  lastTray_.balloon.reset();
  return true;
}

bool HeadlessLayer::trayModify(const TrayIcon& icon) {
  uiOnly("trayModify");
  // An icon the notification area lost is added again, as the Win32 backend does.
  if (!tray_.present) return trayAdd(icon);
  tray_.icon = icon.icon;
  tray_.tip = CutUtf16(icon.tip, kTrayTipUnits);
  ++tray_.modifies;
  if (icon.balloon) {
    Balloon b = *icon.balloon;
    // Balloon fields are cut to their limits and stored as UTF-8.
    b.title = base::Utf16ToUtf8(CutUtf16(b.title, kBalloonTitleUnits));
    b.text = base::Utf16ToUtf8(CutUtf16(b.text, kBalloonTextUnits));
    tray_.balloons.push_back(std::move(b));
  }
  lastTray_ = icon;
  lastTray_.balloon.reset();
  return true;
}

bool HeadlessLayer::trayDelete(Handle window) {
  uiOnly("trayDelete");
  // Only the owning window can delete the icon.
  if (!tray_.present || tray_.window != window) return false;
  tray_.present = false;
  ++tray_.deletes;
  lastTray_ = TrayIcon{};
  return true;
}

void HeadlessLayer::restartTaskbar() {
  // Simulates the taskbar restarting: the icon is re-added from lastTray_ (which may fail under
  // failTrayAdds_), then each top-level window is told.
  bool had = tray_.present;
  tray_.present = false;
  if (had) trayAdd(lastTray_);
  std::vector<std::pair<Handle, WindowEvents*>> tops;
  for (const auto& [h, n] : nodes_) {
    bool child = n.control || n.kind == WindowKind::Child || n.kind == WindowKind::Panel;
    if (!child && n.kind != WindowKind::Parking && n.events) tops.emplace_back(h, n.events);
  }
  // Top-level windows are collected first and checked again before each call, because handlers may
  // create or destroy windows.
  for (auto& [h, ev] : tops) {
    if (find(h)) CallGuarded("window procedure", [&] { ev->onTaskbarCreated(h); });
  }
}

void HeadlessLayer::trayMenu(Handle owner, const std::vector<MenuItem>& items) {
  uiOnly("trayMenu");
  menus_.push_back(MenuRecord{owner, items});
  // A scripted choice is used once. A nonzero choice arrives as a Command on the next pump.
  int choice = std::exchange(nextMenuChoice_, 0);
  if (choice == 0) return;
  Item item;
  item.kind = Item::Kind::Command;
  item.window = owner;
  item.id = choice;
  enqueue(std::move(item));
}

// Simulates another holder of the clipboard until clock_ reaches the deadline.
void HeadlessLayer::holdClipboard(base::Millis d) { clipHeldUntil_ = clock_.Now() + d; }

bool HeadlessLayer::openClipboard(Handle) {
  uiOnly("openClipboard");
  // Failed attempts count too. Opening fails while already open or held.
  ++clipOpenAttempts_;
  if (clipOpen_ || clock_.Now() < clipHeldUntil_) return false;
  clipOpen_ = true;
  return true;
}

bool HeadlessLayer::emptyClipboard() {
  uiOnly("emptyClipboard");
  if (!clipOpen_) return false;
  clip_.reset();
  return true;
}

bool HeadlessLayer::setClipboardText(std::string_view s) {
  uiOnly("setClipboardText");
  // failNextSet_ is only used up when the clipboard is open, because of the short-circuit.
  if (!clipOpen_ || std::exchange(failNextSet_, false)) return false;
  clip_ = std::string(s);
  return true;
}

void HeadlessLayer::closeClipboard() {
  uiOnly("closeClipboard");
  clipOpen_ = false;
}

std::optional<std::string> HeadlessLayer::clipboardText(Handle) {
  uiOnly("clipboardText");
  // Reading does not require the clipboard to be open.
  return clip_;
}

bool HeadlessLayer::openURL(std::string_view url) {
  uiOnly("openURL");
  if (!AllowOpenURL(url)) return false;
  opened_.emplace_back(url);
  return true;
}

// --- The test's side ---

void HeadlessLayer::click(Handle control) {
  // Unknown or disabled controls ignore the click. A check box flips before its parent's onCommand
  // receives the control's id with code 0.
  Node* n = find(control);
  if (!n || !n->enabled) return;
  if (n->cls == ControlClass::CheckBox) n->checked = !n->checked;
  Handle parent = n->parent;
  int id = n->id;
  if (WindowEvents* ev = eventsOf(parent)) CallGuarded("window procedure", [&] { ev->onCommand(parent, id, 0); });
}

void HeadlessLayer::choose(Handle list, int index) {
  Node* n = find(list);
  if (!n || !n->enabled) return;
  // The selection changes before the parent is notified with code 1.
  listSelect(list, index);
  Handle parent = n->parent;
  int id = n->id;
  constexpr int kSelectionChange = 1;
  if (WindowEvents* ev = eventsOf(parent)) {
    CallGuarded("window procedure", [&] { ev->onCommand(parent, id, kSelectionChange); });
  }
}

void HeadlessLayer::close(Handle w) {
  WindowEvents* ev = eventsOf(w);
  bool kept = false;
  // A failed close handler keeps the window, as the Win32 backend does.
  if (ev && (!CallGuarded("window procedure", [&] { kept = ev->onClose(w); }) || kept)) return;
  destroyWindow(w);
}

RecordingCanvas HeadlessLayer::paint(Handle w) {
  // The erase and paint handlers draw into one canvas, in that order. An unknown window gives an
  // empty canvas.
  RecordingCanvas canvas([this](Font f) { return fontInfo(f); });
  if (WindowEvents* ev = eventsOf(w)) {
    ev->onEraseBackground(w, canvas);
    ev->onPaint(w, canvas);
  }
  return canvas;
}

std::optional<RecordingCanvas> HeadlessLayer::drawItem(Handle control) {
  Node* n = find(control);
  if (!n) return std::nullopt;
  // The rect is in the control's own coordinates, and the disabled flag mirrors enabled.
  DrawItem item{n->id, control, Rect::At(0, 0, n->rect.width(), n->rect.height()), !n->enabled};
  Handle parent = n->parent;
  RecordingCanvas canvas([this](Font f) { return fontInfo(f); });
  WindowEvents* ev = eventsOf(parent);
  // Returns nullopt unless the parent reports that it drew the item.
  if (!ev || !ev->onDrawItem(parent, item, canvas)) return std::nullopt;
  return canvas;
}

std::optional<ControlColors> HeadlessLayer::controlColor(Handle control, ColorQuery q) {
  Node* n = find(control);
  if (!n) return std::nullopt;
  Handle parent = n->parent;
  WindowEvents* ev = eventsOf(parent);
  return ev ? ev->onControlColor(parent, control, q) : std::nullopt;
}

bool HeadlessLayer::mouseMove(Handle w, Point p) {
  WindowEvents* ev = eventsOf(w);
  // Returns false when the window has no events object.
  return ev && ev->onMouseMove(w, p);
}

bool HeadlessLayer::leftButtonUp(Handle w, Point p) {
  WindowEvents* ev = eventsOf(w);
  return ev && ev->onLeftButtonUp(w, p);
}

bool HeadlessLayer::captionHit(Handle w, Point p) {
  WindowEvents* ev = eventsOf(w);
  return ev && ev->onCaptionHit(w, p);
}

void HeadlessLayer::wheel(Handle w, int delta) {
  // The wheel goes up from w until a handler takes it or a top-level window has been offered it.
  for (const Node* n = node(w); n; n = node(n->parent)) {
    bool handled = false;
    Handle h = n->handle;
    if (n->events) CallGuarded("window procedure", [&] { handled = n->events->onMouseWheel(h, delta); });
    if (handled) return;
    if (!(n->control || n->kind == WindowKind::Child || n->kind == WindowKind::Panel)) return;
  }
}

void HeadlessLayer::tray(TrayEvent e) {
  // Ignored while no icon is present. The event goes to the icon's owner window.
  if (!tray_.present) return;
  Handle w = tray_.window;
  if (WindowEvents* ev = eventsOf(w)) ev->onTray(w, e);
}

}  // namespace ui::layer::headless
