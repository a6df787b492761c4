#pragma once
// The privileged service: owns the session (through a Backend) and serves
// the local protocol on a Unix socket that only root and members of one
// group may use. One thread polls every client; requests that block
// (connect, disconnect) run on threads of their own and answer through it.

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "service/backend.h"

namespace service {

struct DaemonOptions {
  std::string socketPath = kSocketPath;
  std::string group = kGroup;      // the group that may connect
  std::size_t maxClients = 32;
  std::size_t maxQueued = 256 * 1024;  // bytes waiting for a client that does not read
};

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
