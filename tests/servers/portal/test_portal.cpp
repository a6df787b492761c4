/*
 * Serves a scripted account portal over the HTTPS LocalServer, with every route registered from
 * the constructor through routes(). Accounts, products, orders, e-mail codes, web sessions,
 * log-off counts, recorded requests and the quirk switches all sit behind the one mutex mu_. The
 * public setters and getters take that mutex, as does each handler that touches this state, for
 * its whole run. The helpers number, envelope, loginPage and newToken expect it to be held
 * already. JSON routes first let the quirks force an answer, then build a {code,msg,data}
 * envelope; the /site/ pages run a cookie session with a CSRF token tied to it.
 */
#include "test_portal.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <ctime>

namespace testservers {
namespace {

using json = nlohmann::json;

// Body of the HTML error answer; the status comes from htmlErrorStatus.
const char kErrorPage[] =
    "<html><head><title>502 Bad Gateway</title></head><body><center><h1>502 Bad Gateway</h1></center></body></html>";

// Splits on ';', strips leading spaces and returns the value of the first part starting with
// name=; "a=1; portal_sess=t3-42" with portal_sess gives "t3-42". A missing header or cookie gives
// "".
std::string cookieValue(const std::string& header, const std::string& name) {
  std::size_t pos = 0;
  while (pos < header.size()) {
    std::size_t end = header.find(';', pos);
    if (end == std::string::npos) end = header.size();
    std::string part = header.substr(pos, end - pos);
    while (!part.empty() && part.front() == ' ') part.erase(0, 1);
    if (part.rfind(name + "=", 0) == 0) return part.substr(name.size() + 1);
    pos = end + 1;
  }
  return "";
}

// Escapes the four characters that matter in element text and double-quoted attributes; everything
// else is copied unchanged.
std::string htmlEscape(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

const char kSessionCookie[] = "portal_sess";

}  // namespace

// Installed by the constructor; SetProducts replaces the whole list.
std::vector<PortalProduct> TestPortal::DefaultProducts() {
  return {
      {1, "个人客户版 月付", 15, 3},  {3, "个人客户版 季付", 40, 7},   {2, "Pro 专业版", 30, 5},
      {6, "4K/VR 网课版 月付", 40, 7}, {7, "4K/VR 网课版 季付", 100, 16}, {2511, "体验包", 0, 0},
  };
}

// cert_ is declared before server_, so the certificate exists before server_ takes its address;
// routes are registered before any Start, as LocalServer requires.
TestPortal::TestPortal(TestCA& ca, const std::string& certStem)
    : cert_(ca.Issue(certStem, {"localhost"}, {"127.0.0.1"})), server_(&cert_), products_(DefaultProducts()) {
  routes();
}

// Stops the server first, because the handlers capture this and must not run while the members are
// destroyed.
TestPortal::~TestPortal() { Stop(); }

void TestPortal::Start(int port) { server_.Start(port); }
void TestPortal::Stop() { server_.Stop(); }
std::string TestPortal::BaseURL() const { return server_.URL(""); }

void TestPortal::AddAccount(PortalAccount a) {
  std::lock_guard lock(mu_);
  // Id 0 means assign one from nextID_, the counter registration also uses.
  if (a.id == 0) a.id = nextID_++;
  accounts_.push_back(std::move(a));
}

void TestPortal::SetProducts(std::vector<PortalProduct> p) {
  std::lock_guard lock(mu_);
  products_ = std::move(p);
}

void TestPortal::Configure(const PortalQuirks& q) {
  std::lock_guard lock(mu_);
  quirks_ = q;
}

// Returned by copy under the lock, so the caller gets a consistent snapshot.
PortalQuirks TestPortal::quirks() {
  std::lock_guard lock(mu_);
  return quirks_;
}

// Unknown order numbers are ignored.
void TestPortal::MarkPaid(const std::string& orderNo) {
  std::lock_guard lock(mu_);
  if (auto it = orders_.find(orderNo); it != orders_.end()) it->second.paid = true;
}

std::string TestPortal::EmailCode(const std::string& email) {
  std::lock_guard lock(mu_);
  auto it = emailCodes_.find(email);
  return it == emailCodes_.end() ? "" : it->second;
}

bool TestPortal::HasAccount(const std::string& username) {
  std::lock_guard lock(mu_);
  for (const auto& a : accounts_) {
    if (a.username == username) return true;
  }
  return false;
}

int TestPortal::Logoffs(const std::string& username) {
  std::lock_guard lock(mu_);
  // operator[] inserts a zero entry for an unknown user and returns 0.
  return logoffs_[username];
}

std::vector<PortalRequest> TestPortal::Requests() {
  std::lock_guard lock(mu_);
  return requests_;
}

// The whole list is copied under the lock, then filtered without it; req.path carries no query, so
// the comparison is on the bare path.
std::vector<PortalRequest> TestPortal::Requests(const std::string& path) {
  std::vector<PortalRequest> out;
  for (auto& r : Requests()) {
    if (r.path == path) out.push_back(r);
  }
  return out;
}

// Called with mu_ held.
std::string TestPortal::number(double v, bool integer) {
  // Integers go through int64, so 3.0 dumps as 3. With numbersAsStrings the dumped text is wrapped
  // again as a JSON string: 15 becomes "15" and 40.5 becomes "40.5", quotes included.
  json n = integer ? json(static_cast<std::int64_t>(v)) : json(v);
  if (quirks_.numbersAsStrings) return json(n.dump()).dump();
  return n.dump();
}

// Called with mu_ held; data is raw JSON ("" leaves the key out).
std::string TestPortal::envelope(int code, const std::string& msg, const std::string& data) {
  // msg is JSON-escaped while data is inserted raw. The pad string holds 2 MiB plus 64 'x'
  // characters inside quotes, so the body is still valid JSON.
  std::string out = "{\"code\":" + std::to_string(code) + ",\"msg\":" + json(msg).dump();
  if (!data.empty()) out += ",\"data\":" + data;
  if (quirks_.oversize) out += ",\"pad\":\"" + std::string(2 * 1024 * 1024 + 64, 'x') + "\"";
  return out + "}";
}

std::string TestPortal::newToken() {
  // The counter keeps tokens unique; the clock part is below 1000003. A first token looks like
  // "t1-123456".
  return "t" + std::to_string(nextToken_++) + "-" +
         std::to_string(std::chrono::steady_clock::now().time_since_epoch().count() % 1000003);
}

std::string TestPortal::loginPage(const std::string& csrf, const std::string& error) {
  std::string hidden;
  // The hidden field is written with its value attribute first, with its name first, or not at
  // all, as the quirks select.
  if (!quirks_.noCsrf) {
    hidden = quirks_.csrfValueFirst
                 ? "<input type=\"hidden\" value=\"" + htmlEscape(csrf) + "\" name=\"_csrf-max\">"
                 : "<input type=\"hidden\" name=\"_csrf-max\" value=\"" + htmlEscape(csrf) + "\">";
  }
  return "<!DOCTYPE html><html><head><title>登录</title></head><body>" +
         (error.empty() ? "" : "<p class=\"error\">" + htmlEscape(error) + "</p>") +
         "<form method=\"post\" action=\"/site/login\">" + hidden +
         "<input type=\"text\" name=\"username\"><input type=\"password\" name=\"password\">"
         "<button>登录</button></form></body></html>";
}

void TestPortal::routes() {
  httplib::Server& s = server_.routes();

  // After the handler, when the body has been read.
  s.set_post_routing_handler([this](const httplib::Request& req, httplib::Response&) {
    std::lock_guard lock(mu_);
    requests_.push_back({req.method, req.path, req.body, req.get_header_value("Accept"),
                         req.get_header_value("User-Agent"), req.get_header_value("Content-Type"),
                         req.get_header_value("Referer"), req.get_header_value("Cookie")});
  });

  // Answers the HTML error page when the switch says so; true when it did.
  auto broken = [this](httplib::Response& res) {
    // Status 0 means off; any other value is sent with the HTML error page.
    if (quirks_.htmlErrorStatus == 0) return false;
    res.status = quirks_.htmlErrorStatus;
    res.set_content(kErrorPage, "text/html");
    return true;
  };
  // The forced answers of the JSON interface; true when one was sent.
  auto forced = [this, broken](const httplib::Request& req, httplib::Response& res) {
    // Checks run in a fixed order: the path filter, then redirect, HTML error, raw body, code,
    // data. The first one that applies wins, so with apiCode 500 and dataJSON both set the code
    // answer is sent.
    if (!quirks_.forcedPath.empty() && req.path != quirks_.forcedPath) return false;
    if (!quirks_.redirectTo.empty()) {
      res.set_redirect(quirks_.redirectTo, quirks_.redirectStatus);
      return true;
    }
    if (broken(res)) return true;
    if (!quirks_.apiBody.empty()) {
      res.set_content(quirks_.apiBody, "application/json");
      return true;
    }
    if (quirks_.apiCode != 0) {
      res.set_content(envelope(quirks_.apiCode, quirks_.apiMsg, "null"), "application/json");
      return true;
    }
    if (!quirks_.dataJSON.empty()) {
      res.set_content(envelope(200, "", quirks_.dataJSON), "application/json");
      return true;
    }
    return false;
  };

  s.Post("/api/userinfo", [this, forced](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mu_);
    if (forced(req, res)) return;
    // Checked after the forced answers and before any credentials are looked at.
    if (quirks_.userinfoDataNull) {
      res.set_content(envelope(200, quirks_.userinfoNullMsg, "null"), "application/json");
      return;
    }
    std::string user = req.get_param_value("username"), pass = req.get_param_value("password");
    for (const auto& a : accounts_) {
      if (a.username != user || a.password != pass) continue;
      std::string data = "{\"id\":" + number(static_cast<double>(a.id), true) +
                         ",\"username\":" + json(a.username).dump() + ",\"email\":" + json(a.email).dump() +
                         ",\"vip_type\":" + number(a.vipType, true) + ",\"end_time\":" + json(a.endTime).dump() + "}";
      res.set_content(envelope(200, "", data), "application/json");
      return;
    }
    // A credential failure gives code 401 in the body only; the HTTP status is not set.
    res.set_content(envelope(401, "用户名或密码错误", "null"), "application/json");
  });

  s.Get("/api/products", [this, forced](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mu_);
    if (forced(req, res)) return;
    std::string data = "[";
    for (const auto& p : products_) {
      // data starts as "[", so a size above 1 means an item is already in and needs a comma first.
      if (data.size() > 1) data += ",";
      data += "{\"id\":" + number(p.id, true) + ",\"name\":" + json(p.name).dump() +
              ",\"alipay_price\":" + number(p.alipayPrice, false) + ",\"paypal_price\":" + number(p.paypalPrice, false) +
              "}";
    }
    res.set_content(envelope(200, "", data + "]"), "application/json");
  });

  s.Post("/api/order", [this, forced](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mu_);
    if (forced(req, res)) return;
    Order o;
    // Missing or non-numeric parameters parse as 0; AddAccount and registration never give an
    // account id 0, so user_id 0 never matches.
    o.userID = std::atoll(req.get_param_value("user_id").c_str());
    o.productID = std::atoi(req.get_param_value("product_id").c_str());
    o.payType = std::atoi(req.get_param_value("pay_type").c_str());
    o.months = std::atoi(req.get_param_value("month").c_str());
    bool known = false;
    for (const auto& p : products_) known = known || p.id == o.productID;
    bool user = false;
    for (const auto& a : accounts_) user = user || a.id == o.userID;
    // "Product missing" is reported only when the product is unknown. Every other fault shares the
    // generic message: unknown user, month below 1, or pay_type other than 1 or 2.
    if (!known || !user || o.months < 1 || (o.payType != 1 && o.payType != 2)) {
      res.set_content(envelope(400, known ? "参数错误" : "商品不存在", "null"), "application/json");
      return;
    }
    // With nextOrder_ at 1 the first order is NB20260001 and the next NB20260002.
    std::string no = "NB" + std::to_string(20260000 + nextOrder_++);
    orders_[no] = o;
    // orderWithoutPayURL gives "". pay_type 1 uses alipayPayURL or a made-up URL ending in the
    // order number. pay_type 2 uses paypalPayURL or this server's /pay/paypal page.
    std::string url = quirks_.orderWithoutPayURL                     ? ""
                      : o.payType == 1 && !quirks_.alipayPayURL.empty() ? quirks_.alipayPayURL
                      : o.payType == 1                                  ? "https://qr.alipay.example/" + no
                      : !quirks_.paypalPayURL.empty()                   ? quirks_.paypalPayURL
                                             : BaseURL() + "/pay/paypal?order_no=" + no;
    res.set_content(envelope(200, "", "{\"order_no\":" + json(no).dump() + ",\"pay_url\":" + json(url).dump() + "}"),
                    "application/json");
  });

  s.Get("/api/order-status", [this, forced](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mu_);
    if (forced(req, res)) return;
    auto it = orders_.find(req.get_param_value("order_no"));
    // The owner check compares decimal text, so user_id "042" does not match 42; unknown and
    // foreign orders both get 404 in the body.
    if (it == orders_.end() || std::to_string(it->second.userID) != req.get_param_value("user_id")) {
      res.set_content(envelope(404, "订单不存在", "null"), "application/json");
      return;
    }
    // A set payStatusJSON is sent raw for every order, whatever its paid state.
    std::string status = quirks_.payStatusJSON.empty() ? number(it->second.paid ? 1 : 0, true) : quirks_.payStatusJSON;
    res.set_content(envelope(200, "", "{\"pay_status\":" + status + "}"), "application/json");
  });

  // Marks an order paid, for the demo and manual runs.
  s.Get("/test/pay", [this](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mu_);
    auto it = orders_.find(req.get_param_value("order_no"));
    if (it == orders_.end()) {
      res.status = 404;
      return;
    }
    it->second.paid = true;
    res.set_content("paid", "text/plain");
  });

  // Control for tests in other processes: replaces every switch at once
  // (absent keys take their defaults).
  s.Post("/test/quirks", [this](const httplib::Request& req, httplib::Response& res) {
    // Built without the lock, since q is local; Configure takes mu_ to install it. Absent flags
    // read as false, absent numbers as 0.
    PortalQuirks q;
    auto flag = [&](const char* k) { return req.get_param_value(k) == "1"; };
    auto num = [&](const char* k) { return std::atoi(req.get_param_value(k).c_str()); };
    q.numbersAsStrings = flag("numbers_as_strings");
    q.userinfoDataNull = flag("userinfo_data_null");
    q.userinfoNullMsg = req.get_param_value("userinfo_null_msg");
    q.htmlErrorStatus = num("html_error_status");
    q.oversize = flag("oversize");
    q.orderWithoutPayURL = flag("order_without_pay_url");
    q.payStatusJSON = req.get_param_value("pay_status_json");
    q.siteRetJSON = req.get_param_value("site_ret_json");
    q.siteMsg = req.get_param_value("site_msg");
    q.csrfValueFirst = flag("csrf_value_first");
    q.noCsrf = flag("no_csrf");
    std::string login = req.get_param_value("login_answer");
    // "home" and "again" choose their answers and anything else falls back to RedirectToUser;
    // "elsewhere" is applied further down.
    q.loginAnswer = login == "home"    ? PortalQuirks::LoginAnswer::HomePage
                    : login == "again" ? PortalQuirks::LoginAnswer::LoginPageAgain
                                       : PortalQuirks::LoginAnswer::RedirectToUser;
    // An absent logoff_status keeps 200, and an absent redirect_status keeps the 307 default.
    q.logoffStatus = req.has_param("logoff_status") ? num("logoff_status") : 200;
    q.apiCode = num("api_code");
    q.apiMsg = req.get_param_value("api_msg");
    q.dataJSON = req.get_param_value("data_json");
    q.apiBody = req.get_param_value("api_body");
    q.forcedPath = req.get_param_value("forced_path");
    q.alipayPayURL = req.get_param_value("alipay_pay_url");
    q.paypalPayURL = req.get_param_value("paypal_pay_url");
    q.loginStatus = num("login_status");
    if (login == "elsewhere") q.loginAnswer = PortalQuirks::LoginAnswer::FormElsewhere;
    q.redirectTo = req.get_param_value("redirect_to");
    if (req.has_param("redirect_status")) q.redirectStatus = num("redirect_status");
    Configure(q);
    res.set_content("ok", "text/plain");
  });

  // Reports the same facts as EmailCode, Logoffs and HasAccount, for tests in another process; the
  // logoffs_ lookup inserts a zero entry.
  s.Get("/test/state", [this](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mu_);
    json out;
    auto code = emailCodes_.find(req.get_param_value("email"));
    out["email_code"] = code == emailCodes_.end() ? "" : code->second;
    out["logoffs"] = logoffs_[req.get_param_value("user")];
    bool has = false;
    for (const auto& a : accounts_) has = has || a.username == req.get_param_value("user");
    out["account"] = has;
    res.set_content(out.dump(), "application/json");
  });

  auto siteAnswer = [this](httplib::Response& res, bool ok, const std::string& msg) {
    // A set siteRetJSON replaces both ret and msg, with siteMsg standing in for the handler's
    // message.
    std::string ret = quirks_.siteRetJSON.empty() ? number(ok ? 1 : 0, true) : quirks_.siteRetJSON;
    std::string m = quirks_.siteRetJSON.empty() ? msg : quirks_.siteMsg;
    res.set_content("{\"ret\":" + ret + ",\"msg\":" + json(m).dump() + "}", "application/json");
  };

  s.Post("/site/getemailcode", [this, broken, siteAnswer](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mu_);
    // Only the HTML error quirk applies here; redirectTo and the forced /api/ answers do not.
    if (broken(res)) return;
    std::string email = req.get_param_value("email");
    if (email.find('@') == std::string::npos) {
      siteAnswer(res, false, "邮箱格式不正确");
      return;
    }
    // Always six digits, 100000 to 999999; with nextToken_ at 1 the code is 107919. The counter is
    // shared with session tokens, and a new code replaces the previous one for that address.
    std::string code = std::to_string(100000 + (nextToken_++ * 7919) % 900000);
    emailCodes_[email] = code;
    siteAnswer(res, true, "验证码已发送");
  });

  s.Post("/site/regist-pro", [this, broken, siteAnswer](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mu_);
    // Redirect comes before the HTML error. A taken username is refused before the empty-field
    // check, and the e-mail code must equal the last one sent.
    if (!quirks_.redirectTo.empty()) return res.set_redirect(quirks_.redirectTo, quirks_.redirectStatus);
    if (broken(res)) return;
    std::string user = req.get_param_value("username"), email = req.get_param_value("email");
    for (const auto& a : accounts_) {
      if (a.username == user) return siteAnswer(res, false, "用户名已存在");
    }
    if (user.empty() || req.get_param_value("password").empty()) return siteAnswer(res, false, "请填写用户名和密码");
    if (req.get_param_value("password") != req.get_param_value("passwordagain")) {
      return siteAnswer(res, false, "两次密码不一致");
    }
    auto code = emailCodes_.find(email);
    if (code == emailCodes_.end() || code->second != req.get_param_value("email_code")) {
      return siteAnswer(res, false, "验证码错误");
    }
    // New accounts get vip type 3, an empty end time and the next id from nextID_.
    PortalAccount a{user, req.get_param_value("password"), email, nextID_++, 3, ""};
    accounts_.push_back(a);
    siteAnswer(res, true, "注册成功");
  });

  // The web sign-in: a session cookie on the first visit, a CSRF token tied to it.
  s.Get("/site/login", [this](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mu_);
    std::string sid = cookieValue(req.get_header_value("Cookie"), kSessionCookie);
    // A new session is made only when the cookie is missing or unknown; each GET replaces the
    // token, so only the latest page's token is accepted.
    if (sid.empty() || !sessions_.count(sid)) {
      sid = newToken();
      res.set_header("Set-Cookie", std::string(kSessionCookie) + "=" + sid + "; Path=/; HttpOnly; Secure");
    }
    WebSession& ws = sessions_[sid];
    ws.csrf = "Xy&" + newToken() + "=";  // carries characters that need escaping in HTML
    res.set_content(loginPage(ws.csrf, ""), "text/html; charset=UTF-8");
  });

  s.Post("/site/login", [this](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mu_);
    if (!quirks_.redirectTo.empty()) return res.set_redirect(quirks_.redirectTo, quirks_.redirectStatus);
    std::string sid = cookieValue(req.get_header_value("Cookie"), kSessionCookie);
    auto it = sessions_.find(sid);
    // A missing session and a wrong token both answer 400. With noCsrf the token is not checked,
    // but the session cookie is still required.
    if (it == sessions_.end() || (!quirks_.noCsrf && req.get_param_value("_csrf-max") != it->second.csrf)) {
      res.status = 400;
      res.set_content("<html><body>Bad Request: CSRF</body></html>", "text/html");
      return;
    }
    // Order of checks: redirect, CSRF, loginStatus, then FormElsewhere, which answers before any
    // credentials are checked.
    if (quirks_.loginStatus != 0) {
      res.status = quirks_.loginStatus;
      res.set_content("<html><body>Service Unavailable</body></html>", "text/html");
      return;
    }
    if (quirks_.loginAnswer == PortalQuirks::LoginAnswer::FormElsewhere) {
      res.set_redirect("/site/index", 302);
      return;
    }
    std::string user = req.get_param_value("username"), pass = req.get_param_value("password");
    bool good = false;
    for (const auto& a : accounts_) good = good || (a.username == user && a.password == pass);
    // Bad credentials, or LoginPageAgain, render the page again with a fresh token; the error text
    // appears only for bad credentials.
    if (!good || quirks_.loginAnswer == PortalQuirks::LoginAnswer::LoginPageAgain) {
      it->second.csrf = "Xy&" + newToken() + "=";
      res.set_content(loginPage(it->second.csrf, good ? "" : "用户名或密码错误"), "text/html; charset=UTF-8");
      return;
    }
    // Binds the session to the user, which is what signedIn later reads.
    it->second.user = user;
    res.set_redirect(quirks_.loginAnswer == PortalQuirks::LoginAnswer::HomePage ? "/" : "/user/index", 302);
  });

  // A page with sign-in fields that is not the sign-in page.
  s.Get("/site/index", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("<html><body><form><input name=\"username\"><input name=\"password\"></form></body></html>",
                    "text/html");
  });

  s.Get("/", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("<html><body><h1>Portal</h1></body></html>", "text/html");
  });

  // Needs mu_ held by the caller; it returns "" for no session, and also for a session that never
  // signed in.
  auto signedIn = [this](const httplib::Request& req) -> std::string {
    auto it = sessions_.find(cookieValue(req.get_header_value("Cookie"), kSessionCookie));
    return it == sessions_.end() ? "" : it->second.user;
  };

  s.Get("/user/index", [this, signedIn](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mu_);
    std::string user = signedIn(req);
    if (user.empty()) return res.set_redirect("/site/login", 302);
    res.set_content("<html><body><p>" + htmlEscape(user) + "</p><a href=\"/user/logoff\">下线其他设备</a></body></html>",
                    "text/html; charset=UTF-8");
  });

  s.Get("/user/logoff", [this, signedIn](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mu_);
    std::string user = signedIn(req);
    if (user.empty()) return res.set_redirect("/site/login", 302);
    // Statuses below 400 count as success; only a successful call increments the user's log-off
    // count.
    if (quirks_.logoffStatus >= 400) {
      res.status = quirks_.logoffStatus;
      res.set_content("<html><body>Internal Server Error</body></html>", "text/html");
      return;
    }
    ++logoffs_[user];
    res.set_content("<html><body>已下线其他设备</body></html>", "text/html; charset=UTF-8");
  });
}

}  // namespace testservers
