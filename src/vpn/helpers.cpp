/*
 * Builds the URL the library connects to, derives a tunnel adapter name from the server's host,
 * and stages the platform's routing script into a protected folder before a connect. parseURL and
 * splitHostPort are the shared parsers: buildConnectURL uses them to borrow the server's scheme
 * for a bare gateway, and deriveAdapterName uses them to reach the host's labels. Staging checks
 * that the source script exists, verifies the staging folder through sys::EnsureSecureDir, copies
 * the main script (its failure aborts) and then copies whichever variants exist, ignoring their
 * failures.
 */
#include "vpn/helpers.h"

#include <filesystem>
#include <fstream>

#include "applog/applog.h"
#include "base/i18n.h"
#include "base/text.h"
#include "native/platform.h"
#include "sys/path.h"
#include "sys/sys.h"

namespace vpn {
namespace fs = std::filesystem;

// A function-local static, so the returned reference stays valid for the program's life.
const std::string& RoutingScriptName() {
#ifdef _WIN32
  static const std::string name = "vpnc-script-win-hostroute.js";
#else
  static const std::string name = "vpnc-script-hostroute.sh";
#endif
  return name;
}

// Empty off Windows, so staging there copies the main script alone.
const std::vector<std::string>& RoutingScriptVariants() {
#ifdef _WIN32
  static const std::vector<std::string> names{"vpnc-script-win.js", "vpnc-script-win-tunonly.js"};
#else
  static const std::vector<std::string> names{};
#endif
  return names;
}

// "[::1]:443" gives host "::1" and port "443"; "[::1]" alone is false because nothing follows the
// bracket.
bool splitHostPort(const std::string& hp, std::string* host, std::string* port) {
  if (!hp.empty() && hp[0] == '[') {
    auto close = hp.find(']');
    if (close == std::string::npos || close + 1 >= hp.size() || hp[close + 1] != ':') return false;
    *host = hp.substr(1, close - 1);
    *port = hp.substr(close + 2);
    return true;
  }
  // "a:443" splits at its one colon; "fe80::1" has several and "host" has none, so both are false,
  // while ":443" succeeds with an empty host.
  auto colon = hp.rfind(':');
  if (colon == std::string::npos || hp.find(':') != colon) return false;  // none, or too many
  *host = hp.substr(0, colon);
  *port = hp.substr(colon + 1);
  return true;
}

// ok stays false, with every field empty, when "://" is absent or leads the text, or the scheme
// breaks the character rule below.
URLParts parseURL(const std::string& text) {
  URLParts u;
  auto sep = text.find("://");
  if (sep == std::string::npos || sep == 0) return u;
  std::string scheme = text.substr(0, sep);
  for (std::size_t i = 0; i < scheme.size(); ++i) {
    char c = scheme[i];
    bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    // The first character must be a letter; later ones may also be digits, '+', '-' or '.'.
    if (!(alpha || (i > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.')))) return u;
  }
  std::string rest = text.substr(sep + 3);
  // The authority ends at the first '/', '?' or '#', and anything up to its last '@' is dropped as
  // user info.
  std::string authority = rest.substr(0, rest.find_first_of("/?#"));
  if (auto at = authority.rfind('@'); at != std::string::npos) authority = authority.substr(at + 1);
  std::string host, port;
  if (!splitHostPort(authority, &host, &port)) {
    host = authority;
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  }
  // Only the scheme is lowercased; the host keeps its case.
  u.scheme = base::ToLower(scheme);
  u.host = host;
  u.port = port;
  u.ok = true;
  return u;
}

std::string buildConnectURL(const std::string& serverURL, const std::string& gatewayRaw) {
  std::string gateway = base::TrimSpace(gatewayRaw);
  if (gateway.empty()) {
    std::string s = base::TrimSpace(serverURL);
    while (!s.empty() && s.back() == '/') s.pop_back();
    return s;
  }
  if (base::Contains(gateway, "://")) return gateway;
  URLParts u = parseURL(serverURL);
  std::string scheme = u.ok && !u.scheme.empty() ? u.scheme : "https";
  std::string host, port;
  if (splitHostPort(gateway, &host, &port)) {
    // An IPv6 literal keeps its brackets, or the URL would not parse.
    if (base::Contains(host, ":")) host = "[" + host + "]";
    return scheme + "://" + host + ":" + port;
  }
  // A gateway splitHostPort rejects, such as a bare name or an unbracketed "fe80::1", is appended
  // unchanged.
  return scheme + "://" + gateway;
}

// Keeps ASCII letters, digits and '-' only, then cuts to 31 characters: "my_vpn.1" becomes
// "myvpn1", and text with nothing kept becomes "SslVpn".
std::string sanitizeAdapter(const std::string& text) {
  std::string out;
  for (char c : text) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    if (ok) out += c;
  }
  if (out.size() > 31) out.resize(31);
  return out.empty() ? "SslVpn" : out;
}

std::string deriveAdapterName(const std::string& serverURL) {
  URLParts u = parseURL(serverURL);
  if (!u.ok || u.host.empty()) {
    std::string again = base::Contains(serverURL, "://") ? serverURL : "https://" + serverURL;
    u = parseURL(again);
    if (!u.ok || u.host.empty()) return "SslVpn";
  }
  std::vector<std::string> labels = base::Split(base::ToLower(u.host), ".");
  // The host is lowercased before splitting, so "Node.Corp.example" gives "corp"; a host whose
  // first label is not "node" gets "SslVpn".
  if (labels.size() >= 2 && labels[0] == "node") return sanitizeAdapter(labels[1]);
  return "SslVpn";
}

namespace {

// Any status error counts as absent, and a directory is never reported as present.
bool exists(const std::string& path) {
  std::error_code ec;
  auto st = fs::status(sys::FsPath(path), ec);
  return !ec && fs::exists(st) && !fs::is_directory(st);
}

// Reads the whole source in binary mode and writes it through sys::WriteFreshFile.
base::Error copyScript(const std::string& source, const std::string& target) {
  std::ifstream in(sys::FsPath(source), std::ios::binary);
  if (!in) return base::Errorf("open %s: cannot read", source);
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return base::Errorf("read %s: failed", source);
  // The library runs the script directly on Linux.
  std::error_code ec;
  // A failed status call leaves the copy non-executable.
  auto perms = fs::status(sys::FsPath(source), ec).permissions();
  bool executable = !ec && (perms & fs::perms::owner_exec) != fs::perms::none;
  return sys::WriteFreshFile(target, data, executable);
}

}  // namespace

// Only checks that the script is in nativeDir; nothing is copied.
base::Error EnsureScriptPresent(const std::string& nativeDir) {
  std::string path = sys::JoinPath(nativeDir, RoutingScriptName());
  if (exists(path)) return {};
  return base::Error::New(base::Sf("Missing %s", "缺少 %s", path));
}

base::Result<std::string> ensureAsciiVpncScript(const std::string& nativeDir) {
  return ensureAsciiVpncScriptIn(nativeDir, native::kMachineDir);
}

base::Result<std::string> ensureAsciiVpncScriptIn(const std::string& nativeDir, const std::string& stagingDir) {
  const std::string& name = RoutingScriptName();
  std::string source = sys::JoinPath(nativeDir, name);
  if (!exists(source)) return base::Error::New(base::Sf("%s is missing", "缺少 %s", name));
  // The script runs elevated: stage it only in a folder verified to be
  // writable by administrators alone. There is no fallback (a temporary
  // folder is the user's own).
  sys::SecureDir sd = sys::EnsureSecureDir(stagingDir);
  // The notes are logged even when the folder is then accepted.
  for (const auto& note : sd.notes) applog::Warn(note);
  if (sd.err) return sd.err;
  if (!sd.trusted) return base::Errorf("%s is not protected", stagingDir);
  std::string staged = sys::JoinPath(stagingDir, name);
  if (base::Error err = copyScript(source, staged)) return err;
  // A variant's copy failure is discarded, so the staged path is returned even if no variant
  // arrived.
  for (const auto& variant : RoutingScriptVariants()) {
    std::string src = sys::JoinPath(nativeDir, variant);
    if (exists(src)) (void)copyScript(src, sys::JoinPath(stagingDir, variant));
  }
  return staged;
}

}  // namespace vpn
