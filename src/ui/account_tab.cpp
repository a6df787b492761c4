// The Account tab: what the portal knows about the account, renewal for a
// billing cycle, order creation and the payment check shared with the plans
// window, the end-of-term reminders and the re-pricing after a language
// switch. Tasks touch App fields only under `mu` and reach controls only by
// posting; what a task needs from a control is read on the UI thread first.
#include "applog/applog.h"
#include "base/i18n.h"
#include "base/text.h"
#include "ui/account_form.h"
#include "ui/app.h"
#include "ui/theme.h"

namespace ui {

using layer::Handle;

// Creates the tab's controls from accountControls, picking the bold, small or UI font by role. It
// then fills the payment list and the renewal cycles from whatever is cached and sets the labels.
// Before any load, these show dashes and "Not loaded".
void App::buildAcctPanel(Handle panel) {
  for (const FormControl& c : accountControls()) {
    layer::Font f = c.font == FontRole::Bold ? fonts.bold : c.font == FontRole::Small ? fonts.small : fonts.ui;
    mk(panel, c.cls, c.text, c.rect, c.id, f, c.style);
  }
  fillPayMethods(idPayMethod);
  setPanelVisible(panel, true);
  fillProducts();
  refreshAccountLabels();
}

void App::fillPayMethods(int listID) {
  Handle list = dlg(listID);
  if (!list) return;
  l_.listClear(list);
  for (const std::string& item : payMethodItems()) l_.listAdd(list, item);
  l_.listSelect(list, 0);
}

// Background: Refresh, a sign-in and a payment start it.
void App::loadPortal() {
  // Without both portal calls there is nothing to load, and no message is posted.
  if (!svc_.getUserInfo || !svc_.getProducts) return;
  std::string user, password;
  {
    // The credentials are copied under mu so the network calls below run without holding it.
    std::lock_guard lock(mu);
    user = cfg.Username;
    password = cfg.Password;
  }
  postPayMsg(base::S("Loading account…", "正在查询账户…"));
  auto account = svc_.getUserInfo(user, password);
  // A failed account fetch stops here and leaves the cached user and products as they were.
  if (!account) {
    postPayMsg(account.error().Text());
    poster_.postLog(base::S("Portal: ", "门户: ") + account.error().Text());
    return;
  }
  std::vector<portal::Product> products;
  // A failed product fetch is reported but does not stop the load: the account is still stored,
  // with an empty product list.
  if (auto got = svc_.getProducts()) {
    products = std::move(*got);
  } else {
    postPayMsg(got.error().Text());
    poster_.postLog(base::S("Portal: ", "门户: ") + got.error().Text());
  }
  // The cycles are computed outside the lock from the fresh account and products.
  auto [cycles, hint] = portal::RenewalCycles(&*account, products);
  {
    std::lock_guard lock(mu);
    portalUser = *account;
    allProducts = products;
    renewCycles = std::move(cycles);
    renewHint = hint;
    // The plans window's cycles are rebuilt only once a family has been picked there.
    if (shopKindSet) shopCycles = portal::CyclesForFamily(shopKind, products);
  }
  postPayMsg("");
  // The controls are refreshed by posting, because this runs off the UI thread.
  poster_.post(msgRefresh, refreshProducts);
}

void App::refreshAccountLabels() {
  std::optional<portal::UserInfo> user;
  std::vector<portal::Product> products;
  std::string orderNo, savedUser;
  {
    std::lock_guard lock(mu);
    user = portalUser;
    products = allProducts;
    orderNo = pendingOrderNo;
    savedUser = cfg.Username;
  }
  // Without a loaded user, all three fields show a dash and the renewal controls stay shown.
  if (!user) {
    for (int id : {idAcctUser, idAcctPlan, idAcctExpiry}) setText(id, kDash);
    setText(idAcctStatus, base::S("Not loaded", "未加载"));
    setAccountRenewalVisible(true);
    return;
  }
  // An empty portal username falls back to the one saved in the configuration.
  setText(idAcctUser, user->Username.empty() ? savedUser : user->Username);
  setText(idAcctPlan, portal::PlanDisplayName(&*user, products));
  setText(idAcctExpiry, user->EndTime.empty() ? std::string(kDash) : user->EndTime);
  bool expired = user->IsExpired(clock_.Now());
  setText(idAcctStatus, expired ? base::S("Expired", "已过期") : base::S("Active", "有效"));
  // An expired plan hides the renewal controls and shows Buy a plan instead.
  setAccountRenewalVisible(!expired);
  // A pending order enables Check payment in both windows. No pending order clears the hint but
  // leaves the buttons' enabled state as it is.
  if (orderNo.empty()) {
    setPayHint("");
  } else {
    setPayHint(pendingOrderHint(orderNo));
    setEnabled(idCheckPayment, true);
    setEnabled(idShopCheckPayment, true);
  }
}

void App::setAccountRenewalVisible(bool visible) {
  // Relies on the ids from idRenewLabel to idPay being consecutive (2308 to 2313): the renewal
  // label, cycles and hint, the payment label and method, and Pay. Check payment and the pay hint
  // are outside the range and are not touched.
  for (int id = idRenewLabel; id <= idPay; ++id) setVisible(id, visible);
  setVisible(idBuyPlan, !visible);
  // Showing the renewal controls again does not clear this message.
  if (!visible) setText(idAcctMessage, base::S("Your plan has expired. Please buy a plan.", "账户已过期，请购买套餐"));
}

void App::fillCycleCombo(int listID, const std::vector<portal::Cycle>& cycles) {
  Handle list = dlg(listID);
  if (!list) return;
  l_.listClear(list);
  for (const portal::Cycle& c : cycles) l_.listAdd(list, c.Display);
  // An empty list is left with no selection, which selectedCycle reads as no cycle.
  if (!cycles.empty()) l_.listSelect(list, 0);
}

void App::fillProducts() {
  std::vector<portal::Cycle> cycles;
  std::string hint;
  {
    std::lock_guard lock(mu);
    cycles = renewCycles;
    hint = renewHint;
  }
  fillCycleCombo(idRenewCycles, cycles);
  setText(idRenewHint, hint);
}

std::optional<portal::Cycle> App::selectedCycle(int listID, const std::vector<portal::Cycle>& cycles) {
  Handle list = dlg(listID);
  int i = list ? l_.listSelection(list) : -1;
  // The list and the cycles copy can differ in length if a refresh lands between filling and
  // reading. An out-of-range selection, or -1, gives no cycle rather than a wrong one.
  if (i < 0 || static_cast<std::size_t>(i) >= cycles.size()) return std::nullopt;
  return cycles[static_cast<std::size_t>(i)];
}

std::optional<portal::Cycle> App::selectedRenewalCycle() {
  std::vector<portal::Cycle> cycles;
  {
    std::lock_guard lock(mu);
    cycles = renewCycles;
  }
  return selectedCycle(idRenewCycles, cycles);
}

// The second entry is PayPal; the first, or none, is Alipay.
int App::selectedPayType(int listID) {
  Handle list = dlg(listID);
  return list && l_.listSelection(list) == 1 ? portal::PayPaypal : portal::PayAlipay;
}

// One order at a time: a double click on Pay must not make two orders.
bool App::claimPayment() {
  std::lock_guard lock(mu);
  // payBusy is tested and set under one lock, so of two racing clicks only one wins.
  if (payBusy) return false;
  payBusy = true;
  return true;
}

void App::startCreatePayment() {
  auto cycle = selectedRenewalCycle();
  // This is checked before claiming, so a missing cycle never leaves payBusy set.
  if (!cycle) return setPayMsg(base::S("Choose a renewal cycle", "请选择续费周期"));
  // The cycle and payment method are read from the controls here on the UI thread; the task gets
  // copies.
  int payType = selectedPayType(idPayMethod);
  if (!claimPayment()) return;
  // paymentFailed gives go a handler that releases payBusy and posts the reason.
  go("create order", [this, c = *cycle, payType] { createPaymentFor(c, payType); }, paymentFailed());
}

// Background. The caller has claimed payBusy; it is released on every way out.
void App::createPaymentFor(const portal::Cycle& cycle, int payType) {
  std::optional<portal::UserInfo> user;
  {
    std::lock_guard lock(mu);
    user = portalUser;
  }
  // release is called on each early return. The success path instead clears payBusy inside the
  // same lock that stores the order.
  auto release = [this] {
    std::lock_guard lock(mu);
    payBusy = false;
  };
  if (!user) {
    postPayMsg(base::S("Refresh the account first", "请先刷新账户"));
    return release();
  }
  postPayMsg(base::S("Creating order…", "正在创建订单…"));
  // A missing createOrder becomes an ordinary error, so it takes the same failure path.
  auto order = svc_.createOrder ? svc_.createOrder(user->ID, cycle.product.ID, payType, cycle.Month)
                                : base::Result<portal::OrderInfo>(base::Error::New("no portal"));
  if (!order) {
    postPayMsg(order.error().Text());
    return release();
  }
  bool paypal = payType == portal::PayPaypal;
  {
    // The order, its user and its payment text change together, so a poll
    // never sees one order's number with another's user.
    std::lock_guard lock(mu);
    pendingOrderNo = order->OrderNo;
    pendingUserID = user->ID;
    // Only an Alipay order keeps its pay URL; for PayPal the URL is stored empty.
    pendingAlipayURL = paypal ? std::string() : order->PayURL;
    payBusy = false;
  }
  postPayHint(base::S("Pending order: ", "待支付订单：") + order->OrderNo);
  // PayPal closes any open QR window and has the UI thread open the page; Alipay has the UI thread
  // show the QR window.
  if (paypal) {
    poster_.post(msgRefresh, refreshCloseQr);
    poster_.postText(msgOpenPayPage, order->PayURL);
  } else {
    postPayMsg(base::S("Scan with Alipay. This page refreshes after payment.", "请使用支付宝扫码付款，完成后将自动刷新"));
    poster_.post(msgRefresh, refreshShowQr);
  }
}

// UI thread: the browser gets the page only through the checked open, and
// the user hears "opened" only when it was.
void App::openPayPage(const std::string& url) {
  if (l_.openURL(url)) {
    setPayMsg(base::S("PayPal page opened", "已打开 PayPal 页面"));
  } else {
    setPayMsg(base::S("Could not open the PayPal page", "无法打开 PayPal 页面"));
  }
}

// Background: "Check payment" here and in the plans window.
void App::queryPayment() {
  std::string orderNo;
  std::int64_t userID;
  {
    std::lock_guard lock(mu);
    orderNo = pendingOrderNo;
    userID = pendingUserID;
  }
  // An empty order number, or user 0, means no order is pending.
  if (orderNo.empty() || userID == 0) return postPayMsg(base::S("No pending order", "没有待查询订单"));
  auto paid = svc_.getOrderStatus ? svc_.getOrderStatus(userID, orderNo)
                                  : base::Result<bool>(base::Error::New("no portal"));
  if (!paid) return postPayMsg(paid.error().Text());
  if (*paid) {
    // Only the order number is sent to the UI thread, and whatever follows a payment is done
    // there.
    poster_.postText(msgOrderPaid, orderNo);
    return;
  }
  postPayMsg(base::S("Payment not finished yet. Try again later.", "尚未支付完成，请稍后再查"));
}

void App::setPayMsg(const std::string& text) {
  // Both windows' message lines get the same text, so they never disagree.
  setText(idAcctMessage, text);
  setText(idShopMessage, text);
}

void App::setPayHint(const std::string& text) {
  setText(idPayHint, text);
  setText(idShopPayHint, text);
}

std::function<void(const std::string&)> App::paymentFailed() {
  return [this](const std::string& why) {
    {
      std::lock_guard lock(mu);
      payBusy = false;
    }
    postPayMsg(why);
  };
}

void App::postPayMsg(std::string text) { poster_.postText(msgPayMsg, std::move(text)); }
void App::postPayHint(std::string text) { poster_.postText(msgPayHint, std::move(text)); }

std::pair<std::chrono::seconds, bool> App::portalRemaining() {
  std::lock_guard lock(mu);
  // Without a loaded user, the time is reported as unknown, which both prompts treat as no
  // reminder.
  if (!portalUser) return {std::chrono::seconds(0), false};
  return portalUser->RemainingUntilExpiry(clock_.Now());
}

void App::promptExpiryOnEnterControl() {
  // The flag is set only when a reminder is actually shown, so entering the page while expiry is
  // far or unknown does not use up the one prompt.
  if (expiryPrompted) return;
  auto [remaining, known] = portalRemaining();
  if (!known) return;
  auto text = enterControlReminder(remaining);
  if (!text) return;
  expiryPrompted = true;
  tell(hwnd, *text, expiryTitle(), layer::BoxKind::Information);
  // After the box, the Account tab is opened so the user can renew.
  showControlTab(tabAccount);
}

// Asked before every connect while less than 7 days remain.
bool App::promptExpiryOnConnectOrContinue() {
  // Returns true to go on connecting. An unknown expiry, or 7 days or more left, never asks.
  auto [remaining, known] = portalRemaining();
  if (!known) return true;
  auto text = connectReminder(remaining);
  if (!text) return true;
  if (expiryAsking) return false;  // a second click while the question is open
  expiryAsking = true;
  // ask returns only once the user has answered, and expiryAsking is cleared whatever the answer.
  bool yes = ask(hwnd, *text, expiryTitle());
  expiryAsking = false;
  if (yes) return true;
  showControlTab(tabAccount);
  return false;
}

void App::refreshLocalizedPrices() {
  std::optional<portal::UserInfo> user;
  std::vector<portal::Product> products;
  bool kindSet;
  portal::FamilyKind kind;
  {
    std::lock_guard lock(mu);
    user = portalUser;
    products = allProducts;
    kindSet = shopKindSet;
    kind = shopKind;
  }
  // If nothing has been loaded yet, there is nothing to re-price.
  if (!user && products.empty()) return;
  // The cycles are rebuilt from the cached data so their display texts are made again; a missing
  // user is passed as null.
  auto [cycles, hint] = portal::RenewalCycles(user ? &*user : nullptr, products);
  std::vector<portal::Cycle> shop;
  if (kindSet) shop = portal::CyclesForFamily(kind, products);
  {
    std::lock_guard lock(mu);
    renewCycles = std::move(cycles);
    renewHint = hint;
    if (kindSet) shopCycles = std::move(shop);
  }
  // This runs on the UI thread, so the lists and labels are filled directly.
  fillProducts();
  fillShopCycles();
  refreshAccountLabels();
}

}  // namespace ui
