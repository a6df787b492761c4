// Windows, controls, painting hooks, timers, posting and the message loop.
#include "ui/layer/win32/internal_win32.h"

#include <commctrl.h>
#include <uxtheme.h>
#include <windowsx.h>

#include "base/format.h"
#include "sys/win32_text.h"
#include "ui/layer/fields.h"
#include "ui/layer/win32/layer_win32.h"

namespace ui::layer::win32 {

// FORMAT_MESSAGE_ALLOCATE_BUFFER makes the system allocate the text and store its address through
// &buf. That is why buf is passed cast as a pointer, and why it is released with LocalFree.
std::string SystemErrorText(DWORD code) {
  wchar_t* buf = nullptr;
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::string text;
  // n counts the characters written, without the terminator, so only those are narrowed.
  if (n && buf) text = sys::Narrow(std::wstring_view(buf, n));
  if (buf) LocalFree(buf);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  // The system text ends in a line break, which the loop above strips. An unknown code, or a
  // message that is only whitespace, falls back to a text that names the number.
  if (text.empty()) text = base::Sprintf("Windows error %d", static_cast<unsigned>(code));
  return text;
}

namespace {

constexpr DWORD kFrameStyle = WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN;

// Frame windows have no sizing border or maximise box. createWindow and frameRectForClient both
// build the style here, so the outer rectangle computed for a client size matches the window that
// is made.
DWORD frameStyle(bool vscroll) { return kFrameStyle | (vscroll ? WS_VSCROLL : 0); }

ScrollRequest scrollRequest(WORD code) {
  switch (code) {
    case SB_LINEUP: return ScrollRequest::LineUp;
    case SB_LINEDOWN: return ScrollRequest::LineDown;
    case SB_PAGEUP: return ScrollRequest::PageUp;
    case SB_PAGEDOWN: return ScrollRequest::PageDown;
    case SB_THUMBPOSITION: return ScrollRequest::ThumbPosition;
    case SB_THUMBTRACK: return ScrollRequest::ThumbTrack;
    case SB_TOP: return ScrollRequest::Top;
    case SB_BOTTOM: return ScrollRequest::Bottom;
    // SB_ENDSCROLL and any other code land here.
    default: return ScrollRequest::Other;
  }
}

// Only messages strictly between WM_USER and WM_APP count as posted ones, the tray callback
// excepted. WM_USER itself and registered messages such as TaskbarCreated are not treated as
// carrying a payload token.
bool isPrivate(UINT msg) { return msg > WM_USER && msg < 0x8000 && msg != kTrayMessage; }

Point clientPoint(HWND hwnd, LPARAM lp) {
  int dpi = Dpi::OfWindow(hwnd);
  // GET_X_LPARAM and GET_Y_LPARAM keep the sign, so a point left of or above the client area stays
  // negative after scaling to 96 DPI.
  return Point{Dip(GET_X_LPARAM(lp), dpi), Dip(GET_Y_LPARAM(lp), dpi)};
}

// Not in every SDK's headers: the message of a window moved to a screen of
// another DPI (Windows 8.1 and later).
constexpr UINT kDpiChanged = 0x02E0;

}  // namespace

// The one entry point that hands out this backend behind the Layer interface.
std::unique_ptr<Layer> NewWin32Layer() { return std::make_unique<Win32Layer>(); }

Win32Layer::Win32Layer()
    : inst_(GetModuleHandleW(nullptr)), taskbarCreated_(RegisterWindowMessageW(L"TaskbarCreated")) {}

Win32Layer::~Win32Layer() {
  // Only the brushes cached by brushFor are owned here. Class background brushes and fonts are not
  // freed.
  for (auto& [c, b] : brushes_) DeleteObject(b);
}

base::Error Win32Layer::registerClass(const WindowClass& c) {
  std::wstring name = sys::Wide(c.name);
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = &Win32Layer::WndProc;
  wc.hInstance = inst_;
  wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  wc.hIcon = reinterpret_cast<HICON>(c.icon);
  wc.hIconSm = reinterpret_cast<HICON>(c.icon);
  // The class keeps its brush for the life of the process.
  wc.hbrBackground = c.background ? CreateSolidBrush(Ref(*c.background)) : nullptr;
  wc.lpszClassName = name.c_str();
  if (RegisterClassExW(&wc) == 0) {
    DWORD err = GetLastError();
    // On failure no class owns the brush, so it is deleted here before the error text is built.
    if (wc.hbrBackground) DeleteObject(wc.hbrBackground);
    return base::Error::New(SystemErrorText(err));
  }
  return {};
}

base::Result<Handle> Win32Layer::createWindow(const WindowDesc& desc, WindowEvents* events) {
  DWORD style = 0, exStyle = 0;
  HWND parent = H(desc.parent);
  std::wstring cls = sys::Wide(desc.className);
  // Each kind picks a class, style and extended style. Only Parking overrides the class and parent
  // and drops the events.
  switch (desc.kind) {
    case WindowKind::Frame:
      style = frameStyle(desc.vscroll);
      break;
    case WindowKind::Resizable:
      style = WS_OVERLAPPEDWINDOW | (desc.vscroll ? WS_VSCROLL : 0);
      break;
    case WindowKind::Child:
      // Its controls and panels are on the keyboard's way through the window.
      exStyle = WS_EX_CONTROLPARENT;
      style = WS_CHILD | WS_CLIPCHILDREN | (desc.vscroll ? WS_VSCROLL : 0);
      break;
    case WindowKind::Panel:
      exStyle = WS_EX_CONTROLPARENT;
      style = WS_CHILD | WS_CLIPSIBLINGS | WS_CLIPCHILDREN;
      break;
    case WindowKind::Popup:
      style = WS_POPUP | WS_CLIPCHILDREN | WS_CAPTION | WS_SYSMENU;
      break;
    case WindowKind::Parking:
      // Parking windows are message-only windows of the system STATIC class. Without events no
      // WindowData is made, and WndProc never sees them, so they take part in no dialog keys and
      // no payloads.
      cls = L"STATIC";
      parent = HWND_MESSAGE;
      events = nullptr;
      break;
    case WindowKind::ToolPopup:
      style = WS_POPUP | WS_CLIPCHILDREN | WS_SYSMENU;
      exStyle = WS_EX_DLGMODALFRAME | WS_EX_TOOLWINDOW;
      break;
  }
  if (desc.visible) style |= WS_VISIBLE;
  // A window with a real parent or owner is scaled for that window's screen. A top-level window,
  // or a message-only one, is scaled for the system DPI.
  int dpi = parent && parent != HWND_MESSAGE ? Dpi::OfWindow(parent) : Dpi::System();
  RECT px = Px(desc.rect, dpi);
  int x = px.left, y = px.top, w = px.right - px.left, h = px.bottom - px.top;
  // For ToolPopup, desc.rect is the client size, and AdjustWindowRectEx grows it by the frame. For
  // the other kinds the rectangle is the whole window.
  if (desc.kind == WindowKind::ToolPopup) {
    RECT r{0, 0, w, h};
    AdjustWindowRectEx(&r, style, FALSE, exStyle);
    w = r.right - r.left;
    h = r.bottom - r.top;
  }
  HMENU id = nullptr;
  // Only Child windows get a control id through the hMenu argument. For a top-level window a
  // non-null value there would be taken as a menu handle.
  if (desc.kind == WindowKind::Child && desc.id) id = reinterpret_cast<HMENU>(static_cast<INT_PTR>(desc.id));
  if (desc.defaultPosition) x = y = CW_USEDEFAULT;
  // The data reaches WndProc as lpCreateParams and is stored on WM_NCCREATE. windowOwns is still
  // false: if creation fails, WM_NCDESTROY leaves the data alone and the unique_ptr frees it on
  // return.
  auto data = events ? std::make_unique<WindowData>(WindowData{this, events, false, dpi}) : nullptr;
  HWND hwnd = CreateWindowExW(exStyle, cls.c_str(), sys::Wide(desc.title).c_str(), style, x, y, w, h, parent, id, inst_,
                              data.get());
  if (!hwnd) return base::Error::New(SystemErrorText(GetLastError()));
  // From here on the window frees its data when it is destroyed. The
  // parking window has none.
  WindowData* kept = data ? data.release() : nullptr;
  if (kept) kept->windowOwns = true;
  // A top-level window that opened on a screen of another DPI (per-monitor
  // awareness) takes that screen's size before its children are made.
  if (int actual = Dpi::OfWindow(hwnd); actual != dpi && !(style & WS_CHILD) && parent != HWND_MESSAGE) {
    RECT r{};
    GetWindowRect(hwnd, &r);
    SetWindowPos(hwnd, nullptr, 0, 0, MulDiv(r.right - r.left, actual, dpi), MulDiv(r.bottom - r.top, actual, dpi),
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    // Recording the actual DPI makes a later DPI change scale the children from the size they were
    // really given.
    if (kept) kept->dpi = actual;
  }
  return Of(hwnd);
}

Handle Win32Layer::createControl(Handle parent, const ControlDesc& desc) {
  const wchar_t* cls = L"STATIC";
  DWORD style = WS_CHILD, exStyle = 0;
  switch (desc.cls) {
    case ControlClass::Static:
      // Right alignment wins when both alignment bits are set. Without either, the text is
      // left-aligned.
      style |= (desc.style & kAlignRight) ? SS_RIGHT : (desc.style & kAlignCenter) ? SS_CENTER : SS_LEFT;
      // Texts are shown as written: "Account & renew" keeps its "&".
      style |= SS_NOPREFIX;
      break;
    case ControlClass::Button:
      cls = L"BUTTON";
      style |= BS_PUSHBUTTON;
      break;
    case ControlClass::DefaultButton:
      cls = L"BUTTON";
      style |= BS_DEFPUSHBUTTON;
      break;
    case ControlClass::OwnerDrawButton:
      cls = L"BUTTON";
      style |= BS_OWNERDRAW;
      break;
    case ControlClass::CheckBox:
      cls = L"BUTTON";
      style |= BS_AUTOCHECKBOX;
      break;
    case ControlClass::Edit:
      cls = L"EDIT";
      style |= ES_LEFT;
      break;
    case ControlClass::PasswordEdit:
      cls = L"EDIT";
      style |= ES_LEFT | ES_PASSWORD;
      break;
    case ControlClass::DropDownList:
      cls = L"COMBOBOX";
      style |= CBS_DROPDOWNLIST | WS_VSCROLL;
      break;
    case ControlClass::LogView:
      cls = L"EDIT";
      style |= WS_VSCROLL | WS_HSCROLL | ES_MULTILINE | ES_AUTOHSCROLL | ES_READONLY | ES_WANTRETURN;
      break;
  }
  if (desc.style & kTabStop) style |= WS_TABSTOP;
  if (desc.style & kAutoHScroll) style |= ES_AUTOHSCROLL;
  if (desc.style & kBorder) style |= WS_BORDER;
  if (desc.style & kClientEdge) exStyle |= WS_EX_CLIENTEDGE;
  // Controls are visible unless asked to start hidden.
  if (!(desc.style & kInitiallyHidden)) style |= WS_VISIBLE;
  // The control's rectangle is in its parent's client pixels at the parent's DPI, and its font is
  // sized for the same DPI.
  int dpi = Dpi::OfWindow(H(parent));
  RECT px = Px(desc.rect, dpi);
  HWND hwnd = CreateWindowExW(exStyle, cls, sys::Wide(desc.text).c_str(), style, px.left, px.top, px.right - px.left,
                              px.bottom - px.top, H(parent), reinterpret_cast<HMENU>(static_cast<INT_PTR>(desc.id)),
                              inst_, nullptr);
  // Failure returns a zero handle with no error text.
  if (!hwnd) return 0;
  if (desc.font) SendMessageW(hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(fonts_.at(desc.font, dpi)), TRUE);
  // The edit control's default limit (about 32,000 characters) would make
  // a log view stop following new lines after a few hundred.
  if (desc.cls == ControlClass::LogView) SendMessageW(hwnd, EM_SETLIMITTEXT, 0, 0);
  return Of(hwnd);
}

void Win32Layer::destroyWindow(Handle w) { DestroyWindow(H(w)); }
bool Win32Layer::isWindow(Handle w) { return w && IsWindow(H(w)); }
Handle Win32Layer::findControl(Handle parent, int id) { return parent ? Of(GetDlgItem(H(parent), id)) : 0; }

Handle Win32Layer::parentOf(Handle w) {
  // For a child, GetParent gives the parent. A top-level window reports its owner instead, or zero
  // if it has none.
  if (GetWindowLongPtrW(H(w), GWL_STYLE) & WS_CHILD) return Of(GetParent(H(w)));
  return Of(GetWindow(H(w), GW_OWNER));
}

void Win32Layer::setParent(Handle w, Handle parent) { SetParent(H(w), H(parent)); }

void Win32Layer::move(Handle w, const Rect& r, bool repaint) {
  // A child sits in its parent's pixels, a top-level window on its screen.
  RECT px = Px(r, Dpi::OfWindow(H(w)));
  MoveWindow(H(w), px.left, px.top, px.right - px.left, px.bottom - px.top, repaint);
}

Rect Win32Layer::rectIn(Handle w, Handle window) {
  RECT r;
  // Null handles or a failed lookup give an empty Rect.
  if (!w || !window || !GetWindowRect(H(w), &r)) return {};
  // The screen rectangle is mapped into window's client pixels as two POINTs, then scaled by
  // window's DPI.
  MapWindowPoints(nullptr, H(window), reinterpret_cast<POINT*>(&r), 2);
  return Dip(r, Dpi::OfWindow(H(window)));
}

Size Win32Layer::clientSize(Handle w) {
  RECT r{};
  GetClientRect(H(w), &r);
  int dpi = Dpi::OfWindow(H(w));
  // MulDiv rounds to the nearest DIP, unlike the rounding up of measure.
  return {Dip(r.right - r.left, dpi), Dip(r.bottom - r.top, dpi)};
}

Rect Win32Layer::screenRect(Handle w) {
  RECT r{};
  if (!w || !GetWindowRect(H(w), &r)) return {};
  return Dip(r, Dpi::OfWindow(H(w)));
}

std::string Win32Layer::text(Handle w) {
  int n = GetWindowTextLengthW(H(w));
  // An empty text or a failed query gives an empty string.
  if (n <= 0) return {};
  std::wstring buf(static_cast<std::size_t>(n) + 1, L'\0');
  int got = GetWindowTextW(H(w), buf.data(), n + 1);
  // The length query may report more than is copied, so the buffer is cut to the count
  // GetWindowTextW returned. The extra character makes room for its terminator.
  buf.resize(got > 0 ? got : 0);
  return sys::Narrow(buf);
}

void Win32Layer::setText(Handle w, std::string_view s) { SetWindowTextW(H(w), sys::Wide(s).c_str()); }

void Win32Layer::show(Handle w, ShowCommand c) {
  // Any command other than Hide, Show and Minimize restores the window.
  int cmd = c == ShowCommand::Hide       ? SW_HIDE
            : c == ShowCommand::Show     ? SW_SHOW
            : c == ShowCommand::Minimize ? SW_MINIMIZE
                                         : SW_RESTORE;
  ShowWindow(H(w), cmd);
}

bool Win32Layer::isVisible(Handle w) { return IsWindowVisible(H(w)); }
void Win32Layer::enable(Handle w, bool on) { EnableWindow(H(w), on); }
bool Win32Layer::isEnabled(Handle w) { return IsWindowEnabled(H(w)); }
void Win32Layer::setChecked(Handle w, bool on) { SendMessageW(H(w), BM_SETCHECK, on ? BST_CHECKED : BST_UNCHECKED, 0); }
bool Win32Layer::isChecked(Handle w) { return SendMessageW(H(w), BM_GETCHECK, 0, 0) == BST_CHECKED; }
void Win32Layer::setFont(Handle w, Font f) {
  SendMessageW(H(w), WM_SETFONT, reinterpret_cast<WPARAM>(fonts_.at(f, Dpi::OfWindow(H(w)))), TRUE);
}
void Win32Layer::setForeground(Handle w) { SetForegroundWindow(H(w)); }
void Win32Layer::setFocus(Handle control) {
  HWND c = H(control);
  // Focus moves only when the control's top-level window is the active window and the control is
  // visible. Otherwise the call does nothing.
  if (c && GetActiveWindow() == GetAncestor(c, GA_ROOT) && IsWindowVisible(c)) SetFocus(c);
}
void Win32Layer::disableTheme(Handle w) {
  // Empty strings for both lists turn visual styles off for this one control.
  if (w) SetWindowTheme(H(w), L"", L"");
}

void Win32Layer::listClear(Handle w) { SendMessageW(H(w), CB_RESETCONTENT, 0, 0); }

int Win32Layer::listAdd(Handle w, std::string_view item) {
  std::wstring t = sys::Wide(item);
  LRESULT r = SendMessageW(H(w), CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(t.c_str()));
  // CB_ERR and CB_ERRSPACE are negative, and both become -1. Any other value is the index of the
  // new item.
  return r < 0 ? -1 : static_cast<int>(r);
}

int Win32Layer::listCount(Handle w) {
  LRESULT r = SendMessageW(H(w), CB_GETCOUNT, 0, 0);
  return r < 0 ? 0 : static_cast<int>(r);
}

std::string Win32Layer::listItem(Handle w, int index) {
  LRESULT n = SendMessageW(H(w), CB_GETLBTEXTLEN, index, 0);
  // CB_ERR for an index out of range gives an empty string.
  if (n < 0) return {};
  std::wstring buf(static_cast<std::size_t>(n) + 1, L'\0');
  LRESULT got = SendMessageW(H(w), CB_GETLBTEXT, index, reinterpret_cast<LPARAM>(buf.data()));
  // The buffer is cut to the count actually copied.
  buf.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  return sys::Narrow(buf);
}

void Win32Layer::listSelect(Handle w, int index) { SendMessageW(H(w), CB_SETCURSEL, index, 0); }

int Win32Layer::listSelection(Handle w) {
  LRESULT r = SendMessageW(H(w), CB_GETCURSEL, 0, 0);
  return r == CB_ERR ? -1 : static_cast<int>(r);
}

void Win32Layer::appendText(Handle edit, std::string_view s) {
  std::wstring t = sys::Wide(s);
  SendMessageW(H(edit), EM_SETSEL, static_cast<WPARAM>(-1), -1);
  // The new text replaces the edit control's selection, as set by the line before. FALSE keeps it
  // out of the undo buffer.
  SendMessageW(H(edit), EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(t.c_str()));
}

Font Win32Layer::createFont(int height, int weight, std::string_view face) { return fonts_.make(height, weight, face); }

Icon Win32Layer::appIcon() {
  // The executable's icon resource 1, or the stock application icon when there is none.
  HICON icon = LoadIconW(inst_, MAKEINTRESOURCEW(1));
  if (!icon) icon = LoadIconW(nullptr, reinterpret_cast<LPCWSTR>(IDI_APPLICATION));
  return reinterpret_cast<Icon>(icon);
}

void Win32Layer::initCommonControls() {
  INITCOMMONCONTROLSEX icc{sizeof icc, 0x40FF};
  InitCommonControlsEx(&icc);
}

void Win32Layer::invalidate(Handle w, const std::optional<Rect>& area, bool erase) {
  RECT r{};
  // With no area the whole client area is invalidated.
  if (area) r = Px(*area, Dpi::OfWindow(H(w)));
  // Children too: a panel brought back from the parking window is a child
  // that the parent's clipping would otherwise leave unpainted.
  RedrawWindow(H(w), area ? &r : nullptr, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN | (erase ? RDW_ERASE : 0u));
}

void Win32Layer::update(Handle w) { UpdateWindow(H(w)); }

Rect Win32Layer::frameRectForClient(Size client, bool vscroll) {
  int dpi = Dpi::System();
  // The client size is scaled at the system DPI, the same scale frame windows use when they have
  // no parent.
  RECT r{0, 0, Px(client.cx, dpi), Px(client.cy, dpi)};
  AdjustWindowRectEx(&r, frameStyle(vscroll), FALSE, 0);
  // AdjustWindowRectEx leaves left and top negative, with the frame extending up and left. DipOut
  // rounds every edge outward, so the rectangle never loses a pixel of the window.
  return DipOut(r, dpi);
}

// Only the scroll-bar bit changes: a window hidden in the tray, minimised
// or disabled stays so.
void Win32Layer::placeFrame(Handle w, const Rect& windowRect, bool vscroll) {
  HWND hwnd = H(w);
  LONG_PTR style = GetWindowLongPtrW(hwnd, GWL_STYLE);
  // Only WS_VSCROLL is toggled. SWP_FRAMECHANGED below makes the system apply the new style.
  LONG_PTR wanted = vscroll ? (style | WS_VSCROLL) : (style & ~static_cast<LONG_PTR>(WS_VSCROLL));
  if (wanted != style) SetWindowLongPtrW(hwnd, GWL_STYLE, wanted);
  if (IsIconic(hwnd)) {
    // The place it takes when restored, in work-area coordinates.
    WINDOWPLACEMENT wp{};
    wp.length = sizeof wp;
    if (GetWindowPlacement(hwnd, &wp)) {
      // The restored position is kept relative to the work area, hence the subtraction. With the
      // work area starting at y = 40, a top edge at screen y 100 is stored as 60.
      RECT wa{0, 0, 0, 0};
      SystemParametersInfoW(SPI_GETWORKAREA, 0, &wa, 0);
      RECT px = Px(windowRect, Dpi::OfWindow(hwnd));
      wp.rcNormalPosition = RECT{px.left - wa.left, px.top - wa.top, px.right - wa.left, px.bottom - wa.top};
      wp.showCmd = SW_SHOWMINNOACTIVE;
      // A hidden window, such as one kept only in the tray, stays hidden instead of being shown
      // minimised.
      if (!IsWindowVisible(hwnd)) wp.showCmd = SW_HIDE;
      SetWindowPlacement(hwnd, &wp);
    }
    SetWindowPos(hwnd, nullptr, 0, 0, 0, 0, SWP_NOZORDER | SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_FRAMECHANGED);
    return;
  }
  RECT px = Px(windowRect, Dpi::OfWindow(hwnd));
  SetWindowPos(hwnd, nullptr, px.left, px.top, px.right - px.left, px.bottom - px.top,
               SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
}

// The metric is in system-DPI pixels and is rounded up to 96 DPI.
int Win32Layer::verticalScrollBarWidth() { return DipUp(GetSystemMetrics(SM_CXVSCROLL), Dpi::System()); }

ScrollInfo Win32Layer::scrollInfo(Handle w) {
  SCROLLINFO si{};
  si.cbSize = sizeof si;
  si.fMask = SIF_ALL;
  // A window without vertical scroll information gives a default ScrollInfo.
  if (!GetScrollInfo(H(w), SB_VERT, &si)) return {};
  return ScrollInfo{si.nMin, si.nMax, static_cast<int>(si.nPage), si.nPos, si.nTrackPos};
}

void Win32Layer::setScrollInfo(Handle w, const ScrollInfo& s, bool redraw) {
  SCROLLINFO si{};
  si.cbSize = sizeof si;
  // The track position is not set here: the system sets it while the thumb is dragged.
  si.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
  si.nMin = s.min;
  si.nMax = s.max;
  si.nPage = static_cast<UINT>(s.page);
  si.nPos = s.pos;
  SetScrollInfo(H(w), SB_VERT, &si, redraw);
}

void Win32Layer::showScrollBar(Handle w, bool shown) { ShowScrollBar(H(w), SB_VERT, shown); }

Rect Win32Layer::workArea() {
  // These values remain if the query fails.
  RECT r{0, 0, 1024, 768};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &r, 0);
  return Dip(r, Dpi::System());
}

Point Win32Layer::cursorPos() {
  POINT p{};
  GetCursorPos(&p);
  int dpi = Dpi::System();
  return {Dip(p.x, dpi), Dip(p.y, dpi)};
}

Point Win32Layer::screenToClient(Handle w, Point screen) {
  // The incoming point is in system-DPI units, as cursorPos gives it, while the client point comes
  // back in the window's own units.
  int sys = Dpi::System(), dpi = Dpi::OfWindow(H(w));
  POINT p{Px(screen.x, sys), Px(screen.y, sys)};
  ScreenToClient(H(w), &p);
  return {Dip(p.x, dpi), Dip(p.y, dpi)};
}

bool Win32Layer::setTimer(Handle w, int id, base::Millis period) {
  // With a window handle, SetTimer returns nonzero on success, and the timer arrives as WM_TIMER
  // with id in wParam.
  return SetTimer(H(w), static_cast<UINT_PTR>(id), static_cast<UINT>(period.count()), nullptr) != 0;
}

void Win32Layer::killTimer(Handle w, int id) { KillTimer(H(w), static_cast<UINT_PTR>(id)); }

bool Win32Layer::post(Handle w, unsigned message, std::uintptr_t word, std::unique_ptr<Payload> payload) {
  std::uint64_t token = 0;
  // The payload is parked under a fresh token before posting, because the receiving thread may
  // take it as soon as the message is queued. Token 0 means no payload.
  if (payload) {
    std::lock_guard lock(payloadMu_);
    token = ++nextToken_;
    payloads_.emplace(token, Parked{H(w), std::move(payload)});
  }
  if (PostMessageW(H(w), message, static_cast<WPARAM>(word), static_cast<LPARAM>(token))) return true;
  // The message never entered a queue, so its payload is removed again and freed here.
  if (token) {
    std::lock_guard lock(payloadMu_);
    payloads_.erase(token);
  }
  return false;
}

std::unique_ptr<Payload> Win32Layer::takePayload(HWND hwnd, LPARAM token) {
  if (token == 0) return nullptr;
  std::lock_guard lock(payloadMu_);
  auto it = payloads_.find(static_cast<std::uint64_t>(token));
  // A token is honoured only for the window it was posted to, and only once: it is erased when
  // taken. A stale token or an lParam that is not a token gives null.
  if (it == payloads_.end() || it->second.window != hwnd) return nullptr;
  auto p = std::move(it->second.payload);
  payloads_.erase(it);
  return p;
}

// Runs on WM_NCDESTROY, so payloads posted to a window that never received them are freed with it.
void Win32Layer::dropPayloadsOf(HWND hwnd) {
  std::lock_guard lock(payloadMu_);
  for (auto it = payloads_.begin(); it != payloads_.end();) {
    it = it->second.window == hwnd ? payloads_.erase(it) : std::next(it);
  }
}

int Win32Layer::run() {
  MSG msg;
  for (;;) {
    BOOL r = GetMessageW(&msg, nullptr, 0, 0);
    // GetMessageW returns 0 for WM_QUIT, whose wParam carries the code given to quit().
    if (r == 0) return static_cast<int>(msg.wParam);
    if (r < 0) return -1;
    // Taken keys skip TranslateMessage, so they produce no WM_CHAR in the control.
    if (dialogKey(msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

// The keys a dialog gives its user, for windows that are not dialogs: Tab
// and Shift+Tab walk the tab stops of the visible controls (panels are
// control parents, parked ones are hidden), Enter and Esc become the
// window's default and cancel commands. A control that wants the key
// itself (the multi-line log) keeps Enter and Tab.
bool Win32Layer::dialogKey(const MSG& msg) {
  if (msg.message != WM_KEYDOWN || (msg.wParam != VK_TAB && msg.wParam != VK_RETURN && msg.wParam != VK_ESCAPE)) {
    return false;
  }
  HWND root = msg.hwnd ? GetAncestor(msg.hwnd, GA_ROOT) : nullptr;
  // Only top-level windows made by this layer with events carry WindowData pointing back here. Any
  // other window, including a parking one, gets the keys unchanged.
  auto* data = root ? reinterpret_cast<WindowData*>(GetWindowLongPtrW(root, GWLP_USERDATA)) : nullptr;
  if (!data || data->layer != this || !data->events) return false;
  // While Alt is held the key is left to the default handling.
  if (GetKeyState(VK_MENU) & 0x8000) return false;
  // The focused control says which keys it handles itself. Keys sent to the root window carry no
  // such answer.
  LRESULT wants = msg.hwnd == root ? 0 : SendMessageW(msg.hwnd, WM_GETDLGCODE, msg.wParam, reinterpret_cast<LPARAM>(&msg));
  if (msg.wParam == VK_TAB) {
    if (wants & (DLGC_WANTTAB | DLGC_WANTALLKEYS)) return false;
    HWND focus = GetFocus();
    // When focus is outside the window's children, from is null and GetNextDlgTabItem starts at
    // the first tab stop, or the last one with Shift.
    HWND from = focus && focus != root && IsChild(root, focus) ? focus : nullptr;
    bool back = (GetKeyState(VK_SHIFT) & 0x8000) != 0;
    HWND next = GetNextDlgTabItem(root, from, back);
    if (next) {
      SetFocus(next);
      // Controls reporting DLGC_HASSETSEL, such as edits, have their whole text selected on
      // arrival, as in dialogs.
      if (SendMessageW(next, WM_GETDLGCODE, 0, 0) & DLGC_HASSETSEL) SendMessageW(next, EM_SETSEL, 0, -1);
    }
    // Tab is taken even when no tab stop exists.
    return true;
  }
  if (msg.wParam == VK_RETURN && (wants & (DLGC_WANTALLKEYS | DLGC_WANTMESSAGE))) return false;
  // A drop-down list that is open closes with the key, as usual.
  if (SendMessageW(msg.hwnd, CB_GETDROPPEDSTATE, 0, 0) && (wants & DLGC_WANTARROWS)) return false;
  int id = msg.wParam == VK_RETURN ? kCommandDefault : kCommandCancel;
  WindowEvents* ev = data->events;
  // Enter sends kCommandDefault and Esc sends kCommandCancel, with notification code 0. The key
  // counts as taken whatever the handler does.
  CallGuarded("keyboard command", [&] { ev->onCommand(Of(root), id, 0); });
  return true;
}

void Win32Layer::quit(int code) { PostQuitMessage(code); }

HBRUSH Win32Layer::brushFor(Color c) {
  // One brush per colour, kept for the layer's life. A WM_CTLCOLOR* reply must stay valid after
  // the message returns, so it cannot be freed there.
  auto [it, inserted] = brushes_.try_emplace(Ref(c), nullptr);
  if (inserted) it->second = CreateSolidBrush(Ref(c));
  return it->second;
}

void Win32Layer::dpiChanged(HWND hwnd, int dpi, const RECT& suggested) {
  auto* data = reinterpret_cast<WindowData*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  // A window without WindowData is taken to have been laid out at the system DPI.
  int from = data ? data->dpi : Dpi::System();
  if (data) data->dpi = dpi;
  // Example: from 96 to 144 DPI, a child at (10, 20) sized 100×30 moves to (15, 30) and becomes
  // 150×45.
  if (from != dpi) {
    // Every child keeps its 96-DPI place and font at the new scale.
    struct Change {
      FontTable* fonts;
      int from, to;
    } change{&fonts_, from, dpi};
    EnumChildWindows(
        hwnd,
        [](HWND child, LPARAM p) -> BOOL {
          auto* c = reinterpret_cast<Change*>(p);
          RECT r{};
          GetWindowRect(child, &r);
          // EnumChildWindows visits all descendants. Each one is scaled in its own parent's client
          // pixels, so nested panels and their controls keep their proportions.
          MapWindowPoints(nullptr, GetParent(child), reinterpret_cast<POINT*>(&r), 2);
          auto at = [c](LONG v) { return MulDiv(v, c->to, c->from); };
          SetWindowPos(child, nullptr, at(r.left), at(r.top), at(r.right) - at(r.left), at(r.bottom) - at(r.top),
                       SWP_NOZORDER | SWP_NOACTIVATE);
          if (auto font = reinterpret_cast<HFONT>(SendMessageW(child, WM_GETFONT, 0, 0))) {
            // resize returns the same handle for fonts not made by the table, and then no
            // WM_SETFONT is sent.
            HFONT sized = c->fonts->resize(font, c->from, c->to);
            if (sized != font) SendMessageW(child, WM_SETFONT, reinterpret_cast<WPARAM>(sized), FALSE);
          }
          return TRUE;
        },
        reinterpret_cast<LPARAM>(&change));
  }
  // The suggested rectangle is applied after the children have been moved, followed by a full
  // redraw of the window and its children.
  SetWindowPos(hwnd, nullptr, suggested.left, suggested.top, suggested.right - suggested.left,
               suggested.bottom - suggested.top, SWP_NOZORDER | SWP_NOACTIVATE);
  RedrawWindow(hwnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
}

LRESULT CALLBACK Win32Layer::WndProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  // WM_NCCREATE is the first message that carries the CREATESTRUCTW, so storing the WindowData
  // here makes it available to WM_CREATE and every later message. Anything arriving before finds
  // no data and goes to DefWindowProcW.
  if (msg == WM_NCCREATE) {
    auto* cs = reinterpret_cast<CREATESTRUCTW*>(lp);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
  }
  auto* data = reinterpret_cast<WindowData*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (msg == WM_NCDESTROY) {
    // The pointer is cleared first, so nothing after this message finds the data. Payloads and
    // tray entries of the window go with it, but the data itself is deleted only once
    // CreateWindowExW has succeeded.
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
    if (data) {
      data->layer->dropPayloadsOf(hwnd);
      data->layer->trayIcons_.erase(hwnd);
      if (data->windowOwns) delete data;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
  }
  if (!data || !data->events) return DefWindowProcW(hwnd, msg, wp, lp);
  bool handled = false;
  LRESULT r = 0;
  // When the guarded call reports failure, the message gets the default handling.
  if (!CallGuarded("window procedure", [&] { r = data->layer->handle(hwnd, data->events, msg, wp, lp, &handled); })) {
    // A failed close must not fall through to the default, which destroys.
    return msg == WM_CLOSE ? 0 : DefWindowProcW(hwnd, msg, wp, lp);
  }
  return handled ? r : DefWindowProcW(hwnd, msg, wp, lp);
}

// handled starts out true. A case that breaks out of the switch clears it, and WndProc then also
// runs DefWindowProcW.
LRESULT Win32Layer::handle(HWND hwnd, WindowEvents* ev, UINT msg, WPARAM wp, LPARAM lp, bool* handled) {
  Handle w = Of(hwnd);
  *handled = true;
  switch (msg) {
    case WM_COMMAND:
      ev->onCommand(w, LOWORD(wp), HIWORD(wp));
      return 0;
    case WM_PAINT: {
      // Ended even when the handler fails, or the window would be asked
      // to paint again and again.
      struct Painting {
        HWND hwnd;
        PAINTSTRUCT ps;
        ~Painting() { EndPaint(hwnd, &ps); }
      } painting{hwnd, {}};
      HDC dc = BeginPaint(hwnd, &painting.ps);
      // The Painting guard above calls EndPaint even if onPaint throws.
      Win32Canvas canvas(dc, Dpi::OfWindow(hwnd), fonts_);
      ev->onPaint(w, canvas);
      return 0;
    }
    case WM_ERASEBKGND: {
      Win32Canvas canvas(reinterpret_cast<HDC>(wp), Dpi::OfWindow(hwnd), fonts_);
      // Returning 1 marks the background erased. Otherwise the default handling erases it with the
      // class brush.
      if (ev->onEraseBackground(w, canvas)) return 1;
      break;
    }
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORSTATIC: {
      ColorQuery q = msg == WM_CTLCOLOREDIT     ? ColorQuery::Edit
                     : msg == WM_CTLCOLORLISTBOX ? ColorQuery::ListBox
                     : msg == WM_CTLCOLORBTN     ? ColorQuery::Button
                                                 : ColorQuery::Static;
      // lp is the control being painted. The cached brush returned here paints its background.
      if (auto colors = ev->onControlColor(w, static_cast<Handle>(lp), q)) {
        HDC dc = reinterpret_cast<HDC>(wp);
        SetTextColor(dc, Ref(colors->text));
        SetBkColor(dc, Ref(colors->background));
        return reinterpret_cast<LRESULT>(brushFor(colors->background));
      }
      break;
    }
    case WM_DRAWITEM: {
      auto* dis = reinterpret_cast<DRAWITEMSTRUCT*>(lp);
      // Only owner-drawn buttons are handed on. Other owner-draw items get the default.
      if (dis->CtlType != ODT_BUTTON) break;
      int dpi = Dpi::OfWindow(hwnd);
      DrawItem item{static_cast<int>(dis->CtlID), Of(dis->hwndItem), Dip(dis->rcItem, dpi),
                    (dis->itemState & ODS_DISABLED) != 0};
      Win32Canvas canvas(dis->hDC, dpi, fonts_);
      if (ev->onDrawItem(w, item, canvas)) return TRUE;
      break;
    }
    case WM_TIMER:
      ev->onTimer(w, static_cast<int>(wp));
      return 0;
    case WM_CLOSE:
      // onClose returning true keeps the window, because DefWindowProcW would destroy it.
      if (ev->onClose(w)) return 0;
      break;
    case WM_DESTROY:
      ev->onDestroy(w);
      return 0;
    case WM_QUERYENDSESSION: {
      std::string reason = ev->endSessionReason(w);
      // A non-empty reason is shown to the user while the session end is held up. TRUE still lets
      // the session end proceed.
      if (!reason.empty()) ShutdownBlockReasonCreate(hwnd, sys::Wide(reason).c_str());
      return TRUE;
    }
    case WM_ENDSESSION:
      // wParam is nonzero only when the session really ends. The block reason is removed either
      // way.
      if (wp) ev->onEndSession(w);
      ShutdownBlockReasonDestroy(hwnd);
      return 0;
    case WM_SIZE:
      // The low and high words are the client width and height in pixels.
      ev->onSize(w, Size{Dip(LOWORD(lp), Dpi::OfWindow(hwnd)), Dip(HIWORD(lp), Dpi::OfWindow(hwnd))});
      return 0;
    case WM_VSCROLL:
      ev->onVScroll(w, scrollRequest(LOWORD(wp)));
      return 0;
    case WM_MOUSEWHEEL:
      // The delta is signed and comes in multiples of WHEEL_DELTA (120), positive when the wheel
      // turns away from the user.
      if (ev->onMouseWheel(w, GET_WHEEL_DELTA_WPARAM(wp))) return 0;
      break;
    case WM_MOUSEMOVE:
      // A handler that returns true gets the hand cursor over the point.
      if (ev->onMouseMove(w, clientPoint(hwnd, lp))) {
        SetCursor(LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_HAND)));
        return 0;
      }
      break;
    case WM_SETCURSOR:
      if (ev->onSetCursor(w)) {
        // Returning TRUE stops the default handling from putting back the class's arrow cursor.
        SetCursor(LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_HAND)));
        return TRUE;
      }
      break;
    case WM_NCHITTEST: {
      // The default hit test runs first, and only a client-area hit can be turned into a caption
      // hit. That lets the window be dragged by that part of its client area. lParam holds screen
      // coordinates.
      LRESULT hit = DefWindowProcW(hwnd, msg, wp, lp);
      POINT p{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
      ScreenToClient(hwnd, &p);
      int dpi = Dpi::OfWindow(hwnd);
      if (hit == HTCLIENT && ev->onCaptionHit(w, Point{Dip(p.x, dpi), Dip(p.y, dpi)})) return HTCAPTION;
      return hit;
    }
    case WM_LBUTTONUP:
      if (ev->onLeftButtonUp(w, clientPoint(hwnd, lp))) return 0;
      break;
    case kDpiChanged:
      // The low word of wParam is the new DPI, and lParam points to the rectangle the system
      // suggests at that DPI.
      dpiChanged(hwnd, LOWORD(wp), *reinterpret_cast<const RECT*>(lp));
      return 0;
    case kTrayMessage: {
      // The low word of lParam carries the mouse message that happened on the icon.
      UINT mouse = LOWORD(lp);
      ev->onTray(w, mouse == WM_LBUTTONUP       ? TrayEvent::LeftUp
                    : mouse == WM_LBUTTONDBLCLK ? TrayEvent::LeftDoubleClick
                    : mouse == WM_RBUTTONUP     ? TrayEvent::RightUp
                                                : TrayEvent::Other);
      return 0;
    }
    default:
      // A failed registration leaves taskbarCreated_ at 0, and the check keeps message 0 from
      // matching it. readdTray runs before the handler, and the break also lets DefWindowProcW see
      // the message.
      if (msg == taskbarCreated_ && taskbarCreated_ != 0) {
        readdTray(hwnd);
        ev->onTaskbarCreated(w);
        break;
      }
      if (isPrivate(msg)) {
        // lParam is looked up as a token. A private message from elsewhere, or one posted without
        // a payload, reaches onPosted with a null payload.
        Posted p{msg, static_cast<std::uintptr_t>(wp), takePayload(hwnd, lp)};
        ev->onPosted(w, p);
        return 0;
      }
      break;
  }
  *handled = false;
  // Unhandled messages reach DefWindowProcW in WndProc.
  return 0;
}

}  // namespace ui::layer::win32
