/*
 * Binds libopenconnect at run time. LoadOpenConnectFrom opens the first loadable library name,
 * resolves each export into a local Api, loads the progress bridge, and publishes everything into
 * g_api only after all required steps succeed. Every wrapper checks its function pointer and
 * returns a neutral value (-1, nullptr, empty text or nothing) when the export is absent, so an
 * optional export that is missing never crashes a caller. Text crosses the boundary through
 * cString (to C) and GoString (from C). Loading has to come before any wrapper call, or each one
 * returns its neutral value.
 */
#include "native/openconnect.h"

#include <cstring>
#include <mutex>

#include "applog/applog.h"
#include "base/format.h"
#include "native/socket.h"
#include "sys/sys.h"

namespace native {

// Carried as the cause of a missing required export's error, so callers can match it apart from
// load failures.
const base::Error ErrRequiredExport = base::Error::New("required libopenconnect export missing");

namespace {

// GoString's scan limit; text with no zero byte within it is cut at this length.
constexpr std::size_t kMaxGoString = 1048577;
// Stack size requested for the thread that runs setup_tun_device.
constexpr std::size_t kTunStack = 8388608;

// One pointer per export, null until resolved. The last four come from the bridge library and are
// all optional.
struct Api {
  decltype(&openconnect_init_ssl) init_ssl = nullptr;
  decltype(&openconnect_vpninfo_new) vpninfo_new = nullptr;
  decltype(&openconnect_vpninfo_free) vpninfo_free = nullptr;
  decltype(&openconnect_set_protocol) set_protocol = nullptr;
  decltype(&openconnect_parse_url) parse_url = nullptr;
  decltype(&openconnect_set_option_value) set_option_value = nullptr;
  decltype(&openconnect_obtain_cookie) obtain_cookie = nullptr;
  decltype(&openconnect_make_cstp_connection) make_cstp_connection = nullptr;
  decltype(&openconnect_setup_dtls) setup_dtls = nullptr;
  decltype(&openconnect_get_dtls_cipher) get_dtls_cipher = nullptr;
  decltype(&openconnect_set_protect_socket_handler) set_protect_socket_handler = nullptr;
  decltype(&openconnect_mainloop) mainloop = nullptr;
  decltype(&openconnect_setup_tun_device) setup_tun_device = nullptr;
  decltype(&openconnect_get_ip_info) get_ip_info = nullptr;
  decltype(&openconnect_get_ifname) get_ifname = nullptr;
  decltype(&openconnect_setup_cmd_pipe) setup_cmd_pipe = nullptr;
  decltype(&openconnect_set_loglevel) set_loglevel = nullptr;
  decltype(&openconnect_get_peer_cert_chain) get_peer_cert_chain = nullptr;
  decltype(&openconnect_free_peer_cert_chain) free_peer_cert_chain = nullptr;
  decltype(&openconnect_get_dnsname) get_dnsname = nullptr;

  void (*set_progress_handler)(ProgressHandler) = nullptr;
  openconnect_progress_vfn (*get_progress_callback)() = nullptr;
  int (*add_ipv4_address)(int, const char*, const char*) = nullptr;
  void (*restore_ipv4_address)() = nullptr;
};

// g_loadMu serialises loading. g_loaded is set only after a full success, so a failed load can be
// tried again.
std::mutex g_loadMu;
bool g_loaded = false;
Api g_api;

// A missing optional export leaves *out null and returns no error. A missing required one returns
// an error naming the symbol and library, with ErrRequiredExport as its cause.
template <typename F>
base::Error resolve(void* lib, const std::string& libName, const char* name, F* out, bool required) {
  auto sym = sys::FindSymbol(lib, name);
  if (!sym) {
    if (!required) return {};
    return base::Errorf("failed to find %s in %s: %w", name, libName,
                        base::Error::WithCause(sym.error().Text(), ErrRequiredExport));
  }
  *out = reinterpret_cast<F>(*sym);
  return {};
}

}  // namespace

// Tried in this order; the first that loads is used.
const std::vector<std::string>& LibraryNames() {
#ifdef _WIN32
  static const std::vector<std::string> names{"libopenconnect.dll", "libopenconnect-5.dll"};
#else
  static const std::vector<std::string> names{"libopenconnect.so.5", "libopenconnect.so"};
#endif
  return names;
}

const std::string& BridgeName() {
#ifdef _WIN32
  static const std::string name = "oc_progress_bridge.dll";
#else
  static const std::string name = "liboc_progress_bridge.so";
#endif
  return name;
}

base::Error LoadOpenConnect() { return LoadOpenConnectFrom(LibraryNames(), BridgeName()); }

base::Error LoadOpenConnectFrom(const std::vector<std::string>& libraryNames, const std::string& bridgeName) {
  std::lock_guard lock(g_loadMu);
  if (g_loaded) return {};
  void* lib = nullptr;
  std::string libName;
  // This is the error reported when the name list is empty.
  base::Error lastErr = base::Error::New("no library name");
  // The first name that loads wins. For each failing name its error replaces lastErr, so the
  // report shows the last failure.
  for (const auto& name : libraryNames) {
    auto h = sys::LoadDynamicLibrary(name);
    if (h) {
      lib = *h;
      libName = name;
      break;
    }
    lastErr = h.error();
  }
  if (!lib) return base::Errorf("加载 libopenconnect 失败: %w", lastErr);

  // Resolved into a local copy, so an error part-way leaves g_api and g_loaded unchanged.
  Api api;
// Pastes "openconnect_" before the field name and returns on the first required export that is
// missing.
#define OC_RESOLVE(field, req)                                                                  \
  if (base::Error e = resolve(lib, libName, "openconnect_" #field, &api.field, req)) return e;
  OC_RESOLVE(init_ssl, true)
  OC_RESOLVE(vpninfo_new, true)
  OC_RESOLVE(vpninfo_free, true)
  OC_RESOLVE(set_protocol, true)
  OC_RESOLVE(parse_url, true)
  OC_RESOLVE(set_option_value, true)
  OC_RESOLVE(obtain_cookie, true)
  OC_RESOLVE(make_cstp_connection, true)
  OC_RESOLVE(setup_dtls, true)
  OC_RESOLVE(get_dtls_cipher, false)
  OC_RESOLVE(set_protect_socket_handler, false)
  OC_RESOLVE(mainloop, true)
  OC_RESOLVE(setup_tun_device, true)
  OC_RESOLVE(get_ip_info, true)
  OC_RESOLVE(get_ifname, true)
  OC_RESOLVE(setup_cmd_pipe, true)
  OC_RESOLVE(set_loglevel, true)
  OC_RESOLVE(get_peer_cert_chain, false)
  OC_RESOLVE(free_peer_cert_chain, false)
  OC_RESOLVE(get_dnsname, false)
#undef OC_RESOLVE

  auto bridge = sys::LoadDynamicLibrary(bridgeName);
  // The bridge file itself must load, though each of its exports is optional. A missing one only
  // turns off progress or the address calls.
  if (!bridge) return base::Errorf("加载 oc_progress_bridge 失败: %w", bridge.error());
  (void)resolve(*bridge, bridgeName, "oc_set_progress_handler", &api.set_progress_handler, false);
  (void)resolve(*bridge, bridgeName, "oc_get_progress_callback", &api.get_progress_callback, false);
  (void)resolve(*bridge, bridgeName, "oc_add_ipv4_address", &api.add_ipv4_address, false);
  (void)resolve(*bridge, bridgeName, "oc_restore_ipv4_address", &api.restore_ipv4_address, false);

  // Published only after every required export and the bridge have been found.
  g_api = api;
  g_loaded = true;
  return {};
}

// A zero byte would cut the text short on the C side, so such text becomes null. E.g. "a\0b" gives
// null; "" gives a pointer to "" unless emptyIsNull, then null.
CString cString(const std::string& s, bool emptyIsNull) {
  if (s.find('\0') != std::string::npos || (emptyIsNull && s.empty())) return {};
  return {s, false};
}

// memchr stops at the first zero or at kMaxGoString; "abc\0" gives "abc".
std::string GoString(const char* p) {
  if (!p) return {};
  const void* end = std::memchr(p, 0, kMaxGoString);
  return std::string(p, end ? static_cast<const char*>(end) - p : kMaxGoString);
}

int InitSSL() { return g_api.init_ssl ? g_api.init_ssl() : -1; }

Vpninfo VpninfoNew(const std::string& userAgent, openconnect_validate_peer_cert_vfn validate,
                   openconnect_write_new_config_vfn writeConfig, openconnect_process_auth_form_vfn authForm,
                   openconnect_progress_vfn progress, void* privdata) {
  // Without the export there is no context; callers get nullptr.
  if (!g_api.vpninfo_new) return nullptr;
  CString ua = cString(userAgent);
  return g_api.vpninfo_new(ua.get(), validate, writeConfig, authForm, progress, privdata);
}

void VpninfoFree(Vpninfo v) {
  if (!v || !g_api.vpninfo_free) return;
  g_api.vpninfo_free(v);
  // After the library frees the context, tunnel descriptors it left open are closed (Linux only).
  releaseLeakedTunDescriptors();
}

void SetLogLevel(Vpninfo v, int level) {
  if (v && g_api.set_loglevel) g_api.set_loglevel(v, level);
}

CmdPipe SetupCmdPipe(Vpninfo v) {
  // -1 is also a value ValidCmdPipe rejects, so a failed setup is caught before any send.
  if (!v || !g_api.setup_cmd_pipe) return -1;
  return static_cast<CmdPipe>(g_api.setup_cmd_pipe(v));
}

// Both 0 and -1 count as no pipe.
bool ValidCmdPipe(CmdPipe p) { return p != 0 && p != static_cast<CmdPipe>(-1); }

// A name holding a zero byte reaches the library as a null pointer.
int SetProtocol(Vpninfo v, const std::string& name) {
  CString c = cString(name);
  return g_api.set_protocol ? g_api.set_protocol(v, c.get()) : -1;
}

int ParseURL(Vpninfo v, const std::string& url) {
  CString c = cString(url);
  return g_api.parse_url ? g_api.parse_url(v, c.get()) : -1;
}

int ObtainCookie(Vpninfo v) { return g_api.obtain_cookie ? g_api.obtain_cookie(v) : -1; }
int MakeCSTP(Vpninfo v) { return g_api.make_cstp_connection ? g_api.make_cstp_connection(v) : -1; }
int SetupDTLS(Vpninfo v, int attemptPeriod) { return g_api.setup_dtls ? g_api.setup_dtls(v, attemptPeriod) : -1; }

// Lets callers know whether an empty GetDtlsCipher means "no cipher" or "cannot ask".
bool HasDtlsCipherQuery() { return g_api.get_dtls_cipher != nullptr; }

std::string GetDtlsCipher(Vpninfo v) {
  if (!v || !g_api.get_dtls_cipher) return {};
  return GoString(g_api.get_dtls_cipher(v));
}

void SetProtectSocketHandler(Vpninfo v, openconnect_protect_socket_vfn cb) {
  if (v && g_api.set_protect_socket_handler) g_api.set_protect_socket_handler(v, cb);
}

// Empty script or interface name is passed as null, meaning "none".
int SetupTunDevice(Vpninfo v, const std::string& script, const std::string& ifname) {
  if (!g_api.setup_tun_device) return -1;
  CString s = cString(script, true), n = cString(ifname, true);
  return g_api.setup_tun_device(v, s.get(), n.get());
}

namespace {
// Lives on the caller's stack; result starts at -1, so a thread that never runs the call leaves a
// failure. The caller reads result only after RunOnThreadWithStack returns true.
struct SetupTunArgs {
  Vpninfo vpninfo;
  const char* script;
  const char* ifname;
  int result;
};
void setupTunThreadMain(void* p) {
  auto* args = static_cast<SetupTunArgs*>(p);
  if (!args || !g_api.setup_tun_device) return;
  args->result = g_api.setup_tun_device(args->vpninfo, args->script, args->ifname);
}
}  // namespace

// Runs setup_tun_device on a new thread with the kTunStack stack; when that thread cannot be
// started, it calls the library on the current thread instead.
int SetupTunDeviceOnOSThread(Vpninfo v, const std::string& script, const std::string& ifname) {
  CString s = cString(script, true), n = cString(ifname, true);
  // Non-empty text that cString refused (it held a zero byte) fails here with -1 rather than
  // reaching the library as null, which would read as "none".
  if ((!script.empty() && s.null) || (!ifname.empty() && n.null)) return -1;
  SetupTunArgs args{v, s.get(), n.get(), -1};
  unsigned long tid = 0;
  std::string err;
  if (sys::RunOnThreadWithStack(kTunStack, setupTunThreadMain, &args, &tid, &err)) {
    applog::Infof("setup_tun thread id=%d stack=%d script=%s", tid, kTunStack, script);
    return args.result;
  }
  applog::Warnf("thread for setup_tun failed: %v; falling back to direct call", err);
  return SetupTunDevice(v, script, ifname);
}

std::string GetIfname(Vpninfo v) {
  if (!v || !g_api.get_ifname) return {};
  return GoString(g_api.get_ifname(v));
}

// Gives nothing unless both the get and free exports exist, so a fetched chain is always released.
std::optional<std::vector<std::string>> GetPeerCertChain(Vpninfo v) {
  if (!v || !g_api.get_peer_cert_chain || !g_api.free_peer_cert_chain) return std::nullopt;
  oc_cert* certs = nullptr;
  int n = g_api.get_peer_cert_chain(v, &certs);
  if (n <= 0 || !certs) return std::nullopt;
  std::vector<std::string> out;
  bool whole = true;
  // Any entry without DER data discards the whole chain after freeing it, so a partial chain is
  // never returned.
  for (int i = 0; i < n; ++i) {
    if (!certs[i].der_data || certs[i].der_len <= 0) {
      whole = false;
      break;
    }
    // Bytes are copied out before free_peer_cert_chain releases them.
    out.emplace_back(reinterpret_cast<const char*>(certs[i].der_data), static_cast<std::size_t>(certs[i].der_len));
  }
  g_api.free_peer_cert_chain(v, certs);
  if (!whole) return std::nullopt;
  return out;
}

std::string GetDnsName(Vpninfo v) {
  if (!v || !g_api.get_dnsname) return {};
  return GoString(g_api.get_dnsname(v));
}

int Mainloop(Vpninfo v, int reconnectTimeout, int reconnectInterval) {
  return g_api.mainloop ? g_api.mainloop(v, reconnectTimeout, reconnectInterval) : -1;
}

IPInfo GetIPInfo(Vpninfo v) {
  IPInfo out;
  if (!v || !g_api.get_ip_info) return out;
  const oc_ip_info* info = nullptr;
  const oc_vpn_option* cstp = nullptr;
  const oc_vpn_option* dtls = nullptr;
  if (g_api.get_ip_info(v, &info, &cstp, &dtls) != 0 || !info) return out;
  out.address = GoString(info->addr);
  out.netmask = GoString(info->netmask);
  if (out.netmask.empty()) out.netmask = "255.255.255.255";
  // At most three DNS servers; empty slots are skipped, so the list holds no blanks.
  for (int i = 0; i < 3; ++i) {
    std::string d = GoString(info->dns[i]);
    if (!d.empty()) out.dns.push_back(d);
  }
  out.address6 = GoString(info->netmask6);
  if (out.address6.empty() && info->addr6) out.address6 = GoString(info->addr6) + "/128";
  out.mtu = info->mtu;
  out.gateway = GoString(info->gateway_addr);
  out.ok = !out.address.empty();
  return out;
}

// Rejects 0 and -1 before any socket call.
base::Error SendCmd(CmdPipe pipe, unsigned char byte) {
  if (!ValidCmdPipe(pipe)) return InvalidArgumentError();
  return SendOneByte(pipe, byte);
}

int SetOptionValue(oc_form_opt* opt, const std::string& value) {
  if (!opt || !g_api.set_option_value) return -1;
  CString c = cString(value);
  return g_api.set_option_value(opt, c.get());
}

// Both bridge calls are needed: one stores the handler, the other supplies the callback.
bool HasProgressBridge() { return g_api.set_progress_handler && g_api.get_progress_callback; }

// Stores handler in the bridge and returns the bridge's own C callback for VpninfoNew; nullptr
// when the bridge lacks either call.
openconnect_progress_vfn RegisterProgress(ProgressHandler handler) {
  if (!HasProgressBridge()) return nullptr;
  g_api.set_progress_handler(handler);
  return g_api.get_progress_callback();
}

int AddIPv4Address(int ifindex, const std::string& address, const std::string& netmask) {
  // 1 when the bridge lacks the call, the same nonzero kind of result a failing call gives.
  if (!g_api.add_ipv4_address) return 1;
  CString a = cString(address), m = cString(netmask);
  return g_api.add_ipv4_address(ifindex, a.get(), m.get());
}

void RestoreIPv4Address() {
  if (g_api.restore_ipv4_address) g_api.restore_ipv4_address();
}

}  // namespace native
