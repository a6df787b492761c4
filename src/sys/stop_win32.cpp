// Windows: the console handler runs on a thread the system makes for it and
// the process ends when it returns (close, log-off, shutdown), so it waits
// for the clean-up before returning.
//
// A program that has loaded user32 (this one always has) gets no log-off or
// shutdown event in its console handler; a hidden top-level window hears
// them as the end of the session instead. Not a message-only window: the
// end of a session is broadcast, and those get no broadcasts.
#include <windows.h>

#include <atomic>
#include <memory>
#include <thread>

#include "sys/stop.h"

namespace sys {

namespace {

std::function<void(int)> g_onStop;
std::atomic<bool> g_fired{false};
HANDLE g_handled = nullptr;
DWORD g_limitMs = 20000;
constexpr wchar_t kStopWindowClass[] = L"MarloStopRequests";

// Starts the clean-up once and waits for it (or the limit).
void stopAndWait(int code) {
  if (!g_fired.exchange(true)) std::thread([code] { g_onStop(code); }).detach();
  WaitForSingleObject(g_handled, g_limitMs);
}

BOOL WINAPI consoleHandler(DWORD type) {
  int code = 0;
  switch (type) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      code = kExitInterrupted;
      break;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      code = kExitTerminated;
      break;
    default:
      return FALSE;
  }
  stopAndWait(code);
  return TRUE;
}

// The system may end the process once WM_ENDSESSION has been answered.
LRESULT CALLBACK stopWindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_QUERYENDSESSION) return TRUE;
  if (msg == WM_ENDSESSION) {
    if (wp) stopAndWait(kExitTerminated);
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

// The window and its message loop on a thread of their own; returns once
// the window exists (or could not be made: then only the console handler
// hears requests).
void startStopWindow() {
  auto made = std::make_shared<base::Signal>();
  std::thread([made] {
    WNDCLASSW wc{};
    wc.lpfnWndProc = stopWindowProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = kStopWindowClass;
    RegisterClassW(&wc);
    HWND hwnd = CreateWindowExW(0, kStopWindowClass, L"", WS_OVERLAPPED, 0, 0, 0, 0, nullptr, nullptr, wc.hInstance,
                                nullptr);
    made->Fire();
    if (!hwnd) return;
    MSG m;
    while (GetMessageW(&m, nullptr, 0, 0) > 0) DispatchMessageW(&m);
  }).detach();
  made->WaitRealFor(base::Millis(10000));
}

}  // namespace

void InstallStopHandler(std::function<void(int exitCode)> onStop, base::Millis limit) {
  g_onStop = std::move(onStop);
  g_limitMs = static_cast<DWORD>(limit.count());
  g_handled = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  SetConsoleCtrlHandler(consoleHandler, TRUE);
  startStopWindow();
}

void StopHandled() {
  if (g_handled) SetEvent(g_handled);
}

}  // namespace sys
