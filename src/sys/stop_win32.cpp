// Windows: the console handler runs on a thread the system makes for it and
// the process ends when it returns (close, log-off, shutdown), so it waits
// for the clean-up before returning.
#include <windows.h>

#include <atomic>
#include <thread>

#include "sys/stop.h"

namespace sys {

namespace {

std::function<void(int)> g_onStop;
std::atomic<bool> g_fired{false};
HANDLE g_handled = nullptr;
DWORD g_limitMs = 20000;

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
  if (!g_fired.exchange(true)) std::thread([code] { g_onStop(code); }).detach();
  WaitForSingleObject(g_handled, g_limitMs);
  return TRUE;
}

}  // namespace

void InstallStopHandler(std::function<void(int exitCode)> onStop, base::Millis limit) {
  g_onStop = std::move(onStop);
  g_limitMs = static_cast<DWORD>(limit.count());
  g_handled = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  SetConsoleCtrlHandler(consoleHandler, TRUE);
}

void StopHandled() {
  if (g_handled) SetEvent(g_handled);
}

}  // namespace sys
