/* A stand-in for libopenconnect.dll in the Windows test set: it exports every
 * function the client resolves and behaves like a library on a machine that
 * reaches no VPN server, so the client starts, and a connect fails the way a
 * dead network makes it fail. Never shipped. */
#include <winsock2.h>
#include <ws2tcpip.h>

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <openconnect.h>

#define EXPORT __declspec(dllexport)

/* Private layout behind the library's opaque handle. progress and privdata come from vpninfo_new,
   host from parse_url, and the two command sockets from setup_cmd_pipe. */
struct openconnect_info {
  void *privdata;
  openconnect_progress_vfn progress;
  char host[256];
  SOCKET cmdSend, cmdRecv;
};

/* Formats into a 512-byte buffer and hands the result on through "%s", so percent signs in a host
   name are not read as directives; with no callback, nothing is reported. */
static void report(struct openconnect_info *v, int level, const char *fmt, ...) {
  if (!v->progress) return;
  char line[512];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(line, sizeof line, fmt, ap);
  va_end(ap);
  v->progress(v->privdata, level, "%s", line);
}

/* Winsock must be started before setup_cmd_pipe can open sockets; a failure maps to -EIO, keeping
   the library's negative-errno convention. */
EXPORT int openconnect_init_ssl(void) {
  WSADATA wsa;
  return WSAStartup(MAKEWORD(2, 2), &wsa) == 0 ? 0 : -EIO;
}

EXPORT struct openconnect_info *openconnect_vpninfo_new(const char *useragent,
                                                        openconnect_validate_peer_cert_vfn validate,
                                                        openconnect_write_new_config_vfn write_config,
                                                        openconnect_process_auth_form_vfn process_auth_form,
                                                        openconnect_progress_vfn progress, void *privdata) {
  (void)useragent, (void)validate, (void)write_config, (void)process_auth_form;
  struct openconnect_info *v = calloc(1, sizeof *v);
  if (!v) return NULL;
  v->privdata = privdata;
  v->progress = progress;
  /* INVALID_SOCKET marks "not created", so free closes only real sockets and setup_cmd_pipe knows
     it must build the pair. */
  v->cmdSend = v->cmdRecv = INVALID_SOCKET;
  return v;
}

EXPORT void openconnect_vpninfo_free(struct openconnect_info *v) {
  if (!v) return;
  if (v->cmdSend != INVALID_SOCKET) closesocket(v->cmdSend);
  if (v->cmdRecv != INVALID_SOCKET) closesocket(v->cmdRecv);
  free(v);
}

EXPORT int openconnect_set_protocol(struct openconnect_info *v, const char *protocol) {
  (void)v;
  /* Only "anyconnect" is accepted; any other name, or NULL, gives -EINVAL. */
  return protocol && strcmp(protocol, "anyconnect") == 0 ? 0 : -EINVAL;
}

EXPORT int openconnect_parse_url(struct openconnect_info *v, const char *url) {
  if (!v || !url) return -EINVAL;
  const char *h = strstr(url, "://");
  h = h ? h + 3 : url;
  size_t n = strcspn(h, ":/");
  if (n == 0 || n >= sizeof v->host) return -EINVAL;
  memcpy(v->host, h, n);
  v->host[n] = 0;
  return 0;
}

/* Frees the old value and stores a copy of the new one, so the caller keeps its string; NULL
   clears the value. */
EXPORT int openconnect_set_option_value(struct oc_form_opt *opt, const char *value) {
  if (!opt) return -EINVAL;
  free(opt->_value);
  opt->_value = value ? _strdup(value) : NULL;
  return 0;
}

/* No server answers: the first network step fails. */
EXPORT int openconnect_obtain_cookie(struct openconnect_info *v) {
  /* Reports the host at PRG_ERR and fails, so authentication never yields a cookie. */
  report(v, PRG_ERR, "Failed to connect to host %s\n", v->host);
  return -EINVAL;
}

EXPORT int openconnect_make_cstp_connection(struct openconnect_info *v) {
  report(v, PRG_ERR, "Failed to connect to host %s\n", v->host);
  return -EINVAL;
}

EXPORT int openconnect_setup_dtls(struct openconnect_info *v, int attempt_period) {
  (void)v, (void)attempt_period;
  /* DTLS never comes up, and get_dtls_cipher below reports no cipher. */
  return -EINVAL;
}

EXPORT const char *openconnect_get_dtls_cipher(struct openconnect_info *v) {
  (void)v;
  return NULL;
}

EXPORT void openconnect_set_protect_socket_handler(struct openconnect_info *v, openconnect_protect_socket_vfn h) {
  (void)v, (void)h;
}

/* Returns at once after one error report instead of running a loop. */
EXPORT int openconnect_mainloop(struct openconnect_info *v, int reconnect_timeout, int reconnect_interval) {
  (void)reconnect_timeout, (void)reconnect_interval;
  report(v, PRG_ERR, "Not connected\n");
  return -EPIPE;
}

EXPORT int openconnect_setup_tun_device(struct openconnect_info *v, const char *vpnc_script, const char *ifname) {
  (void)vpnc_script, (void)ifname;
  report(v, PRG_ERR, "No tunnel device\n");
  return -EIO;
}

EXPORT int openconnect_get_ip_info(struct openconnect_info *v, const struct oc_ip_info **info,
                                   const struct oc_vpn_option **cstp, const struct oc_vpn_option **dtls) {
  (void)v;
  /* Outputs are cleared before the failure, so a caller that reads them anyway sees NULL rather
     than stale pointers. */
  if (info) *info = NULL;
  if (cstp) *cstp = NULL;
  if (dtls) *dtls = NULL;
  return -EINVAL;
}

EXPORT const char *openconnect_get_ifname(struct openconnect_info *v) {
  (void)v;
  return NULL;
}

/* A working command pipe: a loopback UDP pair, as the real library makes on
 * Windows, so that a cancel byte written by the client goes somewhere. */
EXPORT SOCKET openconnect_setup_cmd_pipe(struct openconnect_info *v) {
  if (!v) return INVALID_SOCKET;
  /* A second call returns the same send socket rather than building another pair. */
  if (v->cmdSend != INVALID_SOCKET) return v->cmdSend;
  /* The zeroed port lets bind choose a free loopback port, which getsockname then reads back into
     a. */
  struct sockaddr_in a = {0};
  int len = sizeof a;
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  SOCKET r = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  SOCKET s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  /* Binds the receiver, learns its port, and connects the sender to it, so that each send on s
     arrives at r. On any failure both sockets are closed and the fields stay INVALID_SOCKET, so a
     later call tries again. */
  if (r == INVALID_SOCKET || s == INVALID_SOCKET || bind(r, (struct sockaddr *)&a, sizeof a) != 0 ||
      getsockname(r, (struct sockaddr *)&a, &len) != 0 || connect(s, (struct sockaddr *)&a, sizeof a) != 0) {
    if (r != INVALID_SOCKET) closesocket(r);
    if (s != INVALID_SOCKET) closesocket(s);
    return INVALID_SOCKET;
  }
  v->cmdRecv = r;
  v->cmdSend = s;
  return s;
}

/* The level is ignored, so report forwards every message whatever the client sets. */
EXPORT void openconnect_set_loglevel(struct openconnect_info *v, int level) {
  (void)v, (void)level;
}
