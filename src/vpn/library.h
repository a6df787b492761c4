/*
 * Declares the interface through which the session calls libopenconnect and the bridge, one pure
 * virtual method per native operation. The session drives a connect through it, runs Mainloop on
 * it until that returns a negative value, and cancels by sending a byte over the command pipe.
 * Because everything is virtual, a fake can take the real library's place without the session
 * changing.
 */
#pragma once
// What the session asks of libopenconnect and the bridge. The product uses
// the loaded library (native/openconnect.h); tests use a scripted fake.

#include <optional>
#include <string>
#include <vector>

#include "native/openconnect.h"

namespace vpn {

class Library {
 public:
  // Virtual so that an implementation can be destroyed through a Library pointer.
  virtual ~Library() = default;
  virtual bool HasProgressBridge() = 0;
  virtual openconnect_progress_vfn RegisterProgress(native::ProgressHandler handler) = 0;
  virtual native::Vpninfo VpninfoNew(const std::string& userAgent, openconnect_validate_peer_cert_vfn validate,
                                     openconnect_process_auth_form_vfn authForm, openconnect_progress_vfn progress,
                                     void* privdata) = 0;
  virtual void VpninfoFree(native::Vpninfo v) = 0;
  virtual void SetLogLevel(native::Vpninfo v, int level) = 0;
  virtual native::CmdPipe SetupCmdPipe(native::Vpninfo v) = 0;
  // The session sends 'x' here to make the library end its loop or blocked call.
  virtual base::Error SendCmd(native::CmdPipe pipe, unsigned char byte) = 0;
  virtual int SetProtocol(native::Vpninfo v, const std::string& name) = 0;
  virtual int ParseURL(native::Vpninfo v, const std::string& url) = 0;
  virtual int ObtainCookie(native::Vpninfo v) = 0;
  virtual int MakeCSTP(native::Vpninfo v) = 0;
  virtual int SetupDTLS(native::Vpninfo v, int attemptPeriod) = 0;
  virtual std::string GetDtlsCipher(native::Vpninfo v) = 0;
  virtual void SetProtectSocketHandler(native::Vpninfo v, openconnect_protect_socket_vfn cb) = 0;
  virtual int SetupTunDeviceOnOSThread(native::Vpninfo v, const std::string& script, const std::string& ifname) = 0;
  virtual std::string GetIfname(native::Vpninfo v) = 0;
  // Inside the certificate callback only (see native::GetPeerCertChain).
  virtual std::optional<std::vector<std::string>> GetPeerCertChain(native::Vpninfo v) = 0;
  virtual std::string GetDnsName(native::Vpninfo v) = 0;
  virtual native::IPInfo GetIPInfo(native::Vpninfo v) = 0;
  // The session calls this with 300 and 10 and repeats while the result is not negative.
  virtual int Mainloop(native::Vpninfo v, int reconnectTimeout, int reconnectInterval) = 0;
  virtual int SetOptionValue(oc_form_opt* opt, const std::string& value) = 0;
  virtual int AddIPv4Address(int ifindex, const std::string& address, const std::string& netmask) = 0;
  virtual void RestoreIPv4Address() = 0;
};

// The loaded libopenconnect and bridge (LoadOpenConnect must have run).
Library& LoadedLibrary();

}  // namespace vpn
