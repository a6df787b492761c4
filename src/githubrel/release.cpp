// Reading release lists and manifests, versions, and the cache file's form.
#include <nlohmann/json.hpp>

#include "base/format.h"
#include "base/i18n.h"
#include "base/json.h"
#include "base/text.h"
#include "githubrel/githubrel.h"

namespace githubrel {
namespace {

using base::json::Kind;
using base::json::Value;

// A string as a string; anything else as its raw text without quotes.
std::string jsonString(const Value* v) {
  // A missing field gives an empty string, so callers treat an absent field and an empty one
  // alike.
  if (!v) return {};
  if (v->is(Kind::String)) return v->text;
  std::string raw;
  switch (v->kind) {
    case Kind::Null: raw = "null"; break;
    case Kind::Bool: raw = v->boolean ? "true" : "false"; break;
    case Kind::Number: raw = v->text; break;
    // Arrays and objects fall back to their serialized text; the leading and trailing double
    // quotes are then stripped from whatever raw text was produced.
    default: raw = v->Dump(); break;
  }
  while (!raw.empty() && raw.front() == '"') raw.erase(0, 1);
  while (!raw.empty() && raw.back() == '"') raw.pop_back();
  return raw;
}

std::int64_t jsonInt64(const Value* v) {
  // Only integer text of a JSON number counts. A string such as "123", a fraction, or a number
  // that does not fit in int64 all give 0, the same as a missing size.
  if (!v || !v->is(Kind::Number) || !v->IsIntegerText()) return 0;
  return v->Int64().value_or(0);
}

// Only a real JSON true counts; the string "true" or the number 1 reads as false.
bool jsonTrue(const Value* v) { return v && v->is(Kind::Bool) && v->boolean; }

std::string cutPrefix(std::string s, std::string_view prefix) {
  // Removes the prefix at most once, and only at the start, so "vv1.2.3" keeps one "v".
  if (s.compare(0, prefix.size(), prefix) == 0) s.erase(0, prefix.size());
  return s;
}

std::optional<githubrel::Asset> makeAsset(std::string version, std::string filename, std::int64_t size,
                                          std::string hash, const std::string& origin, const Rules& rules) {
  // An asset needs 64 hex digits of hash, a non-empty file name and an origin the rules accept as
  // GitHub; failing any of these, the release carries no asset at all. The hash is stored
  // lower-cased, matching the form Sha256::HexFinal produces.
  if (!isSha256Hex(hash) || filename.empty() || !rules.isGitHubOrigin(origin)) return std::nullopt;
  return githubrel::Asset{std::move(version), std::move(filename), size, base::ToLower(hash), origin};
}

}  // namespace

bool isSha256Hex(std::string_view s) {
  // Upper- and lower-case hex digits are both accepted here; makeAsset lower-cases the hash
  // afterwards.
  if (s.size() != 64) return false;
  for (char c : s) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

namespace {

// "X.Y.Z": three runs of one to nine decimal digits. Nothing else, so that
// 2.4.0-rc1 or 2.4.0.1 is never read as 2.4.0.
std::optional<Ver> exactVer(std::string_view s) {
  // A run of at most nine digits is at most 999999999, which long long holds with room to spare.
  long long n[3] = {0, 0, 0};
  std::size_t at = 0;
  for (int part = 0; part < 3; ++part) {
    if (part > 0) {
      if (at >= s.size() || s[at] != '.') return std::nullopt;
      ++at;
    }
    std::size_t digits = 0;
    // The loop takes a tenth digit only so that the check below can reject an overlong run:
    // "1234567890.0.0" reads ten digits and returns nullopt.
    while (at < s.size() && s[at] >= '0' && s[at] <= '9' && digits < 10) {
      n[part] = n[part] * 10 + (s[at] - '0');
      ++at;
      ++digits;
    }
    if (digits == 0 || digits > 9) return std::nullopt;
  }
  // Anything after the third number, such as "-rc1" or ".1", fails here.
  if (at != s.size()) return std::nullopt;
  return Ver{n[0], n[1], n[2]};
}

std::string verText(const Ver& v) { return base::Sprintf("%d.%d.%d", v.major, v.minor, v.patch); }

}  // namespace

std::optional<Ver> tagVersion(std::string_view tag) {
  constexpr std::string_view prefix = "win7-v";
  // The prefix match is case-sensitive: "win7-v2.4.0" gives exactVer("2.4.0"), which is {2,4,0},
  // while "Win7-v2.4.0" is not a tag.
  if (tag.substr(0, prefix.size()) != prefix) return std::nullopt;
  return exactVer(tag.substr(prefix.size()));
}

bool isWin7Tag(std::string_view tag) { return tagVersion(tag).has_value(); }

bool isWin7Setup(std::string_view name) {
  std::string n = base::ToLower(name);
  constexpr std::string_view tail = "-setup.exe";
  // Matching is case-insensitive. "win7" may appear anywhere in the name, but the name must end in
  // "-setup.exe"; "App-Win7-Setup.EXE" qualifies.
  return base::Contains(n, "win7") && n.size() >= tail.size() && n.compare(n.size() - tail.size(), tail.size(), tail) == 0;
}

bool looksLikeJSON(std::string_view text) {
  std::string t = base::TrimSpace(text);
  // The first character is checked cheaply before a full parse. An array counts only when it is
  // non-empty, and an object only when it has one of the keys below, so an error page or a bare {}
  // is not taken for release data.
  if (t.empty() || (t[0] != '{' && t[0] != '[')) return false;
  auto parsed = base::json::Parse(t);
  if (!parsed.value) return false;
  const Value& v = *parsed.value;
  if (v.is(Kind::Array)) return !v.items.empty();
  if (!v.is(Kind::Object)) return false;
  for (const char* key : {"deskapp", "firmware", "tag_name", "tag"}) {
    if (v.Find(key)) return true;
  }
  return false;
}

std::optional<ListEntry> newestWin7FromList(std::string_view text) {
  auto parsed = base::json::Parse(base::TrimSpace(text));
  if (!parsed.value || !parsed.value->is(Kind::Array)) return std::nullopt;
  // The first release in list order that passes the filters is returned; later entries are not
  // compared by version.
  for (const Value& rel : parsed.value->items) {
    if (!rel.is(Kind::Object)) continue;
    std::string tag = jsonString(rel.Find("tag_name"));
    if (jsonTrue(rel.Find("draft")) || jsonTrue(rel.Find("prerelease")) || !isWin7Tag(tag)) continue;
    ListEntry e;
    e.tag = tag;
    if (const Value* assets = rel.Find("assets"); assets && assets->is(Kind::Array)) {
      for (const Value& a : assets->items) {
        if (!a.is(Kind::Object)) continue;
        std::string name = jsonString(a.Find("name"));
        // Only the first asset whose name passes isWin7Setup is used, because of the break below.
        if (!isWin7Setup(name)) continue;
        e.assetName = name;
        e.assetURL = jsonString(a.Find("browser_download_url"));
        e.size = jsonInt64(a.Find("size"));
        std::string digest = jsonString(a.Find("digest"));
        // A "sha256:<hex>" digest, with its prefix matched case-insensitively, takes priority over
        // a bare sha256 field. Whether the result is valid hex is left to makeAsset.
        if (digest.size() >= 7 && base::EqualFold(digest.substr(0, 7), "sha256:")) {
          e.sha256 = base::TrimSpace(digest.substr(7));
        } else {
          e.sha256 = jsonString(a.Find("sha256"));
        }
        break;
      }
    }
    // The entry is returned even when no setup asset matched; its asset fields then stay empty,
    // and releaseFromAPI later ends up with no asset.
    return e;
  }
  return std::nullopt;
}

std::optional<Release> parseManifest(std::string_view text, const Rules& rules) {
  auto parsed = base::json::Parse(base::TrimSpace(text));
  if (!parsed.value || !parsed.value->is(Kind::Object)) return std::nullopt;
  const Value& m = *parsed.value;
  const Value* desk = m.Find("deskapp");
  // At least one of deskapp or firmware must be present. A manifest with only firmware still
  // yields a Release, but one with no asset.
  if (!desk && !m.Find("firmware")) return std::nullopt;
  // The tag names the release exactly; a version beside it must agree.
  std::string tag = jsonString(m.Find("tag"));
  auto ver = tagVersion(tag);
  if (!ver) return std::nullopt;
  std::string version = base::TrimSpace(jsonString(m.Find("version")));
  // Example: tag "win7-v2.4.0" agrees with version "v2.4.0" or "win7-v2.4.0", because parseVer
  // drops those prefixes. A version of "2.4.1" rejects the whole manifest.
  if (!version.empty()) {
    auto stated = parseVer(version);
    if (!stated || stated->major != ver->major || stated->minor != ver->minor || stated->patch != ver->patch) {
      return std::nullopt;
    }
  }

  Release r;
  r.Tag = tag;
  // Version is rebuilt from the tag's numbers, so it never carries the manifest's prefix or
  // spacing.
  r.Version = verText(*ver);
  r.HTML = rules.releasePageURL(r.Tag);
  if (desk && desk->is(Kind::Object)) {
    std::string file = jsonString(desk->Find("filename"));
    std::string origin = jsonString(desk->Find("originUrl"));
    // Without originUrl, the address is built from the tag and file name. An empty file name makes
    // it empty, and makeAsset then refuses it.
    if (origin.empty()) origin = rules.releaseDownloadURL(r.Tag, file);
    r.Asset = makeAsset(r.Version, file, jsonInt64(desk->Find("size")), jsonString(desk->Find("sha256")), origin,
                        rules);
  }
  return r;
}

Release releaseFromAPI(const ListEntry& e, const Rules& rules) {
  Release r;
  r.Tag = e.tag;
  auto ver = tagVersion(e.tag);
  // A tag that does not parse leaves Version empty, so ShownTag later returns empty for this
  // release.
  r.Version = ver ? verText(*ver) : std::string();
  // The list's html_url is not read: a relay could point it at any path.
  r.HTML = rules.releasePageURL(e.tag);
  std::string origin = e.assetURL;
  // A download URL from the list is taken as given but still has to pass isGitHubOrigin inside
  // makeAsset.
  if (origin.empty() && !e.assetName.empty()) origin = rules.releaseDownloadURL(e.tag, e.assetName);
  r.Asset = makeAsset(r.Version, e.assetName, e.size, e.sha256, origin, rules);
  return r;
}

std::optional<Ver> parseVer(std::string_view v) {
  // The order is trim, then drop "win7-", then drop "v". " win7-v2.4.0 " and "v2.4.0" both become
  // 2.4.0, but "vwin7-2.4.0" does not parse.
  return exactVer(cutPrefix(cutPrefix(base::TrimSpace(v), "win7-"), "v"));
}

bool isNewer(std::string_view a, std::string_view b) {
  auto x = parseVer(a);
  if (!x) return false;
  std::string own = base::ToLower(base::TrimSpace(b));
  // An empty or "dev" own version, in any case, lets any readable offered version count as newer.
  if (own.empty() || own == "dev") return true;
  auto y = parseVer(b);
  if (!y) return false;  // nothing is offered against a version we cannot read
  // Comparison runs field by field: 2.4.1 against 2.4.0 reaches patch and gives 1 > 0, so true.
  // 2.3.9 against 2.4.0 stops at minor and gives false. Equal versions give false.
  if (x->major != y->major) return x->major > y->major;
  if (x->minor != y->minor) return x->minor > y->minor;
  return x->patch > y->patch;
}

std::string ShownTag(const Release& r) {
  auto v = tagVersion(r.Tag);
  auto w = parseVer(r.Version);
  // Tag and Version must name the same numbers; otherwise nothing is shown.
  if (!v || !w || v->major != w->major || v->minor != w->minor || v->patch != w->patch) return {};
  return "win7-v" + verText(*v);
}

std::string cacheText(const Release& r) {
  nlohmann::json j;
  // The keys written match the ones parseManifest reads. Without an asset, no deskapp object is
  // written.
  if (r.Asset) {
    j["deskapp"] = {{"filename", r.Asset->Filename},
                    {"originUrl", r.Asset->OriginURL},
                    {"sha256", r.Asset->Sha256},
                    {"size", r.Asset->Size},
                    {"version", r.Asset->Version}};
  }
  j["notes"] = "";
  j["tag"] = r.Tag;
  j["version"] = r.Version;
  // The replace handler substitutes invalid UTF-8 in any field instead of throwing.
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string RefusalText(const Release& r) {
  std::string shown = ShownTag(r);
  // When ShownTag is empty, the message falls back to wording with no version in it.
  if (shown.empty()) {
    return base::S("A new version came through a relay without a valid publisher signature; install refused",
                   "发现新版本，但经中转线路获取且没有有效的发布者签名，已拒绝安装");
  }
  return base::Sf("New version %s came through a relay without a valid publisher signature; install refused",
                  "发现新版本 %s，但经中转线路获取且没有有效的发布者签名，已拒绝安装", shown);
}

// The page address is always rebuilt from the tag by the rules, never taken from release data.
std::string SafeReleasePage(const Release& r, const Rules& rules) { return rules.releasePageURL(r.Tag); }

}  // namespace githubrel
