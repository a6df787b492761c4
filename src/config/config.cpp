/*
 * Reads and writes the client's settings file, a JSON object in the per-user configuration
 * directory. Load gets the path from configPath, which first moves a file left in the cache
 * directory. It then reads the file, decodes it leniently through decodeStored and maps it onto
 * Config. If the file fails to decode, keepDamaged renames it aside and Load returns defaults with
 * an error. Save writes the same keys, with the password protected by the platform and
 * Base64-encoded rather than in clear.
 */
#include "config/config.h"

#include <cstring>
#include <ctime>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "base/file.h"
#include "base/format.h"
#include "base/json.h"
#include "base/text.h"
#include "config/jsonfile.h"
#include "config/platform.h"
#include "sys/path.h"
#include "sys/sys.h"

namespace config {
namespace {

using ojson = nlohmann::ordered_json;

// The record as the file holds it.
struct storedConfig {
  // passwordProtected holds the Base64 text of the protected password. password is the legacy
  // clear value, which is still read but never written.
  std::string serverUrl, username, passwordProtected, password;
  bool splitTunnelEnabled = false;
  std::string lastConnectedNodeName, lastConnectedNodeAddress;
  bool lastWasConnected = false, startOnBoot = false, autoConnectOnLaunch = false;
  bool notificationsEnabled = false, ignoreCertificateErrors = false, killSwitchEnabled = false;
  std::string language;
};

// Returned by Load on every failure after a file was found; notifications are set off explicitly.
Config allEmpty() {
  Config c;
  c.NotificationsEnabled = false;
  return c;
}

// Number and any kind not listed read as "number". Null never reaches this, because decodeStored
// handles it first.
const char* kindName(base::json::Kind k) {
  switch (k) {
    case base::json::Kind::String: return "string";
    case base::json::Kind::Bool: return "bool";
    case base::json::Kind::Array: return "array";
    case base::json::Kind::Object: return "object";
    default: return "number";
  }
}

// Decodes the object into s: keys matched exactly or else without regard
// to case, later keys over earlier ones, null leaves a field as it is, a
// value of the wrong kind fails.
base::Error decodeStored(const std::string& text, storedConfig& s) {
  auto parsed = base::json::Parse(text);
  if (!parsed.value) {
    return base::Error::New(parsed.tooDeep ? "the settings file is nested too deeply"
                                           : "the settings file is not valid JSON");
  }
  const base::json::Value& doc = *parsed.value;
  // A file holding just null counts as empty: there is no error, and every field keeps its
  // default.
  if (doc.is(base::json::Kind::Null)) return {};
  if (!doc.is(base::json::Kind::Object)) {
    return base::Errorf("the settings file holds a JSON %s, not an object", kindName(doc.kind));
  }
  struct Field {
    const char* key;
    std::string* str;
    bool* flag;
  };
  const Field fields[] = {
      {"serverUrl", &s.serverUrl, nullptr},
      {"username", &s.username, nullptr},
      {"passwordProtected", &s.passwordProtected, nullptr},
      {"password", &s.password, nullptr},
      {"splitTunnelEnabled", nullptr, &s.splitTunnelEnabled},
      {"lastConnectedNodeName", &s.lastConnectedNodeName, nullptr},
      {"lastConnectedNodeAddress", &s.lastConnectedNodeAddress, nullptr},
      {"lastWasConnected", nullptr, &s.lastWasConnected},
      {"startOnBoot", nullptr, &s.startOnBoot},
      {"autoConnectOnLaunch", nullptr, &s.autoConnectOnLaunch},
      {"notificationsEnabled", nullptr, &s.notificationsEnabled},
      {"ignoreCertificateErrors", nullptr, &s.ignoreCertificateErrors},
      {"killSwitchEnabled", nullptr, &s.killSwitchEnabled},
      {"language", &s.language, nullptr},
  };
  base::Error firstErr;
  for (const auto& [key, value] : doc.members) {
    const Field* f = nullptr;
    // An exact match wins. Otherwise the first field equal without regard to case is used, so
    // "ServerURL" fills serverUrl.
    for (const auto& cand : fields) if (key == cand.key) f = &cand;
    if (!f) for (const auto& cand : fields) if (base::EqualFold(key, cand.key)) { f = &cand; break; }
    // Unknown keys and null values are skipped without an error.
    if (!f || value.is(base::json::Kind::Null)) continue;
    if (f->str && value.is(base::json::Kind::String)) {
      *f->str = value.text;
    } else if (f->flag && value.is(base::json::Kind::Bool)) {
      *f->flag = value.boolean;
    } else if (!firstErr) {
      firstErr = base::Errorf("the settings file holds a %s for %s, where a %s belongs", kindName(value.kind), f->key,
                              f->str ? "string" : "bool");
    }
  }
  return firstErr;
}

// A damaged file still holds the user's password and settings: it is put
// beside the settings under a name of its own before any Save can replace
// it. The name carries the local time of the discovery.
std::string keepDamaged(const std::string& path) {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
#ifdef _WIN32
  localtime_s(&tm, &now);
#else
  localtime_r(&now, &tm);
#endif
  char stamp[32];
  // The stamp has the form YYYYmmdd-HHMMSS, which fits easily in the buffer.
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm);
  std::string aside = path + ".damaged-" + stamp;
  std::error_code ec;
  // While the name already exists, the suffixes -2, -3 and onward are tried, up to -99.
  for (int n = 2; std::filesystem::exists(sys::FsPath(aside), ec) && n < 100; ++n) {
    aside = base::Sprintf("%s.damaged-%s-%d", path, stamp, n);
  }
  // When RenameReplacing returns a set error, the empty result tells Load that nothing was moved.
  if (base::RenameReplacing(path, aside)) return {};
  return aside;
}

}  // namespace

const base::Error& ErrNotExist() {
  static const base::Error err = base::Error::New("file does not exist");
  return err;
}

namespace {
base::Result<std::string> appDir(std::string base) {
  // An empty platform directory falls back to LOCALAPPDATA; when that is unset too, the result is
  // ErrNotExist.
  if (base.empty()) base = sys::Getenv("LOCALAPPDATA").value_or("");
  if (base.empty()) return ErrNotExist();
  std::string dir = sys::JoinPath(base, "NimbarClient");
  if (auto err = platform::MakePrivateDirs(dir)) return err;
  return dir;
}
}  // namespace

base::Result<std::string> Dir() { return appDir(platform::UserCacheDir()); }
base::Result<std::string> ConfigDir() { return appDir(platform::UserConfigDir()); }
base::Result<std::string> StateDir() { return appDir(platform::UserStateDir()); }

base::Result<std::string> configPath() {
  auto dir = ConfigDir();
  if (!dir) return dir.error();
  std::string path = sys::JoinPath(*dir, "connection-config.json");
  // Settings of an earlier version, kept with the cache: moved once.
  if (auto old = Dir(); old && *old != *dir) {
    std::string was = sys::JoinPath(*old, "connection-config.json");
    std::error_code ec;
    if (!std::filesystem::exists(sys::FsPath(path), ec) && std::filesystem::is_regular_file(sys::FsPath(was), ec)) {
      std::filesystem::rename(sys::FsPath(was), sys::FsPath(path), ec);
    }
  }
  return path;
}

base::Result<std::string> TrafficHistoryPath() {
  auto dir = StateDir();
  if (!dir) return dir.error();
  return sys::JoinPath(*dir, "traffic-history.json");
}

Loaded Load() {
  auto path = configPath();
  // A missing directory or a missing file is not an error; Load returns the default Config.
  if (!path) return {Config{}, {}};
  base::FileContents file = base::ReadWholeFile(*path);
  if (file.notFound) return {Config{}, {}};
  // A read failure leaves the file in place, unlike a decode failure.
  if (file.err) return {allEmpty(), file.err};
  const std::string& text = file.data;

  storedConfig s;
  s.notificationsEnabled = true;  // a file without the key keeps notifications on
  if (auto err = decodeStored(text, s)) {
    std::string aside = keepDamaged(*path);
    if (aside.empty()) return {allEmpty(), base::Errorf("%s: %s", *path, err.Text())};
    return {allEmpty(), base::Errorf("%s: %s; it was kept as %s", *path, err.Text(), sys::BaseName(aside))};
  }

  Config c;
  // A protected value that cannot be decoded or unprotected comes back empty, so the legacy clear
  // password is used instead.
  std::string pw = unprotectPassword(s.passwordProtected);
  c.Password = pw.empty() ? s.password : pw;
  c.ServerURL = s.serverUrl;
  c.Username = s.username;
  c.SplitTunnelEnabled = s.splitTunnelEnabled;
  c.LastConnectedNodeName = s.lastConnectedNodeName;
  c.LastConnectedNodeAddress = s.lastConnectedNodeAddress;
  c.LastWasConnected = s.lastWasConnected;
  c.StartOnBoot = s.startOnBoot;
  c.AutoConnectOnLaunch = s.autoConnectOnLaunch;
  c.NotificationsEnabled = s.notificationsEnabled;
  c.IgnoreCertificateErrors = s.ignoreCertificateErrors;
  c.KillSwitchEnabled = s.killSwitchEnabled;
  // Example: a stored "EN" becomes "en-US", and an empty value stays empty.
  c.Language = NormalizeLanguage(s.language);
  return {c, {}};
}

base::Error Save(Config cfg) {
  auto path = configPath();
  if (!path) return path.error();
  // Writing an empty protected password would lose the stored one at the
  // next start: the file stays as it is and the caller hears why.
  auto protectedPassword = protectPassword(cfg.Password);
  if (!protectedPassword) {
    return base::Errorf("the password could not be protected, so the settings were not saved: %w",
                        protectedPassword.error());
  }
  ojson o;
  o["serverUrl"] = NormalizeServerURL(cfg.ServerURL);
  o["username"] = cfg.Username;
  o["passwordProtected"] = *protectedPassword;
  // The legacy clear "password" key is never written.
  o["splitTunnelEnabled"] = cfg.SplitTunnelEnabled;
  o["lastConnectedNodeName"] = cfg.LastConnectedNodeName;
  o["lastConnectedNodeAddress"] = cfg.LastConnectedNodeAddress;
  o["lastWasConnected"] = cfg.LastWasConnected;
  o["startOnBoot"] = cfg.StartOnBoot;
  o["autoConnectOnLaunch"] = cfg.AutoConnectOnLaunch;
  o["notificationsEnabled"] = cfg.NotificationsEnabled;
  o["ignoreCertificateErrors"] = cfg.IgnoreCertificateErrors;
  o["killSwitchEnabled"] = cfg.KillSwitchEnabled;
  std::string lang = NormalizeLanguage(cfg.Language);
  // An empty language is left out, and Load then reads it as empty.
  if (!lang.empty()) o["language"] = lang;
  return WritePrivateFile(*path, EncodeIndented(o));
}

std::string NormalizeServerURL(const std::string& s) {
  std::string t = base::TrimSpace(s);
  if (t.empty()) return t;
  std::string lower = base::ToLower(t);
  if (lower.rfind("http://", 0) == 0 || lower.rfind("https://", 0) == 0) return t;
  return "https://" + t;
}

std::string NormalizeLanguage(const std::string& s) {
  std::string t = base::TrimSpace(s);
  if (t.empty()) return t;
  // Any non-empty value that does not start with "en" in any case becomes "zh-CN": "fr" gives
  // "zh-CN", and " En-gb " gives "en-US".
  return base::ToLower(t).rfind("en", 0) == 0 ? "en-US" : "zh-CN";
}

// Uses the same prefix test as NormalizeLanguage, so empty text is not English.
bool IsEnglish(const std::string& s) { return base::ToLower(base::TrimSpace(s)).rfind("en", 0) == 0; }

bool HasCredentials(const Config& cfg) {
  // All three must be non-blank after trimming, so a password of spaces does not count.
  return !base::TrimSpace(cfg.ServerURL).empty() && !base::TrimSpace(cfg.Username).empty() &&
         !base::TrimSpace(cfg.Password).empty();
}

base::Result<std::string> protectPassword(const std::string& plain) {
  // An empty password is stored as an empty string, which unprotectPassword reads back as empty.
  if (plain.empty()) return std::string();
  auto blob = platform::Protect(plain);
  if (!blob) return blob.error();
  // An empty blob would look like no password at the next Load, so it counts as an error.
  if (blob->empty()) return base::Error::New("protection returned no data");
  return Base64Encode(*blob);
}

std::string unprotectPassword(const std::string& stored) {
  if (stored.empty()) return {};
  std::string blob;
  // Bad Base64 or an empty blob gives an empty result, which Load treats as no protected password.
  if (!Base64Decode(stored, &blob) || blob.empty()) return {};
  return platform::Unprotect(blob);
}

base::Error WritePrivateFile(const std::string& path, const std::string& data) {
  return base::WriteFileAtomic(path, data);
}

base::Error MakePrivateDirs(const std::string& dir) { return platform::MakePrivateDirs(dir); }

namespace {
const char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
}

std::string Base64Encode(const std::string& bytes) {
  std::string out;
  // Four characters for each started group of three bytes, so 4 bytes take 8 characters.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                 static_cast<unsigned char>(bytes[i + 2]);
    out += kB64[v >> 18];
    out += kB64[(v >> 12) & 63];
    out += kB64[(v >> 6) & 63];
    out += kB64[v & 63];
  }
  // One or two bytes remain and are padded with "=": "M" gives "TQ==", and "Ma" gives "TWE=".
  if (i < bytes.size()) {
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += kB64[v >> 18];
    out += kB64[(v >> 12) & 63];
    out += i + 1 < bytes.size() ? kB64[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

bool Base64Decode(const std::string& text, std::string* out) {
  // Line breaks are ignored, as decoders of this alphabet usually do.
  std::string s;
  for (char c : text) if (c != '\r' && c != '\n') s += c;
  // After line breaks are dropped, the text must be whole groups of four; empty text decodes to
  // empty and succeeds.
  if (s.size() % 4 != 0) return false;
  out->clear();
  for (std::size_t i = 0; i < s.size(); i += 4) {
    unsigned v = 0;
    int pad = 0;
    for (int j = 0; j < 4; ++j) {
      char c = s[i + j];
      int d;
      if (c == '=') {
        // Padding may stand only in the last group, and only in its third or fourth place.
        if (i + 4 != s.size() || j < 2) return false;
        ++pad;
        d = 0;
      } else {
        // No data character may follow a "=", so "TQ=A" fails.
        if (pad) return false;
        const char* p = std::strchr(kB64, c);
        // strchr also finds the terminating zero, so a NUL byte in the text is refused here.
        if (!p || c == '\0') return false;
        d = static_cast<int>(p - kB64);
      }
      v = (v << 6) | static_cast<unsigned>(d);
    }
    // Each "=" drops one trailing byte: two give one byte, and one gives two.
    out->push_back(static_cast<char>(v >> 16));
    if (pad < 2) out->push_back(static_cast<char>((v >> 8) & 0xff));
    if (pad < 1) out->push_back(static_cast<char>(v & 0xff));
  }
  return true;
}

std::string EncodeIndented(const ojson& v) {
  // Uses a two-space indent, keeps non-ASCII as UTF-8 and replaces invalid UTF-8 instead of
  // throwing.
  std::string text = v.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
  // Outside strings JSON has none of these characters, so replacing them
  // in the whole text only touches string contents.
  text = base::ReplaceAll(text, "<", "\\u003c");
  text = base::ReplaceAll(text, ">", "\\u003e");
  text = base::ReplaceAll(text, "&", "\\u0026");
  text = base::ReplaceAll(text, "\xE2\x80\xA8", "\\u2028");
  text = base::ReplaceAll(text, "\xE2\x80\xA9", "\\u2029");
  return text;
}

}  // namespace config
