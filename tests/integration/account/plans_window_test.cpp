// The plans window against the local portal: each family with its cycles
// and notices, Pay before a family, a pending order's hint, hiding and
// reopening, and a language switch that rebuilds it.
#include "account_fixture.h"

namespace {

using namespace ui;
using layer::Handle;
using accounttest::AccountFixture;

// The fixture reads the plans window's controls. family() is the description line for the selected
// family. marks() gives the three family buttons in a fixed order, so a selected family shows up
// as its label with a leading "● ".
class UiPlansWindow : public AccountFixture {
 protected:
  std::string family() { return text(idShopDescription); }
  std::vector<std::string> marks() {
    return {text(idShopPersonal), text(idShopClass4KVR), text(idShopPro)};
  }
};

TEST_F(UiPlansWindow, EachFamilyListsItsCyclesAndPayBeforeAFamilyAsksForOne) {
  account(0, "2025-06-30T00:00:00Z");  // no plan, expired
  startIn(true);
  app->onCommand(idTabAccount);
  click(idBuyPlan);  // the expired account's button
  // A nonzero panelProd means the click built the plans window.
  ASSERT_NE(app->panelProd, 0u);
  EXPECT_EQ(layer.text(app->panelProd), "All plans");
  EXPECT_EQ(marks(), (std::vector<std::string>{"Personal", "4K/VR class", "Pro"}));
  // No family is selected yet, so the description line shows the prompt.
  EXPECT_EQ(family(), "Tap a plan above to see details.");
  EXPECT_EQ(items(idShopPayMethod), (std::vector<std::string>{"Alipay", "PayPal"}));

  // Pay with no family chosen stops with a message and sends no order request. The single
  // /api/order request counted at the end depends on this.
  clickAndSettle(idShopPay);
  EXPECT_EQ(text(idShopMessage), "Choose a plan first");
  EXPECT_EQ(text(idAcctMessage), "Choose a plan first");  // both message lines

  click(idShopPersonal);
  EXPECT_EQ(marks(), (std::vector<std::string>{"\u25CF Personal", "4K/VR class", "Pro"}));
  // The cycles list is refilled from the selected family; Personal has two entries.
  EXPECT_EQ(items(idShopCycles), (std::vector<std::string>{"Personal  $2", "Personal  $4"}));
  EXPECT_EQ(family(), "1 device at a time, unlimited data. Up to 10 Mbps, smooth 1080p video.");

  click(idShopClass4KVR);
  EXPECT_EQ(items(idShopCycles), std::vector<std::string>{"4K/VR class  $5"});
  EXPECT_EQ(family(), "1 device at a time, unlimited data. 20 Mbps for 4K and VR video.");

  // Pro for an account without a running membership: the notice; No keeps
  // everything, Yes lists the four month counts.
  std::size_t before = layer.boxes().size();  // the end-of-term reminder
  // The answers are used by question boxes in order. The first Pro click gets No, the second gets
  // Yes. The count taken just before this excludes the reminder box already shown.
  layer.scriptAnswers({answer(false), answer(true)});
  click(idShopPro);
  ASSERT_EQ(layer.boxes().size(), before + 1);
  EXPECT_EQ(layer.boxes()[before].title, "Pro order notice");
  EXPECT_TRUE(layer.boxes()[before].question);
  EXPECT_EQ(layer.boxes()[before].text.rfind("Thanks for your interest in NIMBAR Pro.", 0), 0u);
  // After No, the selection stays on the family chosen before, here 4K/VR.
  EXPECT_EQ(marks(), (std::vector<std::string>{"Personal", "\u25CF 4K/VR class", "Pro"}));
  click(idShopPro);
  EXPECT_EQ(marks(), (std::vector<std::string>{"Personal", "4K/VR class", "\u25CF Pro"}));
  // Index 2 in this list is "6 months (Pro)  $30", the cycle chosen below.
  EXPECT_EQ(items(idShopCycles), (std::vector<std::string>{"Pro  $5", "3 months (Pro)  $15", "6 months (Pro)  $30",
                                                            "12 months (Pro)  $60"}));
  EXPECT_EQ(family(),
            "5 users at a time, up to 10 Mbps, unlimited data. Not in the long-term free plan. Cannot switch to "
            "Personal until this term ends.");

  // Paying for 6 months of Pro with PayPal.
  choose(idShopCycles, 2);
  // Index 1 of the pay-method list {"Alipay", "PayPal"} is PayPal.
  choose(idShopPayMethod, 1);
  clickAndSettle(idShopPay);
  auto orders = portalServer.Requests("/api/order");
  ASSERT_EQ(orders.size(), 1u);
  // month=6 comes from the third cycle. The form fields appear in alphabetical order of their
  // names.
  EXPECT_EQ(orders[0].body, "month=6&pay_type=2&product_id=2&user_id=4242");
  EXPECT_EQ(text(idShopMessage), "PayPal page opened");
  // rfind(prefix, 0) == 0 is a starts-with check, because the order number after the prefix
  // changes from run to run.
  EXPECT_EQ(text(idShopPayHint).rfind("Pending order: NB", 0), 0u);
}

TEST_F(UiPlansWindow, ProIsNotForAnAccountInARunningMembershipInEitherLanguage) {
  account(1, "2026-06-30T00:00:00Z");
  startIn(false);
  app->onCommand(idTabAccount);
  click(idAllPlans);
  click(idShopPersonal);
  // Pro is refused while Personal is selected, so the mark and the cycles stay on Personal.
  click(idShopPro);
  ASSERT_EQ(layer.boxes().size(), 1u);
  EXPECT_EQ(layer.boxes()[0].title, "【暂不符合】");
  EXPECT_EQ(layer.boxes()[0].text.rfind("如您需要升级或降级产品可注册新账户进行订购或等待账户当前账期结束再进行升级或降级。", 0), 0u);
  // Not a question, so there is nothing to script and no answer changes the selection.
  EXPECT_FALSE(layer.boxes()[0].question);
  EXPECT_EQ(marks(), (std::vector<std::string>{"\u25CF 个人客户版", "4K/VR 网课版", "Pro 专业版"}));
  EXPECT_EQ(items(idShopCycles), (std::vector<std::string>{"个人客户版  ¥18", "个人客户版  ¥20"}));

  // The language is switched while the window is open; the next refusal box comes out in English.
  app->setUILanguage(true);
  click(idShopPro);
  ASSERT_EQ(layer.boxes().size(), 2u);
  EXPECT_EQ(layer.boxes()[1].title, "Not eligible yet");
  EXPECT_EQ(layer.boxes()[1].text.rfind(
                "To upgrade or downgrade, register a new account or wait until the current term ends.", 0),
            0u);
}

TEST_F(UiPlansWindow, HidingKeepsTheChoiceAndALanguageSwitchRebuildsItShown) {
  account(1, "2026-06-30T00:00:00Z");
  startIn(true);
  app->onCommand(idTabAccount);
  // This pending order, made from the Account tab, is the one the plans window's hint repeats.
  clickAndSettle(idPay);  // a pending order made on the Account tab
  std::string hint = text(idPayHint);
  ASSERT_EQ(hint.rfind("Pending order: NB", 0), 0u);
  // qrWindow() may give no handle; only a window that is open is closed.
  if (Handle qr = qrWindow()) layer.close(qr);

  click(idAllPlans);
  // The handle is kept to prove that reopening reuses this window and that the language switch
  // replaces it.
  Handle w = app->panelProd;
  EXPECT_EQ(text(idShopPayHint), hint + " (tap Check payment after paying)");
  click(idShopClass4KVR);
  // Closing here only hides the window: the handle stays a window but is not visible.
  layer.close(w);  // the close box hides it
  EXPECT_TRUE(layer.isWindow(w));
  EXPECT_FALSE(layer.isVisible(w));
  click(idAllPlans);
  // Same handle and same 4K/VR selection, so All plans shows the hidden window again instead of
  // building a new one.
  EXPECT_EQ(app->panelProd, w);
  EXPECT_TRUE(layer.isVisible(w));
  EXPECT_EQ(marks(), (std::vector<std::string>{"Personal", "\u25CF 4K/VR class", "Pro"}));
  EXPECT_EQ(items(idShopCycles), std::vector<std::string>{"4K/VR class  $5"});
  EXPECT_EQ(text(idShopPayHint), hint + " (tap Check payment after paying)");

  // Hidden, then the language changes: rebuilt in Chinese and shown, family kept.
  layer.close(w);
  // All portal requests so far, compared after the rebuild.
  std::size_t requests = portalServer.Requests().size();
  // The old window is destroyed and a new one is built and shown, even though it was hidden. The
  // 4K/VR selection carries over, and the prices change currency.
  app->setUILanguage(false);
  ASSERT_NE(app->panelProd, 0u);
  EXPECT_NE(app->panelProd, w);
  EXPECT_FALSE(layer.isWindow(w));
  EXPECT_TRUE(layer.isVisible(app->panelProd));
  EXPECT_EQ(layer.text(app->panelProd), "全部产品");
  EXPECT_EQ(text(idShopIntro), "选择产品后选择周期购买");
  EXPECT_EQ(marks(), (std::vector<std::string>{"个人客户版", "\u25CF 4K/VR 网课版", "Pro 专业版"}));
  EXPECT_EQ(items(idShopCycles), std::vector<std::string>{"4K/VR 网课版  ¥30"});
  EXPECT_EQ(family(), "允许 1 台设备同时连接，不限流量。20M 连接速率，可流畅观看 4K 及 VR 视频。");
  EXPECT_EQ(items(idShopPayMethod), (std::vector<std::string>{"支付宝", "PayPal"}));
  EXPECT_EQ(portalServer.Requests().size(), requests);  // re-priced without asking the portal
}

}  // namespace
