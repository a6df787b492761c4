// The host window with its header band and scrolling, the two pages, the
// tab panels and the parking window, and the helpers that reach controls by
// id wherever they live.
#include <algorithm>

#include "applog/applog.h"
#include "base/i18n.h"
#include "base/text.h"
#include "ui/account_form.h"
#include "ui/app.h"
#include "ui/connect_form.h"
#include "ui/scrolling.h"
#include "ui/settings_form.h"
#include "ui/signin_form.h"
#include "ui/tabs.h"
#include "ui/desktop.h"
#include "vpn/session.h"

namespace ui {

using layer::Handle;
using layer::Rect;
using layer::ShowCommand;

namespace {
constexpr char kHostClass[] = "NimbarClientWin7Content";
constexpr char kPanelClass[] = "NimbarClientWin7Panel";
constexpr int kTabPanelHeight = 400;
}  // namespace

// Registers the host class and makes the frame's child window that holds the header band and the
// pages; syncScroll later moves it to scroll. Either failure comes back as an error and leaves
// host at 0.
base::Error App::createHost() {
  if (auto err = l_.registerClass(layer::WindowClass{kHostClass, kColorBg, 0})) {
    return base::Errorf("RegisterClassEx content: %v", err.Text());
  }
  layer::WindowDesc desc;
  desc.kind = layer::WindowKind::Child;
  desc.className = kHostClass;
  desc.parent = hwnd;
  desc.rect = Rect::At(0, 0, kContentWidth, 752);
  desc.visible = true;
  auto w = l_.createWindow(desc, this);
  if (!w) return base::Errorf("CreateWindowEx content: %v", w.error().Text());
  host = *w;
  return {};
}

// When parent is 0 the control goes under the host, or under the frame while no host exists. It
// uses fonts.ui unless another font is given.
Handle App::mk(Handle parent, layer::ControlClass cls, std::string_view text, Rect r, int id, layer::Font font,
               unsigned style) {
  if (!parent) parent = host ? host : hwnd;
  return l_.createControl(parent, layer::ControlDesc{cls, std::string(text), r, id, font ? font : fonts.ui, style});
}

// Searches the host and then each panel in this fixed order, parked panels included, and returns
// the first match. An id used in two panels resolves to the earlier one; the result is 0 when none
// has it.
Handle App::dlg(int id) {
  for (Handle parent : {host ? host : hwnd, panelLogin, panelConn, panelTraf, panelProd, panelAcct, panelSet}) {
    if (!parent) continue;
    if (Handle c = l_.findControl(parent, id)) return c;
  }
  return 0;
}

// A missing control reads as empty text, the same as an empty one.
std::string App::getText(int id) {
  Handle c = dlg(id);
  return c ? l_.text(c) : std::string();
}

void App::setText(int id, std::string_view text) {
  if (Handle c = dlg(id)) l_.setText(c, text);
}

void App::setVisible(int id, bool shown) {
  if (Handle c = dlg(id)) l_.show(c, shown ? ShowCommand::Show : ShowCommand::Hide);
}

void App::setEnabled(int id, bool on) {
  if (Handle c = dlg(id)) l_.enable(c, on);
}

bool App::isPanel(Handle w) const {
  return w && (w == panelLogin || w == panelConn || w == panelTraf || w == panelProd || w == panelAcct || w == panelSet);
}

// The parking window is made once. If making it fails, hwndMsg stays 0 and the next caller tries
// again.
void App::ensureMsgHolder() {
  if (hwndMsg) return;
  layer::WindowDesc desc;
  desc.kind = layer::WindowKind::Parking;
  if (auto w = l_.createWindow(desc, nullptr)) hwndMsg = *w;
}

Handle App::createTabPanel(const Rect& r) {
  // Registration is tried only once per App. A failure is only logged, and the window creation
  // below then reports its own error.
  if (!panelClassTried_) {
    panelClassTried_ = true;
    if (auto err = l_.registerClass(layer::WindowClass{kPanelClass, kColorBg, 0})) {
      applog::Warnf("RegisterClassEx panel: %v", err.Text());
    }
  }
  ensureMsgHolder();
  layer::WindowDesc desc;
  desc.kind = layer::WindowKind::Panel;
  desc.className = kPanelClass;
  desc.parent = host ? host : hwnd;
  desc.rect = r;
  auto w = l_.createWindow(desc, this);
  if (!w) {
    applog::Warnf("createTabPanel failed: %v", w.error().Text());
    return 0;
  }
  return *w;
}

// Showing moves the panel under the host just below the header band. Hiding parks it under the
// parking window; without one it stays under the host, only hidden and disabled. For example,
// loginPanelH 420 gives the sign-in panel height 420, and 300 gives 360.
void App::setPanelVisible(Handle panel, bool shown) {
  if (!panel) return;
  ensureMsgHolder();
  if (shown) {
    l_.setParent(panel, host ? host : hwnd);
    int h = panel == panelLogin ? std::max(360, loginPanelH) : kTabPanelHeight;
    l_.move(panel, Rect::At(0, kHeaderHeight, kContentWidth, h), true);
    l_.enable(panel, true);
    l_.show(panel, ShowCommand::Show);
    l_.invalidate(panel, std::nullopt, true);
  } else {
    l_.show(panel, ShowCommand::Hide);
    l_.enable(panel, false);
    if (hwndMsg) l_.setParent(panel, hwndMsg);
  }
}

void App::buildControls() {
  rebuildAuthPanel();
  createTabButtons(l_, host, fonts);
  showTabButtons(l_, host, false);
  setPanelVisible(panelLogin, true);
  invalidateHeader();
}

// Only the Connect, Account and Settings panels are destroyed; the sign-in, traffic and products
// panels are kept. Each field is zeroed so dlg and isPanel stop seeing it.
void App::destroyControlPanels() {
  for (Handle* p : {&panelConn, &panelAcct, &panelSet}) {
    if (*p) l_.destroyWindow(*p);
    *p = 0;
  }
}

void App::hideAllControlChrome() {
  showTabButtons(l_, host, false);
  invalidateHeader();
}

void App::invalidateHeader() {
  if (host) l_.invalidate(host, Rect{0, 0, kContentWidth, kHeaderHeight}, true);
}

void App::showPage(int page) {
  current = page == pageControl ? pageControl : pageLogin;
  if (current == pageControl) {
    setPanelVisible(panelLogin, false);
    showControlTab(ctrlTab);
    promptExpiryOnEnterControl();
  } else {
    destroyControlPanels();
    hideAllControlChrome();
    setPanelVisible(panelLogin, true);
  }
  invalidateHeader();
  // The scroll position is reset before the frame is refitted, so the page starts at its top.
  scrollPos = 0;
  fitToWorkArea();
  updateWindowTitle();
  if (host) l_.invalidate(host, std::nullopt, true);
  focusPage();
}

// The keyboard starts on the page's first field still to fill in (or its
// first control), never on a control of a panel that was just parked.
void App::focusPage() {
  int id = 0;
  if (current == pageLogin) {
    if (registerMode) {
      id = idUser;
    } else {
      id = idSignIn;
      // For example, with the server address filled in and the user name empty, focus goes to
      // idUser; with all three filled it goes to idSignIn. dlg is checked first because getText
      // reads a missing field as empty too.
      for (int field : {idServerURL, idUser, idPassword}) {
        if (dlg(field) && getText(field).empty()) {
          id = field;
          break;
        }
      }
    }
  } else {
    id = ctrlTab == tabConnect ? idNodeList : ctrlTab == tabAccount ? idAcctRefresh : idStartOnBoot;
  }
  if (layer::Handle c = dlg(id)) l_.setFocus(c);
}

// Each tab's panel is built afresh, so it always shows the current data
// and language.
void App::showControlTab(int tab) {
  ctrlTab = tab;
  showTabButtons(l_, host, true);
  // Rebuilding the Connect tab in place (a language switch) keeps the
  // user's node and split choice.
  if (tab == tabConnect && panelConn) {
    // Read before destroyControlPanels, since these read the Connect panel's controls. keepChoice_
    // is reset after the build so it serves only this rebuild.
    if (auto n = selectedNode()) keepChoice_ = ConnectChoice{*n, splitChecked()};
  }
  destroyControlPanels();
  // A tab outside the three leaves no panel, only the tab buttons.
  if (tab >= tabConnect && tab <= tabSettings) {
    Handle panel = createTabPanel(Rect::At(0, kHeaderHeight, kContentWidth, kTabPanelHeight));
    Handle* field = tab == tabConnect ? &panelConn : tab == tabAccount ? &panelAcct : &panelSet;
    *field = panel;
    if (tab == tabConnect) {
      buildConnPanel(panel);
    } else if (tab == tabSettings) {
      buildSettingsPanel(panel);
    } else {
      buildAcctPanel(panel);
    }
  }
  keepChoice_.reset();
  invalidateHeader();
  labelTabButtons(l_, host, ctrlTab);
  scrollPos = 0;
  syncScroll();
  if (host) l_.invalidate(host, std::nullopt, true);
  invalidateHeader();
  focusPage();
}

void App::fitToWorkArea() {
  if (!hwnd) return;
  FrameFit f = fitFrame(l_, pageContentHeight(current, loginPanelH));
  // fitting makes onSize skip its syncScroll while placeFrame resizes the frame; one syncScroll
  // follows once the size is final.
  fitting = true;
  l_.placeFrame(hwnd, f.window, f.vscroll);
  fitting = false;
  syncScroll();
}

void App::syncScroll() {
  if (!hwnd || !host) return;
  // The position is taken back as syncScrollFor returns it, and moving the host to the rectangle
  // it gives is what scrolls the content.
  ScrollSync s = syncScrollFor(pageContentHeight(current, loginPanelH), l_.clientSize(hwnd), scrollPos);
  scrollPos = s.pos;
  l_.setScrollInfo(hwnd, s.info, true);
  l_.showScrollBar(hwnd, s.showBar);
  l_.move(host, s.host, true);
}

void App::setScrollPos(int pos) {
  int p = clampScrollPos(l_.scrollInfo(hwnd), pos);
  if (p == scrollPos) return;
  scrollPos = p;
  syncScroll();
}

void App::onSize(Handle w, layer::Size) {
  if (w == hwnd && !fitting) syncScroll();
}

void App::onVScroll(Handle w, layer::ScrollRequest r) {
  if (w != hwnd) return;
  setScrollPos(scrollRequestTarget(l_.scrollInfo(hwnd), r, scrollPos));
}

// Panels and controls leave the wheel to the default handling, which
// brings it up to the host.
bool App::onMouseWheel(Handle w, int delta) {
  if (w != hwnd && w != host) return false;
  setScrollPos(wheelTarget(scrollPos, delta));
  return true;
}

void App::paintHeader(layer::Canvas& c) {
  HeaderView v;
  v.controlPage = current == pageControl;
  // The admin mark needs elevation and an isAdmin callback that is set and returns true.
  v.admin = desktop::HasElevation() && svc_.isAdmin && svc_.isAdmin();
  v.englishChoice = isEnglishUI();
  v.fonts = fonts;
  // The link areas kept in headerHits serve the hover, cursor and click handlers below.
  headerHits = paintHeaderBrand(c, v);
}

bool App::onPaint(Handle w, layer::Canvas& c) {
  if (w == host) {
    c.fill(Rect{0, 0, kContentWidth, kHeaderHeight}, kColorHeader);
    paintHeader(c);
    return true;
  }
  if (w == panelLogin) {
    paintAuthCard(c);
    return true;
  }
  return false;
}

bool App::onEraseBackground(Handle w, layer::Canvas& c) {
  layer::Size sz = l_.clientSize(w);
  c.fill(Rect{0, 0, sz.cx, sz.cy}, kColorBg);
  if (w == host) {
    // The header is painted again during the erase, clipped to the client height when the host is
    // shorter than the band.
    c.fill(Rect{0, 0, sz.cx, std::min(kHeaderHeight, sz.cy)}, kColorHeader);
    paintHeader(c);
  }
  return true;
}

std::optional<layer::ControlColors> App::onControlColor(Handle, Handle, layer::ColorQuery q) {
  // Edit controls and list boxes sit on the card colour; every other control sits on the page
  // background.
  if (q == layer::ColorQuery::Edit || q == layer::ColorQuery::ListBox) return layer::ControlColors{kColorText, kColorCard};
  return layer::ControlColors{kColorText, kColorBg};
}

bool App::onMouseMove(Handle w, layer::Point p) { return w == host && headerHitAt(headerHits, p) != 0; }

bool App::onSetCursor(Handle w) {
  if (w != host) return false;
  return headerHitAt(headerHits, l_.screenToClient(host, l_.cursorPos())) != 0;
}

bool App::onLeftButtonUp(Handle w, layer::Point p) {
  if (w != host) return false;
  int id = headerHitAt(headerHits, p);
  // 0 means the point is on no link, so the click goes to default handling.
  if (id == 0) return false;
  onHeaderLink(id);
  return true;
}

void App::onHeaderLink(int id) {
  switch (id) {
    case idLangChinese:
      setUILanguage(false);
      return;
    case idLangEnglish:
      setUILanguage(true);
      return;
    default:
      onCommand(id);  // "Sign out" and "Logs" share their command ids
      return;
  }
}

// Sign out: the tunnel goes down in the background; the stored settings,
// password included, stay. What belonged to the signed-in page goes with
// it: the payment and plans windows, the payment poll, and any automatic
// connect or reconnect still waiting to start.
void App::doBackLogin() {
  {
    std::lock_guard lock(mu);
    ++signInGen_;
    reconnectChoice_.reset();
  }
  autoConnectWaiting_ = false;
  closeAlipayQrOnUI();
  if (panelProd) {
    // The field is cleared before the window is destroyed, so handlers run during the destruction
    // no longer find it among the panels.
    Handle w = panelProd;
    panelProd = 0;
    l_.destroyWindow(w);
  }
  // The disconnect runs through go in the background, and only when the session is not already
  // disconnected.
  if (session_ && session_->State() != vpn::StateDisconnected) {
    go("sign-out disconnect", [this] { withSession([](vpn::SessionPort& s) { s.Disconnect(); }); });
  }
  loadLoginFields();
  setText(idAuthStatus, "");
  showPage(pageLogin);
}

bool App::isEnglishUI() {
  std::string lang = base::TrimSpace(configCopy().Language);
  // A stored language wins; with none, the UI is English unless a preferCNY callback is set and
  // returns true.
  if (!lang.empty()) return config::IsEnglish(lang);
  return !(svc_.preferCNY && svc_.preferCNY());
}

void App::setUILanguage(bool english) {
  std::string code = english ? "en-US" : "zh-CN";
  {
    std::lock_guard lock(mu);
    // Clearing code marks that this language is already set; then only the header is repainted,
    // with no save and no rebuild.
    if (cfg.Language == code) {
      code.clear();
    } else {
      cfg.Language = code;
    }
  }
  if (code.empty()) {
    invalidateHeader();
    return;
  }
  // A failed save is only logged; the new language still takes effect for this run.
  if (auto err = saveSettings()) applog::Warn("save settings: " + err.Text());
  base::SetUILanguage(code);
  base::SetEnglish(english);
  applyLanguage();
}

void App::applyLanguage() {
  invalidateHeader();
  updateWindowTitle();
  if (current == pageControl) {
    // Read before showControlTab rebuilds the Connect panel, so relocalizeConnStatus can still use
    // it.
    std::string status = getText(idConnStatus);
    showControlTab(ctrlTab);
    relocalizeConnStatus(status);
  }
  // The parked sign-in page too, or signing out would show it in the old
  // language.
  rebuildAuthPanel();
  refreshLocalizedPrices();
  if (alipayQr) alipayQr->relocalize();
  reopenProductsWindow();
  if (layer::Handle lw = logWindow_->window()) {
    (void)lw;
    logWindow_->relocalize();
  }
  if (panelTraf) {
    trafficWindow_->relocalize();
    flushTrafficToUI();
  }
  if (session_ && tray_) tray_->updateTrayTip(session_->State(), "");
}

// The rebuilt status line says what the session is doing now; in the error
// state it keeps the text that explains the error.
void App::relocalizeConnStatus(const std::string& before) {
  if (!session_ || !dlg(idConnStatus)) return;
  auto t = connStatusText(session_->State());
  setText(idConnStatus, t ? *t : before);
}

void App::updateWindowTitle() {
  if (hwnd) l_.setText(hwnd, windowTitle(current));
}

}  // namespace ui
