#pragma once
// Choosing the tunnel adapter backend before every connect: Wintun when a
// throw-away child can create an adapter, TAP-Windows otherwise (by hiding
// wintun.dll from the library for the adapter set-up).

#include <functional>
#include <optional>
#include <string>

#include "base/error.h"

namespace native {

enum TunBackend : int { BackendWintun = 0, BackendTAP = 1, BackendKernelTun = 2 };
std::string BackendText(TunBackend b);

struct TunPrepareResult {
  TunBackend Backend = BackendWintun;
  std::function<void()> RestoreWintun;  // empty when nothing was renamed
  std::string Detail;
};

// What the decision asks of the system; tests pass fakes.
struct TunDecisionOps {
  std::function<base::Error(const std::string& dir)> probe;
  std::function<bool()> hasTap;
  std::function<bool()> isWindows7;
  std::function<base::Result<std::function<void()>>(const std::string& dir)> quarantine;
  std::function<std::string(const std::string& dir)> installHint;
};
TunDecisionOps SystemTunDecisionOps();

// The platform's only backend, where there is nothing to choose (the
// kernel's tun driver on Linux): no probe, no adapter check per connect.
std::optional<TunPrepareResult> FixedTunBackend();

base::Result<TunPrepareResult> PrepareTunBackend(const std::string& dir);
base::Result<TunPrepareResult> PrepareTunBackend(const std::string& dir, const TunDecisionOps& ops);

base::Error ProbeWintunInChild(const std::string& dir);
// The "-wintun-smoke" child: 0 ok, 2 not found/not loadable, 3 exports
// missing, 4 adapter creation failed, 5 path conversion failed.
int RunWintunSmoke();

// Renames wintun.dll to wintun.dll.disabled in dir and the executable's
// directory; the action renames them back.
base::Result<std::function<void()>> QuarantineWintun(const std::string& dir);
base::Result<std::function<void()>> QuarantineWintunIn(const std::vector<std::string>& dirs);

bool HasTapWindows();
bool IsWindows7();
// A network adapter description that names a TAP-Windows driver.
bool isTapDescription(const std::string& driverDesc);
std::string TapInstallHint(const std::string& dir);
std::string TapInstallHint(const std::string& dir, const std::string& downloadHost);
bool envTruthy(const std::string& name);

}  // namespace native
