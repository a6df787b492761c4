#pragma once
// Requests from outside to stop a console program: Linux SIGINT, SIGTERM
// and SIGHUP; Windows Ctrl-C, Ctrl-Break, the console's close, log-off and
// shutdown. Installed, they no longer end the process at once: the program
// ends its session through the normal disconnect, restores the network and
// exits with the code the request stands for.

#include <functional>

#include "base/clock.h"

namespace sys {

// Exit codes of the requests: 128 + the Linux signal number, on both
// platforms (Ctrl-C and Ctrl-Break count as an interrupt; the console's
// close, log-off and shutdown as a termination).
inline constexpr int kExitInterrupted = 130;
inline constexpr int kExitTerminated = 143;
inline constexpr int kExitHangUp = 129;

// Call before any thread starts (Linux: the signals are blocked in every
// thread and taken by one of their own). onStop runs once, on a thread of
// its own, with the request's exit code; later requests are only logged by
// the caller's own means. Windows: the system ends the process once the
// console handler returns, so the handler returns only after StopHandled()
// or when `limit` has passed.
void InstallStopHandler(std::function<void(int exitCode)> onStop, base::Millis limit = base::Millis(20000));
// The clean-up is done; a waiting console handler may return.
void StopHandled();

}  // namespace sys
