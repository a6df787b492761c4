#pragma once
// One VPN session for the whole process: connect to one node at a time,
// report progress through three hooks, reconnect automatically after a drop,
// and own the library context, the route manager and the native callbacks.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/error.h"
#include "native/bootstrap.h"
#include "native/tap.h"
#include "netcfg/netcfg.h"
#include "vpn/library.h"

namespace vpn {

enum State : int {
  StateDisconnected = 0,
  StateConnecting = 1,
  StateReconnecting = 2,
  StateConnected = 3,
  StateError = 4,
};

struct Options {
  std::string ServerURL;
  std::string GatewayAddress;
  std::string Username;
  std::string Password;
  bool SplitTunnel = false;
  bool IgnoreCert = false;
  bool KillSwitch = false;
};

// Facts of the process and the platform that a connect needs; tests
// replace them.
struct Environment {
  std::function<bool()> isAdmin;
  std::function<base::Result<std::string>(const std::string& nativeDir)> stageScript;
  std::function<base::Result<std::vector<std::string>>()> loadChinaCIDRs;
  std::function<native::WintunReady(const std::string& nativeDir)> ensureWintunReady;
  std::function<base::Result<native::TunPrepareResult>(const std::string& nativeDir)> prepareTunBackend;
  std::function<std::string(const std::string& nativeDir)> tapInstallHint;
  // IPv4 addresses of a host name, in the resolver's order.
  std::function<std::vector<std::string>(const std::string& host)> lookupIPv4;
};
Environment SystemEnvironment();

class Session : private netcfg::TunnelSource {
 public:
  // `tasks` runs short and delayed work (reconnect, reset, MTU follow-up,
  // DTLS polls, route clean-up); `loops` runs the blocking main loop.
  Session(std::string nativeDir, Library& lib, netcfg::NetOps& net, base::Clock& clock, base::Tasks& tasks,
          base::Tasks& loops, Environment env);
  ~Session() override;
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  base::Error Connect(Options opt);
  void Disconnect();
  vpn::State State();
  std::string Transport();
  std::uint32_t TunInterfaceIndex();

  // Hooks, installed before the first Connect.
  std::function<void(const std::string& level, const std::string& text)> Log;
  std::function<void(vpn::State, const std::string& detail)> OnState;
  std::function<void(const std::string&)> OnTransport;

  // Internals, reachable for tests.
  void log(const std::string& level, const std::string& text);
  void setState(vpn::State s, const std::string& detail);
  int onValidateCert(const char* reason);
  int onAuthForm(oc_auth_form* form);
  void onProgress(int level, const char* message);
  void onProtectSocket(int fd);
  std::string nativeHint();
  base::Error gatewayFailureError(const std::string& fallback);
  std::string resolvePeerIPv4(const std::string& libraryGateway, const Options& opt);
  void setTransport(const std::string& t);
  std::int64_t reconnectAttemptsForTest();
  netcfg::Manager& manager() { return *netcfg_; }

 private:
  base::Error fail(const base::Error& err);
  base::Error connectSequence(const Options& opt);
  void prepareDtlsEgress(const Options& opt);
  void registerProtectSocket();
  void syncMtuAfterDtls(native::Vpninfo v);
  void startDtlsWatch(native::Vpninfo v);
  void dtlsPoll(native::Vpninfo v, std::shared_ptr<base::Signal> stop, int misses);
  void stopDtlsWatch();
  void stopDtlsWatchLocked();
  void runMainloop(std::shared_ptr<base::Signal> done);
  void sendCancelLocked();
  void cleanupLocked();
  bool waitChan(const std::shared_ptr<base::Signal>& s, base::Millis timeout);
  void scheduleAutoReconnect();
  void scheduleResetReconnectAttempts();

  // Delayed and background work that may outlive the session object (tests
  // make and drop sessions): each task runs only while the session lives,
  // and the destructor waits for a running one.
  void later(base::Millis delay, std::function<void()> fn);
  void background(std::function<void()> fn);
  struct Lifetime {
    std::recursive_mutex mu;
    bool alive = true;
  };
  std::shared_ptr<Lifetime> life_ = std::make_shared<Lifetime>();

  // TunnelSource for the route manager.
  netcfg::IPInfo GetIPInfo() override;
  std::uint32_t AddIPv4Address(const std::string& ifName, std::uint32_t ifIndex, const std::string& address,
                               const std::string& netmask) override;

  Library& lib_;
  netcfg::NetOps& net_;
  base::Clock& clock_;
  base::Tasks& tasks_;
  base::Tasks& loops_;
  Environment env_;

  std::mutex mu;
  native::Vpninfo vpninfo = nullptr;
  native::CmdPipe cmdPipe = 0;
  vpn::State state = StateDisconnected;
  bool userCancel = false;
  std::shared_ptr<base::Signal> mainDone;
  std::unique_ptr<netcfg::Manager> netcfg_;
  std::string nativeDir;
  std::string scriptPath;
  std::string authUser, authPass;
  bool ignoreCert = false, killSwitch = false;
  Options lastOpt;
  bool autoReconnect = false;
  std::int64_t reconnectID = 0;
  std::int64_t reconnectAttempts = 0;
  std::string lastNativeErr;
  std::string lastProgress;
  netcfg::Egress egress;
  std::string hostRoutePeer;
  std::string transport;
  std::string tunIfName;
  std::shared_ptr<base::Signal> dtlsStop;
  bool protectRegistered = false;
};

// The one session of the process, on the loaded library and the system.
std::unique_ptr<Session> NewSession(const std::string& nativeDir);

std::string describeUnexpectedDisconnect(const std::string& text);

// Timing of the session's waits.
inline constexpr base::Millis kMainDoneWait{8000};
inline constexpr base::Millis kCleanupWait{8000};
inline constexpr base::Millis kReconnectDelay{3000};
inline constexpr base::Millis kResetAfter{60000};
inline constexpr base::Millis kDtlsPoll{1000};
inline constexpr base::Millis kMtuFollowUp{1500};
inline constexpr int kMaxReconnectAttempts = 2;

}  // namespace vpn
