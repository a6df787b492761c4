#pragma once
// The libopenconnect binding: loads the library and the progress bridge at
// run time and offers one thin wrapper per native call.

#include "native/oc_header.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

namespace native {

using Vpninfo = openconnect_info*;
// The command pipe's socket value (a SOCKET on Windows, an fd on Linux).
using CmdPipe = std::intptr_t;

// Progress handler as the bridge calls it: level 0 error, 1 info, 2 debug, 3 trace.
using ProgressHandler = int (*)(void* privdata, int level, const char* message);

// A required export the library lacks: start-up treats it as an unexpected
// failure rather than a load error.
extern const base::Error ErrRequiredExport;

// The names tried in order, and the bridge's name, on this platform.
const std::vector<std::string>& LibraryNames();
const std::string& BridgeName();

// Loads both libraries once per process.
base::Error LoadOpenConnect();
base::Error LoadOpenConnectFrom(const std::vector<std::string>& libraryNames, const std::string& bridgeName);

int InitSSL();
Vpninfo VpninfoNew(const std::string& userAgent, openconnect_validate_peer_cert_vfn validate,
                   openconnect_write_new_config_vfn writeConfig, openconnect_process_auth_form_vfn authForm,
                   openconnect_progress_vfn progress, void* privdata);
void VpninfoFree(Vpninfo v);
void SetLogLevel(Vpninfo v, int level);
CmdPipe SetupCmdPipe(Vpninfo v);
bool ValidCmdPipe(CmdPipe p);
int SetProtocol(Vpninfo v, const std::string& name);
int ParseURL(Vpninfo v, const std::string& url);
int ObtainCookie(Vpninfo v);
int MakeCSTP(Vpninfo v);
int SetupDTLS(Vpninfo v, int attemptPeriod);
std::string GetDtlsCipher(Vpninfo v);
bool HasDtlsCipherQuery();
void SetProtectSocketHandler(Vpninfo v, openconnect_protect_socket_vfn cb);
int SetupTunDevice(Vpninfo v, const std::string& script, const std::string& ifname);
int SetupTunDeviceOnOSThread(Vpninfo v, const std::string& script, const std::string& ifname);
std::string GetIfname(Vpninfo v);
// The server's certificates as it sent them (DER, leaf first) and the host
// name its certificate must carry. Only valid inside the certificate
// callback; nothing when the library lacks these calls.
std::optional<std::vector<std::string>> GetPeerCertChain(Vpninfo v);
std::string GetDnsName(Vpninfo v);
int Mainloop(Vpninfo v, int reconnectTimeout, int reconnectInterval);
base::Error SendCmd(CmdPipe pipe, unsigned char byte);

struct IPInfo {
  std::string address, netmask, gateway;
  std::vector<std::string> dns;
  int mtu = 0;
  bool ok = false;
  std::string address6;  // "2001:db8::2/64"; empty when the server gave none
};
IPInfo GetIPInfo(Vpninfo v);

// Fills one option of a login form.
int SetOptionValue(oc_form_opt* opt, const std::string& value);

// Bridge calls.
bool HasProgressBridge();
openconnect_progress_vfn RegisterProgress(ProgressHandler handler);
int AddIPv4Address(int ifindex, const std::string& address, const std::string& netmask);
void RestoreIPv4Address();

// Text conversions at the library boundary.
struct CString {
  std::string storage;
  bool null = true;
  const char* get() const { return null ? nullptr : storage.c_str(); }
};
// A text with a zero byte becomes null; an empty one too where null means "none".
CString cString(const std::string& s, bool emptyIsNull = false);
// Up to the terminating zero, bounded at 1,048,577 bytes; null gives "".
std::string GoString(const char* p);

}  // namespace native
