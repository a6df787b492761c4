// `marlo service`: the privileged half of the Linux product. It owns the one
// session and serves the local socket until systemd (or anyone with the
// right) sends SIGTERM, then disconnects, restores and ends.
#include <fcntl.h>
#include <unistd.h>

#include <mutex>

#include "applog/applog.h"
#include "base/i18n.h"
#include "marlo/cli.h"
#include "marlo/leftovers.h"
#include "native/bootstrap.h"
#include "native/openconnect.h"
#include "native/platform.h"
#include "service/daemon.h"
#include "sys/path.h"
#include "sys/stop.h"
#include "sys/sys.h"
#include "vpn/helpers.h"
#include "vpn/session.h"

namespace marlo {

namespace {
bool writePidFile(const char* path) {
  int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  std::string text = base::Sprintf("%d\n", sys::ProcessId());
  bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  return ok;
}
}  // namespace

int RunService() {
  if (::geteuid() != 0) {
    sys::PrintErr("marlo service: runs as root (systemd starts it); use the other commands as your user");
    return 1;
  }
  // The journal keeps the service's lines (standard error under systemd):
  // no file beside the program, none for other users to read.
  applog::JournalOnly();
  // The service's own words are English: its clients word the causes they
  // receive (kinds, states) in their users' languages.
  base::SetEnglish(true);
  // Before any thread: the signals go to the stop handler's thread only.
  // The handler's thread outlives this function: what it uses must too.
  static service::Daemon* running = nullptr;
  static std::mutex mu;
  static bool stopEarly = false;
  sys::InstallStopHandler([](int code) {
    applog::Infof("service: stop requested (signal %d)", code - 128);
    std::lock_guard lock(mu);
    if (running) running->Stop();
    else stopEarly = true;
  });
  applog::Infof("service: starting pid=%d", sys::ProcessId());
  if (!RecoverLeftoverChanges(false, "service")) {
    applog::Error("service: not started: another run owns the tunnel");
    return 1;
  }

  auto dir = native::SyncRuntimeToAscii();
  if (!dir) {
    applog::Error("service: runtime copy: " + dir.error().Text());
    return 1;
  }
  sys::SetCurrentDir(*dir);
  if (base::Error err = native::LoadOpenConnect(); err || native::InitSSL() != 0) {
    applog::Error("service: libopenconnect: " + (err ? err.Text() : std::string("init failed")));
    return 1;
  }
  if (base::Error err = vpn::EnsureScriptPresent(*dir)) {
    applog::Error("service: " + err.Text());
    return 1;
  }
  auto session = vpn::NewSession(*dir);
  auto backend = service::NewSessionBackend(*session, sys::JoinPath(native::kMachineDir, "traffic-history.json"));
  // With the backend's hooks in place, so the state it reports is right.
  session->AdoptRecoveredHold();
  service::Daemon daemon(*backend, service::DaemonOptions{});
  daemon.Log = [](const std::string& level, const std::string& text) { applog::Write(level, text); };
  if (base::Error err = daemon.Listen()) {
    applog::Error("service: " + err.Text());
    return 1;
  }
  {
    std::lock_guard lock(mu);
    running = &daemon;
    if (stopEarly) daemon.Stop();
  }
  applog::Infof("service: listening on %s", service::kSocketPath);
  // For the package scripts when systemd is not there: which process is
  // the service (the command line and the window run the same program).
  bool pidWritten = writePidFile(service::kPidFile);
  daemon.Run();
  if (pidWritten) ::unlink(service::kPidFile);
  {
    std::lock_guard lock(mu);
    running = nullptr;
  }
  applog::Info("service: stopped, network restored");
  sys::StopHandled();
  return 0;
}

}  // namespace marlo
