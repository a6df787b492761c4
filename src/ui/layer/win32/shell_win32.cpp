// Message boxes, the notification area, the tray menu, the clipboard and
// opening links.
#include "ui/layer/win32/internal_win32.h"

#include <shellapi.h>

#include <cstddef>
#include <cstring>

#include "applog/applog.h"
#include "base/utf.h"
#include "sys/win32_text.h"
#include "ui/layer/fields.h"

namespace ui::layer::win32 {

namespace {

// The record as far as the balloon flags, without the fields of later
// Windows versions, so that Windows 7 and Wine take it alike.
constexpr DWORD kTraySize = offsetof(NOTIFYICONDATAW, guidItem);
static_assert(kTraySize == 952, "the notification record up to the balloon flags");

// Each window gets at most one icon, so this id is the same for every window; the shell tells
// icons apart by window handle and this id.
constexpr UINT kTrayId = 1;

template <std::size_t N>
void copyField(wchar_t (&field)[N], std::string_view s, std::size_t maxUnits) {
  // Cuts s to the smaller of maxUnits and N - 1 UTF-16 units so the terminator always fits. For
  // example, with N = 64 and maxUnits = 100 the limit is 63.
  std::u16string u = CutUtf16(s, maxUnits < N - 1 ? maxUnits : N - 1);
  std::memcpy(field, u.data(), u.size() * sizeof(wchar_t));
  field[u.size()] = L'\0';
}

}  // namespace

void Win32Layer::messageBox(Handle owner, std::string_view text, std::string_view title, BoxKind kind) {
  UINT icon = kind == BoxKind::Error ? MB_ICONERROR : kind == BoxKind::Warning ? MB_ICONWARNING : MB_ICONINFORMATION;
  MessageBoxW(H(owner), sys::Wide(text).c_str(), sys::Wide(title).c_str(), MB_OK | icon);
}

bool Win32Layer::askYesNo(Handle owner, std::string_view text, std::string_view title) {
  return MessageBoxW(H(owner), sys::Wide(text).c_str(), sys::Wide(title).c_str(), MB_YESNO | MB_ICONWARNING) == IDYES;
}

// Builds the record used both to add and to modify an icon. NIF_INFO and the balloon fields are
// set only when the icon carries a balloon, so a plain update shows no balloon.
NOTIFYICONDATAW Win32Layer::trayData(const TrayIcon& icon) const {
  NOTIFYICONDATAW nid{};
  nid.cbSize = kTraySize;
  nid.hWnd = H(icon.window);
  nid.uID = kTrayId;
  nid.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
  nid.uCallbackMessage = kTrayMessage;
  nid.hIcon = reinterpret_cast<HICON>(icon.icon);
  copyField(nid.szTip, icon.tip, kTrayTipUnits);
  if (icon.balloon) {
    nid.uFlags |= NIF_INFO;
    copyField(nid.szInfoTitle, icon.balloon->title, kBalloonTitleUnits);
    copyField(nid.szInfo, icon.balloon->text, kBalloonTextUnits);
    nid.uTimeout = static_cast<UINT>(icon.balloon->timeoutMs);
    nid.dwInfoFlags = NIIF_INFO;
  }
  return nid;
}

bool Win32Layer::trayAdd(const TrayIcon& icon) {
  NOTIFYICONDATAW nid = trayData(icon);
  if (!Shell_NotifyIconW(NIM_ADD, &nid)) return false;
  // The kept copy drops the balloon, so readdTray later restores the icon without showing the old
  // balloon again. The map is keyed by window, so adding again for the same window replaces the
  // entry.
  TrayIcon kept = icon;
  kept.balloon.reset();
  trayIcons_[H(icon.window)] = kept;
  return true;
}

bool Win32Layer::trayModify(const TrayIcon& icon) {
  NOTIFYICONDATAW nid = trayData(icon);
  // The notification area may have lost the icon (Explorer restarted before
  // the broadcast reached us): add it again.
  if (!Shell_NotifyIconW(NIM_MODIFY, &nid) && !Shell_NotifyIconW(NIM_ADD, &nid)) return false;
  TrayIcon kept = icon;
  kept.balloon.reset();
  trayIcons_[H(icon.window)] = kept;
  return true;
}

bool Win32Layer::trayDelete(Handle window) {
  // Removal needs only the window and the id. The entry leaves the map before the call, so an icon
  // whose delete fails is still never re-added.
  NOTIFYICONDATAW nid = trayData(TrayIcon{window, 0, "", std::nullopt});
  trayIcons_.erase(H(window));
  return Shell_NotifyIconW(NIM_DELETE, &nid);
}

// Puts back the recorded icon for hwnd with its last tip and no balloon. Windows without a record
// are skipped, and the shell's answer is ignored.
void Win32Layer::readdTray(HWND hwnd) {
  auto it = trayIcons_.find(hwnd);
  if (it == trayIcons_.end()) return;
  NOTIFYICONDATAW nid = trayData(it->second);
  Shell_NotifyIconW(NIM_ADD, &nid);
}

void Win32Layer::trayMenu(Handle owner, const std::vector<MenuItem>& items) {
  HMENU menu = CreatePopupMenu();
  if (!menu) return;
  for (const auto& item : items) {
    // An id of 0 stands for a separator.
    if (item.id == 0) {
      AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    } else {
      AppendMenuW(menu, MF_STRING, static_cast<UINT_PTR>(item.id), sys::Wide(item.text).c_str());
    }
  }
  POINT p{};
  GetCursorPos(&p);
  // In the foreground, so that the menu closes when the user clicks elsewhere.
  SetForegroundWindow(H(owner));
  // Without TPM_RETURNCMD the chosen item reaches owner as a command message; the call returns
  // once the menu closes.
  TrackPopupMenu(menu, TPM_RIGHTBUTTON, p.x, p.y, 0, H(owner), nullptr);
  // Posted after the menu returns, together with SetForegroundWindow, so that a tray menu opened
  // next time also closes when the user clicks away.
  PostMessageW(H(owner), WM_NULL, 0, 0);
  DestroyMenu(menu);
}

bool Win32Layer::openClipboard(Handle owner) { return OpenClipboard(H(owner)); }
bool Win32Layer::emptyClipboard() { return EmptyClipboard(); }

// Expects the clipboard to be already opened with openClipboard; the caller closes it. The byte
// count includes the terminator: "abc" gives 4 units, 8 bytes.
bool Win32Layer::setClipboardText(std::string_view s) {
  std::u16string u = base::Utf8ToUtf16(s);
  SIZE_T bytes = (u.size() + 1) * sizeof(char16_t);
  HGLOBAL mem = GlobalAlloc(GMEM_MOVEABLE, bytes);
  if (!mem) return false;
  void* p = GlobalLock(mem);
  if (!p) {
    GlobalFree(mem);
    return false;
  }
  std::memcpy(p, u.c_str(), bytes);
  GlobalUnlock(mem);
  // The system owns the memory only when it took it.
  if (!SetClipboardData(CF_UNICODETEXT, mem)) {
    GlobalFree(mem);
    return false;
  }
  return true;
}

void Win32Layer::closeClipboard() { CloseClipboard(); }

// Opens and closes the clipboard itself. Returns nullopt when the clipboard cannot be opened,
// holds no Unicode text, or its data cannot be locked.
std::optional<std::string> Win32Layer::clipboardText(Handle owner) {
  if (!OpenClipboard(H(owner))) return std::nullopt;
  std::optional<std::string> out;
  if (HANDLE h = GetClipboardData(CF_UNICODETEXT)) {
    if (auto* p = static_cast<const wchar_t*>(GlobalLock(h))) {
      out = sys::Narrow(std::wstring_view(p));
      GlobalUnlock(h);
    }
  }
  CloseClipboard();
  return out;
}

bool Win32Layer::openURL(std::string_view url) {
  if (!AllowOpenURL(url)) return false;
  auto r = reinterpret_cast<INT_PTR>(
      ShellExecuteW(nullptr, L"open", sys::Wide(url).c_str(), nullptr, nullptr, SW_SHOW));
  // ShellExecuteW reports success with a value above 32; smaller values are error codes, logged as
  // a number.
  if (r <= 32) {
    applog::Warnf("openURL %q failed: ShellExecute returned %d", url, static_cast<long long>(r));
    return false;
  }
  return true;
}

}  // namespace ui::layer::win32
