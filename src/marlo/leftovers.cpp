#include "marlo/leftovers.h"

#include "admin/admin.h"
#include "applog/applog.h"
#include "base/format.h"
#include "native/platform.h"
#include "netcfg/journal.h"
#include "netcfg/netops.h"
#include "sys/sys.h"

namespace marlo {

void RecoverLeftoverChanges(bool console) {
  if (!admin::IsAdmin()) return;
  // The journal says what root will undo: only a verified folder is read.
  if (base::Error err = native::SecureFolder(native::kMachineDir)) {
    applog::Warn("change journal off: " + err.Text());
    return;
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
  if (base::Error err = netcfg::ChangeJournal().Open(native::kMachineDir)) {
    applog::Warn("change journal off: " + err.Text());
  }
}

}  // namespace marlo
