// `marlo service`: the privileged half of the Linux product. It owns the one
// session and serves the local socket until systemd (or anyone with the
// right) sends SIGTERM, then disconnects, restores and ends.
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

int RunService() {
  if (::geteuid() != 0) {
    sys::PrintErr("marlo service: runs as root (systemd starts it); use the other commands as your user");
    return 1;
  }
  // The service's own words are English: its clients word the causes they
  // receive (kinds, states) in their users' languages.
  base::SetEnglish(true);
  applog::MirrorToStandardError(true);
  applog::Init();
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
  daemon.Run();
  {
    std::lock_guard lock(mu);
    running = nullptr;
  }
  applog::Info("service: stopped, network restored");
  sys::StopHandled();
  return 0;
}

}  // namespace marlo
