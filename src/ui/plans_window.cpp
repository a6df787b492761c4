// The plans window: any plan family can be bought here, not only the
// current one. Orders, payment checks and the message lines are the Account
// tab's; this adds the family choice with the rule for Pro and the shop's
// cycle list. The window is hidden, not destroyed, by its close box.
#include "applog/applog.h"
#include "base/i18n.h"
#include "ui/account_form.h"
#include "ui/app.h"

namespace ui {

using layer::Handle;
using layer::Rect;

namespace {
constexpr char kPopupClass[] = "NimbarClientWin7Popup";
}  // namespace

// Registers the popup class on the first call only; a failed registration is logged and creation
// is still attempted. The popup is parented to the main window, centred over it and created
// visible. On failure it returns 0, which callers test.
Handle App::createPopup(const std::string& title, int width, int height) {
  if (!popupClassTried_) {
    // Set before the attempt, so a failed registration is not retried.
    popupClassTried_ = true;
    if (auto err = l_.registerClass(layer::WindowClass{kPopupClass, kColorBg, 0})) {
      applog::Warnf("RegisterClassEx popup: %v", err.Text());
    }
  }
  layer::WindowDesc desc;
  desc.kind = layer::WindowKind::Popup;
  desc.className = kPopupClass;
  desc.title = title;
  desc.parent = hwnd;
  desc.rect = layer::CentredOver(l_, hwnd, width, height);
  desc.visible = true;
  auto w = l_.createWindow(desc, this);
  if (!w) {
    applog::Warnf("createPopup failed: %v", w.error().Text());
    return 0;
  }
  return *w;
}

void App::openProductsWindow() {
  // A window hidden by its close box is shown and brought forward rather than built again.
  if (panelProd) {
    l_.show(panelProd, layer::ShowCommand::Show);
    l_.setForeground(panelProd);
  } else {
    Handle w = createPopup(base::S("All plans", "全部产品"), 540, 460);
    if (!w) return;
    panelProd = w;
    for (const FormControl& c : shopControls()) {
      // Any role other than Bold and Small gets the UI font.
      layer::Font f = c.font == FontRole::Bold ? fonts.bold : c.font == FontRole::Small ? fonts.small : fonts.ui;
      mk(w, c.cls, c.text, c.rect, c.id, f, c.style);
    }
    fillPayMethods(idShopPayMethod);
  }
  // Runs for a new and a reused window alike, so state changed while the window was hidden shows.
  refreshShopFamilyButtons();
  fillShopCycles();
  refreshShopPayHint();
}

// After a language switch: built again in the new language and shown, even
// when it was hidden; the family choice lives in the App and stays.
void App::reopenProductsWindow() {
  if (!panelProd) return;
  Handle old = panelProd;
  // Cleared before destroying, so openProductsWindow builds a fresh window instead of showing the
  // destroyed one.
  panelProd = 0;
  l_.destroyWindow(old);
  openProductsWindow();
}

void App::selectShopFamily(portal::FamilyKind kind) {
  std::optional<portal::UserInfo> user;
  std::vector<portal::Product> products;
  {
    std::lock_guard lock(mu);
    user = portalUser;
    products = allProducts;
  }
  // Only Pro needs checks: an ineligible user gets a notice, and a declined confirmation stops. In
  // both cases the earlier choice stays.
  if (kind == portal::FamilyPro) {
    if (proBlocked(user ? &*user : nullptr, clock_.Now())) {
      tell(panelProd ? panelProd : hwnd, proNotEligibleText(), proNotEligibleTitle(), layer::BoxKind::Information);
      return;
    }
    if (!ask(panelProd ? panelProd : hwnd, proOrderNoticeText(), proOrderNoticeTitle())) return;
  }
  // Cycles are computed from the copied products outside the lock, then stored with the kind in
  // one locked step so readers see a matching pair.
  auto cycles = portal::CyclesForFamily(kind, products);
  {
    std::lock_guard lock(mu);
    shopKind = kind;
    shopKindSet = true;
    shopCycles = std::move(cycles);
  }
  refreshShopFamilyButtons();
  fillShopCycles();
}

void App::refreshShopFamilyButtons() {
  bool kindSet;
  portal::FamilyKind kind;
  {
    std::lock_guard lock(mu);
    kindSet = shopKindSet;
    kind = shopKind;
  }
  const std::pair<int, portal::FamilyKind> buttons[] = {{idShopPersonal, portal::FamilyPersonal},
                                                        {idShopClass4KVR, portal::FamilyClass4KVR},
                                                        {idShopPro, portal::FamilyPro}};
  // Before any choice no button is marked, whatever shopKind holds.
  for (const auto& [id, k] : buttons) setText(id, familyButtonText(k, kindSet && k == kind));
}

void App::fillShopCycles() {
  std::vector<portal::Cycle> cycles;
  bool kindSet;
  portal::FamilyKind kind;
  {
    std::lock_guard lock(mu);
    cycles = shopCycles;
    kindSet = shopKindSet;
    kind = shopKind;
  }
  fillCycleCombo(idShopCycles, cycles);
  setText(idShopDescription,
          kindSet ? familyDescription(kind) : base::S("Tap a plan above to see details.", "点击上方产品查看介绍并选择。"));
}

void App::refreshShopPayHint() {
  std::string orderNo;
  {
    std::lock_guard lock(mu);
    orderNo = pendingOrderNo;
  }
  // With no pending order the hint is left as it is.
  if (!orderNo.empty()) setPayHint(pendingOrderHint(orderNo));
}

std::optional<portal::Cycle> App::selectedShopCycle() {
  std::vector<portal::Cycle> cycles;
  {
    std::lock_guard lock(mu);
    cycles = shopCycles;
  }
  return selectedCycle(idShopCycles, cycles);
}

void App::startShopPayment() {
  bool kindSet;
  {
    std::lock_guard lock(mu);
    kindSet = shopKindSet;
  }
  // The checks run in order: family, cycle, then payment claim. The first failure shows its
  // message and nothing starts. The cycle is copied into the task.
  if (!kindSet) return setPayMsg(base::S("Choose a plan first", "请先选择产品"));
  auto cycle = selectedShopCycle();
  if (!cycle) return setPayMsg(base::S("Choose a billing cycle", "请选择订购周期"));
  int payType = selectedPayType(idShopPayMethod);
  if (!claimPayment()) return;
  go("create order", [this, c = *cycle, payType] { createPaymentFor(c, payType); }, paymentFailed());
}

}  // namespace ui
