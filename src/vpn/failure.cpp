/*
 * Sorts connection errors into Failure kinds and turns each kind into a stable name, a user text
 * and an error. The kKinds table is the single list used by FailureOf, FailureName,
 * FailureFromName and FailureError. Every kind except Other is matched through its sentinel error,
 * and Other serves as the fallback. FailureError wraps the sentinel as the cause, so FailureOf
 * gives back the same kind.
 */
#include "vpn/failure.h"

#include <array>

#include "base/i18n.h"
#include "vpn/sessionlimit.h"

namespace vpn {

const base::Error ErrCertificate = base::Error::New("certificate");
const base::Error ErrUnreachable = base::Error::New("unreachable");
const base::Error ErrTls = base::Error::New("tls");
const base::Error ErrTimeout = base::Error::New("timeout");
const base::Error ErrAuthRefused = base::Error::New("auth refused");
const base::Error ErrSessionLimit = base::Error::New("session limit");

namespace {

struct FailureKind {
  Failure failure;
  const char* name;
  const base::Error* sentinel;
};

// Failure::None is not in the table, so FailureName(None) is "" and an unknown name maps to None;
// Other has no sentinel, so the loops in FailureOf and FailureError never match it.
const std::array<FailureKind, 7> kKinds = {{
    {Failure::Certificate, "certificate", &ErrCertificate},
    {Failure::Unreachable, "unreachable", &ErrUnreachable},
    {Failure::Tls, "tls", &ErrTls},
    {Failure::Timeout, "timeout", &ErrTimeout},
    {Failure::AuthRefused, "auth-refused", &ErrAuthRefused},
    {Failure::SessionLimit, "session-limit", &ErrSessionLimit},
    {Failure::Other, "failed", nullptr},
}};

}  // namespace

// The table is checked in order, so an error that matches several sentinels gets the first listed
// kind.
Failure FailureOf(const base::Error& err) {
  if (!err) return Failure::None;
  for (const auto& k : kKinds)
    if (k.sentinel && base::Is(err, *k.sentinel)) return k.failure;
  return Failure::Other;
}

std::string FailureName(Failure f) {
  for (const auto& k : kKinds)
    if (k.failure == f) return k.name;
  return "";
}

// The name "failed" gives Other, and any name not in the table gives None.
Failure FailureFromName(std::string_view name) {
  for (const auto& k : kKinds)
    if (name == k.name) return k.failure;
  return Failure::None;
}

std::string FailureText(Failure f) {
  switch (f) {
    case Failure::Certificate:
      return base::S("Server certificate check failed. Contact support.", "服务器证书验证失败，请联系管理员");
    case Failure::Unreachable:
      return base::S("Could not reach the VPN server. Check the address and network.",
                     "无法连接到 VPN 服务器，请检查地址和网络");
    case Failure::Tls:
      return base::S("Could not establish TLS", "建立 TLS 通道失败");
    case Failure::Timeout:
      return base::S("Connection timed out. Check the network or server address.", "连接超时，请检查网络或服务器地址");
    case Failure::AuthRefused:
      return base::S("The server refused the account or password. Check them and sign in again.",
                     "服务器拒绝了账号或密码，请检查后重新登录");
    case Failure::SessionLimit:
      return OccupancyMessage();
    case Failure::None:
      return "";
    case Failure::Other:
      break;
  }
  return base::S("Connect failed. Try again later.", "连接失败，请稍后重试");
}

// For a kind with a sentinel, text is ignored: the error carries the kind's own text and the
// sentinel as its cause. Other and None get a plain error from text, or from the generic text when
// text is empty, and FailureOf reads that as Other.
base::Error FailureError(Failure f, const std::string& text) {
  for (const auto& k : kKinds) {
    if (k.failure != f || !k.sentinel) continue;
    // The session limit keeps the text the shell has always shown for it.
    if (f == Failure::SessionLimit) return base::Error::WithCause(ErrSessionLimit.Text(), ErrSessionLimit);
    return base::Error::WithCause(FailureText(f), *k.sentinel);
  }
  return base::Error::New(text.empty() ? FailureText(Failure::Other) : text);
}

std::string ServiceNotRunningText() {
  return base::S("The VPN service is not running — traffic is not protected", "VPN 服务未运行——流量未受保护");
}

std::string ServiceNotRunningShort() {
  return base::S("VPN service stopped — not protected", "VPN服务未运行，流量未受保护");
}

}  // namespace vpn
