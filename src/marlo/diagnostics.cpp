/*
 * Runs the diagnostic modes: exit-address probes against several echo endpoints, a self-test of
 * native loading and the tunnel backend, and a connect smoke test. The smoke test connects with
 * the saved account, probes, holds and disconnects. A stop request reaches the live session
 * through one shared StopState. StoppableSession registers the session under its mutex, and the
 * InstallConsoleStop handler disconnects it and fires a signal. The run's waits and stopCode
 * checks then end in leaveStopped. runVpnE2E sets environment variables that runConnectSmoke
 * reads.
 */
#include "marlo/diagnostics.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <mutex>
#include <thread>

#include "admin/admin.h"
#include "applog/applog.h"
#include "base/format.h"
#include "base/text.h"
#include "build_settings.h"
#include "config/config.h"
#include "http/http.h"
#include "native/bootstrap.h"
#include "native/crashguard.h"
#include "native/openconnect.h"
#include "native/tap.h"
#include "profile/profile.h"
#include "sys/stop.h"
#include "sys/sys.h"
#include "vpn/helpers.h"
#include "vpn/session.h"

namespace marlo {
namespace {

// One line on standard output, values joined by single spaces.
template <typename... A>
void say(const A&... parts) {
  // Parts are appended in order, each preceded by a space once the line holds text: say("a:", "b")
  // prints "a: b" and a newline.
  std::string line;
  ((line += (line.empty() ? "" : " ") + std::string(parts)), ...);
  line += '\n';
  sys::PrintOut(line);
}

void out(const std::string& text) { sys::PrintOut(text); }

const char* boolText(bool b) { return b ? "true" : "false"; }

// Loads libopenconnect and the bridge and starts its TLS layer; prints why not.
bool loadLibrary() {
  if (base::Error err = native::LoadOpenConnect()) {
    say("FAIL LoadOpenConnect:", err.Text());
    return false;
  }
  if (native::InitSSL() != 0) {
    say("FAIL InitSSL");
    return false;
  }
  return true;
}

// A stop request (Ctrl-C, SIGTERM, a closed console) ends the session at
// once through the normal disconnect; the run then leaves with its code.
struct StopState {
  base::Signal requested;
  std::atomic<int> code{0};
  std::mutex mu;  // guards session against its destruction
  // Set only while a StoppableSession lives, and read by the handler under mu.
  vpn::Session* session = nullptr;
};
StopState& stopState() {
  static StopState s;
  return s;
}

// Holds the session for the stop handler while the run uses it.
class StoppableSession {
 public:
  explicit StoppableSession(vpn::Session& s) {
    // Registration and removal take mu, and the handler holds mu while disconnecting, so it never
    // reaches a destroyed session.
    std::lock_guard lock(stopState().mu);
    stopState().session = &s;
  }
  ~StoppableSession() {
    std::lock_guard lock(stopState().mu);
    stopState().session = nullptr;
  }
};

// Waits ms; false when a stop request came first.
bool waitUnlessStopped(long long ms) { return !stopState().requested.WaitRealFor(base::Millis(ms)); }

int stopCode() { return stopState().code.load(); }

// The run's end after a stop request: the session is already restored.
int leaveStopped(vpn::Session& session) {
  // Disconnect runs again on this thread before StopHandled; the exit status is the code the
  // handler received.
  session.Disconnect();
  say("STOPPED", std::to_string(stopCode()));
  applog::Infof("connect-smoke stopped by request (exit %d)", stopCode());
  sys::StopHandled();
  return stopCode();
}

}  // namespace

void InstallConsoleStop() {
  sys::InstallStopHandler([](int code) {
    StopState& st = stopState();
    // The code is stored before the lock, so the run's stopCode checks see it as soon as the
    // handler starts.
    st.code = code;
    applog::Infof("stop requested (exit %d): disconnecting", code);
    std::lock_guard lock(st.mu);
    // Without a session nothing of the network was changed: end now.
    if (!st.session) std::_Exit(code);
    // Disconnecting under the lock keeps the session alive until it is done; the signal then wakes
    // any waitUnlessStopped.
    st.session->Disconnect();
    st.requested.Fire();
  });
}

std::vector<ExitIPEndpoint> exitIPEndpoints() {
  static const char* const kLabels[] = {"foreign-ipify", "foreign-icanhaz", "cn-3322", "cn-ipip"};
  std::vector<std::string> urls = base::Split(build::kExitIPURLs, ";");
  std::vector<ExitIPEndpoint> out;
  // Always exactly four endpoints: label i pairs with the i-th ';'-separated, trimmed entry of
  // kExitIPURLs. A missing entry leaves an empty URL, so "a;b" leaves the last two empty.
  for (std::size_t i = 0; i < 4; ++i) out.push_back({kLabels[i], i < urls.size() ? base::TrimSpace(urls[i]) : ""});
  return out;
}

namespace {

bool isWordChar(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Four dot-separated runs of one to three digits, standing as a word of its
// own (what the echo pages print around the address).
std::size_t dottedQuadAt(const std::string& t, std::size_t i) {
  std::size_t p = i;
  for (int group = 0; group < 4; ++group) {
    std::size_t start = p;
    while (p < t.size() && isDigit(t[p])) ++p;
    std::size_t n = p - start;
    if (n < 1 || n > 3) return 0;
    if (group < 3) {
      if (p >= t.size() || t[p] != '.') return 0;
      ++p;
    }
  }
  if (p < t.size() && isWordChar(t[p])) return 0;
  return p - i;
}

}  // namespace

std::string firstIPv4(const std::string& text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A match may start only at a digit not preceded by a letter, digit or '_'; with no match the
    // result is "-".
    if (!isDigit(text[i]) || (i > 0 && isWordChar(text[i - 1]))) continue;
    if (std::size_t n = dottedQuadAt(text, i)) return text.substr(i, n);
  }
  return "-";
}

std::string trimRaw(const std::string& text) {
  // Yields one line of at most 120 bytes: trimmed, with line breaks turned into spaces.
  std::string t = base::TrimSpace(text);
  for (char& c : t)
    if (c == '\n' || c == '\r') c = ' ';
  if (t.size() > 120) t.resize(120);
  return t;
}

// A duration as a sequence of numbers with units ("1h30m", "1.5s", "250ms").
bool parseDuration(const std::string& text, long long* millis) {
  // "ms" comes before "m" and "s", so "250ms" reads as 250 milliseconds; "1h30m" sums to
  // 5,400,000.
  static const struct {
    const char* unit;
    double ms;
  } kUnits[] = {{"ns", 1e-6}, {"us", 1e-3}, {"\u00b5s", 1e-3}, {"ms", 1}, {"s", 1e3}, {"m", 6e4}, {"h", 3.6e6}};
  std::string t = base::TrimSpace(text);
  if (t.empty()) return false;
  double total = 0;
  std::size_t p = 0;
  while (p < t.size()) {
    std::size_t start = p;
    while (p < t.size() && isDigit(t[p])) ++p;
    // A number needs a digit before or after its dot: ".5s" passes, while "." and "s" fail.
    bool intDigits = p > start;
    if (p < t.size() && t[p] == '.') {
      ++p;
      std::size_t frac = p;
      while (p < t.size() && isDigit(t[p])) ++p;
      if (!intDigits && p == frac) return false;
    } else if (!intDigits) {
      return false;
    }
    // Values add up in double milliseconds and are truncated at the end, so "1500us" gives 1. A
    // number without a unit fails, and millis is written only on success.
    double v = std::stod(t.substr(start, p - start));
    bool matched = false;
    for (const auto& u : kUnits) {
      std::string_view unit = u.unit;
      if (t.compare(p, unit.size(), unit) == 0) {
        total += v * u.ms;
        p += unit.size();
        matched = true;
        break;
      }
    }
    if (!matched) return false;
  }
  *millis = static_cast<long long>(total);
  return true;
}

base::Result<std::string> fetchURL(const std::string& url) {
  http::Options o;
  o.total = std::chrono::milliseconds(18000);
  http::Client client(o);
  auto r = client.Get(url, {{"User-Agent", "marlo-win7-e2e"}}, 4096);
  if (!r) return r.error();
  // A non-2xx status becomes an error carrying the status and the first IPv4 address in the body,
  // or "-".
  if (r->status < 200 || r->status > 299) return base::Errorf("HTTP %d %s", r->status, firstIPv4(r->body));
  return r->body;
}

void printExitIPs(const std::string& label) {
  say("=== EXITIP " + label + " ===");
  // Endpoints are fetched in turn. A failure prints a FAIL line and the loop goes on, so every
  // label gets one line.
  for (const auto& ep : exitIPEndpoints()) {
    auto body = fetchURL(ep.url);
    if (!body) {
      out(base::Sprintf("EXITIP %s %s FAIL %v\n", label, ep.label, body.error()));
      applog::Warnf("exitip %s %s: %v", label, ep.label, body.error());
      continue;
    }
    std::string ip = firstIPv4(*body);
    out(base::Sprintf("EXITIP %s %s %s raw=%q\n", label, ep.label, ip, trimRaw(*body)));
    applog::Infof("exitip %s %s %s", label, ep.label, ip);
  }
  say("=== EXITIP " + label + " DONE ===");
}

int runExitIP() {
  printExitIPs("baseline");
  return 0;
}

// Exits 1 when bootstrap or library loading fails and 2 when the backend cannot be prepared; a
// failed child probe is only printed.
int runSelfTest() {
  say("=== NIMBAR Client selftest ===");
  say("log:", applog::Path());
  native::InstallCrashGuard();
  auto dir = native::Bootstrap();
  if (!dir) {
    say("FAIL bootstrap:", dir.error().Text());
    return 1;
  }
  say("nativeDir:", *dir);
  say("win7:", boolText(native::IsWindows7()));
  say("admin:", boolText(admin::IsAdmin()));
  say("tap:", boolText(native::HasTapWindows()));
  if (!loadLibrary()) return 1;
  say("openconnect: ok");
  say("--- wintun child smoke ---");
  if (base::Error err = native::ProbeWintunInChild(*dir)) say("wintun smoke FAIL:", err.Text());
  else say("wintun smoke OK");
  say("--- PrepareTunBackend ---");
  auto backend = native::PrepareTunBackend(*dir);
  if (!backend) {
    say("FAIL PrepareTunBackend:", backend.error().Text());
    return 2;
  }
  say("backend:", native::BackendText(backend->Backend), backend->Detail);
  if (backend->RestoreWintun) backend->RestoreWintun();
  config::Loaded loaded = config::Load();
  // Missing settings are printed but not fatal; the password appears only as the hasPass flag.
  if (loaded.err) say("config: (none)", loaded.err.Text());
  else
    out(base::Sprintf("config: server=%s user=%s hasPass=%v\n", loaded.cfg.ServerURL, loaded.cfg.Username,
                      !loaded.cfg.Password.empty()));
  say("=== selftest PASS ===");
  applog::Info("selftest PASS");
  return 0;
}

int runConnectSmoke(const std::vector<std::string>& args) {
  say("=== NIMBAR Client connect-smoke ===");
  applog::Init();
  native::InstallCrashGuard();
  // Exit statuses: 10 without Administrator, 1 for setup failures, 11 without saved credentials,
  // 12 without nodes, 13 when connecting fails, and the handler's code after a stop.
  if (!admin::IsAdmin()) {
    say("FAIL: connect-smoke requires Administrator");
    applog::Error("connect-smoke requires admin");
    return 10;
  }
  auto dir = native::SyncRuntimeToAscii();
  if (!dir) {
    say("FAIL SyncRuntimeToAscii:", dir.error().Text());
    return 1;
  }
  say("nativeDir:", *dir);
  // Unlike in the self-test, a bootstrap failure only warns here.
  if (auto boot = native::Bootstrap(); !boot) say("WARN bootstrap:", boot.error().Text());
  sys::SetCurrentDir(*dir);
  if (!loadLibrary()) return 1;
  if (base::Error err = vpn::EnsureScriptPresent(*dir)) {
    say("FAIL script:", err.Text());
    return 1;
  }
  config::Loaded loaded = config::Load();
  if (loaded.err || !config::HasCredentials(loaded.cfg)) {
    say("FAIL: no saved credentials in connection-config.json");
    return 11;
  }
  const config::Config& cfg = loaded.cfg;
  say("server:", cfg.ServerURL, "user:", cfg.Username);

  auto nodes = profile::Fetch(cfg.ServerURL);
  std::vector<profile::Node> list;
  if (!nodes) {
    profile::Cached cached = profile::LoadCache(cfg.ServerURL);
    // A failed fetch falls back to the cache; an absent or empty cache exits 12.
    if (!cached.found || cached.nodes.empty()) {
      say("FAIL profile:", nodes.error().Text());
      return 12;
    }
    say("profile fetch failed, using cache:", nodes.error().Text());
    list = cached.nodes;
  } else {
    list = *nodes;
  }
  if (list.empty()) {
    say("FAIL: empty node list");
    return 12;
  }
  // The first node is the default, and the last connected one (name ignoring case, or address)
  // replaces it. Any node whose lower-cased name and address contain "hkg" replaces both.
  profile::Node node = list.front();
  for (const auto& n : list) {
    if (base::EqualFold(n.Name, cfg.LastConnectedNodeName) || n.Address == cfg.LastConnectedNodeAddress) {
      node = n;
      break;
    }
  }
  for (const auto& n : list) {
    if (base::Contains(base::ToLower(n.Name + " " + n.Address), "hkg")) {
      node = n;
      break;
    }
  }
  say("node:", node.Name, node.Address);

  auto session = vpn::NewSession(*dir);
  StoppableSession stoppable(*session);
  // A stop whose code was set by the time the session was registered ends the run here.
  if (stopCode() != 0) return leaveStopped(*session);
  session->Log = [](const std::string& level, const std::string& text) {
    out(base::Sprintf("[%s] %s\n", level, text));
  };
  session->AdoptRecoveredHold();
  // Split mode is used when MARLO_SMOKE_SPLIT is "1" or the second argument is "split" in any
  // case.
  bool split = sys::Getenv("MARLO_SMOKE_SPLIT").value_or("") == "1" ||
               (args.size() > 1 && base::EqualFold(args[1], "split"));
  long long holdMs = 8000;
  // The hold defaults to 8000 ms. A MARLO_SMOKE_HOLD such as "3s" (3000 ms) replaces it only when
  // it parses to more than zero.
  if (long long v = 0; parseDuration(sys::Getenv("MARLO_SMOKE_HOLD").value_or(""), &v) && v > 0) holdMs = v;

  vpn::Options opt;
  opt.ServerURL = cfg.ServerURL;
  opt.GatewayAddress = node.Address;
  opt.Username = cfg.Username;
  opt.Password = cfg.Password;
  opt.SplitTunnel = split;
  if (base::Error err = session->Connect(opt)) {
    // A connect error after a stop request is reported as stopped, not as FAIL 13.
    if (stopCode() != 0) return leaveStopped(*session);
    say("FAIL connect:", err.Text());
    applog::Error("connect-smoke fail: " + err.Text());
    return 13;
  }
  std::string mode = split ? "split" : "global";
  say("CONNECTED mode=" + mode + " — probing exit IP then disconnect");
  applog::Info("connect-smoke CONNECTED mode=" + mode);
  // Five seconds pass before probing, and a stop during them ends the run.
  if (!waitUnlessStopped(5000)) return leaveStopped(*session);
  printExitIPs(mode);
  // stopCode is checked again because the probes themselves do not watch for a stop.
  if (stopCode() != 0 || !waitUnlessStopped(holdMs)) return leaveStopped(*session);
  session->Disconnect();
  say("DISCONNECTED");
  applog::Info("connect-smoke PASS");
  say("=== connect-smoke PASS ===");
  return 0;
}

int runVpnE2E(const std::vector<std::string>& args) {
  // The mode comes from the second argument, trimmed and lower-cased, and defaults to global.
  // "baseline" and "ip" only probe the exit addresses.
  std::string mode = args.size() > 1 ? base::ToLower(base::TrimSpace(args[1])) : "";
  if (mode.empty()) mode = "global";
  if (mode == "baseline" || mode == "ip") {
    printExitIPs("baseline");
    return 0;
  }
  // The variables are set in this process for runConnectSmoke to read: a 3 s hold, and the split
  // flag set or cleared. The arguments pass on too, so a "split" argument also selects split mode
  // there.
  sys::Setenv("MARLO_SMOKE_HOLD", "3s");
  if (mode == "split") sys::Setenv("MARLO_SMOKE_SPLIT", "1");
  else sys::Unsetenv("MARLO_SMOKE_SPLIT");
  return runConnectSmoke(args);
}

}  // namespace marlo
