// The portal's web site: the two form posts with a small JSON answer, and
// the browser-like sign-in that logs the account's other devices off.

#include <algorithm>
#include <vector>

#include "base/i18n.h"
#include "base/text.h"
#include "base/utf.h"
#include "portal/portal.h"
#include "profile/profile.h"

namespace portal {
namespace {

// Sent as Accept, together with the User-Agent below, on every page request doSiteHTML makes, so
// the portal serves its HTML pages.
const char kSiteAccept[] = "text/html,application/xhtml+xml;q=0.9,*/*;q=0.8";
const char kSiteUserAgent[] = "NimbarClient-Win7/2.3";

}  // namespace

// Numeric references and the named ones a form value plausibly carries.
std::string unescapeHTML(const std::string& s) {
  // Only these six names are decoded, nbsp to its two-byte UTF-8 form; any other named reference
  // stays as literal text.
  static const std::pair<const char*, const char*> kNamed[] = {
      {"amp", "&"}, {"lt", "<"}, {"gt", ">"}, {"quot", "\""}, {"apos", "'"}, {"nbsp", "\xC2\xA0"}};
  std::string out;
  std::size_t i = 0;
  while (i < s.size()) {
    if (s[i] != '&') {
      out += s[i++];
      continue;
    }
    std::size_t semi = s.find(';', i + 1);
    // A reference counts only when its ';' is at most ten bytes after the '&', so "&amp;" (semi -
    // i = 4) qualifies, while a stray '&' far from any ';' is copied as is.
    if (semi != std::string::npos && semi - i <= 10) {
      std::string ent = s.substr(i + 1, semi - i - 1);
      // Numeric form: "&#65;" gives 65 and "&#x41;" gives 0x41, and both append "A".
      if (ent.size() > 1 && ent[0] == '#') {
        bool hex = ent[1] == 'x' || ent[1] == 'X';
        std::string num = ent.substr(hex ? 2 : 1);
        bool ok = !num.empty();
        unsigned long cp = 0;
        for (char c : num) {
          int d = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                  : hex && std::isxdigit(static_cast<unsigned char>(c)) ? (std::tolower(c) - 'a' + 10)
                                                                        : -1;
          // Stopping as soon as cp passes 0x10FFFF, before the next multiply, keeps a long digit
          // run from overflowing; such a reference is left as literal text.
          if (d < 0 || cp > 0x10FFFF) {
            ok = false;
            break;
          }
          cp = cp * (hex ? 16 : 10) + d;
        }
        if (ok) {
          // Zero, values above the Unicode range and surrogate halves are not encoded as
          // themselves; "&#xD800;" yields U+FFFD.
          if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
          base::AppendUtf8(out, static_cast<char32_t>(cp));
          i = semi + 1;
          continue;
        }
      } else {
        bool done = false;
        for (const auto& [name, text] : kNamed) {
          if (ent == name) {
            out += text;
            i = semi + 1;
            done = true;
            break;
          }
        }
        if (done) continue;
      }
    }
    // Reached for a bare '&', an unknown name or a malformed number: the '&' is copied and
    // scanning resumes at the next byte, so the rest of the reference is copied as ordinary text.
    out += s[i++];
  }
  return out;
}

// Posts the form and folds both transport failures and the JSON answer into one error, which is
// empty on success.
base::Error postSite(const std::string& path, const Form& form, const std::string& failText) {
  return readSiteAnswer(doPOSTForm(path, form), failText);
}

base::Error readSiteAnswer(const base::Result<std::string>& body, const std::string& failText) {
  if (!body) return base::Errorf("%s: %w", failText, body.error());
  auto parsed = base::json::Parse(*body);
  using base::json::Kind;
  // A JSON null answer is accepted as well formed but leaves ret unset; anything else that is not
  // an object fails to parse.
  bool ok = parsed.value && (parsed.value->is(Kind::Object) || parsed.value->is(Kind::Null));
  const base::json::Value* ret = nullptr;
  std::string msg;
  if (ok && parsed.value->is(Kind::Object)) {
    ret = parsed.value->Find("ret");
    // msg may be absent or null; any kind other than a string makes the whole answer unparseable.
    if (const base::json::Value* m = parsed.value->Find("msg"); m && !m->is(Kind::Null)) {
      if (m->is(Kind::String)) msg = m->text;
      else ok = false;
    }
  }
  if (!ok) return base::Error::New(base::S("Could not parse the registration response", "注册接口返回无法解析"));
  // Any nonzero "ret" is success: {"ret":1} returns no error, while {"ret":0,"msg":" taken "}
  // returns "taken".
  if (asInt64(ret) != 0) return {};
  msg = base::TrimSpace(msg);
  // An empty or whitespace-only msg falls back to failText.
  return base::Error::New(msg.empty() ? failText : msg);
}

base::Error SendEmailCode(const std::string& email) {
  return postSite("/site/getemailcode", Form{{"email", base::TrimSpace(email)}},
                  base::S("Could not send the code", "发送验证码失败"));
}

base::Error Register(const std::string& username, const std::string& password, const std::string& password2,
                     const std::string& email, const std::string& emailCode, const std::string& promoteID) {
  // Names, email and code are trimmed, but both passwords are sent exactly as typed; a blank
  // promote id is sent as "0", any other as given.
  Form f{{"email", base::TrimSpace(email)},
         {"email_code", base::TrimSpace(emailCode)},
         {"password", password},
         {"passwordagain", password2},
         {"promote_id", base::TrimSpace(promoteID).empty() ? "0" : promoteID},
         {"username", base::TrimSpace(username)}};
  return postSite("/site/regist-pro", f, base::S("Registration failed", "注册失败"));
}

// Each call makes a fresh client with its own cookie jar. Cookies from the sign-in GET reach the
// POST and the logoff request only because LogoffOtherClients reuses one client for all three.
http::Client newSiteClient() {
  http::Options o = profile::ProfileClientOptions();
  // The site gets 25 s for a whole request instead of the profile client's 90 s.
  o.total = std::chrono::seconds(25);
  o.cookieJar = true;
  o.maxRedirects = 10;
  return http::Client(o);
}

// Errors come back in out.err rather than as a failed result; for a status of 400 or above, body
// and finalURL are still filled so the page can be inspected.
SitePage doSiteHTML(http::Client& client, const std::string& method, const std::string& path, const Form* form) {
  SitePage out;
  http::Request req;
  req.method = method;
  req.url = portalBaseURL() + path;
  req.headers = {{"Accept", kSiteAccept}, {"User-Agent", kSiteUserAgent}};
  // A form turns the request into a URL-encoded post that names the sign-in page as its referrer.
  if (form) {
    req.body = encodeForm(*form);
    req.headers.push_back({"Content-Type", "application/x-www-form-urlencoded"});
    req.headers.push_back({"Referer", portalBaseURL() + "/site/login"});
    req.credentials = true;  // the sign-in form: user name and password
  }
  auto res = client.Do(std::move(req), kMaxBody);
  if (!res) {
    out.err = res.error();
    return out;
  }
  if (res->readErr) {
    out.err = res->readErr;
    return out;
  }
  out.body = std::move(res->body);
  // The URL reached after redirects, as the client reports it; when that is empty, the requested
  // path is used instead.
  out.finalURL = res->url.empty() ? path : res->url;
  if (res->status >= 400) out.err = base::Errorf("HTTP %d", res->status);
  return out;
}

// The two patterns, name attribute before value and value before name
// within one tag (no ">" between), case-insensitive, leftmost match first.
// Matched by hand rather than with <regex>, whose backtracking recurses once
// per character and can exhaust the stack on a large page.
std::string extractCsrf(const std::string& page) {
  const std::string& s = page;
  auto isQuote = [](char c) { return c == '"' || c == '\''; };
  auto startsFold = [&](std::size_t i, std::string_view w) {
    return i + w.size() <= s.size() && base::EqualFold(std::string_view(s).substr(i, w.size()), w);
  };
  // name=Q_csrf-maxQ (16 bytes).
  auto nameAt = [&](std::size_t k) {
    // At k on name="_csrf-max", the quote sits at k+5, the name fills k+6..k+14 and the closing
    // quote is at k+15, which makes 16 bytes; the two quotes need not be the same kind.
    return startsFold(k, "name=") && k + 16 <= s.size() && isQuote(s[k + 5]) && startsFold(k + 6, "_csrf-max") &&
           isQuote(s[k + 15]);
  };
  struct Value {
    std::size_t at, begin, end;  // capture [begin, end), closing quote at end
  };
  // One pass records every '>', every name match and every quoted value in increasing position
  // order, which the binary searches below rely on.
  std::vector<std::size_t> names, gts;
  std::vector<Value> values;
  for (std::size_t k = 0; k < s.size(); ++k) {
    char c = s[k];
    if (c == '>') gts.push_back(k);
    if (c != 'n' && c != 'N' && c != 'v' && c != 'V') continue;
    if (nameAt(k)) names.push_back(k);
    if (startsFold(k, "value=") && k + 6 < s.size() && isQuote(s[k + 6])) {
      std::size_t b = k + 7, e = b;
      while (e < s.size() && !isQuote(s[e])) ++e;
      // Empty values and values with no closing quote are not recorded.
      if (e > b && e < s.size()) values.push_back({k, b, e});
    }
  }
  // The first '>' at or after from, or the page's end when there is none, marks where the current
  // tag ends.
  auto nextGt = [&](std::size_t from) {
    auto it = std::lower_bound(gts.begin(), gts.end(), from);
    return it == gts.end() ? s.size() : *it;
  };
  auto take = [&](const Value& v) { return base::TrimSpace(unescapeHTML(s.substr(v.begin, v.end - v.begin))); };
  // name ... value: the last value attribute before the tag's end (greedy).
  for (std::size_t n : names) {
    std::size_t from = n + 16, gt = nextGt(from);
    // This finds the first value starting at or after the '>', so stepping back one gives the last
    // value that starts before the tag's end.
    auto it = std::lower_bound(values.begin(), values.end(), gt, [](const Value& v, std::size_t x) { return v.at < x; });
    if (it == values.begin()) continue;
    --it;
    // The value must start after the name attribute; otherwise this name has no value after it in
    // its tag, and the next name is tried.
    if (it->at >= from) return take(*it);
  }
  // value ... name.
  for (const Value& v : values) {
    // For <input value="abc" name="_csrf-max">, v.end is the quote after abc, and the first name
    // after it lies before the '>', so "abc" is returned.
    std::size_t from = v.end + 1, gt = nextGt(from);
    auto it = std::lower_bound(names.begin(), names.end(), from);
    if (it != names.end() && *it < gt) return take(v);
  }
  // With no token found, the sign-in form is posted without one.
  return "";
}

// A user-area URL that is not a login page, or a logoff link anywhere in the page, means signed
// in. A page lacking either the user or the password field counts as signed in unless the URL
// mentions login. A page showing both fields does not.
bool looksLoggedIn(const std::string& finalURL, const std::string& page) {
  std::string u = base::ToLower(finalURL);
  bool atLogin = base::Contains(u, "login");
  if (base::Contains(u, "/user") && !atLogin) return true;
  if (base::Contains(base::ToLower(page), "/user/logoff")) return true;
  if (!base::Contains(page, "name=\"password\"") || !base::Contains(page, "name=\"username\"")) return !atLogin;
  return false;
}

// Both credentials are required before any request is made; the sign-in is tried at most twice,
// and each try fetches the sign-in page anew for a fresh token and cookies.
base::Error LogoffOtherClients(const std::string& username, const std::string& password) {
  std::string user = base::TrimSpace(username);
  if (user.empty() || password.empty()) {
    return base::Error::New(base::S("Sign in first, then log other devices off", "请先登录后再下线其他设备"));
  }
  http::Client client = newSiteClient();
  std::string failText;
  for (int attempt = 0; attempt < 2; ++attempt) {
    SitePage login = doSiteHTML(client, "GET", "/site/login", nullptr);
    if (login.err) {
      return base::Ef("%s: %w", "%s: %w", base::S("Could not open the portal sign-in page", "无法打开门户登录页"),
                      login.err);
    }
    Form f{{"r", "/site/login"}, {"username", user}, {"password", password}};
    if (std::string csrf = extractCsrf(login.body); !csrf.empty()) f.emplace("_csrf-max", csrf);
    SitePage after = doSiteHTML(client, "POST", "/site/login", &f);
    if (after.err) return base::Errorf("%s: %w", base::S("Portal sign-in failed", "门户登录失败"), after.err);
    // A failed sign-in does not return at once: its reason is kept in failText and the loop
    // retries, and after the second failure that last reason is returned.
    if (!looksLoggedIn(after.finalURL, after.body)) {
      // Counted as a refusal when the page contains a fixed word or the final URL still mentions
      // login; otherwise the state is reported as unexpected.
      bool refused = base::Contains(after.body, "密码") || base::Contains(base::ToLower(after.finalURL), "login");
      failText = refused ? base::S("Portal sign-in failed; cannot log other devices off", "门户登录失败，无法下线其他设备")
                         : base::S("Unexpected portal sign-in state", "门户登录状态异常");
      continue;
    }
    SitePage off = doSiteHTML(client, "GET", "/user/logoff", nullptr);
    if (off.err) {
      return base::Errorf("%s: %w", base::S("Could not log other clients off", "请求下线其他客户端失败"), off.err);
    }
    // Success means only that the logoff request itself did not fail; its page is not examined.
    return {};
  }
  return base::Error::New(failText);
}

}  // namespace portal
