/*
 * Sorts the free text from the VPN library and the gateway into failure causes by matching it,
 * case-folded, against fixed phrase lists. Each list mixes the library's English wording with the
 * gateways' own Chinese wording. The single-line predicates treat blank text as matching nothing.
 * classifyFailure pools every line of one attempt and walks the causes in a fixed order, so the
 * first list that matches any line decides the cause.
 */
#include "vpn/sessionlimit.h"

#include "base/i18n.h"
#include "base/text.h"
#include "base/utf.h"

namespace vpn {

namespace {

// looksLikeSessionLimit reads this list, and through it so does classifyFailure's SessionLimit
// case.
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

// The library's words for each cause (libopenconnect's messages, the
// errno texts it appends) and the gateways' own.
const std::vector<std::string> kCertificate = {"certificate", "证书"};
const std::vector<std::string> kUnreachable = {
    "failed to connect to", "getaddrinfo failed", "connection refused", "no route to host", "network is unreachable",
    "network unreachable", "host unreachable", "name or service not known", "temporary failure in name resolution",
    "could not resolve", "failed to resolve", "无法连接", "无法解析",
};
const std::vector<std::string> kTls = {"ssl connection failure", "tls", "ssl", "handshake"};
const std::vector<std::string> kTimeout = {"timeout", "timed out", "超时"};
const std::vector<std::string> kAuthRefused = {
    "login failed",  "登录失败",       "认证失败",       "auth failed",       "authentication failed",
    "网关拒绝登录", "网关登录失败",   "身份验证失败",   "invalid username",  "invalid password",
    "wrong password", "incorrect password", "密码错误", "401 unauthorized", "unexpected 401",
};

// Lower-casing by Unicode rules for the scripts the gateways use: ASCII and
// the Latin-1, Greek and Cyrillic letters; CJK has no case.
std::string unicodeLower(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0, len = 0; i < s.size(); i += len) {
    char32_t r = base::DecodeUtf8(s.substr(i), &len);
    // A lone byte that is not valid UTF-8 is copied through unchanged, so broken encodings still
    // reach the phrase search byte for byte.
    if (r == base::kInvalidRune && len == 1 && static_cast<unsigned char>(s[i]) >= 0x80) {
      out += s[i];
      continue;
    }
    // Capitals shift to their lower-case partners. ASCII, Latin-1 (U+00C4 becomes U+00E4) and
    // Greek move by 32, skipping U+00D7 and U+03A2. Cyrillic U+0410..U+042F moves by 32, and
    // U+0400..U+040F moves by 80 (U+0401 becomes U+0451).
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

// Only the text is folded, so every part passed here must already be lower case.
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

// Each phrase is tried folded against the folded text and verbatim against the raw text. Empty
// phrases are skipped.
bool containsAny(std::string_view text, const std::vector<std::string>& phrases) {
  std::string lower = unicodeLower(text);
  for (const auto& p : phrases) {
    if (p.empty()) continue;
    if (base::Contains(lower, unicodeLower(p)) || base::Contains(text, p)) return true;
  }
  return false;
}

// Whitespace-only text matches no list.
bool looksLikeSessionLimit(std::string_view text) { return !blank(text) && containsAny(text, kSessionLimit); }
bool looksLikeGatewayAuthReject(std::string_view text) { return !blank(text) && containsAny(text, kGatewayReject); }
bool isFailureProgress(std::string_view text) { return !blank(text) && containsAny(text, kFailure); }
bool looksLikeOccupancy(std::string_view text) { return looksLikeSessionLimit(text) || looksLikeGatewayAuthReject(text); }
bool isTimeoutHint(std::string_view text) { return containsFold(text, {"timeout", "timed out"}); }
bool isCertHint(std::string_view text) { return containsFold(text, {"cert", "ssl", "tls"}); }
bool isUnreachableHint(std::string_view text) { return containsFold(text, {"connect", "unreachable", "resolve"}); }
// The line announces a POST that carries no failure wording. As the last progress line, it means
// the request went out and nothing came back.
bool isHttpPostProgress(std::string_view text) {
  return containsFold(text, {"post https://"}) && !isFailureProgress(text);
}
bool isServerInitiatedDisconnect(std::string_view text) { return containsFold(text, {"received server disconnect"}); }
bool isTunnelRefusedAfterLogin(std::string_view text) {
  std::string lower = unicodeLower(text);
  // The spaces around 401 keep longer numbers that contain those digits from matching.
  return base::Contains(lower, "connect response") && base::Contains(lower, " 401 ");
}

std::string mapProgressLevel(int level, std::string_view text) {
  std::string lower = unicodeLower(text);
  // The empty level means the caller does not log oversized-packet drops at all.
  if (base::Contains(lower, "drop oversized packet")) return "";
  // DTLS success lines count as Info even when the library reports them below level 1.
  if (base::Contains(lower, "established dtls") || base::Contains(lower, "dtls handshake completed")) return "Info";
  if (level < 1) return "Error";
  return "Info";
}

std::string nativeHintFrom(const std::string& lastNativeErrRaw, const std::string& lastProgressRaw) {
  std::string err = base::TrimSpace(lastNativeErrRaw), progress = base::TrimSpace(lastProgressRaw);
  if (!err.empty() && !isHttpPostProgress(err)) return err;
  if (isHttpPostProgress(progress))
    return base::S("The gateway gave no answer to the sign-in.", "网关未回应登录请求。");
  if (!progress.empty()) return progress;
  // With nothing better, err is returned as it is, which may be a POST line or empty.
  return err;
}

Failure classifyFailure(const FailureFacts& f, ConnectStage stage) {
  std::vector<std::string> all = f.said;
  if (!f.gatewaySaid.empty()) all.push_back(f.gatewaySaid);
  auto any = [&](auto&& test) {
    for (const auto& s : all)
      if (test(s)) return true;
    return false;
  };
  auto anyOf = [&](const std::vector<std::string>& phrases) {
    return any([&](const std::string& s) { return containsAny(s, phrases); });
  };
  // Order settles overlaps. For example, "failed to connect to host: timed out" hits the
  // unreachable list before the time-out list, so it reports Unreachable.
  if (f.certRejected || anyOf(kCertificate)) return Failure::Certificate;
  if (anyOf(kUnreachable)) return Failure::Unreachable;
  if (anyOf(kTls)) return Failure::Tls;
  if (anyOf(kTimeout)) return Failure::Timeout;
  // A refusal that names the limit is the limit; one that names nothing is
  // the account or password.
  if (any([](const std::string& s) { return looksLikeSessionLimit(s); })) return Failure::SessionLimit;
  // A 401 to the tunnel request after a successful login counts as the limit, but only at the
  // Tunnel stage.
  if (stage == ConnectStage::Tunnel && any([](const std::string& s) { return isTunnelRefusedAfterLogin(s); }))
    return Failure::SessionLimit;
  // Any non-blank refusal from the login form is an auth refusal, even when it contains no listed
  // phrase.
  if (!base::TrimSpace(f.gatewaySaid).empty() || anyOf(kAuthRefused)) return Failure::AuthRefused;
  // When nothing matched, a Tunnel-stage failure is put down to TLS and a Login-stage one to
  // Other.
  return stage == ConnectStage::Tunnel ? Failure::Tls : Failure::Other;
}

}  // namespace vpn
