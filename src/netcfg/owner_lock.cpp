/*
 * Holds the process-wide record of which other process owns the tunnel, guarded by a mutex, and
 * converts owner records between "PID ROLE" text and TunnelOwner. Parsing accepts only a positive
 * decimal pid and one of three roles.
 */
#include "netcfg/owner_lock.h"

#include <mutex>

#include "base/format.h"
#include "base/i18n.h"
#include "base/text.h"

namespace netcfg {

namespace {
std::mutex g_mu;
std::optional<TunnelOwner> g_conflict;
}  // namespace

void SetTunnelOwnerConflict(std::optional<TunnelOwner> other) {
  std::lock_guard lock(g_mu);
  g_conflict = std::move(other);
}

std::optional<TunnelOwner> TunnelOwnerConflict() {
  std::lock_guard lock(g_mu);
  return g_conflict;
}

std::string DescribeTunnelOwner(const TunnelOwner& o) {
  std::string role = o.role == "service" ? base::S("the service", "服务")
                     : o.role == "window" ? base::S("the window", "窗口")
                     : o.role == "console" ? base::S("a console run", "命令行")
                                           : base::S("unknown", "未知");
  // A pid of 0 or less (an owner whose record could not be read) is described without a number.
  if (o.pid <= 0) return base::Sf("another marlo (%s) holds the tunnel", "另一个 marlo（%s）正占用隧道", role);
  return base::Sf("another marlo (pid %d, %s) holds the tunnel", "另一个 marlo（pid %d，%s）正占用隧道", o.pid, role);
}

std::string FormatOwnerRecord(const TunnelOwner& o) { return base::Sprintf("%d %s\n", o.pid, o.role); }

bool ParseOwnerRecord(const std::string& text, TunnelOwner* out) {
  auto words = base::Split(base::TrimSpace(text), " ");
  // Exactly two words are required, for example "812 service"; the pid may have at most ten
  // digits.
  if (words.size() != 2 || words[0].empty() || words[0].size() > 10) return false;
  int pid = 0;
  for (char c : words[0]) {
    if (c < '0' || c > '9') return false;
    pid = pid * 10 + (c - '0');
  }
  // A zero pid or any other role rejects the whole record.
  if (pid <= 0 || (words[1] != "service" && words[1] != "console" && words[1] != "window")) return false;
  *out = TunnelOwner{pid, words[1]};
  return true;
}

}  // namespace netcfg
