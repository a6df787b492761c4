// The Linux client has no desktop window: it says so and points at the
// console switches, which cover connecting and diagnostics.
#include "marlo/shell.h"

#include "applog/applog.h"
#include "sys/sys.h"

namespace marlo {

base::Error runShell(vpn::Session&, bool* sessionReleased) {
  *sessionReleased = true;
  constexpr char kText[] =
      "The desktop window is a Windows feature; on Linux use the console switches "
      "(-vpn-e2e, -connect-smoke, -exit-ip, -selftest).";
  applog::Info("ui: no desktop window on Linux");
  sys::PrintErr(kText);
  return {};
}

}  // namespace marlo
