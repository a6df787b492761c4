#pragma once
// One owner of the tunnel on a machine: the process that holds this lock
// (the service, a console run, the window) is the only one that changes
// the network or undoes an earlier run's changes, for as long as it runs.
// The lock is a file in the machine folder, locked by the system (it goes
// with the process however it ends) and holding "PID ROLE" for a second
// run to name the owner.

#include <optional>
#include <string>

#include "base/error.h"

namespace netcfg {

struct TunnelOwner {
  int pid = 0;
  std::string role;  // "service", "console", "window"
};

// Takes the lock for the rest of this process's life. nullopt: taken (or
// already ours); otherwise the process that holds it. An error for a lock
// that could not be made at all.
base::Result<std::optional<TunnelOwner>> TakeTunnelOwnership(const std::string& folder, const std::string& role);

// Set once the start-up knows: whom a connect must defer to, if anyone.
void SetTunnelOwnerConflict(std::optional<TunnelOwner> other);
std::optional<TunnelOwner> TunnelOwnerConflict();

// "another marlo (pid N, the service) holds the tunnel", in the UI language.
std::string DescribeTunnelOwner(const TunnelOwner& o);

// "PID ROLE" and back; false for anything else.
std::string FormatOwnerRecord(const TunnelOwner& o);
bool ParseOwnerRecord(const std::string& text, TunnelOwner* out);

}  // namespace netcfg
