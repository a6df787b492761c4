// Plan families, billing cycles and prices from the portal's product list.
#include <cstdint>
#include <cmath>

#include "base/i18n.h"
#include "base/text.h"
#include "base/utf.h"
#include "portal/portal.h"

namespace portal {
namespace {

// Detects only the main CJK ideograph block, U+4E00 to U+9FFF. When the decoder consumes nothing,
// the loop steps one byte so it always ends.
bool hasHan(const std::string& s) {
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t n = 0;
    char32_t r = base::DecodeUtf8(std::string_view(s).substr(i), &n);
    if (r >= 0x4E00 && r <= 0x9FFF) return true;
    i += n ? n : 1;
  }
  return false;
}

// These ID sets choose the family in CyclesForFamily, RenewalCycles and LocalizedName.
bool isClassID(std::int64_t id) { return id == 6 || id == 7 || id == 8 || id == 9; }
bool isPersonalID(std::int64_t id) { return id == 1 || id == 3 || id == 4 || id == 5 || id == 10; }

std::string proName() { return base::S("Pro", "Pro 专业版"); }
std::string className() { return base::S("4K/VR class", "4K/VR 网课版"); }
std::string trialName() { return base::S("Trial pack", "体验包"); }
std::string personalName() { return base::S("Personal", "个人客户版"); }

}  // namespace

std::string localizePortalProductName(const std::string& name) {
  std::string n = base::TrimSpace(name);
  if (n.empty()) return "";
  // The checks run in order, so a name holding both "Pro" and "VR" becomes Pro. An unmatched name
  // is kept in the Chinese UI and becomes "Plan" in English when it holds ideographs.
  if (base::Contains(n, "Pro") || base::Contains(n, "专业")) return proName();
  if (base::Contains(n, "4K") || base::Contains(n, "VR") || base::Contains(n, "网课")) return className();
  if (base::Contains(n, "体验")) return trialName();
  if (base::Contains(n, "个人")) return personalName();
  if (!base::englishUI()) return n;
  return hasHan(n) ? "Plan" : n;
}

// A trial is named by its ID first; an empty or blank portal name falls back to a name chosen by
// ID.
std::string Product::LocalizedName() const {
  if (IsTrial()) return trialName();
  std::string n = localizePortalProductName(Name);
  if (!n.empty()) return n;
  if (ID == 2) return proName();
  if (isClassID(ID)) return className();
  return personalName();
}

// An explicit English or Chinese UI language decides first; any other language defers to the
// system setting.
bool PreferCNY() {
  std::string lang = base::ToLower(base::uiLanguage());
  if (lang.starts_with("en")) return false;
  if (lang.starts_with("zh")) return true;
  return systemPrefersChinese();
}

std::string formatPriceLabel(double yuan, double dollars) {
  // nearbyint in the default rounding mode sends an exact half to the even neighbour.
  if (PreferCNY()) return base::Sprintf("¥%.0f", std::nearbyint(yuan));
  return base::Sprintf("$%.0f", std::nearbyint(dollars));
}

// Months below 1 count as 1, and both prices are multiplied by the months. A plan at 30 yuan taken
// for 3 months shows "3 months (Personal)  ¥90".
Cycle cycleOf(const Product& p, int months) {
  int m = months < 1 ? 1 : months;
  std::string price = formatPriceLabel(p.AlipayPrice * m, p.PaypalPrice * m);
  std::string name = p.LocalizedName();
  Cycle c;
  c.product = p;
  c.Month = m;
  c.Display = months < 2 ? name + "  " + price : base::Sf("%d months (%s)  %s", "%d个月（%s）  %s", m, name, price);
  return c;
}

std::vector<Cycle> CyclesForFamily(FamilyKind kind, const std::vector<Product>& products) {
  std::vector<Cycle> out;
  // Pro offers four periods, taken only from the first product with ID 2. The other families get
  // one one-month cycle for each product that matches.
  if (kind == FamilyPro) {
    for (const Product& p : products) {
      if (p.ID != 2) continue;
      for (int m : {1, 3, 6, 12}) out.push_back(cycleOf(p, m));
      break;
    }
    return out;
  }
  for (const Product& p : products) {
    if (kind == FamilyClass4KVR ? isClassID(p.ID) : isPersonalID(p.ID)) out.push_back(cycleOf(p, 1));
  }
  return out;
}

std::pair<std::vector<Cycle>, std::string> RenewalCycles(const UserInfo* user, const std::vector<Product>& products) {
  if (products.empty()) return {{}, base::S("No billing periods", "暂无可用周期")};
  // A missing user, or any type that is not a class type, renews as Personal.
  if (user && isClassID(user->VipType)) {
    return {CyclesForFamily(FamilyClass4KVR, products),
            base::S("4K/VR class: pick a renewal period", "当前为 4K/VR 网课版：选择续费周期")};
  }
  return {CyclesForFamily(FamilyPersonal, products),
          base::S("Renew Personal: pick a period, then pay", "续费当前个人客户版，选择周期后支付")};
}

std::string PlanDisplayName(const UserInfo* user, const std::vector<Product>& products) {
  if (!user) return "—";
  // The fixed type codes are tried first, then a product whose ID equals the type, then the trial
  // ID; any other type shows its number.
  switch (user->VipType) {
    case 0:
    case 2: return base::S("No plan", "未开通");
    case 1: return base::S("Personal", "个人会员");
    case 3: return base::S("Trial", "免费体验");
    default: break;
  }
  for (const Product& p : products) {
    if (p.ID == user->VipType) return p.LocalizedName();
  }
  if (user->VipType == 2511) return trialName();
  return base::Sf("Plan #%d", "套餐 #%d", user->VipType);
}

}  // namespace portal
