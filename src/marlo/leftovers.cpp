#include "marlo/leftovers.h"

#include "admin/admin.h"
#include "applog/applog.h"
#include "base/format.h"
#include "native/platform.h"
#include "netcfg/journal.h"
#include "netcfg/netops.h"
#include "netcfg/owner_lock.h"
#include "sys/sys.h"

namespace marlo {

bool RecoverLeftoverChanges(bool console, const std::string& role) {
  if (!admin::IsAdmin()) return true;
  // The journal says what root will undo: only a verified folder is read.
  if (base::Error err = native::SecureFolder(native::kMachineDir)) {
    applog::Warn("change journal off: " + err.Text());
    return true;
  }
  auto owner = netcfg::TakeTunnelOwnership(native::kMachineDir, role);
  if (!owner) {
    applog::Warn("tunnel lock: " + owner.error().Text());
  } else if (*owner) {
    // Another run owns the tunnel: its journal, routes and blocks are its own.
    netcfg::SetTunnelOwnerConflict(**owner);
    std::string line = netcfg::DescribeTunnelOwner(**owner);
    applog::Warn(line);
    if (console) sys::PrintErr(line);
    return false;
  }
  if (base::Error err = netcfg::ChangeJournal().Open(native::kMachineDir)) {
    applog::Warn("change journal off: " + err.Text());
  }
  netcfg::Recovery r = netcfg::RecoverLeftovers(native::kMachineDir, netcfg::SystemNetOps());
  for (const auto& note : r.notes) {
    applog::Warn(note);
    if (console) sys::PrintOut(note + "\n");
  }
  if (r.restored > 0) {
    std::string line = base::Sprintf("restored %d changes left by an earlier run", r.restored);
    applog::Info(line);
    if (console) sys::PrintOut(line + "\n");
  }
  if (r.held) {
    // Ours now: should this run end before the session takes it over, the
    // next start finds it again.
    for (const auto& e : r.held->entries) netcfg::ChangeJournal().Record(e);
    netcfg::SetRecoveredHold(std::move(r.held));
  }
  return true;
}

}  // namespace marlo
