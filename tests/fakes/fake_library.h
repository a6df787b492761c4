#pragma once
// A scripted libopenconnect: results per call, a main loop that blocks until
// the cancel byte or a simulated drop, and hooks to play the library's
// callbacks (progress, login form, certificate) during authentication.

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "vpn/library.h"

namespace fakes {

class FakeLibrary final : public vpn::Library {
 public:
  int setProtocolRc = 0, parseUrlRc = 0, obtainCookieRc = 0, makeCstpRc = 0, setupDtlsRc = 0, setupTunRc = 0;
  bool bridge = true;
  native::IPInfo ipinfo{"192.168.99.50", "255.255.255.0", "198.18.3.1", {"192.168.99.1"}, 1434, true};
  std::string ifname = "tun-hk01";
  std::function<void(FakeLibrary&)> duringCookie;
  std::vector<std::string> filled;  // "name=value" of form options set
  std::vector<std::string> calls;   // major calls in order
  int contexts = 0, freed = 0, cancels = 0;

  void SetCipher(const std::string& c) {
    std::lock_guard lock(mu_);
    cipher_ = c;
  }
  // The tunnel ends on the library's side.
  void Drop() {
    std::lock_guard lock(mu_);
    dropped_ = true;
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
  int AuthForm(oc_auth_form* form) { return authForm_(priv_, form); }

  bool HasProgressBridge() override { return bridge; }
  openconnect_progress_vfn RegisterProgress(native::ProgressHandler h) override {
    progress_ = h;
    return reinterpret_cast<openconnect_progress_vfn>(&dummyProgress);
  }
  native::Vpninfo VpninfoNew(const std::string&, openconnect_validate_peer_cert_vfn v,
                             openconnect_process_auth_form_vfn a, openconnect_progress_vfn, void* priv) override {
    std::lock_guard lock(mu_);
    validate_ = v;
    authForm_ = a;
    priv_ = priv;
    cancelled_ = false;
    ++contexts;
    calls.push_back("new");
    return reinterpret_cast<native::Vpninfo>(static_cast<std::uintptr_t>(0x1000 + contexts));
  }
  void VpninfoFree(native::Vpninfo) override {
    std::lock_guard lock(mu_);
    ++freed;
    calls.push_back("free");
  }
  void SetLogLevel(native::Vpninfo, int) override {}
  native::CmdPipe SetupCmdPipe(native::Vpninfo) override { return 7; }
  base::Error SendCmd(native::CmdPipe, unsigned char byte) override {
    std::lock_guard lock(mu_);
    if (byte == 'x') {
      ++cancels;
      cancelled_ = true;
      cv_.notify_all();
    }
    return {};
  }
  int SetProtocol(native::Vpninfo, const std::string&) override { return setProtocolRc; }
  int ParseURL(native::Vpninfo, const std::string& url) override {
    record("url " + url);
    return parseUrlRc;
  }
  int ObtainCookie(native::Vpninfo) override {
    if (duringCookie) duringCookie(*this);
    return obtainCookieRc;
  }
  int MakeCSTP(native::Vpninfo) override { return makeCstpRc; }
  int SetupDTLS(native::Vpninfo, int) override { return setupDtlsRc; }
  std::string GetDtlsCipher(native::Vpninfo) override {
    std::lock_guard lock(mu_);
    return cipher_;
  }
  void SetProtectSocketHandler(native::Vpninfo, openconnect_protect_socket_vfn cb) override { protect_ = cb; }
  int SetupTunDeviceOnOSThread(native::Vpninfo, const std::string& script, const std::string& name) override {
    record("tun " + script + " " + name);
    return setupTunRc;
  }
  std::string GetIfname(native::Vpninfo) override { return ifname; }
  native::IPInfo GetIPInfo(native::Vpninfo) override { return ipinfo; }
  int Mainloop(native::Vpninfo, int, int) override {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return (cancelled_ && !stuck_) || dropped_; });
    dropped_ = false;
    return -1;
  }
  int SetOptionValue(oc_form_opt* opt, const std::string& value) override {
    filled.push_back(std::string(opt->name) + "=" + value);
    return 0;
  }
  int AddIPv4Address(int, const std::string&, const std::string&) override { return 0; }
  void RestoreIPv4Address() override {}

 private:
  void record(const std::string& c) {
    std::lock_guard lock(mu_);
    calls.push_back(c);
  }
  static void dummyProgress(void*, int, const char*, ...) {}
  std::mutex mu_;
  std::condition_variable cv_;
  bool cancelled_ = false, dropped_ = false, stuck_ = false;
  std::string cipher_;
  openconnect_validate_peer_cert_vfn validate_ = nullptr;
  openconnect_process_auth_form_vfn authForm_ = nullptr;
  native::ProgressHandler progress_ = nullptr;
  openconnect_protect_socket_vfn protect_ = nullptr;
  void* priv_ = nullptr;
};

}  // namespace fakes
