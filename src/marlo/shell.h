#pragma once
// The windowed client's shell for this platform.

#include "base/error.h"

namespace vpn {
class Session;
}

namespace marlo {

// Runs the desktop shell with the session until the user quits.
base::Error runShell(vpn::Session& session);

}  // namespace marlo
