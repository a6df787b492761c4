#pragma once
// The windowed client's shell for this platform.

#include "base/error.h"

namespace vpn {
class Session;
}

namespace marlo {

// Runs the desktop shell with the session until the user quits. False in
// *sessionReleased when a task of the shell may still use the session,
// which must then outlive the shell.
base::Error runShell(vpn::Session& session, bool* sessionReleased);

// Linux: the desktop window as the user, driving the service; the exit code.
int runDesktop();

}  // namespace marlo
