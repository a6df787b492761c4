#pragma once
// The Account tab's and the plans window's controls, and the pure rules
// behind what they say: the end-of-term reminders, the pending-order hint
// and the plan families' descriptions and notices.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "portal/portal.h"
#include "ui/connect_form.h"

namespace ui {

// The Account tab.
inline constexpr int idAcctTitle = 2301;
inline constexpr int idAcctRefresh = 2302;
inline constexpr int idAcctUser = 2303;
inline constexpr int idAcctPlan = 2304;
inline constexpr int idAcctExpiry = 2305;
inline constexpr int idAcctStatus = 2306;
inline constexpr int idAcctMessage = 2307;
inline constexpr int idRenewLabel = 2308;
inline constexpr int idRenewCycles = 2309;
inline constexpr int idRenewHint = 2310;
inline constexpr int idPayLabel = 2311;
inline constexpr int idPayMethod = 2312;
inline constexpr int idPay = 2313;
inline constexpr int idCheckPayment = 2314;
inline constexpr int idPayHint = 2315;
inline constexpr int idAcctSubtitle = 2316;
inline constexpr int idBuyPlan = 2317;
inline constexpr int idAllPlans = 2318;

// The plans window.
inline constexpr int idShopIntro = 2341;
inline constexpr int idShopPersonal = 2342;
inline constexpr int idShopClass4KVR = 2343;
inline constexpr int idShopPro = 2344;
inline constexpr int idShopDescription = 2345;
inline constexpr int idShopCycleLabel = 2346;
inline constexpr int idShopCycles = 2347;
inline constexpr int idShopPayLabel = 2348;
inline constexpr int idShopPayMethod = 2349;
inline constexpr int idShopPay = 2350;
inline constexpr int idShopCheckPayment = 2351;
inline constexpr int idShopPayHint = 2352;
inline constexpr int idShopMessage = 2353;

// The QR window's label.
inline constexpr int idQrLabel = 2390;

// The Account tab's controls in creation order, texts in the current language.
std::vector<FormControl> accountControls();
// The plans window's controls in creation order.
std::vector<FormControl> shopControls();
// The two payment methods in list order (Alipay first).
std::vector<std::string> payMethodItems();

// Whole days for a reminder: rounded up, so a term ending in 10 days shows
// 10 and one ending in a few hours shows 1, never 0 while time remains.
int reminderDays(std::chrono::seconds remaining);

// The reminder when the control page is shown: none at 15 days or more.
std::optional<std::string> enterControlReminder(std::chrono::seconds remaining);
// The question before a connect: none at 7 days or more.
std::optional<std::string> connectReminder(std::chrono::seconds remaining);
std::string expiryTitle();

// "Pending order: N (tap Check payment after paying)".
std::string pendingOrderHint(const std::string& orderNo);

// The family's name on its button, its description and the notices of Pro.
std::string familyButtonText(portal::FamilyKind kind, bool selected);
std::string familyDescription(portal::FamilyKind kind);
std::string proNotEligibleText();
std::string proNotEligibleTitle();
std::string proOrderNoticeText();
std::string proOrderNoticeTitle();
// Pro is not for an account in a running membership.
bool proBlocked(const portal::UserInfo* user, portal::Now now);

}  // namespace ui
