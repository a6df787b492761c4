// The Alipay QR window's life on the shell: shown after an Alipay order,
// polled every 3 s while it is open, closed when the order is paid or the
// user pays with PayPal instead. A paid report names its order, so a late
// answer about an older order cannot close the window of a newer one.
#include "applog/applog.h"
#include "base/i18n.h"
#include "ui/app.h"

namespace ui {

namespace {
constexpr base::Millis kPayPollPeriod{3000};
}  // namespace

void App::showPendingAlipayQr() {
  std::string text;
  {
    std::lock_guard lock(mu);
    text = pendingAlipayURL;
  }
  if (text.empty()) return;
  if (auto err = alipayQr->show(hwnd, fonts.bold, text)) {
    // The window of an older order must not stay open and polling for it.
    closeAlipayQrOnUI();
    setPayMsg(base::S("Order created, but QR failed: ", "订单已创建，但无法生成二维码：") + err.Text());
    poster_.postLog(base::S("Alipay QR: ", "支付宝二维码: ") + err.Text());
    return;
  }
  l_.setTimer(hwnd, timerPayPoll, kPayPollPeriod);
}

void App::closeAlipayQrOnUI() {
  l_.killTimer(hwnd, timerPayPoll);
  alipayQr->close();
}

// Only the order still pending is cleared and its window closed; a report
// about an older order only reloads the account, which it changed.
void App::onAlipayPaid(const std::string& orderNo) {
  bool current;
  {
    std::lock_guard lock(mu);
    current = !orderNo.empty() && orderNo == pendingOrderNo;
    if (current) {
      pendingOrderNo.clear();
      pendingAlipayURL.clear();
    }
  }
  if (current) {
    closeAlipayQrOnUI();
    applyLog(base::S("Order ", "订单 ") + orderNo + base::S(" paid", " 已支付"));
    setPayMsg(base::S("Paid. Refreshing account…", "支付成功，正在刷新账户…"));
    setPayHint("");
  }
  go("account", [this] { loadPortal(); }, [this](const std::string& why) { postPayMsg(why); });
}

// A tick starts a poll only when none is asking: a slow portal must not
// pile up requests.
void App::onPayPollTick() {
  {
    std::lock_guard lock(mu);
    if (payPollInFlight) return;
    payPollInFlight = true;
  }
  go("payment poll", [this] { pollAlipayPayment(); }, [this](const std::string&) {
    std::lock_guard lock(mu);
    payPollInFlight = false;
  });
}

// Background; failures are silent, the next tick asks again.
void App::pollAlipayPayment() {
  std::string orderNo;
  std::int64_t userID = 0;
  bool open;
  {
    std::lock_guard lock(mu);
    orderNo = pendingOrderNo;
    userID = pendingUserID;
    open = alipayQr->windowLocked() != 0;
  }
  bool paid = false;
  if (open && !orderNo.empty() && userID != 0 && svc_.getOrderStatus) {
    auto r = svc_.getOrderStatus(userID, orderNo);
    paid = r && *r;
  }
  {
    std::lock_guard lock(mu);
    payPollInFlight = false;
  }
  if (paid) poster_.postText(msgOrderPaid, orderNo);
}

}  // namespace ui
