#pragma once
// One VPN session for the whole process: connect to one node at a time,
// report progress through three hooks, reconnect automatically after a drop,
// and own the library context, the route manager and the native callbacks.

#include <condition_variable>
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
#include "netcfg/netwatch.h"
#include "vpn/library.h"
#include "vpn/repeats.h"
#include "vpn/session_port.h"
#include "vpn/sessionlimit.h"

namespace vpn {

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
  // The system's opinion of a server chain (DER, leaf first) for a host
  // name, asked about a certificate the library refused.
  std::function<bool(const std::vector<std::string>& derChain, const std::string& host)> systemTrustsChain;
  // A watch on the system's network (netcfg/netwatch.h); none: not followed.
  std::function<std::unique_ptr<netcfg::NetWatch>(std::function<void()> changed)> watchNetwork;
};
Environment SystemEnvironment();

// How the session stays consistent while the user, the library's threads,
// timers and the main loop all act on it:
//
// - Every connect attempt is an Attempt object holding the library context.
//   Whoever calls the library on a context holds a strong reference to its
//   Attempt for the length of the call (connect sequence, main loop, DTLS
//   poll, MTU follow-up, the route manager's GetIPInfo); the context is
//   freed when the last reference goes, so never under a running call and
//   never twice. Timers keep only weak references.
// - `epoch` (the generation number) changes with every Disconnect and every
//   user Connect; `current` names the one attempt of the epoch that may act.
//   Every state or transport change and every delayed task checks, under
//   `mu`, that its epoch (and attempt) is still the current one, and state
//   changes are published in the order they were decided (`publishMu`).
//   So a Disconnect wins: after it nothing older changes state, routes or
//   transport, and a user Connect makes every older timer stale.
// - Attempts never overlap: a Connect waits (8 s at most, as the old main
//   loop wait) until every earlier attempt has let go of its context and
//   every earlier clean-up has finished. Work that outlives a Disconnect's
//   waits therefore finishes before any newer connection touches the route
//   manager or the host route records, which are per attempt.
// - An attempt that finds itself superseded undoes its own changes and
//   leaves quietly; the state belongs to whoever superseded it.
// - No lock is held across a library or route-manager call (the short
//   cancel command excepted); `publishMu` is held only around the hooks.
class Session final : public SessionPort {
 public:
  // `tasks` runs short and delayed work (reconnect, reset, MTU follow-up,
  // DTLS polls, route clean-up); `loops` runs the blocking main loop.
  Session(std::string nativeDir, Library& lib, netcfg::NetOps& net, base::Clock& clock, base::Tasks& tasks,
          base::Tasks& loops, Environment env);
  ~Session() override;
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  base::Error Connect(Options opt) override;
  void Disconnect() override;
  // Waits, at most `limit` in all, until every clean-up that a Disconnect or
  // a superseded attempt started has finished (routes restored, contexts
  // freed). False when one was still running at the limit.
  bool WaitSettled(base::Millis limit) override;
  vpn::State State() override;
  std::string Transport() override;
  std::uint32_t TunInterfaceIndex() override;
  void AdoptRecoveredHold() override;
  // The same for a given block (tests).
  void adoptHeldBlock(const netcfg::HeldBlock& held);

  // Internals, reachable for tests.
  void log(const std::string& level, const std::string& text);
  void setState(vpn::State s, const std::string& detail);
  // `caller` is the context whose verification refused the certificate.
  int onValidateCert(native::Vpninfo caller, const char* reason);
  int onAuthForm(oc_auth_form* form);
  void onProgress(int level, const char* message);
  void flushRepeats();
  void onProtectSocket(int fd);
  std::string nativeHint();
  // The failed attempt's error, of the kind its facts show.
  base::Error gatewayFailureError(ConnectStage stage);
  std::string resolvePeerIPv4(const std::string& libraryGateway, const Options& opt);
  void setTransport(const std::string& t);
  std::int64_t reconnectAttemptsForTest();
  netcfg::Manager& manager() { return *netcfg_; }

 private:
  // One connect attempt and, once it succeeds, its connection.
  // The library's private data for the attempt's context, so that a
  // callback knows which context called it.
  struct Attempt final : netcfg::TunnelSource {
    Attempt(Session& s, Library& l, std::int64_t e) : session(s), lib(l), epoch(e) {}
    ~Attempt() override;  // frees the context, then fires `finished`
    netcfg::IPInfo GetIPInfo() override;
    std::uint32_t AddIPv4Address(const std::string& ifName, std::uint32_t ifIndex, const std::string& address,
                                 const std::string& netmask) override;

    Session& session;
    Library& lib;
    const std::int64_t epoch;
    // Set by the connect sequence under the session's `mu`.
    native::Vpninfo vpninfo = nullptr;
    native::CmdPipe cmdPipe = 0;
    std::string peer;          // the gateway's IPv4 recorded for the /32
    bool routesTouched = false;  // Apply was called
    std::shared_ptr<base::Signal> finished = std::make_shared<base::Signal>();
  };
  using AttemptPtr = std::shared_ptr<Attempt>;
  // The library's entry points; it hands back the attempt as private data.
  static int validateEntry(void* priv, const char* reason);
  static int authFormEntry(void* priv, oc_auth_form* form);
  static int progressEntry(void* priv, int level, const char* message);
  static void protectEntry(void* priv, int fd);
  bool systemTrustsPeer(native::Vpninfo caller);

  base::Error connectCaught(const Options& opt, bool automatic, std::int64_t taskEpoch);
  base::Error connectSequence(const Options& opt, bool automatic, std::int64_t taskEpoch);
  base::Error runSteps(const AttemptPtr& a, const Options& opt, bool automatic);
  base::Error fail(const AttemptPtr& a, const base::Error& err);
  base::Error cancelled(const AttemptPtr& a);
  bool live(const Attempt* a);
  void retire(const Attempt* a);
  bool publish(std::int64_t epoch, const Attempt* a, vpn::State s, const std::string& detail);
  void setTransportFor(std::int64_t epoch, const Attempt* a, const std::string& t);
  void releaseHoldFor(const Options& opt);
  void reassertHold(bool clearLeftovers = false);
  void prepareDtlsEgress(const AttemptPtr& a, const Options& opt);
  void registerProtectSocket(const AttemptPtr& a);
  void syncMtuAfterDtls(const AttemptPtr& a);
  void startDtlsWatch(const AttemptPtr& a);
  void dtlsPoll(std::weak_ptr<Attempt> w, int misses);
  void runMainloop(AttemptPtr a);
  void tunnelEnded(const AttemptPtr& a);
  void sendCancelLocked(const Attempt& a);
  bool waitChan(const std::shared_ptr<base::Signal>& s, base::Millis timeout);
  void scheduleAutoReconnect(std::int64_t epoch);
  // Following the network (netfollow.cpp): a watch while a session or a
  // hold exists; after a burst of changes, the egress found again, the host
  // route put back via the current gateway, the tunnel's routes, DNS and
  // filter re-asserted, one line logged; a reconnect that waited for the
  // link goes now.
  void followNetwork(bool on);
  void onNetworkEvent();
  void mendNetwork();
  // Whether the host route to peer is still wanted (caller holds mu).
  bool hostRouteWantedLocked(const std::string& peer) const;
  // Under the kill switch's hold, the host route before any login.
  void ensureHeldHostRoute();
  void scheduleResetReconnectAttempts(std::int64_t epoch);

  // Delayed and background work that may outlive the session object (tests
  // make and drop sessions): each task runs only while the session lives,
  // and the destructor waits for the running ones.
  void later(base::Millis delay, std::function<void()> fn);
  void background(std::function<void()> fn);
  struct Lifetime {
    std::mutex mu;
    std::condition_variable idle;
    bool alive = true;
    int running = 0;
    void run(const std::function<void()>& fn);
  };
  std::shared_ptr<Lifetime> life_ = std::make_shared<Lifetime>();

  Library& lib_;
  netcfg::NetOps& net_;
  base::Clock& clock_;
  base::Tasks& tasks_;
  base::Tasks& loops_;
  Environment env_;
  std::unique_ptr<netcfg::Manager> netcfg_;
  const std::string nativeDir;

  std::mutex publishMu;  // orders the state and transport hooks
  std::mutex mu;
  vpn::State state = StateDisconnected;
  std::int64_t epoch = 0;   // the generation number of delayed tasks
  AttemptPtr current;       // the attempt allowed to act, if any
  bool connecting = false;  // current's connect sequence is running
  // What the next Connect waits for: earlier contexts and clean-ups.
  std::vector<std::shared_ptr<base::Signal>> closing;
  std::string authUser, authPass;
  bool ignoreCert = false, killSwitch = false;
  Options lastOpt;
  bool autoReconnect = false;
  std::int64_t reconnectAttempts = 0;
  std::string lastNativeErr;
  std::string lastProgress;
  // The attempt's facts for naming a failure's cause.
  FailureFacts facts;
  netcfg::Egress egress;
  std::string transport;
  // The kill switch's hold after a drop: outside traffic blocked, the
  // gateway's /32 kept, until a connect succeeds or the user ends it.
  struct Hold {
    bool on = false;
    std::string peer;
    std::string node;  // the connect URL it belongs to
  } hold;
  std::int64_t holdVersion = 0;
  RepeatFolder repeats_{clock_};
  bool mendPending = false;
  // Set while the session tears its network down (a drop without the kill
  // switch, a Disconnect): the mend then puts nothing back for it.
  bool mendBlocked = false;
  bool linkDown = false;        // no physical default route at the last look
  bool waitingForLink = false;  // a reconnect waits for the link, not an attempt spent
  std::mutex watchMu;
  // Last: destroyed first, so no change is reported into a half-destroyed session.
  std::unique_ptr<netcfg::NetWatch> watch_;
};

// The one session of the process, on the loaded library and the system.
std::unique_ptr<Session> NewSession(const std::string& nativeDir);

std::string describeUnexpectedDisconnect(const std::string& text);
// The detail of a drop while the kill switch holds the block.
std::string describeKillSwitchDrop(bool serverEnded);
// The state's detail when a start found the kill switch's block standing.
std::string describeHeldAtStart();
// The error a superseded Connect returns (a Disconnect or a newer Connect
// took over); nothing is shown for it.
extern const base::Error ErrConnectCancelled;

// Timing of the session's waits.
inline constexpr base::Millis kMainDoneWait{8000};
inline constexpr base::Millis kCleanupWait{8000};
inline constexpr base::Millis kReconnectDelay{3000};
inline constexpr base::Millis kResetAfter{60000};
inline constexpr base::Millis kDtlsPoll{1000};
inline constexpr base::Millis kMendDebounce{300};
inline constexpr base::Millis kMtuFollowUp{1500};
inline constexpr int kMaxReconnectAttempts = 2;

}  // namespace vpn
