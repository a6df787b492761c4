#include "vpn/sessionlimit.h"

#include "base/i18n.h"
#include "base/text.h"
#include "base/utf.h"

namespace vpn {

const base::Error ErrSessionLimit = base::Error::New("session limit");

namespace {

const std::vector<std::string> kSessionLimit = {
    "session limit", "connection limit", "too many",       "no more session", "maximum number", "max session",
    "concurrent",    "simultaneous",     "no license",     "license exceed",  "already logged", "logged in from",
    "another computer", "another device", "同时在线",       "会话数",          "连接数",         "超限",
    "许可已满",       "其它设备",         "其他设备",
};

const std::vector<std::string> kGatewayReject = {
    "login failed",    "登录失败", "认证失败", "auth failed", "authentication failed", "failed to obtain",
    "网关拒绝登录", "网关登录失败", "身份验证失败",
};

const std::vector<std::string> kFailure = {
    "login failed", "auth failed", "authentication failed", "invalid username", "invalid password",
    "failed to obtain", "xml post failed", "session limit", "connection limit", "license", "too many",
    "no more session", "maximum number", "401", "403", "404", "500", "timed out", "timeout",
    "connection refused", "ssl connection failure", "certificate verify", "failed to",
};

// Lower-casing by Unicode rules for the scripts the gateways use: ASCII and
// the Latin-1, Greek and Cyrillic letters; CJK has no case.
std::string unicodeLower(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0, len = 0; i < s.size(); i += len) {
    char32_t r = base::DecodeUtf8(s.substr(i), &len);
    if (r == base::kInvalidRune && len == 1 && static_cast<unsigned char>(s[i]) >= 0x80) {
      out += s[i];
      continue;
    }
    if ((r >= 'A' && r <= 'Z') || (r >= 0xC0 && r <= 0xDE && r != 0xD7) || (r >= 0x391 && r <= 0x3AB && r != 0x3A2))
      r += 32;
    else if (r >= 0x410 && r <= 0x42F)
      r += 32;
    else if (r >= 0x400 && r <= 0x40F)
      r += 80;
    base::AppendUtf8(out, r);
  }
  return out;
}

bool containsFold(std::string_view text, std::initializer_list<const char*> parts) {
  std::string lower = unicodeLower(text);
  for (const char* p : parts)
    if (base::Contains(lower, p)) return true;
  return false;
}

bool blank(std::string_view s) { return base::TrimSpace(s).empty(); }

}  // namespace

std::string OccupancyMessage() {
  return base::S("Another client is using this account (including stale sessions). The gateway refused this login.",
                 "其他设备占用了连接名额（含异常离线未释放的会话），网关拒绝了本机登录。");
}

bool containsAny(std::string_view text, const std::vector<std::string>& phrases) {
  std::string lower = unicodeLower(text);
  for (const auto& p : phrases) {
    if (p.empty()) continue;
    if (base::Contains(lower, unicodeLower(p)) || base::Contains(text, p)) return true;
  }
  return false;
}

bool looksLikeSessionLimit(std::string_view text) { return !blank(text) && containsAny(text, kSessionLimit); }
bool looksLikeGatewayAuthReject(std::string_view text) { return !blank(text) && containsAny(text, kGatewayReject); }
bool isFailureProgress(std::string_view text) { return !blank(text) && containsAny(text, kFailure); }
bool looksLikeOccupancy(std::string_view text) { return looksLikeSessionLimit(text) || looksLikeGatewayAuthReject(text); }
bool isTimeoutHint(std::string_view text) { return containsFold(text, {"timeout", "timed out"}); }
bool isCertHint(std::string_view text) { return containsFold(text, {"cert", "ssl", "tls"}); }
bool isUnreachableHint(std::string_view text) { return containsFold(text, {"connect", "unreachable", "resolve"}); }
bool isHttpPostProgress(std::string_view text) {
  return containsFold(text, {"post https://"}) && !isFailureProgress(text);
}
bool isServerInitiatedDisconnect(std::string_view text) { return containsFold(text, {"received server disconnect"}); }
bool isTunnelRefusedAfterLogin(std::string_view text) {
  std::string lower = unicodeLower(text);
  return base::Contains(lower, "connect response") && base::Contains(lower, " 401 ");
}

std::string mapProgressLevel(int level, std::string_view text) {
  std::string lower = unicodeLower(text);
  if (base::Contains(lower, "drop oversized packet")) return "";
  if (base::Contains(lower, "established dtls") || base::Contains(lower, "dtls handshake completed")) return "Info";
  if (level < 1) return "Error";
  return "Info";
}

std::string nativeHintFrom(const std::string& lastNativeErrRaw, const std::string& lastProgressRaw) {
  std::string err = base::TrimSpace(lastNativeErrRaw), progress = base::TrimSpace(lastProgressRaw);
  if (!err.empty() && !isHttpPostProgress(err)) return err;
  if (isHttpPostProgress(progress))
    return base::S("The gateway refused login. Another client may be using this account.",
                   "网关拒绝登录。其他设备可能占用了连接名额。");
  if (!progress.empty()) return progress;
  return err;
}

base::Error gatewayFailureErrorFor(const std::string& hint, const std::string& fallback) {
  if (isTimeoutHint(hint))
    return base::Error::New(
        base::S("Connection timed out. Check the network or server address.", "连接超时，请检查网络或服务器地址"));
  if (looksLikeOccupancy(hint) || looksLikeOccupancy(fallback) || isTunnelRefusedAfterLogin(hint)) return base::Error::WithCause(ErrSessionLimit.Text(), ErrSessionLimit);
  if (isCertHint(hint))
    return base::Error::New(base::S("Server certificate check failed. Contact support.", "服务器证书验证失败，请联系管理员"));
  if (isUnreachableHint(hint))
    return base::Error::New(
        base::S("Could not reach the VPN server. Check the address and network.", "无法连接到 VPN 服务器，请检查地址和网络"));
  if (!fallback.empty()) return base::Error::New(fallback);
  if (!hint.empty()) return base::Error::New(hint);
  return base::Error::New(base::S("Connect failed. Try again later.", "连接失败，请稍后重试"));
}

}  // namespace vpn
