// The portal's JSON interface: request helpers, envelope rules, loose
// readers and the account record.
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <mutex>

#include "base/calendar.h"
#include "base/i18n.h"
#include "base/text.h"
#include "build_settings.h"
#include "portal/portal.h"
#include "profile/profile.h"

namespace portal {
namespace {

using base::json::Kind;
using json = base::json::Value;

// Guards the portal origin, which can change at runtime; the URL is read only through
// portalBaseURL and written only through SetPortalBaseURL, both under this lock.
std::mutex baseMu;
std::string& baseURL() {
  static std::string url = build::kPortalBaseURL;
  return url;
}

// Sent as the User-Agent header by both doGET and doPOSTForm.
const char kUserAgent[] = "NimbarClient-Win7/2.2";

// A fresh client for each request, using the profile's options with the total time capped at 25
// seconds.
http::Client newAPIClient() {
  http::Options o = profile::ProfileClientOptions();
  o.total = std::chrono::seconds(25);
  return http::Client(o);
}

// A transport failure comes first, then a failure while reading the body; the body is capped at
// kMaxBody bytes.
base::Result<std::string> send(http::Request req) {
  http::Client client = newAPIClient();
  auto res = client.Do(std::move(req), kMaxBody);
  if (!res) return res.error();
  if (res->readErr) return res->readErr;
  return std::move(res->body);
}

// The envelope every /api/ endpoint answers with; ok is false when the body
// is not an object of that shape.
struct Envelope {
  // True only when each key that is present, and not null, had the type expected of it.
  bool ok = false;
  std::int64_t code = 0;
  std::string msg;
  bool hasData = false;  // key present (null included)
  json data;
};

// An absent or null code leaves code at 0, which judge then treats like any other code that is not
// 200. A code that Int64 cannot read, or a msg that is not a string, makes the whole envelope
// undecodable.
Envelope decodeEnvelope(const std::string& body) {
  Envelope e;
  // Too deep counts like any other answer that does not decode.
  auto parsed = base::json::Parse(body);
  if (!parsed.value) return e;
  json& v = *parsed.value;
  // ok, but with code 0 and no data, so judge still turns it into the fallback error.
  if (v.is(Kind::Null)) {  // decodes to an empty envelope
    e.ok = true;
    return e;
  }
  if (!v.is(Kind::Object)) return e;
  if (const json* c = v.Find("code"); c && !c->is(Kind::Null)) {
    auto code = c->Int64();
    if (!code) return e;
    e.code = *code;
  }
  if (const json* m = v.Find("msg"); m && !m->is(Kind::Null)) {
    if (!m->is(Kind::String)) return e;
    e.msg = m->text;
  }
  if (const json* d = v.Find("data")) {
    e.hasData = true;
    e.data = *d;
  }
  e.ok = true;
  return e;
}

// Each pair of texts is English then Chinese, and base::S picks one of them when an error is made.
struct Texts {
  const char* prefixEn;
  const char* prefixZh;
  const char* parseEn;
  const char* parseZh;
  const char* fallbackEn;  // may hold one %d for the code
  const char* fallbackZh;
};

const Texts kUserInfo{"Account lookup failed", "账户查询失败", "Could not parse the account response",
                      "账户接口返回无法解析", "Account lookup failed (code=%d)", "账户查询失败 (code=%d)"};
const Texts kProducts{"Could not load plans", "套餐列表失败", "Could not parse the plan list", "套餐列表无法解析",
                      "Could not load plans (code=%d)", "套餐列表失败 (code=%d)"};
// The order texts hold no %d, so the portal's code does not appear in their fallback message.
const Texts kOrder{"Could not create the order", "创建订单失败", "Could not parse the order response",
                   "创建订单返回无法解析", "Could not create the order", "创建订单失败"};
const Texts kOrderStatus{"Payment lookup failed", "查询支付失败", "Could not parse payment status",
                         "支付状态无法解析", "Could not look up payment status", "查询支付状态失败"};

// The three shared steps; data is required to be present (and, with
// nullIsAbsent, not null) for success.
base::Result<Envelope> judge(const base::Result<std::string>& body, const Texts& t, bool needData,
                             bool nullIsAbsent) {
  // The prefix is added to a transport failure, and the cause is wrapped with %w so its text
  // survives; isUnreachableError later searches that text.
  if (!body) return base::Ef("%s: %w", "%s: %w", base::S(t.prefixEn, t.prefixZh), body.error());
  Envelope e = decodeEnvelope(*body);
  if (!e.ok) return base::Error::New(base::S(t.parseEn, t.parseZh));
  // With needData and nullIsAbsent both true, a body of {"code":200,"data":null} gives dataOK
  // false and fails like a bad code. With needData false, data is never looked at here.
  bool dataOK = !needData || (e.hasData && !(nullIsAbsent && e.data.is(Kind::Null)));
  if (e.code != 200 || !dataOK) {
    // The portal's own message wins. Without one, a failed account lookup with code 401 reads
    // "Account lookup failed (code=401)".
    if (!e.msg.empty()) return base::Error::New(e.msg);
    return base::Error::New(base::Sf(t.fallbackEn, t.fallbackZh, e.code));
  }
  return e;
}

// Names the JSON type for the order-status error; any kind not listed is reported as "number".
const char* jsonTypeName(const json& v) {
  switch (v.kind) {
    case Kind::Null: return "null";
    case Kind::Bool: return "bool";
    case Kind::String: return "string";
    case Kind::Array: return "array";
    case Kind::Object: return "object";
    default: return "number";
  }
}

const json* field(const json& obj, const char* key) { return obj.Find(key); }

// Reads exactly n ASCII digits with no sign; with n at most 4 here, the value cannot overflow.
bool digits(const std::string& s, std::size_t pos, std::size_t n, int* out) {
  if (pos + n > s.size()) return false;
  int v = 0;
  for (std::size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  *out = v;
  return true;
}

// The order of f is year, month, day, hour, minute, second.
base::CivilTime civil(const int f[6]) {
  return {f[0], static_cast<unsigned>(f[1]), static_cast<unsigned>(f[2]),
          static_cast<unsigned>(f[3]), static_cast<unsigned>(f[4]), static_cast<unsigned>(f[5])};
}

// "YYYY-MM-DD?hh:mm:ss" with sep at index 10; fields checked for range.
bool dateTime(const std::string& s, char sep, int f[6]) {
  // The separators are checked at fixed positions; text after index 18 is allowed here, and the
  // callers decide what it may be.
  if (s.size() < 19 || s[4] != '-' || s[7] != '-' || s[10] != sep || s[13] != ':' || s[16] != ':') return false;
  if (!digits(s, 0, 4, &f[0]) || !digits(s, 5, 2, &f[1]) || !digits(s, 8, 2, &f[2]) || !digits(s, 11, 2, &f[3]) ||
      !digits(s, 14, 2, &f[4]) || !digits(s, 17, 2, &f[5])) {
    return false;
  }
  return base::UnixSeconds(civil(f)).has_value();
}

// Seconds since 1970 of a local date and time in any four-digit year. The
// system's zone rules are asked for the same day in a year the C library
// can represent (1971 to 2399 here; the Gregorian calendar repeats every
// 400 years, weekdays and leap days included), and the whole days between
// the two years are added by calendar arithmetic.
std::optional<std::int64_t> localSeconds(const int f[6]) {
  // A year outside 1971 to 2399 is mapped into 2000 to 2399 with the same position in the 400-year
  // cycle: 2500 maps to 2100, 1900 to 2300, and 1970 to 2370.
  int proxy = f[0];
  if (proxy < 1971 || proxy > 2399) proxy = 2000 + ((f[0] - 2000) % 400 + 400) % 400;
  std::tm tm{};
  tm.tm_year = proxy - 1900;
  tm.tm_mon = f[1] - 1;
  tm.tm_mday = f[2];
  tm.tm_hour = f[3];
  tm.tm_min = f[4];
  tm.tm_sec = f[5];
  // Lets mktime decide whether daylight saving applies on that local date.
  tm.tm_isdst = -1;
  std::time_t t = std::mktime(&tm);
  if (t == static_cast<std::time_t>(-1)) return std::nullopt;  // never a real answer after 1970
  // The gap between the real year and the proxy year is added as whole days. For 1 January 2500,
  // using 2100, that is 146097 days, which is exactly one 400-year cycle.
  auto days = base::DaysSinceEpoch(f[0], f[1], f[2]), proxyDays = base::DaysSinceEpoch(proxy, f[1], f[2]);
  if (!days || !proxyDays) return std::nullopt;
  return static_cast<std::int64_t>(t) + (*days - *proxyDays) * 86400;
}

}  // namespace

std::string portalBaseURL() {
  std::lock_guard lock(baseMu);
  return baseURL();
}

void SetPortalBaseURL(std::string origin) {
  while (!origin.empty() && origin.back() == '/') origin.pop_back();
  std::lock_guard lock(baseMu);
  baseURL() = std::move(origin);
}

// Each key and value is percent-encoded with a space as "+", and the pairs are joined by "&"; an
// empty form gives an empty string.
std::string encodeForm(const Form& form) {
  auto esc = [](const std::string& s) { return base::PercentEncode(s, {}, /*spaceAsPlus=*/true); };
  std::string out;
  for (const auto& [k, v] : form) {  // a multimap keeps keys sorted by byte
    if (!out.empty()) out += '&';
    out += esc(k) + "=" + esc(v);
  }
  return out;
}

// The path carries its own leading "/" and any query string.
base::Result<std::string> doGET(const std::string& path) {
  http::Request req;
  req.method = "GET";
  req.url = portalBaseURL() + path;
  req.headers = {{"Accept", "application/json"}, {"User-Agent", kUserAgent}};
  return send(std::move(req));
}

base::Result<std::string> doPOSTForm(const std::string& path, const Form& form) {
  http::Request req;
  req.method = "POST";
  req.url = portalBaseURL() + path;
  req.body = encodeForm(form);
  req.headers = {{"Content-Type", "application/x-www-form-urlencoded"},
                 {"Accept", "application/json"},
                 {"User-Agent", kUserAgent}};
  // Every form goes to the portal alone: the account's password, the
  // registration's code, the order's user. A redirect elsewhere is refused.
  req.credentials = true;
  return send(std::move(req));
}

// A missing or null value gives "". Bools, arrays and objects are dumped as JSON, and one leading
// and one trailing quote are stripped, so true gives "true".
std::string asString(const json* v) {
  if (!v || v->is(Kind::Null)) return "";
  if (v->is(Kind::String) || v->is(Kind::Number)) return v->text;  // numbers as sent: "1.50" stays
  std::string raw = v->Dump();
  if (!raw.empty() && raw.front() == '"') raw.erase(0, 1);
  if (!raw.empty() && raw.back() == '"') raw.pop_back();
  return raw;
}

// Any value it cannot read as a 64-bit integer gives 0, never an error. A decimal is truncated
// toward zero, so 2.9 gives 2 and -2.9 gives -2.
std::int64_t asInt64(const json* v) {
  if (!v) return 0;
  if (v->is(Kind::Number)) {
    if (v->IsIntegerText()) return v->Int64().value_or(0);  // beyond 64 bits: unreadable
    double d = v->Double().value_or(0);
    // 2^63 itself is excluded, because it does not fit in an int64 but -2^63 does.
    if (d >= 9223372036854775808.0 || d < -9223372036854775808.0) return 0;
    return static_cast<std::int64_t>(std::trunc(d));
  }
  if (v->is(Kind::String)) {
    const std::string& s = v->text;
    // A string must be an optional sign followed by digits only; "", "+" and " 12" all give 0.
    std::size_t i = (!s.empty() && (s[0] == '+' || s[0] == '-')) ? 1 : 0;
    if (i == s.size()) return 0;
    for (std::size_t j = i; j < s.size(); ++j) {
      if (s[j] < '0' || s[j] > '9') return 0;
    }
    errno = 0;
    long long n = std::strtoll(s.c_str(), nullptr, 10);
    // An out-of-range string gives 0, not the clamped value that strtoll returns.
    return errno == ERANGE ? 0 : n;
  }
  return 0;
}

double asFloat(const json* v) {
  if (!v) return 0;
  if (v->is(Kind::Number)) return v->Double().value_or(0);
  // A string is parsed as a decimal, and text that does not parse gives 0.
  if (v->is(Kind::String)) return base::json::ParseDecimal(v->text).value_or(0);
  return 0;
}

// The space form must be exactly 19 characters long. The T form needs a zone suffix, so
// "2030-01-02T03:04:05" with nothing after it is rejected.
std::optional<TimePoint> parseEndTime(const std::string& text) {
  std::string s = base::TrimSpace(text);
  if (s.empty()) return std::nullopt;
  int f[6];
  if (s.size() == 19 && dateTime(s, ' ', f)) {
    auto secs = localSeconds(f);
    if (!secs) return std::nullopt;
    return TimePoint(std::chrono::seconds(*secs));
  }
  if (s.size() >= 20 && dateTime(s, 'T', f)) {
    std::int64_t offset = 0;
    std::string zone = s.substr(19);
    if (zone == "Z") {
      offset = 0;
    } else if (zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && zone[3] == ':') {
      int hh = 0, mm = 0;
      if (!digits(zone, 1, 2, &hh) || !digits(zone, 4, 2, &mm) || hh > 23 || mm > 59) return std::nullopt;
      offset = (hh * 60 + mm) * 60;
      // A "+08:00" time is 28800 seconds ahead of UTC, so that offset is subtracted from the
      // wall-clock seconds.
      if (zone[0] == '-') offset = -offset;
    } else {
      return std::nullopt;
    }
    // dateTime succeeds only when UnixSeconds has a value, so this dereference always has one.
    return TimePoint(std::chrono::seconds(*base::UnixSeconds(civil(f)) - offset));
  }
  return std::nullopt;
}

// Compared in whole seconds: the end of term may lie beyond what the
// clock's own time points can hold.
bool UserInfo::IsExpired(Now now) const {
  // An end time that does not parse counts as expired, and so does an end that falls in the same
  // second as now.
  return !EndParsed || *EndParsed <= std::chrono::floor<std::chrono::seconds>(now);
}

bool IsExpired(const UserInfo* u, Now now) { return !u || u->IsExpired(now); }

std::pair<std::chrono::seconds, bool> UserInfo::RemainingUntilExpiry(Now now) const {
  if (!EndParsed) return {std::chrono::seconds::zero(), false};
  return {*EndParsed - std::chrono::floor<std::chrono::seconds>(now), true};
}

// The credentials travel only in the body of the POST form.
base::Result<UserInfo> GetUserInfo(const std::string& username, const std::string& password) {
  return readUserInfo(doPOSTForm("/api/userinfo", Form{{"username", username}, {"password", password}}));
}

// data must be a non-null object. Fields missing from it are left as 0 or "", and an end_time that
// does not parse leaves EndParsed empty.
base::Result<UserInfo> readUserInfo(const base::Result<std::string>& body) {
  auto env = judge(body, kUserInfo, true, true);
  if (!env) return env.error();
  const json& d = env->data;
  if (!d.is(Kind::Object)) return base::Error::New(base::S("Could not parse account data", "账户数据无法解析"));
  UserInfo u;
  u.ID = asInt64(field(d, "id"));
  u.Username = asString(field(d, "username"));
  u.Email = asString(field(d, "email"));
  u.VipType = asInt64(field(d, "vip_type"));
  u.EndTime = asString(field(d, "end_time"));
  u.EndParsed = parseEndTime(u.EndTime);
  return u;
}

base::Result<UserInfo> ValidateCredentialsForLogin(const std::string& username, const std::string& password) {
  return judgeSignIn(GetUserInfo(username, password));
}

// An unreachable portal gets a network message. Any other error keeps its own text, and an empty
// text becomes the wrong-credentials message.
base::Result<UserInfo> judgeSignIn(base::Result<UserInfo> u) {
  if (u) return u;
  if (isUnreachableError(u.error())) {
    return base::Error::New(base::S("Cannot reach the portal to verify the account. Check the network and try again.",
                                    "无法连接门户验证账号，请检查网络后重试"));
  }
  std::string text = base::TrimSpace(u.error().Text());
  if (text.empty()) text = base::S("Incorrect username or password", "账号或密码不正确");
  return base::Error::New(text);
}

base::Result<std::vector<Product>> GetProducts() { return readProducts(doGET("/api/products")); }

// data is optional here, and an absent or null value gives an empty list. A null entry becomes a
// zero Product, while any other entry that is not an object fails the whole list.
base::Result<std::vector<Product>> readProducts(const base::Result<std::string>& body) {
  auto env = judge(body, kProducts, false, false);
  if (!env) return env.error();
  std::vector<Product> out;
  const json& d = env->data;
  if (!env->hasData || d.is(Kind::Null)) return out;
  auto bad = [] { return base::Error::New(base::S("Could not parse plan data", "套餐数据无法解析")); };
  if (!d.is(Kind::Array)) return bad();
  for (const json& e : d.items) {
    if (e.is(Kind::Null)) {  // decodes to a zero product
      out.push_back(Product{});
      continue;
    }
    if (!e.is(Kind::Object)) return bad();
    Product p;
    p.ID = asInt64(field(e, "id"));
    p.Name = asString(field(e, "name"));
    p.AlipayPrice = asFloat(field(e, "alipay_price"));
    p.PaypalPrice = asFloat(field(e, "paypal_price"));
    out.push_back(std::move(p));
  }
  return out;
}

// The number of months is sent under the key "month".
base::Result<OrderInfo> CreateOrder(std::int64_t userID, std::int64_t productID, int payType, int months) {
  Form f{{"user_id", std::to_string(userID)},
         {"product_id", std::to_string(productID)},
         {"pay_type", std::to_string(payType)},
         {"month", std::to_string(months)}};
  return readOrder(doPOSTForm("/api/order", f));
}

// Both the order number and the payment URL must be non-empty, or the order is refused.
base::Result<OrderInfo> readOrder(const base::Result<std::string>& body) {
  auto env = judge(body, kOrder, true, false);
  if (!env) return env.error();
  const json& d = env->data;
  if (!d.is(Kind::Object)) return base::Error::New(base::S("Could not parse order data", "订单数据无法解析"));
  OrderInfo o{asString(field(d, "order_no")), asString(field(d, "pay_url"))};
  if (o.OrderNo.empty() || o.PayURL.empty()) {
    return base::Error::New(base::S("Order is missing a payment URL", "订单缺少支付链接"));
  }
  return o;
}

base::Result<bool> GetOrderStatus(std::int64_t userID, const std::string& orderNo) {
  // encodeForm orders the keys, so the query always reads order_no=...&user_id=....
  std::string q = encodeForm(Form{{"user_id", std::to_string(userID)}, {"order_no", orderNo}});
  return readOrderStatus(doGET("/api/order-status?" + q));
}

base::Result<bool> readOrderStatus(const base::Result<std::string>& body) {
  auto env = judge(body, kOrderStatus, true, false);
  if (!env) return env.error();
  const json& d = env->data;
  if (!d.is(Kind::Object)) {
    return base::Errorf("json: cannot unmarshal %s into an order status object", jsonTypeName(d));
  }
  // Only a pay_status that reads as 1 counts as paid; the string "1" counts too, through asInt64.
  // A missing status reads 0, which means unpaid.
  return asInt64(field(d, "pay_status")) == 1;
}

bool isUnreachableError(const base::Error& err) {
  if (!err) return false;
  const std::string& t = err.Text();
  // Each pattern is matched as a substring, ignoring case. The last one catches any transport
  // failure that judge wrapped for the account lookup in the Chinese UI.
  for (const char* p : {"超时", "timeout", "无法连接", "无法解析", "no such host", "connection refused", "账户查询失败:"}) {
    if (base::ContainsFold(t, p)) return true;
  }
  return false;
}

}  // namespace portal
