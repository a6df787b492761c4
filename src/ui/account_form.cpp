/*
 * Builds the control tables for the Account tab and the plans window, and the texts those windows
 * show. Each table is a list of FormControl entries in creation order, with each text picked by
 * base::S at call time, so calling again after a language switch gives the new language. The
 * reminder functions turn the time left in a term into an optional message: nothing while expiry
 * is far, a day count while time remains, and an expired notice otherwise. proBlocked decides from
 * the portal's user record whether a Pro order is refused.
 */
#include "ui/account_form.h"

#include <cmath>

#include "base/i18n.h"
#include "ui/theme.h"

namespace ui {

using base::S;
using layer::ControlClass;
using layer::Rect;

namespace {
// Hours left below which the control-page reminder appears; 360 hours is 15 days.
constexpr double kEnterControlHours = 360;
// 168 hours is 7 days; the connect question is asked only below this.
constexpr double kConnectHours = 168;
}  // namespace

// Entries with id 0 are plain captions that are never addressed later. idBuyPlan and idRenewLabel
// share the top edge at y 240, so the Buy button and the renewal controls occupy the same area,
// and setAccountRenewalVisible shows one set or the other.
std::vector<FormControl> accountControls() {
  const unsigned tab = layer::kTabStop;
  return {
      {idAcctTitle, ControlClass::Static, 0, S("Account & renew", "账户与续费"), Rect::At(40, 22, 300, 22), FontRole::Bold},
      {idAcctSubtitle, ControlClass::Static, 0,
       S("Portal account, plan status, and renewal", "门户账户、套餐状态与当前套餐续费"), Rect::At(40, 46, 360, 18),
       FontRole::Small},
      {idAcctRefresh, ControlClass::Button, tab, S("Refresh", "刷新"), Rect::At(432, 22, 92, 28), FontRole::Small},
      {0, ControlClass::Static, 0, S("Username", "账号"), Rect::At(40, 76, 220, 16), FontRole::Small},
      {idAcctUser, ControlClass::Static, 0, kDash, Rect::At(40, 94, 220, 20), FontRole::UI},
      {0, ControlClass::Static, 0, S("Plan", "套餐"), Rect::At(280, 76, 220, 16), FontRole::Small},
      {idAcctPlan, ControlClass::Static, 0, kDash, Rect::At(280, 94, 220, 20), FontRole::UI},
      {0, ControlClass::Static, 0, S("Expires", "到期"), Rect::At(40, 122, 220, 16), FontRole::Small},
      {idAcctExpiry, ControlClass::Static, 0, kDash, Rect::At(40, 140, 220, 20), FontRole::UI},
      {0, ControlClass::Static, 0, S("Status", "状态"), Rect::At(280, 122, 220, 16), FontRole::Small},
      {idAcctStatus, ControlClass::Static, 0, S("Not loaded", "未加载"), Rect::At(280, 140, 220, 20), FontRole::UI},
      {idAcctMessage, ControlClass::Static, 0, "", Rect::At(40, 168, 484, 28), FontRole::Small},
      {idAllPlans, ControlClass::Button, tab, S("All plans", "全部产品"), Rect::At(40, 200, 484, 32), FontRole::UI},
      {idBuyPlan, ControlClass::DefaultButton, tab, S("Buy a plan", "购买套餐"), Rect::At(40, 240, 484, 32),
       FontRole::Bold},
      {idRenewLabel, ControlClass::Static, 0, S("Renewal cycle", "续费周期"), Rect::At(40, 240, 80, 16), FontRole::Small},
      {idRenewCycles, ControlClass::DropDownList, tab, "", Rect::At(40, 258, 484, 160), FontRole::UI},
      {idRenewHint, ControlClass::Static, 0, "", Rect::At(40, 294, 484, 20), FontRole::Small},
      {idPayLabel, ControlClass::Static, 0, S("Payment", "支付方式"), Rect::At(40, 318, 80, 16), FontRole::Small},
      {idPayMethod, ControlClass::DropDownList, tab, "", Rect::At(40, 336, 220, 120), FontRole::UI},
      {idPay, ControlClass::DefaultButton, tab, S("Pay", "去支付"), Rect::At(272, 336, 120, 28), FontRole::UI},
      {idCheckPayment, ControlClass::Button, tab, S("Check payment", "查询支付"), Rect::At(400, 336, 124, 28),
       FontRole::UI},
      {idPayHint, ControlClass::Static, 0, "", Rect::At(40, 370, 484, 18), FontRole::Small},
  };
}

// Family buttons start unselected; familyButtonText with selected true adds the marker once a
// family is picked.
std::vector<FormControl> shopControls() {
  const unsigned tab = layer::kTabStop;
  return {
      {idShopIntro, ControlClass::Static, 0, S("Pick a plan, then choose a billing cycle", "选择产品后选择周期购买"),
       Rect::At(20, 12, 480, 18), FontRole::Small},
      {idShopPersonal, ControlClass::Button, tab, familyButtonText(portal::FamilyPersonal, false),
       Rect::At(20, 38, 156, 32), FontRole::UI},
      {idShopClass4KVR, ControlClass::Button, tab, familyButtonText(portal::FamilyClass4KVR, false),
       Rect::At(184, 38, 156, 32), FontRole::UI},
      {idShopPro, ControlClass::Button, tab, familyButtonText(portal::FamilyPro, false), Rect::At(348, 38, 156, 32),
       FontRole::UI},
      {idShopDescription, ControlClass::Static, 0, S("Tap a plan above to see details.", "点击上方产品查看介绍并选择。"),
       Rect::At(20, 80, 484, 72), FontRole::Small},
      {idShopCycleLabel, ControlClass::Static, 0, S("Billing cycle", "订购周期"), Rect::At(20, 160, 80, 16),
       FontRole::Small},
      {idShopCycles, ControlClass::DropDownList, tab, "", Rect::At(20, 178, 484, 160), FontRole::UI},
      {idShopPayLabel, ControlClass::Static, 0, S("Payment", "支付方式"), Rect::At(20, 216, 80, 18), FontRole::UI},
      {idShopPayMethod, ControlClass::DropDownList, tab, "", Rect::At(108, 212, 140, 120), FontRole::UI},
      {idShopPay, ControlClass::DefaultButton, tab, S("Pay", "去支付"), Rect::At(260, 212, 110, 28), FontRole::UI},
      {idShopCheckPayment, ControlClass::Button, tab, S("Check payment", "查询支付"), Rect::At(380, 212, 124, 28),
       FontRole::UI},
      {idShopPayHint, ControlClass::Static, 0, "", Rect::At(20, 252, 484, 20), FontRole::Small},
      {idShopMessage, ControlClass::Static, 0, "", Rect::At(20, 276, 484, 48), FontRole::Small},
  };
}

// Index 0 is Alipay and 1 is PayPal. selectedPayType maps the list selection by this order, so
// reordering here changes which method an order uses.
std::vector<std::string> payMethodItems() { return {S("Alipay", "支付宝"), "PayPal"}; }

int reminderDays(std::chrono::seconds remaining) {
  // Zero or negative time gives 0 days.
  if (remaining.count() <= 0) return 0;
  // Seconds are divided by 86400 and rounded up: 3 hours (10800 s) gives ceil(0.125) = 1, and 10
  // days plus one second gives 11.
  return static_cast<int>(std::ceil(static_cast<double>(remaining.count()) / 86400.0));
}

std::optional<std::string> enterControlReminder(std::chrono::seconds remaining) {
  // The comparison is in fractional hours, so 359.5 hours still reminds and exactly 360 does not.
  // For example, 14 days is 336 hours, below 360, which gives the day-count text with 14.
  if (static_cast<double>(remaining.count()) / 3600.0 >= kEnterControlHours) return std::nullopt;
  // Zero or less picks the expired text instead of a day count, so "0 days" is never shown.
  std::string text = remaining.count() > 0
                         ? base::Sf("Your plan expires in about %d days. Please renew.", "您的套餐将于约 %d 天后到期，请及时续费。",
                                    reminderDays(remaining))
                         : S("Your plan has expired. Renew to keep using the service.", "您的套餐已到期，请尽快续费以继续使用。");
  // The pointer to the Account page follows after a blank line in both cases.
  return text + "\r\n\r\n" + S("Renew on the Account page.", "可在「账户」页续费。");
}

std::optional<std::string> connectReminder(std::chrono::seconds remaining) {
  // Same test against 168 hours. For example, 6.5 days is 156 hours, which asks, and the text says
  // about 7 days because reminderDays rounds up.
  if (static_cast<double>(remaining.count()) / 3600.0 >= kConnectHours) return std::nullopt;
  if (remaining.count() > 0) {
    return base::Sf("Your plan expires in about %d days.\r\n\r\nContinue connecting?\r\nNo = go renew first.",
                    "您的套餐将于约 %d 天后到期。\r\n\r\n是否仍要继续连接？\r\n选「否」可先去续费。", reminderDays(remaining));
  }
  return S("Your plan has expired.\r\n\r\nTry connecting anyway?\r\nNo = go renew first.",
           "您的套餐已到期。\r\n\r\n是否仍要尝试连接？\r\n选「否」可先去续费。");
}

std::string expiryTitle() { return S("Plan expiring", "套餐即将到期"); }

std::string pendingOrderHint(const std::string& orderNo) {
  return S("Pending order: ", "待支付订单：") + orderNo + S(" (tap Check payment after paying)", "（支付后点「查询支付」）");
}

std::string familyButtonText(portal::FamilyKind kind, bool selected) {
  // Any kind other than Pro or 4K/VR class gets the Personal name, which matches the default case
  // in familyDescription.
  std::string name = kind == portal::FamilyPro        ? S("Pro", "Pro 专业版")
                     : kind == portal::FamilyClass4KVR ? S("4K/VR class", "4K/VR 网课版")
                                                       : S("Personal", "个人客户版");
  // A selected family gets a filled-circle prefix before its name.
  return selected ? "\u25CF " + name : name;
}

std::string familyDescription(portal::FamilyKind kind) {
  switch (kind) {
    case portal::FamilyPro:
      return S("5 users at a time, up to 10 Mbps, unlimited data. Not in the long-term free plan. Cannot switch to "
               "Personal until this term ends.",
               "一个账号支持 5 个用户同时使用。最高 10M 连接速率，不限流量。不参加平台长期免费使用计划；会员到期前无法改订个人客户版。");
    case portal::FamilyClass4KVR:
      return S("1 device at a time, unlimited data. 20 Mbps for 4K and VR video.",
               "允许 1 台设备同时连接，不限流量。20M 连接速率，可流畅观看 4K 及 VR 视频。");
    default:
      return S("1 device at a time, unlimited data. Up to 10 Mbps, smooth 1080p video.",
               "允许 1 台设备同时连接，不限流量。最高 10M 连接速率，可流畅观看 1080P 视频。");
  }
}

std::string proNotEligibleTitle() { return S("Not eligible yet", "【暂不符合】"); }

std::string proNotEligibleText() {
  return S("To upgrade or downgrade, register a new account or wait until the current term ends.\r\n\r\n"
           "1. Pro can be ordered by an account that is not in an active membership (free trial, referral bonus time "
           "or Personal).\r\n\r\n"
           "2. An account still in its term can register another account for Pro, or wait until the term ends and "
           "then order Pro.\r\n\r\n"
           "Questions? Contact customer support.",
           "如您需要升级或降级产品可注册新账户进行订购或等待账户当前账期结束再进行升级或降级。\r\n\r\n"
           "1. Pro 专业版须由不在有效会员期内的账户订购（免费体验、推荐奖励时长或个人客户版均属会员期）。\r\n\r\n"
           "2. 仍在会员期内的账户可注册新账户订购 Pro 专业版，或等待当前账期结束后再订购。\r\n\r\n"
           "如有疑问请联系客服。");
}

std::string proOrderNoticeTitle() { return S("Pro order notice", "Pro专业版订购声明"); }

std::string proOrderNoticeText() {
  return S("Thanks for your interest in NIMBAR Pro.\r\n\r\n"
           "Pro lets up to 5 devices connect at once, with more bandwidth and a higher priority than Personal.\r\n\r\n"
           "Pro is not part of the long-term free plan, and Personal cannot be ordered until the Pro term ends.\r\n\r\n"
           "Questions? Contact customer support. Continue?",
           "感谢您关注澜桥速联Pro专业版！\r\n\r\n"
           "Pro 专业版支持最多 5 台设备同时连接，带宽与优先级均高于个人客户版。\r\n\r\n"
           "Pro 专业版不参加平台长期免费使用计划；Pro 会员到期前无法订购个人客户版。\r\n\r\n"
           "如有疑问请联系客服。是否继续？");
}

bool proBlocked(const portal::UserInfo* user, portal::Now now) {
  // No user, or an expired one, never blocks.
  if (!user || user->IsExpired(now)) return false;
  // For an unexpired user, Pro is blocked unless VipType is 0 or 2.
  return user->VipType != 0 && user->VipType != 2;
}

}  // namespace ui
