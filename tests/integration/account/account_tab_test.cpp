// The Account tab against the local portal: the account in its states, the
// prices in the language's currency, the end-of-term reminders on entering
// the control page and before a connect, and every portal failure's text
// on the message line in both languages.
#include "account_fixture.h"

namespace {

using namespace ui;
using accounttest::AccountFixture;

// Adds nothing to AccountFixture, so the TEST_F cases below get a suite name of their own.
class UiAccountTab : public AccountFixture {};

// The em dash as UTF-8, which the account fields show while no account is loaded: the form starts
// with it, and it returns after the user is reset.
const char kDash[] = "\u2014";

struct StateCase {
  const char* name;
  int vip;
  const char* end;
  const char *planEn, *planZh;
  bool expired;
  std::vector<std::string> cyclesEn, cyclesZh;
  const char *hintEn, *hintZh;
  const char *boxEn, *boxZh;  // the reminder on entering the control page, "" for none
};
// Found by gtest through argument lookup, so a failing case prints its name instead of a byte dump
// of the struct.
void PrintTo(const StateCase& c, std::ostream* os) { *os << c.name; }
// The day counts agree with a test clock at 2026-01-01T00:00:00Z. "year 9999" uses a
// space-separated format and is still read as active. "unreadable end" cannot be read, so it
// counts as expired but raises no reminder.
const StateCase kStates[] = {
    {"active", 1, "2026-06-30T00:00:00Z", "Personal", "个人会员", false,
     {"Personal  $2", "Personal  $4"}, {"个人客户版  ¥18", "个人客户版  ¥20"},
     "Renew Personal: pick a period, then pay", "续费当前个人客户版，选择周期后支付", "", ""},
    // 9 days 23.5 hours left counts as 10.
    {"expiring", 6, "2026-01-10T23:30:00Z", "4K/VR class", "4K/VR 网课版", false, {"4K/VR class  $5"},
     {"4K/VR 网课版  ¥30"}, "4K/VR class: pick a renewal period", "当前为 4K/VR 网课版：选择续费周期",
     "Your plan expires in about 10 days. Please renew.\r\n\r\nRenew on the Account page.",
     "您的套餐将于约 10 天后到期，请及时续费。\r\n\r\n可在「账户」页续费。"},
    {"expired", 1, "2025-12-31T22:00:00Z", "Personal", "个人会员", true, {"Personal  $2", "Personal  $4"},
     {"个人客户版  ¥18", "个人客户版  ¥20"}, "Renew Personal: pick a period, then pay", "续费当前个人客户版，选择周期后支付",
     "Your plan has expired. Renew to keep using the service.\r\n\r\nRenew on the Account page.",
     "您的套餐已到期，请尽快续费以继续使用。\r\n\r\n可在「账户」页续费。"},
    {"year 9999", 3, "9999-12-31 23:59:59", "Trial", "免费体验", false, {"Personal  $2", "Personal  $4"},
     {"个人客户版  ¥18", "个人客户版  ¥20"}, "Renew Personal: pick a period, then pay", "续费当前个人客户版，选择周期后支付",
     "", ""},
    {"unreadable end", 1, "2025/03/01", "Personal", "个人会员", true, {"Personal  $2", "Personal  $4"},
     {"个人客户版  ¥18", "个人客户版  ¥20"}, "Renew Personal: pick a period, then pay", "续费当前个人客户版，选择周期后支付",
     "", ""},
};

// The parameter pairs a state with the language (true for English). Combine below yields 5 × 2 =
// 10 tests.
class UiAccountStates : public AccountFixture, public ::testing::WithParamInterface<std::tuple<StateCase, bool>> {};

TEST_P(UiAccountStates, TheAccountWithItsRenewalChoicesAndTheReminderOncePerRun) {
  const StateCase& c = std::get<0>(GetParam());
  bool english = std::get<1>(GetParam());
  account(c.vip, c.end);
  startIn(english);
  // An empty reminder text means none is expected, which is why it is tested by its first
  // character.
  const char* box = english ? c.boxEn : c.boxZh;
  if (*box) {
    ASSERT_EQ(boxes().size(), 1u);
    EXPECT_EQ(boxes()[0].text, box);
    EXPECT_EQ(boxes()[0].title, english ? "Plan expiring" : "套餐即将到期");
    EXPECT_EQ(app->ctrlTab, tabAccount);  // the reminder leads to the Account tab
  } else {
    EXPECT_TRUE(boxes().empty());
    // With no reminder the shell does not switch tabs, so the test opens the Account tab itself.
    app->onCommand(idTabAccount);
  }
  ASSERT_NE(app->panelAcct, 0u);
  EXPECT_EQ(text(idAcctUser), "alice1");
  EXPECT_EQ(text(idAcctPlan), english ? c.planEn : c.planZh);
  // The expiry field shows the portal's string unchanged in every case, even when it cannot be
  // read.
  EXPECT_EQ(text(idAcctExpiry), c.end);
  if (c.expired) {
    EXPECT_EQ(text(idAcctStatus), english ? "Expired" : "已过期");
    EXPECT_TRUE(shown(idBuyPlan));
    // An expired account hides every renewal and payment control and offers Buy a plan instead.
    // The non-expired branch checks the reverse.
    for (int id : {idRenewLabel, idRenewCycles, idRenewHint, idPayLabel, idPayMethod, idPay}) EXPECT_FALSE(shown(id)) << id;
    EXPECT_EQ(text(idAcctMessage),
              english ? "Your plan has expired. Please buy a plan." : "账户已过期，请购买套餐");
  } else {
    EXPECT_EQ(text(idAcctStatus), english ? "Active" : "有效");
    EXPECT_FALSE(shown(idBuyPlan));
    for (int id : {idRenewLabel, idRenewCycles, idRenewHint, idPayLabel, idPayMethod, idPay}) EXPECT_TRUE(shown(id)) << id;
    EXPECT_EQ(text(idAcctMessage), "");
  }
  EXPECT_TRUE(shown(idCheckPayment));
  // The renewal list is filled even when hidden, so an expired account has the same cycles as an
  // active one.
  EXPECT_EQ(items(idRenewCycles), english ? c.cyclesEn : c.cyclesZh);
  EXPECT_EQ(text(idRenewHint), english ? c.hintEn : c.hintZh);
  EXPECT_EQ(items(idPayMethod), (std::vector<std::string>{english ? "Alipay" : "支付宝", "PayPal"}));

  // The reminder comes once per run.
  app->onCommand(idSignOut);
  // Signing out and returning to the control page must not raise the reminder again. The count
  // stays at 1, or at 0 for states without one.
  app->showPage(pageControl);
  EXPECT_EQ(boxes().size(), *box ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(States, UiAccountStates, ::testing::Combine(::testing::ValuesIn(kStates), ::testing::Bool()),
                         [](const auto& info) {
                           // gtest test names may not contain spaces: "year 9999" in English
                           // becomes "year_9999_en".
                           std::string n = std::get<0>(info.param).name;
                           for (char& ch : n) if (ch == ' ') ch = '_';
                           return n + (std::get<1>(info.param) ? "_en" : "_zh");
                         });

TEST_F(UiAccountTab, BeforeAnyLookupTheTabSaysNotLoadedAndPayAsksForARefresh) {
  // A 502 with an HTML body on the product path leaves the plan list unparsable, while sign-in and
  // the account lookup still succeed.
  quirk([](accounttest::PortalQuirks& q) {
    q.forcedPath = "/api/products";
    q.htmlErrorStatus = 502;
  });
  account(1, "2026-06-30T00:00:00Z");
  startIn(true);
  app->onCommand(idTabAccount);
  // The plan list failed: the account shows, no renewal choices, the
  // failure in the session log and an empty message line.
  EXPECT_EQ(text(idAcctStatus), "Active");
  EXPECT_TRUE(items(idRenewCycles).empty());
  EXPECT_EQ(text(idRenewHint), "No billing periods");
  EXPECT_EQ(text(idAcctMessage), "");
  auto log = app->logLines();
  // The plan-list failure reaches only the session log, not the message line checked above.
  EXPECT_NE(std::find(log.begin(), log.end(), "Portal: Could not parse the plan list"), log.end());

  // With no account at all.
  {
    // The shell's account fields are changed under app->mu. Dropping the user and products leaves
    // a shell that has never loaded an account.
    std::lock_guard lock(app->mu);
    app->portalUser.reset();
    app->allProducts.clear();
  }
  app->onCommand(idTabAccount);
  for (int id : {idAcctUser, idAcctPlan, idAcctExpiry}) EXPECT_EQ(text(id), kDash);
  EXPECT_EQ(text(idAcctStatus), "Not loaded");
  // With no cycles at all, Pay stops at the cycle check.
  clickAndSettle(idPay);
  EXPECT_EQ(text(idAcctMessage), "Choose a renewal cycle");
  {
    std::lock_guard lock(app->mu);
    // One cycle lets Pay pass the cycle check, so it stops next at the missing account.
    app->renewCycles = portal::CyclesForFamily(portal::FamilyPersonal, {{1, "个人", 2, 1}});
  }
  app->onCommand(idTabAccount);
  clickAndSettle(idPay);
  EXPECT_EQ(text(idAcctMessage), "Refresh the account first");
  // Neither refusal sends an order request to the portal.
  EXPECT_TRUE(portalServer.Requests("/api/order").empty());
}

struct FailureCase {
  const char* name;
  std::function<void(accounttest::PortalQuirks&)> quirk;
  int command;  // what the user presses
  const char *en, *zh;
  bool logged;  // also in the session log with the portal prefix
};
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }
// Account-lookup failures are logged with the portal prefix, while order failures appear only on
// the message line.
const FailureCase kFailures[] = {
    {"account_lookup",
     [](auto& q) {
       q.forcedPath = "/api/userinfo";
       q.apiCode = 500;
     },
     idAcctRefresh, "Account lookup failed (code=500)", "账户查询失败 (code=500)", true},
    {"account_lookup_with_the_portals_message",
     [](auto& q) {
       q.forcedPath = "/api/userinfo";
       q.apiCode = 403;
       // A message from the portal replaces the built-in text, so both languages expect the same
       // Chinese string.
       q.apiMsg = "账号已被禁用";
     },
     idAcctRefresh, "账号已被禁用", "账号已被禁用", true},
    {"order",
     [](auto& q) {
       q.forcedPath = "/api/order";
       q.apiCode = 500;
     },
     idPay, "Could not create the order", "创建订单失败", false},
    {"order_without_a_payment_URL", [](auto& q) { q.orderWithoutPayURL = true; }, idPay,
     "Order is missing a payment URL", "订单缺少支付链接", false},
    {"order_answer_not_readable",
     [](auto& q) {
       // An HTML error body cannot be read as an order answer.
       q.forcedPath = "/api/order";
       q.htmlErrorStatus = 502;
     },
     idPay, "Could not parse the order response", "创建订单返回无法解析", false},
};

class UiAccountFailures : public AccountFixture,
                          public ::testing::WithParamInterface<std::tuple<FailureCase, bool>> {};

TEST_P(UiAccountFailures, ThePortalsTextOnTheMessageLineAndTheAccountKept) {
  const FailureCase& c = std::get<0>(GetParam());
  bool english = std::get<1>(GetParam());
  account(1, "2026-06-30T00:00:00Z");
  startIn(english);
  app->onCommand(idTabAccount);
  // The quirk is applied only after start, so sign-in and the first lookup still succeed before
  // the failing request.
  quirk(c.quirk);
  clickAndSettle(c.command);
  EXPECT_EQ(text(idAcctMessage), english ? c.en : c.zh);
  auto log = app->logLines();
  // The log prefix follows the language, so the English line reads "Portal: " plus the English
  // text.
  std::string line = std::string(english ? "Portal: " : "门户: ") + (english ? c.en : c.zh);
  EXPECT_EQ(std::find(log.begin(), log.end(), line) != log.end(), c.logged);
  // The failure leaves the loaded account as it was, and no order is left pending.
  EXPECT_EQ(text(idAcctStatus), english ? "Active" : "有效");
  EXPECT_EQ(text(idPayHint), "");
}

INSTANTIATE_TEST_SUITE_P(Failures, UiAccountFailures,
                         ::testing::Combine(::testing::ValuesIn(kFailures), ::testing::Bool()),
                         [](const auto& info) {
                           // These case names already use underscores, so only the language suffix
                           // is appended.
                           return std::string(std::get<0>(info.param).name) + (std::get<1>(info.param) ? "_en" : "_zh");
                         });

struct ConnectCase {
  const char* name;
  const char* end;
  const char* question;  // "" for none
};
// With the clock at 2026-01-01T00:00Z, ten_days has exactly 10 days left and raises no question.
// five_hours rounds up to 1 day, and ended_two_hours_ago asks whether to connect anyway.
const ConnectCase kConnects[] = {
    {"ten_days", "2026-01-11T00:00:00Z", ""},
    {"three_days", "2026-01-04T00:00:00Z",
     "Your plan expires in about 3 days.\r\n\r\nContinue connecting?\r\nNo = go renew first."},
    // Five hours left is not "0 days".
    {"five_hours", "2026-01-01T05:00:00Z",
     "Your plan expires in about 1 days.\r\n\r\nContinue connecting?\r\nNo = go renew first."},
    {"ended_two_hours_ago", "2025-12-31T22:00:00Z",
     "Your plan has expired.\r\n\r\nTry connecting anyway?\r\nNo = go renew first."},
};

class UiAccountConnect : public AccountFixture, public ::testing::WithParamInterface<ConnectCase> {};

TEST_P(UiAccountConnect, AskedBeforeEveryConnectUnderSevenDaysAndNoGoesToTheAccountTab) {
  const ConnectCase& c = GetParam();
  account(1, c.end);
  startIn(true);
  app->onCommand(idTabConnect);
  // Counted after start, since a reminder from entering the control page may already be on record.
  std::size_t before = boxes().size();
  if (!*c.question) {
    clickAndSettle(idConnectButton);
    EXPECT_EQ(boxes().size(), before);
    EXPECT_EQ(session->State(), vpn::StateConnected);
    return;
  }
  // The question box is answered with No from the scripted queue.
  layer.scriptAnswers({answer(false)});
  clickAndSettle(idConnectButton);
  ASSERT_EQ(boxes().size(), before + 1);
  EXPECT_EQ(boxes().back().text, c.question);
  EXPECT_EQ(boxes().back().title, "Plan expiring");
  EXPECT_TRUE(boxes().back().question);
  EXPECT_EQ(session->State(), vpn::StateDisconnected);
  // No also means no connection attempt ever reached the library.
  EXPECT_EQ(lib.contexts, 0);
  // Declining leads the user to the Account tab to renew.
  EXPECT_EQ(app->ctrlTab, tabAccount);

  app->onCommand(idTabConnect);
  // The same question is asked again on the next connect. Yes lets it go through.
  layer.scriptAnswers({answer(true)});
  clickAndSettle(idConnectButton);
  EXPECT_EQ(boxes().size(), before + 2);
  EXPECT_EQ(session->State(), vpn::StateConnected);
}

INSTANTIATE_TEST_SUITE_P(Remaining, UiAccountConnect, ::testing::ValuesIn(kConnects),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(UiAccountTab, ALanguageSwitchRepricesEveryListWithoutAPortalRequest) {
  account(6, "2026-06-30T00:00:00Z");
  startIn(false);
  app->onCommand(idTabAccount);
  EXPECT_EQ(items(idRenewCycles), std::vector<std::string>{"4K/VR 网课版  ¥30"});
  // Counts every portal request so far, so the language switch can be shown to add none.
  std::size_t lookups = portalServer.Requests().size();
  app->setUILanguage(true);
  // The cached products are repriced in dollars: 30 yuan becomes $5 from the same catalogue entry.
  EXPECT_EQ(items(idRenewCycles), std::vector<std::string>{"4K/VR class  $5"});
  EXPECT_EQ(text(idRenewHint), "4K/VR class: pick a renewal period");
  EXPECT_EQ(text(idAcctTitle), "Account & renew");
  EXPECT_EQ(text(idAcctPlan), "4K/VR class");
  EXPECT_EQ(portalServer.Requests().size(), lookups);
}

// A plain TEST because the form's layout comes from accountControls() alone, with no shell or
// portal. A zero id marks a caption with no control id. Buy a plan and the renewal label share y =
// 240 because the Account tab shows only one of them at a time.
TEST(UiAccountForm, ControlsSitWhereTheyBelongInBothLanguages) {
  struct Want {
    int id;
    layer::ControlClass cls;
    layer::Rect rect;
    FontRole font;
    const char *en, *zh;
  } want[] = {
      {2301, layer::ControlClass::Static, layer::Rect::At(40, 22, 300, 22), FontRole::Bold, "Account & renew", "账户与续费"},
      {2316, layer::ControlClass::Static, layer::Rect::At(40, 46, 360, 18), FontRole::Small,
       "Portal account, plan status, and renewal", "门户账户、套餐状态与当前套餐续费"},
      {2302, layer::ControlClass::Button, layer::Rect::At(432, 22, 92, 28), FontRole::Small, "Refresh", "刷新"},
      {0, layer::ControlClass::Static, layer::Rect::At(40, 76, 220, 16), FontRole::Small, "Username", "账号"},
      {2303, layer::ControlClass::Static, layer::Rect::At(40, 94, 220, 20), FontRole::UI, kDash, kDash},
      {0, layer::ControlClass::Static, layer::Rect::At(280, 76, 220, 16), FontRole::Small, "Plan", "套餐"},
      {2304, layer::ControlClass::Static, layer::Rect::At(280, 94, 220, 20), FontRole::UI, kDash, kDash},
      {0, layer::ControlClass::Static, layer::Rect::At(40, 122, 220, 16), FontRole::Small, "Expires", "到期"},
      {2305, layer::ControlClass::Static, layer::Rect::At(40, 140, 220, 20), FontRole::UI, kDash, kDash},
      {0, layer::ControlClass::Static, layer::Rect::At(280, 122, 220, 16), FontRole::Small, "Status", "状态"},
      {2306, layer::ControlClass::Static, layer::Rect::At(280, 140, 220, 20), FontRole::UI, "Not loaded", "未加载"},
      {2307, layer::ControlClass::Static, layer::Rect::At(40, 168, 484, 28), FontRole::Small, "", ""},
      {2318, layer::ControlClass::Button, layer::Rect::At(40, 200, 484, 32), FontRole::UI, "All plans", "全部产品"},
      {2317, layer::ControlClass::DefaultButton, layer::Rect::At(40, 240, 484, 32), FontRole::Bold, "Buy a plan",
       "购买套餐"},
      {2308, layer::ControlClass::Static, layer::Rect::At(40, 240, 80, 16), FontRole::Small, "Renewal cycle", "续费周期"},
      {2309, layer::ControlClass::DropDownList, layer::Rect::At(40, 258, 484, 160), FontRole::UI, "", ""},
      {2310, layer::ControlClass::Static, layer::Rect::At(40, 294, 484, 20), FontRole::Small, "", ""},
      {2311, layer::ControlClass::Static, layer::Rect::At(40, 318, 80, 16), FontRole::Small, "Payment", "支付方式"},
      {2312, layer::ControlClass::DropDownList, layer::Rect::At(40, 336, 220, 120), FontRole::UI, "", ""},
      {2313, layer::ControlClass::DefaultButton, layer::Rect::At(272, 336, 120, 28), FontRole::UI, "Pay", "去支付"},
      {2314, layer::ControlClass::Button, layer::Rect::At(400, 336, 124, 28), FontRole::UI, "Check payment", "查询支付"},
      {2315, layer::ControlClass::Static, layer::Rect::At(40, 370, 484, 18), FontRole::Small, "", ""},
  };
  // The global language flag is saved here and restored at the end, so later tests see the
  // language they expect.
  bool was = base::englishUI();
  for (bool english : {true, false}) {
    base::SetEnglish(english);
    auto got = accountControls();
    // The sizes must match before the rows are compared by index.
    ASSERT_EQ(got.size(), std::size(want));
    for (std::size_t i = 0; i < got.size(); ++i) {
      // Tags each failure with its row index in the want table.
      SCOPED_TRACE(i);
      EXPECT_EQ(got[i].id, want[i].id);
      EXPECT_EQ(got[i].cls, want[i].cls);
      EXPECT_EQ(got[i].rect, want[i].rect);
      EXPECT_EQ(got[i].font, want[i].font);
      EXPECT_EQ(got[i].text, english ? want[i].en : want[i].zh);
    }
  }
  base::SetEnglish(was);
}

}  // namespace
