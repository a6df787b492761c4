// The payment window's life on the shell: what a new order whose payment
// text cannot be encoded leaves behind, and what signing out takes away.
#include <gtest/gtest.h>

#include "tab_fixture.h"
#include "ui/account_form.h"

namespace {

using namespace ui;
using uitest::Handle;

class UiPayments : public uitest::TabFixture {
 protected:
  // Signs in, offers one renewal cycle and opens the Account tab.
  void startWithACycle() {
    start();
    {
      std::lock_guard lock(app->mu);
      portal::Cycle c;
      c.product.ID = 7;
      c.Month = 1;
      c.Display = "1 个月";
      app->renewCycles = {c};
    }
    click(idTabAccount);
  }
  void pay(const std::string& payText) {
    {
      std::lock_guard lock(desk.mu);
      desk.payText = payText;
    }
    clickAndSettle(idPay);
  }
  Handle qrWindow() { return app->alipayQr->window(); }
  int polls() {
    std::lock_guard lock(desk.mu);
    return desk.polls;
  }
};

TEST_F(UiPayments, ANewOrderWhoseQrFailsClosesTheOldOrdersWindowAndItsPoll) {
  startWithACycle();
  pay("https://qr.alipay.example/pay?o=1");
  ASSERT_NE(qrWindow(), 0u);
  advance(base::Millis(3000));
  settle();
  EXPECT_EQ(polls(), 1);

  pay(std::string(2400, 'a'));  // no symbol holds it
  EXPECT_EQ(qrWindow(), 0u);
  EXPECT_EQ(text(idAcctMessage).rfind("订单已创建，但无法生成二维码：", 0), 0u) << text(idAcctMessage);
  advance(base::Millis(9000));
  settle();
  EXPECT_EQ(polls(), 1) << "the old order's poll stopped";
}

TEST_F(UiPayments, SigningOutClosesThePaymentAndPlansWindowsAndStopsThePoll) {
  startWithACycle();
  click(idAllPlans);
  ASSERT_NE(app->panelProd, 0u);
  Handle plans = app->panelProd;
  pay("https://qr.alipay.example/pay?o=1");
  Handle qr = qrWindow();
  ASSERT_NE(qr, 0u);

  app->onCommand(idSignOut);
  EXPECT_FALSE(layer.isWindow(qr));
  EXPECT_FALSE(layer.isWindow(plans));
  EXPECT_EQ(app->panelProd, 0u);
  advance(base::Millis(9000));
  settle();
  EXPECT_EQ(polls(), 0);
}

}  // namespace
