#pragma once
// The portal client: the account's JSON interface under /api/, the plan and
// price logic built on its product list, and the few calls that exist only
// on the portal's web site (e-mail code, registration, device log-off).
// Every call is synchronous and slow; callers run them on background tasks.
// Error texts are made in the UI language of the moment they are made.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "http/http.h"

namespace portal {

// Whole seconds: a term may end in any four-digit year, far beyond the
// range of the clock's nanosecond time points.
using TimePoint = std::chrono::sys_seconds;
using Now = std::chrono::system_clock::time_point;

// The portal's HTTPS origin (no trailing "/"), fixed at build time
// (NIMBAR_PORTAL_BASE_URL). Tests and the demo point the client at a local stand-in through the setter.
std::string portalBaseURL();
void SetPortalBaseURL(std::string origin);

struct UserInfo {
  std::int64_t ID = 0;
  std::string Username;
  std::string Email;
  std::int64_t VipType = 0;
  std::string EndTime;                // exactly as sent, shown unchanged
  std::optional<TimePoint> EndParsed;  // absent when EndTime does not parse

  bool IsExpired(Now now = std::chrono::system_clock::now()) const;
  // (time left, present); negative after the end.
  std::pair<std::chrono::seconds, bool> RemainingUntilExpiry(Now now = std::chrono::system_clock::now()) const;
};
// An absent record counts as expired.
bool IsExpired(const UserInfo* u, Now now = std::chrono::system_clock::now());

struct OrderInfo {
  std::string OrderNo;
  std::string PayURL;
};

struct Product {
  std::int64_t ID = 0;
  std::string Name;
  double AlipayPrice = 0;
  double PaypalPrice = 0;

  bool IsTrial() const { return ID == 2511; }
  std::string LocalizedName() const;
};

struct Cycle {
  Product product;
  int Month = 1;
  std::string Display;
};

enum FamilyKind : int { FamilyPersonal = 0, FamilyClass4KVR = 1, FamilyPro = 2 };

// Payment types of an order.
constexpr int PayAlipay = 1;
constexpr int PayPaypal = 2;

// --- JSON interface ---
base::Result<UserInfo> GetUserInfo(const std::string& username, const std::string& password);
base::Result<UserInfo> ValidateCredentialsForLogin(const std::string& username, const std::string& password);
base::Result<std::vector<Product>> GetProducts();
base::Result<OrderInfo> CreateOrder(std::int64_t userID, std::int64_t productID, int payType, int months);
base::Result<bool> GetOrderStatus(std::int64_t userID, const std::string& orderNo);

bool isUnreachableError(const base::Error& err);

// The judging of each endpoint's answer (a body or the transport error),
// apart from the request, so that any body can be tried without a portal.
base::Result<UserInfo> readUserInfo(const base::Result<std::string>& body);
base::Result<UserInfo> judgeSignIn(base::Result<UserInfo> lookup);
base::Result<std::vector<Product>> readProducts(const base::Result<std::string>& body);
base::Result<OrderInfo> readOrder(const base::Result<std::string>& body);
base::Result<bool> readOrderStatus(const base::Result<std::string>& body);

// Key to values; the wire order is ascending by key whatever the insert order.
using Form = std::multimap<std::string, std::string>;
// application/x-www-form-urlencoded, a space as "+".
std::string encodeForm(const Form& form);

constexpr std::size_t kMaxBody = 2 * 1024 * 1024;

base::Result<std::string> doGET(const std::string& path);
base::Result<std::string> doPOSTForm(const std::string& path, const Form& form);

// Loose readers: v may be null for an absent value. Numbers keep the text
// they were sent with; a float is a finite decimal or nothing.
std::string asString(const base::json::Value* v);
std::int64_t asInt64(const base::json::Value* v);
double asFloat(const base::json::Value* v);

// "2006-01-02 15:04:05" in local time, then RFC 3339 with an offset or Z;
// any four-digit year.
std::optional<TimePoint> parseEndTime(const std::string& text);

// --- Plans and prices ---
std::string localizePortalProductName(const std::string& name);
bool PreferCNY();
// The language of the user's system: true when it is Chinese.
bool systemPrefersChinese();
std::string formatPriceLabel(double yuan, double dollars);
Cycle cycleOf(const Product& p, int months);
std::vector<Cycle> CyclesForFamily(FamilyKind kind, const std::vector<Product>& products);
std::pair<std::vector<Cycle>, std::string> RenewalCycles(const UserInfo* user, const std::vector<Product>& products);
std::string PlanDisplayName(const UserInfo* user, const std::vector<Product>& products);

// --- Web site ---
base::Error SendEmailCode(const std::string& email);
base::Error Register(const std::string& username, const std::string& password, const std::string& password2,
                     const std::string& email, const std::string& emailCode, const std::string& promoteID);
base::Error LogoffOtherClients(const std::string& username, const std::string& password);

base::Error postSite(const std::string& path, const Form& form, const std::string& failText);
base::Error readSiteAnswer(const base::Result<std::string>& body, const std::string& failText);
struct SitePage {
  std::string body;
  std::string finalURL;
  // Transport or read failure, or "HTTP %d" for a status of 400 or more
  // (the page and URL are still filled in then).
  base::Error err;
};
// The web-page client: 25 s, its own cookie jar, at most 10 redirects.
http::Client newSiteClient();
// form == nullptr sends a GET without a body.
SitePage doSiteHTML(http::Client& client, const std::string& method, const std::string& path, const Form* form);
std::string extractCsrf(const std::string& page);
// Numeric character references and the named ones a form value carries.
std::string unescapeHTML(const std::string& s);
bool looksLoggedIn(const std::string& finalURL, const std::string& page);

}  // namespace portal
