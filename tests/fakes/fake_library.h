#pragma once
// A scripted libopenconnect: results per call, a main loop per context that
// blocks until the cancel byte or a simulated drop, and hooks to play the
// library's callbacks (progress, login form, certificate) during
// authentication. It keeps a registry of live contexts: a call on a freed or
// unknown context, a second free, or a free while another thread is inside
// a call on the same context is recorded as a violation.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "vpn/library.h"

namespace fakes {

class FakeLibrary final : public vpn::Library {
 public:
  std::atomic<int> setProtocolRc{0}, parseUrlRc{0}, obtainCookieRc{0}, makeCstpRc{0}, setupDtlsRc{0}, setupTunRc{0};
  std::atomic<bool> bridge{true};
  native::IPInfo ipinfo{"192.168.99.50", "255.255.255.0", "198.18.3.1", "", {"192.168.99.1"}, 1434, true};
  std::string ifname = "tun-hk01";
  std::function<void(FakeLibrary&)> duringCookie;
  // What the certificate callback may ask for; no chain plays a library
  // without the chain calls.
  std::optional<std::vector<std::string>> peerChain;
  std::string dnsName = "node.hk01.example.com";
  // Called on entry of every call on a context ("cookie", "cstp", "tun",
  // "ifname", "ipinfo", "cipher", "mainloop", ...), outside the fake's lock:
  // tests hold a call here to interleave.
  std::function<void(const std::string& call)> onCall;
  std::vector<std::string> filled;  // "name=value" of form options set
  std::vector<std::string> calls;   // major calls in order
  std::atomic<int> contexts{0}, freed{0}, cancels{0};

  void SetCipher(const std::string& c) {
    std::lock_guard lock(mu_);
    cipher_ = c;
  }
  // The tunnel ends on the library's side (every live context).
  void Drop() {
    std::lock_guard lock(mu_);
    for (auto& [id, c] : live_) c.dropped = true;
    cv_.notify_all();
  }
  // A stuck main loop ignores the cancel byte.
  void SetStuck(bool s) {
    std::lock_guard lock(mu_);
    stuck_ = s;
    cv_.notify_all();
  }
  void Unstick() { SetStuck(false); }
  // Plays the library reporting progress through the bridge.
  void Progress(int level, const char* msg) {
    if (progress_) progress_(priv_, level, msg);
  }
  int Validate(const char* reason) { return validate_(priv_, reason); }
  // Plays the library handing a new UDP socket to the protect callback.
  void ProtectSocket(int fd) {
    openconnect_protect_socket_vfn cb;
    {
      std::lock_guard lock(mu_);
      cb = protect_;
    }
    if (cb) cb(priv_, fd);
  }
  int AuthForm(oc_auth_form* form) { return authForm_(priv_, form); }

  std::vector<std::string> Violations() {
    std::lock_guard lock(mu_);
    return violations_;
  }
  int LiveContexts() {
    std::lock_guard lock(mu_);
    return static_cast<int>(live_.size());
  }
  int InMainloop() {
    std::lock_guard lock(mu_);
    return inMainloop_;
  }
  // Main loops that stay where they are until something new happens.
  int ParkedMainloops() {
    std::lock_guard lock(mu_);
    return parked();
  }
  // Waits until n main loops are parked; false after a minute.
  bool WaitParked(int n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(60), [&] { return parked() == n; });
  }
  std::vector<std::string> Calls() {
    std::lock_guard lock(mu_);
    return calls;
  }

  bool HasProgressBridge() override { return bridge; }
  openconnect_progress_vfn RegisterProgress(native::ProgressHandler h) override {
    std::lock_guard lock(mu_);
    progress_ = h;
    return reinterpret_cast<openconnect_progress_vfn>(&dummyProgress);
  }
  native::Vpninfo VpninfoNew(const std::string&, openconnect_validate_peer_cert_vfn v,
                             openconnect_process_auth_form_vfn a, openconnect_progress_vfn, void* priv) override {
    std::lock_guard lock(mu_);
    validate_ = v;
    authForm_ = a;
    priv_ = priv;
    std::uintptr_t id = 0x1000 + static_cast<std::uintptr_t>(++contexts);
    live_[id] = Ctx{};
    calls.push_back("new");
    return reinterpret_cast<native::Vpninfo>(id);
  }
  void VpninfoFree(native::Vpninfo v) override {
    std::lock_guard lock(mu_);
    auto it = live_.find(key(v));
    if (it == live_.end()) {
      violations_.push_back("free of a freed or unknown context");
      return;
    }
    if (it->second.inCalls > 0) violations_.push_back("free while a call runs on the context");
    live_.erase(it);
    ++freed;
    calls.push_back("free");
  }
  void SetLogLevel(native::Vpninfo v, int) override { Use use(*this, v, "loglevel"); }
  native::CmdPipe SetupCmdPipe(native::Vpninfo v) override {
    Use use(*this, v, "cmdpipe");
    return static_cast<native::CmdPipe>(key(v));
  }
  base::Error SendCmd(native::CmdPipe pipe, unsigned char byte) override {
    std::lock_guard lock(mu_);
    auto it = live_.find(static_cast<std::uintptr_t>(pipe));
    if (it == live_.end()) {
      violations_.push_back("command on the pipe of a freed context");
      return {};
    }
    if (byte == 'x') {
      ++cancels;
      it->second.cancelled = true;
      cv_.notify_all();
    }
    return {};
  }
  int SetProtocol(native::Vpninfo v, const std::string&) override {
    Use use(*this, v, "protocol");
    return setProtocolRc;
  }
  int ParseURL(native::Vpninfo v, const std::string& url) override {
    Use use(*this, v, "url");
    record("url " + url);
    return parseUrlRc;
  }
  // Like the library, a cancelled context fails its network steps.
  int ObtainCookie(native::Vpninfo v) override {
    Use use(*this, v, "cookie");
    if (duringCookie) duringCookie(*this);
    return cancelled(v) ? -1 : obtainCookieRc.load();
  }
  int MakeCSTP(native::Vpninfo v) override {
    Use use(*this, v, "cstp");
    return cancelled(v) ? -1 : makeCstpRc.load();
  }
  int SetupDTLS(native::Vpninfo v, int) override {
    Use use(*this, v, "dtls");
    return setupDtlsRc;
  }
  std::string GetDtlsCipher(native::Vpninfo v) override {
    Use use(*this, v, "cipher");
    std::lock_guard lock(mu_);
    return cipher_;
  }
  void SetProtectSocketHandler(native::Vpninfo v, openconnect_protect_socket_vfn cb) override {
    Use use(*this, v, "protect");
    std::lock_guard lock(mu_);
    protect_ = cb;
  }
  int SetupTunDeviceOnOSThread(native::Vpninfo v, const std::string& script, const std::string& name) override {
    Use use(*this, v, "tun");
    record("tun " + script + " " + name);
    return setupTunRc;
  }
  std::optional<std::vector<std::string>> GetPeerCertChain(native::Vpninfo v) override {
    Use use(*this, v, "peerchain");
    return peerChain;
  }
  std::string GetDnsName(native::Vpninfo v) override {
    Use use(*this, v, "dnsname");
    return dnsName;
  }
  std::string GetIfname(native::Vpninfo v) override {
    Use use(*this, v, "ifname");
    return ifname;
  }
  native::IPInfo GetIPInfo(native::Vpninfo v) override {
    Use use(*this, v, "ipinfo");
    return ipinfo;
  }
  int Mainloop(native::Vpninfo v, int, int) override {
    Use use(*this, v, "mainloop");
    std::unique_lock lock(mu_);
    auto it = live_.find(key(v));
    if (it == live_.end()) return -1;
    ++inMainloop_;
    Ctx& c = it->second;  // stays put: the context cannot be freed while in a call
    c.inLoop = true;
    cv_.notify_all();
    cv_.wait(lock, [&] { return wakes(c); });
    c.inLoop = false;
    c.dropped = false;
    --inMainloop_;
    return -1;
  }
  int SetOptionValue(oc_form_opt* opt, const std::string& value) override {
    filled.push_back(std::string(opt->name) + "=" + value);
    return 0;
  }
  int AddIPv4Address(int, const std::string&, const std::string&) override { return 0; }
  void RestoreIPv4Address() override {}

 private:
  struct Ctx {
    bool cancelled = false, dropped = false, inLoop = false;
    int inCalls = 0;
  };
  bool wakes(const Ctx& c) const { return (c.cancelled && !stuck_) || c.dropped; }
  int parked() const {
    int n = 0;
    for (const auto& [id, c] : live_) n += c.inLoop && !wakes(c);
    return n;
  }
  // Marks a call on a context for its duration.
  struct Use {
    FakeLibrary& f;
    std::uintptr_t id;
    bool ok;
    Use(FakeLibrary& lib, native::Vpninfo v, const char* name) : f(lib), id(key(v)) {
      if (f.onCall) f.onCall(name);
      std::lock_guard lock(f.mu_);
      auto it = f.live_.find(id);
      ok = it != f.live_.end();
      if (ok) ++it->second.inCalls;
      else f.violations_.push_back(std::string("call on a freed or unknown context: ") + name);
    }
    ~Use() {
      std::lock_guard lock(f.mu_);
      auto it = f.live_.find(id);
      if (ok && it != f.live_.end()) --it->second.inCalls;
    }
  };
  static std::uintptr_t key(native::Vpninfo v) { return reinterpret_cast<std::uintptr_t>(v); }
  bool cancelled(native::Vpninfo v) {
    std::lock_guard lock(mu_);
    auto it = live_.find(key(v));
    return it != live_.end() && it->second.cancelled;
  }
  void record(const std::string& c) {
    std::lock_guard lock(mu_);
    calls.push_back(c);
  }
  static void dummyProgress(void*, int, const char*, ...) {}
  std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::uintptr_t, Ctx> live_;
  std::vector<std::string> violations_;
  int inMainloop_ = 0;
  bool stuck_ = false;
  std::string cipher_;
  openconnect_validate_peer_cert_vfn validate_ = nullptr;
  openconnect_process_auth_form_vfn authForm_ = nullptr;
  native::ProgressHandler progress_ = nullptr;
  openconnect_protect_socket_vfn protect_ = nullptr;
  void* priv_ = nullptr;
};

}  // namespace fakes
