// Payments on the shell against the local portal: an Alipay order opens the
// QR window whose painting zbarimg reads back as the exact payment text,
// polls every 3 s while the window is open, and closes on payment; PayPal
// goes to the browser only through the checked open. Also the faults that
// were mended: one order per double click, one poll in flight, and a paid
// report that names its order.
#include <algorithm>

#include "account_fixture.h"
#include "qr_raster.h"
#include "ui/alipay_qr.h"

namespace {

using namespace ui;
using layer::Handle;
using accounttest::AccountFixture;
using accounttest::PortalQuirks;

class UiPayment : public AccountFixture {
 protected:
  void SetUp() override {
    AccountFixture::SetUp();
    account(1, "2026-06-30T00:00:00Z");
  }
  // Signed in, on the Account tab.
  void ready(bool english = true) {
    startIn(english);
    app->onCommand(idTabAccount);
  }
  // One tick of the poll timer, and the poll it starts.
  void tick() {
    advance(base::Millis(3000));
    settle();
  }
  std::optional<std::string> readQr() {
    Handle w = qrWindow();
    if (!w) return std::nullopt;
    auto painting = layer.paint(w);
    return accounttest::ReadQr(painting, layer.clientSize(w), 4, tmp.path());
  }
  std::string pending() {
    std::lock_guard lock(app->mu);
    return app->pendingOrderNo;
  }
  bool logged(const std::string& line) {
    auto log = app->logLines();
    return std::find(log.begin(), log.end(), line) != log.end();
  }
};

class UiAlipay : public UiPayment, public ::testing::WithParamInterface<bool> {};

TEST_P(UiAlipay, AnOrderShowsItsCodePollsEveryThreeSecondsAndClosesWhenPaid) {
  bool english = GetParam();
  ready(english);
  clickAndSettle(idPay);
  auto orders = portalServer.Requests("/api/order");
  ASSERT_EQ(orders.size(), 1u);
  EXPECT_EQ(orders[0].body, "month=1&pay_type=1&product_id=1&user_id=4242");
  std::string no = pending();
  ASSERT_FALSE(no.empty());
  EXPECT_EQ(text(idAcctMessage), english ? "Scan with Alipay. This page refreshes after payment."
                                         : "请使用支付宝扫码付款，完成后将自动刷新");
  EXPECT_EQ(text(idPayHint), (english ? "Pending order: " : "待支付订单：") + no);

  Handle w = qrWindow();
  ASSERT_NE(w, 0u);
  EXPECT_EQ(layer.text(w), english ? "Pay with Alipay" : "支付宝扫码付款");
  EXPECT_EQ(layer.text(layer.findControl(w, idQrLabel)), english ? "Scan with Alipay" : "请使用支付宝扫码付款");
  EXPECT_EQ(readQr(), "https://qr.alipay.example/" + no);

  EXPECT_EQ(statusChecks(), 0u);
  tick();
  EXPECT_EQ(statusChecks(), 1u);
  tick();
  EXPECT_EQ(statusChecks(), 2u);
  EXPECT_NE(qrWindow(), 0u);

  portalServer.MarkPaid(no);
  std::size_t lookups = portalServer.Requests("/api/userinfo").size();
  tick();  // the poll finds it paid; the account reload waits for the next settle
  EXPECT_EQ(qrWindow(), 0u);
  EXPECT_FALSE(layer.isWindow(w));
  EXPECT_EQ(pending(), "");
  EXPECT_TRUE(logged((english ? "Order " : "订单 ") + no + (english ? " paid" : " 已支付")));
  EXPECT_EQ(text(idAcctMessage), english ? "Paid. Refreshing account…" : "支付成功，正在刷新账户…");
  EXPECT_EQ(text(idPayHint), "");
  settle();  // the account reloads
  EXPECT_EQ(portalServer.Requests("/api/userinfo").size(), lookups + 1);

  std::size_t checks = statusChecks();
  tick();
  tick();
  EXPECT_EQ(statusChecks(), checks);  // the timer is gone with the window
}

INSTANTIATE_TEST_SUITE_P(Languages, UiAlipay, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "English" : "Chinese"); });

TEST_F(UiPayment, ClosingTheWindowStopsPollingAndCheckPaymentStillFindsThePayment) {
  ready();
  clickAndSettle(idCheckPayment);
  EXPECT_EQ(text(idAcctMessage), "No pending order");

  clickAndSettle(idPay);
  std::string no = pending();
  ASSERT_NE(qrWindow(), 0u);
  layer.close(qrWindow());
  EXPECT_EQ(qrWindow(), 0u);
  tick();
  tick();
  EXPECT_EQ(statusChecks(), 0u);

  clickAndSettle(idCheckPayment);
  EXPECT_EQ(text(idAcctMessage), "Payment not finished yet. Try again later.");
  EXPECT_EQ(pending(), no);

  quirk([](PortalQuirks& q) {
    q.forcedPath = "/api/order-status";
    q.apiCode = 500;
  });
  clickAndSettle(idCheckPayment);
  EXPECT_EQ(text(idAcctMessage), "Could not look up payment status");
  quirk([](PortalQuirks& q) { q = PortalQuirks{}; });

  portalServer.MarkPaid(no);
  clickAndSettle(idCheckPayment);
  EXPECT_EQ(text(idAcctMessage), "Paid. Refreshing account…");
  EXPECT_EQ(pending(), "");
  EXPECT_TRUE(logged("Order " + no + " paid"));
}

TEST_F(UiPayment, PayPalOpensThePageOnlyThroughTheCheckedOpenAndClosesTheQrWindow) {
  ready();
  clickAndSettle(idPay);  // an Alipay order first: its window is open
  ASSERT_NE(qrWindow(), 0u);

  choose(idPayMethod, 1);
  clickAndSettle(idPay);
  auto orders = portalServer.Requests("/api/order");
  ASSERT_EQ(orders.size(), 2u);
  EXPECT_EQ(orders[1].body, "month=1&pay_type=2&product_id=1&user_id=4242");
  std::string no = pending();
  EXPECT_EQ(qrWindow(), 0u);
  {
    std::lock_guard lock(app->mu);
    EXPECT_EQ(app->pendingAlipayURL, "");
  }
  ASSERT_EQ(layer.openedURLs().size(), 1u);
  EXPECT_EQ(layer.openedURLs()[0], portalServer.BaseURL() + "/pay/paypal?order_no=" + no);
  EXPECT_EQ(text(idAcctMessage), "PayPal page opened");
  tick();
  EXPECT_EQ(statusChecks(), 0u);  // no window, no polling

  // A page that is not an https link is not opened, and not said to be.
  for (const char* url : {"http://pay.example/x", "file:///C:/Windows/notepad.exe", "paypal.example/checkout"}) {
    SCOPED_TRACE(url);
    quirk([url](PortalQuirks& q) { q.paypalPayURL = url; });
    clickAndSettle(idPay);
    EXPECT_EQ(layer.openedURLs().size(), 1u);
    EXPECT_EQ(text(idAcctMessage), "Could not open the PayPal page");
  }
}

TEST_F(UiPayment, ADoubleClickOnPayMakesOneOrder) {
  ready();
  click(idPay);
  click(idPay);  // before the first order's task ran
  app->onCommand(idPay);
  settle();
  EXPECT_EQ(portalServer.Requests("/api/order").size(), 1u);
  // Once it has ended, the next Pay makes the next order.
  clickAndSettle(idPay);
  EXPECT_EQ(portalServer.Requests("/api/order").size(), 2u);
}

TEST_F(UiPayment, OnePollAtATimeAndAPaidReportForAnOlderOrderLeavesTheNewOneAlone) {
  ready();
  clickAndSettle(idPay);
  std::string first = pending();
  clickAndSettle(idPay);  // a second Alipay order while the window is open
  std::string second = pending();
  ASSERT_NE(first, second);
  Handle w = qrWindow();
  ASSERT_NE(w, 0u);
  EXPECT_EQ(readQr(), "https://qr.alipay.example/" + second);  // the same window, the new code

  // Ticks while a poll is still on its way start no other.
  for (int i = 0; i < 3; ++i) app->onTimer(app->hwnd, timerPayPoll);
  settle();
  auto checks = portalServer.Requests("/api/order-status");
  ASSERT_EQ(checks.size(), 1u);

  // The first order is paid late: its report must not close the second's window.
  layer.post(app->hwnd, msgOrderPaid, 0, std::make_unique<layer::TextPayload>(first));
  layer.pump();
  EXPECT_EQ(qrWindow(), w);
  EXPECT_EQ(pending(), second);
  EXPECT_FALSE(logged("Order " + first + " paid"));
  settle();
  tick();
  ASSERT_EQ(statusChecks(), 2u);
}

TEST_F(UiPayment, TheLongestTextLevelMHoldsReadsBackAndALongerOneReportsTheFailure) {
  ready();
  // Level M holds at most 2331 bytes in byte mode (version 40).
  std::string longest = "https://qr.alipay.com/";
  for (std::size_t i = 0; longest.size() < 2331; ++i) longest += "abcdefghijklmnopqrstuvwxyz0123456789"[i * 7 % 36];
  quirk([&](PortalQuirks& q) { q.alipayPayURL = longest; });
  clickAndSettle(idPay);
  ASSERT_NE(qrWindow(), 0u);
  EXPECT_EQ(app->alipayQr->modules().size(), 177u + 8u);
  EXPECT_EQ(readQr(), longest);

  std::string tooLong = longest + "x";
  quirk([&](PortalQuirks& q) { q.alipayPayURL = tooLong; });
  layer.close(qrWindow());
  clickAndSettle(idPay);
  std::string no = pending();
  EXPECT_EQ(qrWindow(), 0u);
  EXPECT_EQ(text(idAcctMessage), "Order created, but QR failed: the payment text is too long for a QR code");
  EXPECT_TRUE(logged("Alipay QR: the payment text is too long for a QR code"));
  EXPECT_EQ(text(idPayHint), "Pending order: " + no);  // the order stays pending
  std::size_t checks = statusChecks();
  tick();
  EXPECT_EQ(statusChecks(), checks);
}

TEST_F(UiPayment, AVersionThreeCodeIsDrawnWithFivePixelModulesCentredBelowTheLabel) {
  ready();
  std::string text37 = "https://qr.alipay.com/bax0343158kd2a3";  // 37 bytes: version 3 at level M
  quirk([&](PortalQuirks& q) { q.alipayPayURL = text37; });
  clickAndSettle(idPay);
  Handle w = qrWindow();
  ASSERT_NE(w, 0u);
  ASSERT_EQ(app->alipayQr->modules().size(), 37u);
  layer::Size client = layer.clientSize(w);
  auto painting = layer.paint(w);
  // The top-left finder pattern's corner module is the first dark one.
  int side = 37 * 5, left = (client.cx - side) / 2, top = 36 + (client.cy - side - 36) / 2;
  const layer::headless::DrawOp* first = nullptr;
  for (const auto& op : painting.ops) {
    if (op.kind == layer::headless::DrawOp::Kind::Fill && op.color == layer::Color{0, 0, 0}) {
      first = &op;
      break;
    }
  }
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->rect, layer::Rect::At(left + 4 * 5, top + 4 * 5, 5, 5));
  EXPECT_EQ(accounttest::ReadQr(painting, client, 2, tmp.path()), text37);

  // A language switch while it is open retitles it.
  app->setUILanguage(false);
  EXPECT_EQ(layer.text(w), "支付宝扫码付款");
  EXPECT_EQ(layer.text(layer.findControl(w, idQrLabel)), "请使用支付宝扫码付款");
}

}  // namespace
