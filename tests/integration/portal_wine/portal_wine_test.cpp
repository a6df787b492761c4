// The portal client through libcurl under Wine against the local portal
// (started by run.sh, steered through its /test/ pages).
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>

#include "base/i18n.h"
#include "base/text.h"
#include "http/http.h"
#include "portal/portal.h"
#include "sys/sys.h"

// InstallTestCA receives the DER path from MARLO_INSTALL_CA, and main returns its result as the
// process exit code without running any test.
int InstallTestCA(const std::string& derPath);

namespace {

using Texts = std::pair<std::string, std::string>;

// Runs the call twice, first with English texts and then with Chinese, and switches back to
// English afterwards so the rest of the test keeps the language main set. Each run sends its own
// request, so the call must give the same outcome when repeated against the same switches.
Texts both(const std::function<base::Error()>& call) {
  base::SetEnglish(true);
  std::string en = call().Text();
  base::SetEnglish(false);
  std::string zh = call().Text();
  base::SetEnglish(true);
  return {en, zh};
}

// Only the error half of a UserInfo result is taken, so both() can compare it; the callers use it
// only where the call is expected to fail.
base::Error errOf(const base::Result<portal::UserInfo>& r) { return r.error(); }

class Portal : public ::testing::Test {
 protected:
  // Every test starts from the configured portal address with all switches off.
  void SetUp() override {
    portal::SetPortalBaseURL(origin());
    quirks({});
  }
  // The reset is repeated here because a test may point the client at a closed port or leave
  // switches on, and the next test must not inherit either.
  void TearDown() override {
    portal::SetPortalBaseURL(origin());
    quirks({});
  }
  // MARLO_PORTAL_URL gives the local portal; without it the client aims at port 1 on localhost.
  static std::string origin() { return sys::Getenv("MARLO_PORTAL_URL").value_or("https://localhost:1"); }

  // Replaces the portal's switches (empty: all off).
  static void quirks(const portal::Form& f) {
    http::Options o;
    // The steering requests go straight to the local portal, never through a proxy from the
    // environment.
    o.proxyFromEnvironment = false;
    http::Request req{"POST", portal::portalBaseURL() + "/test/quirks",
                      {{"Content-Type", "application/x-www-form-urlencoded"}}, portal::encodeForm(f)};
    auto r = http::Client(o).Do(req, 100);
    // A fatal assertion in this helper returns only from the helper, not from the calling test,
    // which then keeps running with whatever switches the portal still holds.
    ASSERT_TRUE(r.ok()) << r.error().Text();
    // The portal confirms the new switches with the body "ok"; any other body fails here.
    ASSERT_EQ(r->body, "ok");
  }
  // Reads the portal's record for an email and user name; a failed request yields an empty JSON
  // value, and parsing is done without exceptions.
  static nlohmann::json state(const std::string& email, const std::string& user) {
    http::Options o;
    o.proxyFromEnvironment = false;
    auto r = http::Client(o).Get(
        portal::portalBaseURL() + "/test/state?" + portal::encodeForm({{"email", email}, {"user", user}}), {}, 10000);
    if (!r.ok()) return {};
    return nlohmann::json::parse(r->body, nullptr, false);
  }
};

TEST_F(Portal, AccountAndSignIn) {
  auto u = portal::ValidateCredentialsForLogin("alice", "s3cret pw");
  ASSERT_TRUE(u.ok()) << u.error().Text();
  EXPECT_EQ(u->Username, "alice");
  EXPECT_EQ(u->VipType, 1);
  EXPECT_FALSE(u->IsExpired());
  // With this switch on, the lookup must still give the same ID that sign-in returned.
  quirks({{"numbers_as_strings", "1"}});
  auto v = portal::GetUserInfo("alice", "s3cret pw");
  ASSERT_TRUE(v.ok()) << v.error().Text();
  EXPECT_EQ(v->ID, u->ID);
  // The portal's own rejection message is passed through unchanged in both languages.
  EXPECT_EQ(both([] { return errOf(portal::ValidateCredentialsForLogin("alice", "nope")); }),
            Texts("用户名或密码错误", "用户名或密码错误"));
  quirks({{"userinfo_data_null", "1"}});
  EXPECT_EQ(both([] { return errOf(portal::GetUserInfo("alice", "s3cret pw")); }),
            Texts("Account lookup failed (code=200)", "账户查询失败 (code=200)"));
}

TEST_F(Portal, BrokenAnswers) {
  quirks({{"html_error_status", "502"}});
  EXPECT_EQ(both([] { return errOf(portal::ValidateCredentialsForLogin("alice", "s3cret pw")); }),
            Texts("Could not parse the account response", "无法连接门户验证账号，请检查网络后重试"));
  EXPECT_EQ(both([] { return portal::GetProducts().error(); }), Texts("Could not parse the plan list", "套餐列表无法解析"));
  EXPECT_EQ(both([] { return portal::SendEmailCode("a@b.c"); }),
            Texts("Could not parse the registration response", "注册接口返回无法解析"));
  // An oversize plan list must end in the same parse error as a broken one.
  quirks({{"oversize", "1"}});
  EXPECT_EQ(both([] { return portal::GetProducts().error(); }), Texts("Could not parse the plan list", "套餐列表无法解析"));
}

TEST_F(Portal, FallbacksAndDataShapes) {
  quirks({{"api_code", "500"}});
  EXPECT_EQ(both([] { return portal::GetProducts().error(); }),
            Texts("Could not load plans (code=500)", "套餐列表失败 (code=500)"));
  EXPECT_EQ(both([] { return portal::GetOrderStatus(1, "NB1").error(); }),
            Texts("Could not look up payment status", "查询支付状态失败"));
  // An array where the order and account data are read makes both calls fail with their parse
  // errors.
  quirks({{"data_json", "[1]"}});
  EXPECT_EQ(both([] { return portal::CreateOrder(1, 2, 1, 1).error(); }),
            Texts("Could not parse order data", "订单数据无法解析"));
  EXPECT_EQ(both([] { return errOf(portal::GetUserInfo("alice", "s3cret pw")); }),
            Texts("Could not parse account data", "账户数据无法解析"));
}

TEST_F(Portal, Refused) {
  // MARLO_CLOSED_PORT names a port with no listener, so the connection is refused; it falls back
  // to port 1.
  portal::SetPortalBaseURL("https://localhost:" + sys::Getenv("MARLO_CLOSED_PORT").value_or("1"));
  auto [en, zh] = both([] { return errOf(portal::GetUserInfo("a", "b")); });
  EXPECT_TRUE(en.starts_with("Account lookup failed: ")) << en;
  EXPECT_TRUE(base::Contains(en, "connection refused")) << en;
  // For Chinese only the prefix is checked; for English the refusal text after the prefix is also
  // checked.
  EXPECT_TRUE(zh.starts_with("账户查询失败: ")) << zh;
  EXPECT_EQ(both([] { return errOf(portal::ValidateCredentialsForLogin("a", "b")); }),
            Texts("Cannot reach the portal to verify the account. Check the network and try again.",
                  "无法连接门户验证账号，请检查网络后重试"));
  // Logoff fails at its first step, opening the sign-in page.
  EXPECT_TRUE(portal::LogoffOtherClients("a", "b").Text().starts_with("Could not open the portal sign-in page: "));
}

// A sign-in sent elsewhere carries no password there: the targets are a
// closed port, so any attempt would end in "connection refused" instead.
TEST_F(Portal, RedirectsNeverCarryThePasswordAway) {
  const std::string closed = sys::Getenv("MARLO_CLOSED_PORT").value_or("1");
  struct Case {
    std::string to, status, refusal;
  } cases[] = {
      {"http://127.0.0.1:" + closed + "/api/userinfo", "307", "redirect from https to http refused"},
      {"http://localhost:" + closed + "/api/userinfo", "302", "redirect from https to http refused"},
      {"https://127.0.0.1:" + closed + "/api/userinfo", "308", "redirect to another origin refused"},
  };
  // The same redirect is checked for the lookup and for logoff, and each case must name its own
  // refusal reason.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.to);
    quirks({{"redirect_to", c.to}, {"redirect_status", c.status}});
    auto [en, zh] = both([] { return errOf(portal::GetUserInfo("alice", "s3cret pw")); });
    EXPECT_TRUE(en.starts_with("Account lookup failed: ")) << en;
    EXPECT_TRUE(base::Contains(en, c.refusal)) << en;
    EXPECT_FALSE(base::Contains(en, "connection refused")) << en;
    EXPECT_TRUE(base::Contains(portal::LogoffOtherClients("alice", "s3cret pw").Text(), c.refusal));
  }
}

TEST_F(Portal, PlansOrdersAndPayment) {
  quirks({{"numbers_as_strings", "1"}});
  auto products = portal::GetProducts();
  ASSERT_TRUE(products.ok()) << products.error().Text();
  ASSERT_FALSE(products->empty());
  auto u = portal::GetUserInfo("alice", "s3cret pw");
  ASSERT_TRUE(u.ok());
  auto o = portal::CreateOrder(u->ID, 2, portal::PayAlipay, 3);
  ASSERT_TRUE(o.ok()) << o.error().Text();
  // The payment link is the fixed QR address followed by the order number the portal assigned.
  EXPECT_EQ(o->PayURL, "https://qr.alipay.example/" + o->OrderNo);
  auto paid = portal::GetOrderStatus(u->ID, o->OrderNo);
  ASSERT_TRUE(paid.ok()) << paid.error().Text();
  // A newly created order reads as unpaid.
  EXPECT_FALSE(*paid);
  // The pay status may arrive as a number or a quoted string: 1 and "1" mean paid, while 2 and "0"
  // do not.
  const std::vector<std::pair<std::string, bool>> shapes = {{"1", true}, {"\"1\"", true}, {"2", false}, {"\"0\"", false}};
  for (const auto& [raw, want] : shapes) {
    quirks({{"pay_status_json", raw}});
    auto r = portal::GetOrderStatus(u->ID, o->OrderNo);
    ASSERT_TRUE(r.ok()) << raw;
    EXPECT_EQ(*r, want) << raw;
  }
  quirks({{"order_without_pay_url", "1"}});
  EXPECT_EQ(both([&] { return portal::CreateOrder(u->ID, 2, 1, 1).error(); }),
            Texts("Order is missing a payment URL", "订单缺少支付链接"));
}

TEST_F(Portal, Registration) {
  // The address carries surrounding spaces, but the code is then looked up under the trimmed
  // address.
  ASSERT_TRUE(portal::SendEmailCode(" wine@example.com ").IsNil());
  // The default value gives an empty code when the portal has none, which the next line catches.
  std::string code = state("wine@example.com", "winer").value("email_code", "");
  ASSERT_FALSE(code.empty());
  base::Error err = portal::Register("winer", "pw", "pw", "wine@example.com", code, "");
  ASSERT_TRUE(err.IsNil()) << err.Text();
  EXPECT_TRUE(state("", "winer").value("account", false));
  // A second registration with the same data gets the portal's duplicate-name message in both
  // languages.
  EXPECT_EQ(both([&] { return portal::Register("winer", "pw", "pw", "wine@example.com", code, ""); }),
            Texts("用户名已存在", "用户名已存在"));
  // A boolean true in the send-code reply counts as failure, while the string "1" counts as
  // success.
  quirks({{"site_ret_json", "true"}});
  EXPECT_EQ(both([] { return portal::SendEmailCode("a@example.com"); }), Texts("Could not send the code", "发送验证码失败"));
  quirks({{"site_ret_json", "\"1\""}});
  EXPECT_TRUE(portal::SendEmailCode("a@example.com").IsNil());
}

TEST_F(Portal, Logoff) {
  // Counts the logoffs the portal has recorded for alice. Both successful logoffs, including the
  // one where the form lists the CSRF value first, must add to it.
  int before = state("", "alice").value("logoffs", 0);
  base::Error err = portal::LogoffOtherClients("alice", "s3cret pw");
  ASSERT_TRUE(err.IsNil()) << err.Text();
  quirks({{"csrf_value_first", "1"}});
  err = portal::LogoffOtherClients("alice", "s3cret pw");
  ASSERT_TRUE(err.IsNil()) << err.Text();
  EXPECT_EQ(state("", "alice").value("logoffs", 0), before + 2);
  // Each quirks call replaces every switch, so every failing case below turns on exactly one
  // switch.
  quirks({{"login_answer", "again"}});
  EXPECT_EQ(both([] { return portal::LogoffOtherClients("alice", "s3cret pw"); }),
            Texts("Portal sign-in failed; cannot log other devices off", "门户登录失败，无法下线其他设备"));
  quirks({{"logoff_status", "500"}});
  EXPECT_EQ(both([] { return portal::LogoffOtherClients("alice", "s3cret pw"); }),
            Texts("Could not log other clients off: HTTP 500", "请求下线其他客户端失败: HTTP 500"));
  quirks({{"login_status", "503"}});
  EXPECT_EQ(both([] { return portal::LogoffOtherClients("alice", "s3cret pw"); }),
            Texts("Portal sign-in failed: HTTP 503", "门户登录失败: HTTP 503"));
  quirks({{"login_answer", "elsewhere"}});
  EXPECT_EQ(both([] { return portal::LogoffOtherClients("alice", "s3cret pw"); }),
            Texts("Unexpected portal sign-in state", "门户登录状态异常"));
}

}  // namespace

int main(int argc, char** argv) {
  // When the variable is set and not empty, the process only installs the CA and runs no tests.
  if (auto ca = sys::Getenv("MARLO_INSTALL_CA"); ca && !ca->empty()) return InstallTestCA(*ca);
  // English is the default for the text checks made outside both().
  base::SetEnglish(true);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
