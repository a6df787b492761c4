// The portal client against the local portal over real HTTPS on loopback,
// trusted through SSL_CERT_FILE pointing at a CA made here.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "base/i18n.h"
#include "base/text.h"
#include "base/utf.h"
#include "portal/portal.h"
#include "support/temp_dir.h"
#include "sys/sys.h"
#include "test_portal.h"

namespace {

using testservers::PortalQuirks;

// Before each test, proxy variables are cleared, the generated CA is trusted, and a TestPortal
// with one account, alice, is started. The portal client's base URL is pointed at it. TearDown
// stops the server and restores the base URL and language. ca is declared before server, so it
// exists when server{ca} is built.
class Portal : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* n : {"HTTP_PROXY", "HTTPS_PROXY", "NO_PROXY", "http_proxy", "https_proxy", "no_proxy"}) {
      sys::Unsetenv(n);
    }
    sys::Setenv("SSL_CERT_FILE", ca.caPath());
    wasEnglish = base::englishUI();
    wasBase = portal::portalBaseURL();
    // The fields, in order, are username, password, email, ID, VIP type and end time, as
    // AccountLookupAndSignIn reads them back.
    server.AddAccount({"alice", "s3cret pw", "alice@example.com", 1001, 6, "2031-03-01 08:05:09"});
    server.Start();
    // The base URL is process-wide state; TearDown puts back the saved value.
    portal::SetPortalBaseURL(server.BaseURL());
  }
  void TearDown() override {
    server.Stop();
    sys::Unsetenv("SSL_CERT_FILE");
    base::SetEnglish(wasEnglish);
    portal::SetPortalBaseURL(wasBase);
  }
  // Reads the current quirks, lets f change some of them, and writes the result back. Earlier
  // quirks in the same test therefore persist unless f resets them, as LogoffPageShapes does.
  void quirk(const std::function<void(PortalQuirks&)>& f) {
    PortalQuirks q = server.quirks();
    f(q);
    server.Configure(q);
  }
  // The error text of call in English and in Chinese.
  static std::pair<std::string, std::string> both(const std::function<base::Error()>& call) {
    // call runs twice, so every server request happens twice; counts such as the 8 in
    // LogoffFailures include both runs. Chinese stays selected afterwards, which is why tests that
    // need English set it again.
    base::SetEnglish(true);
    std::string en = call().Text();
    base::SetEnglish(false);
    std::string zh = call().Text();
    return {en, zh};
  }
  using Texts = std::pair<std::string, std::string>;

  testsupport::TempDir tmp;
  testservers::TestCA ca{tmp.path()};
  testservers::TestPortal server{ca};
  bool wasEnglish = false;
  std::string wasBase;
};

// Lets the lambdas passed to both() return the error of a UserInfo result.
base::Error errOf(const base::Result<portal::UserInfo>& r) { return r.error(); }

TEST_F(Portal, AccountLookupAndSignIn) {
  // The lookup parses numeric ID and VIP type. The end time is parsed and lies in the future, so
  // the account is not expired.
  auto u = portal::GetUserInfo("alice", "s3cret pw");
  ASSERT_TRUE(u) << u.error().Text();
  EXPECT_EQ(u->ID, 1001);
  EXPECT_EQ(u->Username, "alice");
  EXPECT_EQ(u->Email, "alice@example.com");
  EXPECT_EQ(u->VipType, 6);
  EXPECT_EQ(u->EndTime, "2031-03-01 08:05:09");
  EXPECT_TRUE(u->EndParsed);
  EXPECT_FALSE(u->IsExpired());

  // With numbers sent as JSON strings, sign-in still yields numeric 1001 and 6.
  quirk([](PortalQuirks& q) { q.numbersAsStrings = true; });
  auto v = portal::ValidateCredentialsForLogin("alice", "s3cret pw");
  ASSERT_TRUE(v) << v.error().Text();
  EXPECT_EQ(v->ID, 1001);
  EXPECT_EQ(v->VipType, 6);

  auto reqs = server.Requests("/api/userinfo");
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].method, "POST");
  // Form fields are sorted by key and spaces become '+': password comes before username, and
  // "s3cret pw" becomes s3cret+pw.
  EXPECT_EQ(reqs[0].body, "password=s3cret+pw&username=alice");
  EXPECT_EQ(reqs[0].accept, "application/json");
  EXPECT_EQ(reqs[0].userAgent, "NimbarClient-Win7/2.2");
  EXPECT_EQ(reqs[0].contentType, "application/x-www-form-urlencoded");
}

// When the portal sends a message, it is shown as-is in both languages.
TEST_F(Portal, WrongPasswordShowsThePortalsMessage) {
  EXPECT_EQ(both([] { return errOf(portal::GetUserInfo("alice", "nope")); }),
            Texts("用户名或密码错误", "用户名或密码错误"));
  EXPECT_EQ(both([] { return errOf(portal::ValidateCredentialsForLogin("alice", "nope")); }),
            Texts("用户名或密码错误", "用户名或密码错误"));
}

// data null with an empty msg gives a fallback naming code 200. When the portal adds a msg,
// GetUserInfo keeps its spaces while ValidateCredentialsForLogin trims them.
TEST_F(Portal, DataNull) {
  quirk([](PortalQuirks& q) { q.userinfoDataNull = true; });
  EXPECT_EQ(both([] { return errOf(portal::GetUserInfo("alice", "s3cret pw")); }),
            Texts("Account lookup failed (code=200)", "账户查询失败 (code=200)"));
  quirk([](PortalQuirks& q) { q.userinfoNullMsg = " 账号已停用 "; });
  EXPECT_EQ(both([] { return errOf(portal::GetUserInfo("alice", "s3cret pw")); }),
            Texts(" 账号已停用 ", " 账号已停用 "));
  EXPECT_EQ(both([] { return errOf(portal::ValidateCredentialsForLogin("alice", "s3cret pw")); }),
            Texts("账号已停用", "账号已停用"));
}

TEST_F(Portal, HtmlErrorPageIsAParseFailure) {
  // A 502 with an HTML page is reported as a parse failure, not as an HTTP error.
  quirk([](PortalQuirks& q) { q.htmlErrorStatus = 502; });
  EXPECT_EQ(both([] { return errOf(portal::GetUserInfo("alice", "s3cret pw")); }),
            Texts("Could not parse the account response", "账户接口返回无法解析"));
  // The Chinese text holds "无法解析", which reads as an unreachable portal.
  EXPECT_EQ(both([] { return errOf(portal::ValidateCredentialsForLogin("alice", "s3cret pw")); }),
            Texts("Could not parse the account response", "无法连接门户验证账号，请检查网络后重试"));
  EXPECT_EQ(both([] { return portal::GetProducts().error(); }), Texts("Could not parse the plan list", "套餐列表无法解析"));
  EXPECT_EQ(both([] { return portal::CreateOrder(1001, 2, 1, 1).error(); }),
            Texts("Could not parse the order response", "创建订单返回无法解析"));
  EXPECT_EQ(both([] { return portal::GetOrderStatus(1001, "NB1").error(); }),
            Texts("Could not parse payment status", "支付状态无法解析"));
  EXPECT_EQ(both([] { return portal::SendEmailCode("a@b.c"); }),
            Texts("Could not parse the registration response", "注册接口返回无法解析"));
  EXPECT_EQ(both([] { return portal::Register("u", "p", "p", "a@b.c", "1", ""); }),
            Texts("Could not parse the registration response", "注册接口返回无法解析"));
}

// Code 500 with an empty msg: the lookup and the plan list name the code, while order and payment
// fallbacks do not. apiCode stays 500 when apiMsg is added, and then the portal's text replaces
// the fallback.
TEST_F(Portal, FallbackTextsWhenMsgIsEmpty) {
  quirk([](PortalQuirks& q) { q.apiCode = 500; });
  EXPECT_EQ(both([] { return errOf(portal::GetUserInfo("alice", "s3cret pw")); }),
            Texts("Account lookup failed (code=500)", "账户查询失败 (code=500)"));
  EXPECT_EQ(both([] { return errOf(portal::ValidateCredentialsForLogin("alice", "s3cret pw")); }),
            Texts("Account lookup failed (code=500)", "账户查询失败 (code=500)"));
  EXPECT_EQ(both([] { return portal::GetProducts().error(); }),
            Texts("Could not load plans (code=500)", "套餐列表失败 (code=500)"));
  EXPECT_EQ(both([] { return portal::CreateOrder(1001, 2, 1, 1).error(); }),
            Texts("Could not create the order", "创建订单失败"));
  EXPECT_EQ(both([] { return portal::GetOrderStatus(1001, "NB1").error(); }),
            Texts("Could not look up payment status", "查询支付状态失败"));
  quirk([](PortalQuirks& q) { q.apiMsg = "服务维护中"; });
  EXPECT_EQ(both([] { return portal::GetProducts().error(); }), Texts("服务维护中", "服务维护中"));
  EXPECT_EQ(both([] { return portal::GetOrderStatus(1001, "NB1").error(); }), Texts("服务维护中", "服务维护中"));
}

TEST_F(Portal, DataOfTheWrongShape) {
  // An array where an object or list is expected. GetOrderStatus passes on the raw JSON decode
  // error untranslated, unlike the others.
  quirk([](PortalQuirks& q) { q.dataJSON = "[1]"; });
  EXPECT_EQ(both([] { return errOf(portal::GetUserInfo("alice", "s3cret pw")); }),
            Texts("Could not parse account data", "账户数据无法解析"));
  EXPECT_EQ(both([] { return portal::GetProducts().error(); }), Texts("Could not parse plan data", "套餐数据无法解析"));
  EXPECT_EQ(both([] { return portal::CreateOrder(1001, 2, 1, 1).error(); }),
            Texts("Could not parse order data", "订单数据无法解析"));
  EXPECT_TRUE(portal::GetOrderStatus(1001, "NB1").error().Text().starts_with("json: cannot unmarshal array"));

  // With "{}", the plan list fails to parse, an order lacks its payment URL, and the order status
  // reads as not paid.
  quirk([](PortalQuirks& q) { q.dataJSON = "{}"; });
  EXPECT_EQ(both([] { return portal::GetProducts().error(); }), Texts("Could not parse plan data", "套餐数据无法解析"));
  EXPECT_EQ(both([] { return portal::CreateOrder(1001, 2, 1, 1).error(); }),
            Texts("Order is missing a payment URL", "订单缺少支付链接"));
  auto notPaid = portal::GetOrderStatus(1001, "NB1");
  ASSERT_TRUE(notPaid);
  EXPECT_FALSE(*notPaid);

  // null data gives an empty plan list, not an error.
  quirk([](PortalQuirks& q) { q.dataJSON = "null"; });
  auto none = portal::GetProducts();
  ASSERT_TRUE(none) << none.error().Text();
  EXPECT_TRUE(none->empty());

  // 12.0 is accepted as ID 12 and "6" as VIP type 6. An end time in an unrecognised format leaves
  // EndParsed empty, and IsExpired then reports true.
  quirk([](PortalQuirks& q) { q.dataJSON = R"({"id":12.0,"vip_type":"6","end_time":"2025/03/01"})"; });
  auto u = portal::GetUserInfo("alice", "s3cret pw");
  ASSERT_TRUE(u) << u.error().Text();
  EXPECT_EQ(u->ID, 12);
  EXPECT_EQ(u->VipType, 6);
  EXPECT_EQ(u->Email, "");
  EXPECT_EQ(u->EndTime, "2025/03/01");
  EXPECT_FALSE(u->EndParsed);
  EXPECT_TRUE(u->IsExpired());
  quirk([](PortalQuirks& q) { q.dataJSON = R"({"end_time":"2025-03-01T08:05:09Z"})"; });
  u = portal::GetUserInfo("alice", "s3cret pw");
  ASSERT_TRUE(u && u->EndParsed);
  // An RFC 3339 time with Z is parsed as UTC; the exact epoch seconds are pinned.
  EXPECT_EQ(std::chrono::duration_cast<std::chrono::seconds>(u->EndParsed->time_since_epoch()).count(), 1740816309);
}

// Answers from a hostile or broken portal: each gives the texts of a
// portal answer, never a crash or "cannot reach the portal".
TEST_F(Portal, HostileAnswers) {
  // About 100000 levels of nesting around a string. Every case built from it must come back as a
  // parse failure text, not a crash.
  const std::string deep = std::string(100000, '[') + "\"x\"" + std::string(100000, ']');
  // Bytes that are not valid UTF-8; the expected text is whatever RepairUtf8 makes of them.
  const std::string gbk = "\xD5\xCB\xBA\xC5\xB2\xBB\xB4\xE6\xD4\xDA";  // a refusal in GBK
  // The repair itself is pinned by the unit tests; here the message must
  // come through the whole client.
  const std::string replaced = base::RepairUtf8(gbk);
  // Case two ends in a lone lead byte \xC3, which must come out as U+FFFD (EF BF BD). In cases
  // three and four the nesting makes the whole answer unparsable, and sign-in then shows its
  // network text in Chinese.
  struct Case {
    std::string body;
    Texts lookup;  // GetUserInfo
    Texts signIn;  // ValidateCredentialsForLogin
  } cases[] = {
      {R"({"code":401,"msg":")" + gbk + R"(","data":null})", {replaced, replaced}, {replaced, replaced}},
      {"{\"code\":401,\"msg\":\"密码错误 \xC3\"}", {"密码错误 \xEF\xBF\xBD", "密码错误 \xEF\xBF\xBD"},
       {"密码错误 \xEF\xBF\xBD", "密码错误 \xEF\xBF\xBD"}},
      {R"({"code":200,"msg":"","data":{"id":1,"username":)" + deep + "}}",
       {"Could not parse the account response", "账户接口返回无法解析"},
       {"Could not parse the account response", "无法连接门户验证账号，请检查网络后重试"}},
      {"{\"code\":" + deep + "}", {"Could not parse the account response", "账户接口返回无法解析"},
       {"Could not parse the account response", "无法连接门户验证账号，请检查网络后重试"}},
  };
  for (const auto& c : cases) {
    // Only the first 60 bytes are traced, so a failure names the case without dumping 200 KB.
    SCOPED_TRACE(c.body.substr(0, 60));
    quirk([&](PortalQuirks& q) { q.apiBody = c.body; });
    EXPECT_EQ(both([] { return errOf(portal::GetUserInfo("alice", "s3cret pw")); }), c.lookup);
    EXPECT_EQ(both([] { return errOf(portal::ValidateCredentialsForLogin("alice", "s3cret pw")); }), c.signIn);
  }
  quirk([&](PortalQuirks& q) { q.apiBody = R"({"code":200,"data":)" + deep + "}"; });
  EXPECT_EQ(both([] { return portal::GetProducts().error(); }), Texts("Could not parse the plan list", "套餐列表无法解析"));
}

// Whoever answers for the portal and sends the sign-in elsewhere (to
// plain http, or to another host) gets no password: the redirect is
// refused before any byte goes there.
TEST_F(Portal, RedirectsNeverCarryThePasswordAway) {
  // Issued by the trusted CA, so any refusal of elsewhere comes from the origin rule and not from
  // TLS.
  testservers::IssuedCert otherCert = ca.Issue("other", {"localhost"}, {"127.0.0.1"});
  testservers::LocalServer plain, elsewhere(&otherCert);
  for (auto* s : {&plain, &elsewhere}) {
    auto welcome = [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"code":200,"msg":"","data":{"id":1,"username":"alice"}})", "application/json");
    };
    // The catch-all routes answer any request with a successful sign-in, so a request that got
    // through would succeed and appear in Paths.
    s->routes().Post(".*", welcome);
    s->routes().Get(".*", welcome);
    s->Start();
  }
  const std::string downgrade = "redirect from https to http refused";
  const std::string offOrigin = "redirect to another origin refused";
  struct Case {
    std::string to;
    int status;
    std::string refusal;
  } cases[] = {
      {plain.URL("/api/userinfo", "127.0.0.1"), 307, downgrade},
      {plain.URL("/api/userinfo", "localhost"), 308, downgrade},
      {plain.URL("/api/userinfo", "localhost"), 302, downgrade},
      {elsewhere.URL("/api/userinfo"), 307, offOrigin},
  };
  // both() leaves Chinese selected, and the prefix check below needs English.
  base::SetEnglish(true);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.to + " " + std::to_string(c.status));
    quirk([&](PortalQuirks& q) {
      q.redirectTo = c.to;
      q.redirectStatus = c.status;
    });
    auto info = portal::GetUserInfo("alice", "s3cret pw");
    ASSERT_FALSE(info.ok());
    EXPECT_TRUE(info.error().Text().starts_with("Account lookup failed: ")) << info.error().Text();
    EXPECT_TRUE(base::Contains(info.error().Text(), c.refusal)) << info.error().Text();
    // Sign-off and registration must meet the same refusal as the lookup.
    base::Error logoff = portal::LogoffOtherClients("alice", "s3cret pw");
    EXPECT_TRUE(base::Contains(logoff.Text(), c.refusal)) << logoff.Text();
    base::Error reg = portal::Register("bob", "pw2", "pw2", "b@b.c", "1", "");
    EXPECT_TRUE(base::Contains(reg.Text(), c.refusal)) << reg.Text();
  }
  // Empty path lists prove that not one request reached either target.
  EXPECT_EQ(plain.Paths(), std::vector<std::string>{});
  EXPECT_EQ(elsewhere.Paths(), std::vector<std::string>{});

  // A redirect within the portal's own origin is still followed.
  quirk([&](PortalQuirks& q) {
    // Here the products request is redirected to userinfo on the portal's own base URL; whatever
    // happens, the error must not be a refusal.
    q.forcedPath = "/api/products";
    q.redirectTo = server.BaseURL() + "/api/userinfo";
  });
  EXPECT_FALSE(base::Contains(portal::GetProducts().error().Text(), "refused"));
}

TEST_F(Portal, RefusedConnection) {
  // Nothing listens on this port, so every call meets a refused connection.
  portal::SetPortalBaseURL("https://localhost:" + std::to_string(testservers::ClosedPort()));
  struct Case {
    const char* en;
    const char* zh;
    std::function<base::Error()> call;
  } cases[] = {
      {"Account lookup failed: ", "账户查询失败: ", [] { return errOf(portal::GetUserInfo("a", "b")); }},
      {"Could not load plans: ", "套餐列表失败: ", [] { return portal::GetProducts().error(); }},
      {"Could not create the order: ", "创建订单失败: ", [] { return portal::CreateOrder(1, 2, 1, 1).error(); }},
      {"Payment lookup failed: ", "查询支付失败: ", [] { return portal::GetOrderStatus(1, "NB1").error(); }},
      {"Could not send the code: ", "发送验证码失败: ", [] { return portal::SendEmailCode("a@b.c"); }},
      {"Registration failed: ", "注册失败: ", [] { return portal::Register("u", "p", "p", "a@b.c", "1", ""); }},
      {"Could not open the portal sign-in page: ", "无法打开门户登录页: ",
       [] { return portal::LogoffOtherClients("alice", "pw"); }},
  };
  for (const auto& c : cases) {
    auto [en, zh] = both(c.call);
    EXPECT_TRUE(en.starts_with(c.en)) << en;
    EXPECT_TRUE(zh.starts_with(c.zh)) << zh;
    EXPECT_TRUE(base::Contains(en, "connection refused")) << en;
    // The transport error stays attached as the cause beneath the translated text.
    EXPECT_FALSE(c.call().Cause().IsNil()) << "the transport error stays attached";
  }
  // Sign-in replaces the whole text with one network message in each language, without a prefix or
  // the cause text.
  EXPECT_EQ(both([] { return errOf(portal::ValidateCredentialsForLogin("alice", "pw")); }),
            Texts("Cannot reach the portal to verify the account. Check the network and try again.",
                  "无法连接门户验证账号，请检查网络后重试"));
}

TEST_F(Portal, Products) {
  server.SetProducts({{2, "Pro 专业版", 30, 5}, {1, "个人客户版", 19.9, 2.5}});
  auto p = portal::GetProducts();
  ASSERT_TRUE(p) << p.error().Text();
  ASSERT_EQ(p->size(), 2u);
  EXPECT_EQ((*p)[0].ID, 2);
  EXPECT_EQ((*p)[0].Name, "Pro 专业版");
  EXPECT_DOUBLE_EQ((*p)[0].AlipayPrice, 30);
  // Prices sent as strings, such as "19.9", still parse as doubles.
  quirk([](PortalQuirks& q) { q.numbersAsStrings = true; });
  p = portal::GetProducts();
  ASSERT_TRUE(p) << p.error().Text();
  EXPECT_EQ((*p)[1].ID, 1);
  EXPECT_DOUBLE_EQ((*p)[1].AlipayPrice, 19.9);
  EXPECT_DOUBLE_EQ((*p)[1].PaypalPrice, 2.5);
  auto get = server.Requests("/api/products");
  ASSERT_FALSE(get.empty());
  EXPECT_EQ(get[0].method, "GET");
  EXPECT_EQ(get[0].accept, "application/json");
  EXPECT_EQ(get[0].userAgent, "NimbarClient-Win7/2.2");
}

TEST_F(Portal, BodyCutAtTwoMiB) {
  // The portal answers with a body past the client's cap. The cut body fails to parse, so callers
  // see a parse failure rather than a transport error.
  quirk([](PortalQuirks& q) { q.oversize = true; });
  EXPECT_EQ(both([] { return portal::GetProducts().error(); }), Texts("Could not parse the plan list", "套餐列表无法解析"));
  EXPECT_EQ(both([] { return errOf(portal::GetUserInfo("alice", "s3cret pw")); }),
            Texts("Could not parse the account response", "账户接口返回无法解析"));
}

TEST_F(Portal, OrdersAndPaymentStatus) {
  // The arguments are user, product, payment type and months. They show up in the sorted body
  // below as user_id=1001, product_id=2, pay_type=1 and month=3.
  auto o = portal::CreateOrder(1001, 2, portal::PayAlipay, 3);
  ASSERT_TRUE(o) << o.error().Text();
  EXPECT_TRUE(o->OrderNo.starts_with("NB"));
  EXPECT_EQ(o->PayURL, "https://qr.alipay.example/" + o->OrderNo);
  auto posted = server.Requests("/api/order");
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0].body, "month=3&pay_type=1&product_id=2&user_id=1001");

  auto pp = portal::CreateOrder(1001, 1, portal::PayPaypal, 1);
  ASSERT_TRUE(pp) << pp.error().Text();
  EXPECT_TRUE(pp->PayURL.starts_with("https://localhost:"));

  auto paid = portal::GetOrderStatus(1001, o->OrderNo);
  ASSERT_TRUE(paid) << paid.error().Text();
  EXPECT_FALSE(*paid);
  // The order is unpaid until the server marks it, and paid after.
  server.MarkPaid(o->OrderNo);
  paid = portal::GetOrderStatus(1001, o->OrderNo);
  ASSERT_TRUE(paid);
  EXPECT_TRUE(*paid);

  struct Case {
    const char* raw;
    bool paid;
  } shapes[] = {{"1", true}, {"\"1\"", true}, {"2", false}, {"\"0\"", false}, {"1.0", true}, {"null", false}};
  for (const auto& c : shapes) {
    quirk([&](PortalQuirks& q) { q.payStatusJSON = c.raw; });
    auto r = portal::GetOrderStatus(1001, o->OrderNo);
    ASSERT_TRUE(r) << c.raw << ": " << r.error().Text();
    EXPECT_EQ(*r, c.paid) << c.raw;
  }

  // Portal messages for an unknown order or product pass through unchanged.
  EXPECT_EQ(both([] { return portal::GetOrderStatus(1001, "NB-none").error(); }), Texts("订单不存在", "订单不存在"));
  EXPECT_EQ(both([] { return portal::CreateOrder(1001, 99, 1, 1).error(); }), Texts("商品不存在", "商品不存在"));
  quirk([](PortalQuirks& q) { q.orderWithoutPayURL = true; });
  EXPECT_EQ(both([] { return portal::CreateOrder(1001, 2, 1, 1).error(); }),
            Texts("Order is missing a payment URL", "订单缺少支付链接"));
}

TEST_F(Portal, RegistrationEndToEnd) {
  // The address is trimmed before sending, and the server stores the code under the trimmed form.
  ASSERT_TRUE(portal::SendEmailCode("  new@example.com ").IsNil());
  std::string code = server.EmailCode("new@example.com");
  ASSERT_FALSE(code.empty());
  // Username, email and code are trimmed, while passwords keep their inner space ("pw 1" is sent
  // as pw+1). The all-blank promotion code is sent as promote_id=0.
  base::Error err = portal::Register(" newbie ", "pw 1", "pw 1", " new@example.com", " " + code + " ", "  ");
  ASSERT_TRUE(err.IsNil()) << err.Text();
  EXPECT_TRUE(server.HasAccount("newbie"));
  auto reg = server.Requests("/site/regist-pro");
  ASSERT_EQ(reg.size(), 1u);
  EXPECT_EQ(reg[0].body, "email=new%40example.com&email_code=" + code +
                             "&password=pw+1&passwordagain=pw+1&promote_id=0&username=newbie");
  EXPECT_EQ(reg[0].accept, "application/json");
  EXPECT_EQ(reg[0].userAgent, "NimbarClient-Win7/2.2");
  auto u = portal::ValidateCredentialsForLogin("newbie", "pw 1");
  ASSERT_TRUE(u) << u.error().Text();

  // The portal's own reasons reach the user trimmed.
  EXPECT_EQ(both([&] { return portal::Register("newbie", "x", "x", "new@example.com", code, ""); }),
            Texts("用户名已存在", "用户名已存在"));
  // A non-blank promotion code keeps its spaces, as the body check below shows.
  EXPECT_EQ(both([] { return portal::Register("other", "x", "x", "o@example.com", "000000", " ref7 "); }),
            Texts("验证码错误", "验证码错误"));
  EXPECT_TRUE(base::Contains(server.Requests("/site/regist-pro").back().body, "promote_id=+ref7+&"));
  EXPECT_EQ(both([] { return portal::SendEmailCode("not-an-address"); }), Texts("邮箱格式不正确", "邮箱格式不正确"));
}

TEST_F(Portal, SiteAnswerShapes) {
  struct Case {
    const char* ret;
    const char* msg;
    bool ok;
  } cases[] = {{"1", "", true},         {"\"1\"", "", true},       {"7", "", true},
               {"true", "", false},     {"0", "   ", false},       {"null", "", false},
               {"\"yes\"", " ", false}};
  for (const auto& c : cases) {
    quirk([&](PortalQuirks& q) {
      q.siteRetJSON = c.ret;
      q.siteMsg = c.msg;
    });
    if (c.ok) {
      EXPECT_TRUE(portal::SendEmailCode("a@example.com").IsNil()) << c.ret;
      EXPECT_TRUE(portal::Register("u", "p", "p", "a@example.com", "1", "").IsNil()) << c.ret;
      continue;
    }
    EXPECT_EQ(both([] { return portal::SendEmailCode("a@example.com"); }), Texts("Could not send the code", "发送验证码失败"))
        << c.ret;
    EXPECT_EQ(both([] { return portal::Register("u", "p", "p", "a@example.com", "1", ""); }),
              Texts("Registration failed", "注册失败"))
        << c.ret;
  }
  quirk([](PortalQuirks& q) {
    q.siteRetJSON = "0";
    q.siteMsg = "  发送太频繁 ";
  });
  // A non-blank msg replaces the fallback and is trimmed.
  EXPECT_EQ(both([] { return portal::SendEmailCode("a@example.com"); }), Texts("发送太频繁", "发送太频繁"));
}

TEST_F(Portal, LogoffThroughTheSignInPage) {
  // One call makes four requests: load the sign-in page, post the form, open the user page, then
  // log off. Alice's sign-off count rises to 1.
  base::Error err = portal::LogoffOtherClients(" alice ", "s3cret pw");
  ASSERT_TRUE(err.IsNil()) << err.Text();
  EXPECT_EQ(server.Logoffs("alice"), 1);

  std::vector<std::string> seen;
  for (const auto& r : server.Requests()) seen.push_back(r.method + " " + r.path);
  EXPECT_EQ(seen, (std::vector<std::string>{"GET /site/login", "POST /site/login", "GET /user/index", "GET /user/logoff"}));
  auto reqs = server.Requests();
  const auto& post = reqs[1];
  // The form token from the page is sent first (keys sorted, '_' before 'p') and percent-encoded,
  // with & as %26.
  EXPECT_TRUE(post.body.starts_with("_csrf-max=Xy%26t")) << post.body;
  EXPECT_TRUE(post.body.ends_with("&password=s3cret+pw&r=%2Fsite%2Flogin&username=alice")) << post.body;
  EXPECT_EQ(post.referer, server.BaseURL() + "/site/login");
  EXPECT_EQ(post.contentType, "application/x-www-form-urlencoded");
  for (const auto& r : reqs) {
    // Every request in this flow sends a browser-like Accept header and its own User-Agent.
    EXPECT_EQ(r.accept, "text/html,application/xhtml+xml;q=0.9,*/*;q=0.8");
    EXPECT_EQ(r.userAgent, "NimbarClient-Win7/2.3");
  }
  EXPECT_TRUE(reqs[0].cookie.empty());
  // The first request has no cookie; by the logoff request the jar holds the portal session
  // cookie, and no Referer is sent.
  EXPECT_TRUE(base::Contains(reqs[3].cookie, "portal_sess=")) << "the jar carries the session";
  EXPECT_TRUE(reqs[3].referer.empty());

  // Each call starts with a fresh jar.
  ASSERT_TRUE(portal::LogoffOtherClients("alice", "s3cret pw").IsNil());
  // Index 4 is the first request of the second call, and it has no cookie.
  EXPECT_TRUE(server.Requests()[4].cookie.empty());
}

TEST_F(Portal, LogoffPageShapes) {
  // The sign-in page puts the token's value before its name. Next, with no token on the page, the
  // form omits the token field. Last, a sign-in answered with the home page also counts as
  // success. The three successes bring the count to 3.
  quirk([](PortalQuirks& q) { q.csrfValueFirst = true; });
  EXPECT_TRUE(portal::LogoffOtherClients("alice", "s3cret pw").IsNil());
  quirk([](PortalQuirks& q) {
    q.csrfValueFirst = false;
    q.noCsrf = true;
  });
  EXPECT_TRUE(portal::LogoffOtherClients("alice", "s3cret pw").IsNil());
  EXPECT_FALSE(base::Contains(server.Requests("/site/login").back().body, "_csrf-max"));
  quirk([](PortalQuirks& q) {
    q.noCsrf = false;
    q.loginAnswer = PortalQuirks::LoginAnswer::HomePage;
  });
  EXPECT_TRUE(portal::LogoffOtherClients("alice", "s3cret pw").IsNil());
  EXPECT_EQ(server.Logoffs("alice"), 3);
}

TEST_F(Portal, LogoffFailures) {
  // Wrong password: two attempts, then the sign-in failure.
  EXPECT_EQ(both([] { return portal::LogoffOtherClients("alice", "wrong"); }),
            Texts("Portal sign-in failed; cannot log other devices off", "门户登录失败，无法下线其他设备"));
  // The expected count of 8 follows from both() running the call in two languages.
  EXPECT_EQ(server.Requests("/site/login").size(), 8u);  // 2 languages x 2 attempts x (GET + POST)

  // A sign-in answered by the sign-in page again counts as failure, and no sign-off happens.
  quirk([](PortalQuirks& q) { q.loginAnswer = PortalQuirks::LoginAnswer::LoginPageAgain; });
  EXPECT_EQ(both([] { return portal::LogoffOtherClients("alice", "s3cret pw"); }),
            Texts("Portal sign-in failed; cannot log other devices off", "门户登录失败，无法下线其他设备"));
  EXPECT_EQ(server.Logoffs("alice"), 0);

  // Sign-in succeeds, but the logoff page answers 500, which is reported with its status.
  quirk([](PortalQuirks& q) {
    q.loginAnswer = PortalQuirks::LoginAnswer::RedirectToUser;
    q.logoffStatus = 500;
  });
  EXPECT_EQ(both([] { return portal::LogoffOtherClients("alice", "s3cret pw"); }),
            Texts("Could not log other clients off: HTTP 500", "请求下线其他客户端失败: HTTP 500"));

}

}  // namespace
