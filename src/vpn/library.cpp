/*
 * Implements Library for the real library: each method forwards its arguments unchanged to the
 * native:: function of the same name and returns its result, and the class keeps no state of its
 * own. LoadedLibrary hands every caller one shared instance, so the session's calls all reach the
 * same loaded bridge. Tests substitute their own Library instead of this one.
 */
#include "vpn/library.h"

namespace vpn {
namespace {

// In an unnamed namespace and final, so LoadedLibrary is the only way to reach it.
class Loaded final : public Library {
 public:
  bool HasProgressBridge() override { return native::HasProgressBridge(); }
  openconnect_progress_vfn RegisterProgress(native::ProgressHandler h) override { return native::RegisterProgress(h); }
  native::Vpninfo VpninfoNew(const std::string& ua, openconnect_validate_peer_cert_vfn validate,
                             openconnect_process_auth_form_vfn authForm, openconnect_progress_vfn progress,
                             void* privdata) override {
    // The native call takes one more callback, between validate and authForm, than the interface
    // offers; it always receives nullptr here.
    return native::VpninfoNew(ua, validate, nullptr, authForm, progress, privdata);
  }
  void VpninfoFree(native::Vpninfo v) override { native::VpninfoFree(v); }
  void SetLogLevel(native::Vpninfo v, int level) override { native::SetLogLevel(v, level); }
  native::CmdPipe SetupCmdPipe(native::Vpninfo v) override { return native::SetupCmdPipe(v); }
  base::Error SendCmd(native::CmdPipe p, unsigned char b) override { return native::SendCmd(p, b); }
  int SetProtocol(native::Vpninfo v, const std::string& n) override { return native::SetProtocol(v, n); }
  int ParseURL(native::Vpninfo v, const std::string& u) override { return native::ParseURL(v, u); }
  int ObtainCookie(native::Vpninfo v) override { return native::ObtainCookie(v); }
  int MakeCSTP(native::Vpninfo v) override { return native::MakeCSTP(v); }
  int SetupDTLS(native::Vpninfo v, int p) override { return native::SetupDTLS(v, p); }
  std::string GetDtlsCipher(native::Vpninfo v) override { return native::GetDtlsCipher(v); }
  void SetProtectSocketHandler(native::Vpninfo v, openconnect_protect_socket_vfn cb) override {
    native::SetProtectSocketHandler(v, cb);
  }
  int SetupTunDeviceOnOSThread(native::Vpninfo v, const std::string& s, const std::string& n) override {
    return native::SetupTunDeviceOnOSThread(v, s, n);
  }
  std::string GetIfname(native::Vpninfo v) override { return native::GetIfname(v); }
  std::optional<std::vector<std::string>> GetPeerCertChain(native::Vpninfo v) override {
    return native::GetPeerCertChain(v);
  }
  std::string GetDnsName(native::Vpninfo v) override { return native::GetDnsName(v); }
  native::IPInfo GetIPInfo(native::Vpninfo v) override { return native::GetIPInfo(v); }
  int Mainloop(native::Vpninfo v, int t, int i) override { return native::Mainloop(v, t, i); }
  int SetOptionValue(oc_form_opt* opt, const std::string& value) override { return native::SetOptionValue(opt, value); }
  int AddIPv4Address(int i, const std::string& a, const std::string& m) override { return native::AddIPv4Address(i, a, m); }
  void RestoreIPv4Address() override { native::RestoreIPv4Address(); }
};

}  // namespace

// A function-local static: built on first call, with initialisation made thread-safe by the
// language, and the same object returned thereafter.
Library& LoadedLibrary() {
  static Loaded lib;
  return lib;
}

}  // namespace vpn
