/*
 * Picks how the process runs from its first argument and carries out the windowed start-up. Main
 * tries the wintun smoke test, then the user commands, then the console diagnostics, and otherwise
 * opens the window. The windowed path keeps a fixed order: logging and crash guard, relaunch from
 * the ASCII copy, leftover recovery, native folder, OpenConnect and SSL, script, session, shell.
 * Every failure on that path goes through fatal, which reports but does not end the process.
 */
#include "marlo/startup.h"

#include <exception>

#include "applog/applog.h"
#include "build_settings.h"
#include "marlo/cli.h"
#include "marlo/diagnostics.h"
#include "marlo/leftovers.h"
#include "marlo/shell.h"
#include "native/bootstrap.h"
#include "native/crashguard.h"
#include "native/openconnect.h"
#include "native/tap.h"
#include "sys/sys.h"
#include "ui/header.h"
#include "vpn/helpers.h"
#include "vpn/session.h"

namespace marlo {

const char* const version = build::kVersion;

namespace {

constexpr char kFatalCaption[] = "澜桥速联";
constexpr unsigned kErrorBoxStyle = 16;  // MB_ICONERROR | MB_OK

// Every failure, thrown exceptions included, is reported through fatal and still returns 0. The
// only other early return is the launcher's exit after a relaunch, also with 0.
int runWindowed() {
  try {
    applog::Init();
    applog::Infof("starting pid=%d ver=%s log=%s", sys::ProcessId(), version, applog::Path());
    native::InstallCrashGuard();
    if (native::IsWindows7()) applog::Info("os=Windows 7 (6.1)");

    // Outside the ASCII copy this copies the runtime there and starts the copy. A failure is only
    // logged, and start-up goes on from the current folder.
    native::Relaunch rl = native::RelaunchFromAsciiIfNeeded();
    if (rl.err) {
      applog::Warn("ascii relaunch: " + rl.err.Text());
    } else if (rl.relaunched) {
      applog::Info("relaunched from ASCII app dir, exiting launcher");
      return 0;
    }
    // After the relaunch: the launcher must not hold the tunnel's lock.
    RecoverLeftoverChanges(false, "window");

    auto nativeDir = native::Bootstrap();
    if (!nativeDir) {
      applog::Error("bootstrap: " + nativeDir.error().Text());
      fatal(nativeDir.error().Text());
      return 0;
    }
    applog::Info("nativeDir=" + *nativeDir);

    // A missing required export gets the start-up prefix on its message. Any other load error is
    // shown as it is.
    if (base::Error err = native::LoadOpenConnect()) {
      if (base::Is(err, native::ErrRequiredExport)) {
        std::string msg = "启动异常: " + err.Text();
        applog::Error(msg);
        fatal(msg);
        return 0;
      }
      applog::Error("LoadOpenConnect: " + err.Text());
      fatal(err.Text());
      return 0;
    }
    if (native::InitSSL() != 0) {
      fatal("openconnect_init_ssl 失败");
      return 0;
    }
    if (base::Error err = vpn::EnsureScriptPresent(*nativeDir)) {
      fatal(err.Text());
      return 0;
    }

    applog::Info("ui.Run");
    auto session = vpn::NewSession(*nativeDir);
    ui::SetShellVersion(version);
    bool released = true;
    base::Error err = runShell(*session, &released);
    // A task of the shell that is still inside the session keeps it: the
    // process ends with it instead of freeing it under the task.
    if (!released) (void)session.release();
    if (err) {
      applog::Error("ui: " + err.Text());
      fatal(err.Text());
      return 0;
    }
    applog::Info("ui exited normally");
  } catch (const std::exception& e) {
    std::string msg = std::string("启动异常: ") + e.what();
    applog::Error(msg);
    fatal(msg);
  } catch (...) {
    std::string msg = "启动异常: unknown failure";
    applog::Error(msg);
    fatal(msg);
  }
  return 0;
}

}  // namespace

// Only the first argument counts. "-wintun-smoke" is not among these; Main handles it before
// asking.
bool isCLIMode(const std::vector<std::string>& args) {
  if (args.empty()) return false;
  const std::string& a = args[0];
  return a == "-exit-ip" || a == "-vpn-e2e" || a == "-selftest" || a == "-connect-smoke";
}

void attachCLIConsole() { sys::AttachConsole(); }

// For message "no route" and log path "/tmp/a.log", the text is the message, a blank line, then
// the log label followed by "/tmp/a.log".
std::string fatalBoxText(const std::string& message, const std::string& logPath) {
  return message + "\n\n日志: " + logPath;
}

void fatal(const std::string& message) {
  applog::Error("fatal: " + message);
  sys::ShowMessageBox(kFatalCaption, fatalBoxText(message, applog::Path()), kErrorBoxStyle);
  sys::PrintErr(message);
}

// With no arguments, first is empty, nothing matches and the window starts.
int Main(const std::vector<std::string>& args) {
  const std::string first = args.empty() ? std::string() : args[0];
  if (first == "-wintun-smoke") return native::RunWintunSmoke();  // no log, no console, no guard
  if (auto code = RunUserCommand(args)) return *code;
  if (isCLIMode(args)) {
    attachCLIConsole();
    InstallConsoleStop();
    // The owner result is only used for the network-changing modes below: "-selftest" and
    // "-exit-ip" run even when another process owns the tunnel.
    bool owner = RecoverLeftoverChanges(true, "console");
    if (first == "-selftest") return runSelfTest();
    // The modes that change the network refuse at once beside another owner.
    if (!owner && (first == "-connect-smoke" || first == "-vpn-e2e")) return 1;
    if (first == "-connect-smoke") return runConnectSmoke(args);
    if (first == "-exit-ip") return runExitIP();
    if (first == "-vpn-e2e") return runVpnE2E(args);
  }
  return runWindowed();
}

}  // namespace marlo
