#pragma once
// The privileged service: owns the session (through a Backend) and serves
// the local protocol on a Unix socket that only root and members of one
// group may use. One thread polls every client; requests that block
// (connect, disconnect) run on threads of their own and answer through it.
//
// Several members share one machine: the session belongs to the user who
// started it (only that user or root may end or replace it), its log lines,
// details and traffic go to that user and root only, and no member can take
// every connection (a limit per user, an idle time-out, slots kept for root).

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "service/backend.h"

namespace service {

struct DaemonOptions {
  std::string socketPath = kSocketPath;
  std::string group = kGroup;      // the group that may connect
  std::size_t maxClients = 32;
  std::size_t maxPerUser = 8;      // root is bound by maxClients only
  std::size_t keptForRoot = 2;     // of maxClients, slots only root may take
  std::size_t maxQueued = 256 * 1024;  // bytes waiting for a client that does not read
  // A connection that neither subscribes nor asks (nor waits for an
  // answer) for this long is closed.
  std::chrono::milliseconds idleTimeout{30000};
  // Repeated refusals of one kind are written once per window, then counted.
  std::chrono::milliseconds refusalWindow{60000};
  // A user's name for "in use by NAME"; the system's account database unless set.
  std::function<std::string(uid_t)> userName;
};

// Why a new connection is turned away (empty: it is taken): `total`
// connections are open, `mine` of them the peer's own.
std::string AdmissionRefusal(bool root, std::size_t total, std::size_t mine, const DaemonOptions& o);

// Why `who` may not end or replace the session (empty: they may): it
// belongs to `owner` (named ownerName) while `held`.
std::string HeldFrom(uid_t who, std::optional<uid_t> owner, const std::string& ownerName, bool held);

// The user name of uid, or "uid N" when it has none.
std::string UserName(uid_t uid);

// Whether a peer with these credentials may use the service: root, the
// service's own user, or a member of the group (by its primary or any
// supplementary group).
bool PeerAllowed(uid_t uid, gid_t gid, const std::vector<gid_t>& groups, uid_t serviceUid, gid_t allowedGid);

class Daemon {
 public:
  Daemon(Backend& backend, DaemonOptions options);
  ~Daemon();
  Daemon(const Daemon&) = delete;
  Daemon& operator=(const Daemon&) = delete;

  // Makes the socket (and its folder) with the group's rights.
  base::Error Listen();
  // Serves until Stop; then ends the session, answers nobody further and
  // removes the socket.
  void Run();
  // From any thread (a signal's handler thread included).
  void Stop();

  // What happened, for the log: refused peers, dropped clients.
  std::function<void(const std::string& level, const std::string& text)> Log;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace service
