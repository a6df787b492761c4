// The sign-in and registration page. The UI thread reads the form and
// claims the busy flag before a task starts; the tasks never touch a
// control (the panel is rebuilt on every mode or language change) and
// report only by posting.
#include "applog/applog.h"
#include "base/i18n.h"
#include "base/text.h"
#include "ui/app.h"
#include "ui/signin_form.h"

namespace ui {

using layer::ControlClass;
using layer::Handle;
using layer::Rect;

namespace {
// Outline of the card that paintAuthCard draws behind the form.
constexpr layer::Color kCardPen{214, 228, 240};
// Text colour of a disabled primary button.
constexpr layer::Color kDisabledText{148, 163, 184};
// Length of the e-mail code cool-down that runSendEmailCode starts after a successful send.
constexpr int kCooldownSeconds = 60;
}  // namespace

// Creates the form controls that authLayout gives for the current mode and password visibility,
// choosing class, font and style by role. It then records the card rectangle and panel height and
// moves the panel under the header at that height.
void App::populateAuth(Handle panel) {
  AuthLayout lay = authLayout(registerMode, passPlain);
  for (const AuthControl& c : lay.controls) {
    switch (c.role) {
      case AuthRole::Title:
        mk(panel, ControlClass::Static, c.text, c.rect, c.id, fonts.title);
        break;
      case AuthRole::Subtitle:
      case AuthRole::Label:
      case AuthRole::Status:
        mk(panel, ControlClass::Static, c.text, c.rect, c.id, fonts.small);
        break;
      case AuthRole::Prompt:
        mk(panel, ControlClass::Static, c.text, c.rect, c.id, fonts.small, layer::kAlignRight);
        break;
      case AuthRole::Edit:
        mk(panel, ControlClass::Edit, "", c.rect, c.id, fonts.ui, layer::kClientEdge | layer::kTabStop | layer::kAutoHScroll);
        break;
      case AuthRole::Password: {
        // The repeated password is always masked.
        bool masked = c.id == idPassword2 || !passPlain;
        mk(panel, masked ? ControlClass::PasswordEdit : ControlClass::Edit, "", c.rect, c.id, fonts.ui,
           layer::kClientEdge | layer::kTabStop | layer::kAutoHScroll);
        break;
      }
      case AuthRole::SideButton:
        mk(panel, ControlClass::Button, c.text, c.rect, c.id, fonts.ui, layer::kTabStop);
        break;
      case AuthRole::Primary:
        mk(panel, ControlClass::OwnerDrawButton, c.text, c.rect, c.id, fonts.bold, layer::kTabStop);
        break;
      case AuthRole::SwitchButton:
        mk(panel, ControlClass::Button, c.text, c.rect, c.id, fonts.ui, layer::kTabStop);
        break;
    }
  }
  authCard = lay.card;
  loginPanelH = lay.panelHeight;
  if (panel) l_.move(panel, Rect::At(0, kHeaderHeight, kContentWidth, loginPanelH), true);
}

// Reads every field from the old panel before anything is destroyed, builds a new 760-high panel,
// then writes the texts back. Fields the new mode lacks are dropped, except the server URL, which
// is kept in signInServerURL_.
void App::rebuildAuthPanel() {
  bool hadServerField = dlg(idServerURL) != 0;
  std::string server = getText(idServerURL);
  std::string user = getText(idUser);
  std::string password = getText(idPassword);
  std::string password2 = getText(idPassword2);
  std::string email = getText(idEmail);
  std::string code = getText(idCode);
  std::string status = getText(idAuthStatus);
  // Only when the field existed, so a rebuild without it does not blank the remembered server URL.
  if (hadServerField) signInServerURL_ = server;
  // An empty repeat password is filled from the password, as right after switching to register
  // mode.
  if (registerMode && base::TrimSpace(password2).empty()) password2 = password;

  Handle panel = createTabPanel(Rect::At(0, kHeaderHeight, kContentWidth, 760));
  // With no old panel the build goes on even if creation failed.
  if (!panel && panelLogin) return;  // keep the old page
  Handle old = panelLogin;
  panelLogin = 0;  // the new controls are found in the new panel only
  populateAuth(panel);
  panelLogin = panel;
  // The old panel goes only after the new one is in place and the texts were read from it.
  if (old) l_.destroyWindow(old);

  if (!registerMode) setText(idServerURL, signInServerURL_);
  setText(idUser, user);
  setText(idPassword, password);
  if (registerMode) {
    setText(idPassword2, password2);
    setText(idEmail, email);
    setText(idCode, code);
  }
  setText(idAuthStatus, status);
  if (current == pageLogin) setPanelVisible(panelLogin, true);
  else setPanelVisible(panelLogin, false);
  // A rebuild in the middle of a busy phase or a cool-down keeps both.
  bool isBusy;
  {
    std::lock_guard lock(mu);
    isBusy = busy;
  }
  // setBusy(true) disables the busy controls of the new panel; updateEmailCodeButton then restores
  // the code button's count-down text and state.
  if (isBusy) setBusy(true);
  updateEmailCodeButton();
  if (current == pageLogin) focusPage();
}

// Also remembers the server URL, so registration, which reads no server field, still has one to
// use.
void App::loadLoginFields() {
  config::Config c = configCopy();
  signInServerURL_ = c.ServerURL;
  setText(idServerURL, c.ServerURL);
  setText(idUser, c.Username);
  setText(idPassword, c.Password);
}

void App::applyRegisterMode() {
  rebuildAuthPanel();
  updateEmailCodeButton();
  if (hwnd) fitToWorkArea();
}

// Returns when the form has no code button. The text follows the count-down, and the button is
// enabled only with no cool-down left and no busy phase.
void App::updateEmailCodeButton() {
  Handle b = dlg(idGetCode);
  if (!b) return;
  bool isBusy;
  {
    std::lock_guard lock(mu);
    isBusy = busy;
  }
  l_.setText(b, emailCodeButtonText(emailCooldown));
  l_.enable(b, emailCooldown <= 0 && !isBusy);
}

// The flag is written under the lock; the controls are enabled or disabled outside it, on the UI
// thread.
void App::setBusy(bool on) {
  {
    std::lock_guard lock(mu);
    busy = on;
  }
  for (int id : kBusyControls) setEnabled(id, !on);
  // The cool-down outlives a busy phase.
  if (registerMode && emailCooldown > 0) setEnabled(idGetCode, false);
}

void App::togglePassword() {
  passPlain = !passPlain;
  // The control is recreated because plain and masked edits are different classes; its text,
  // parent and rectangle carry over.
  Handle old = dlg(idPassword);
  if (!old) return;
  std::string text = l_.text(old);
  Handle parent = l_.parentOf(old);
  Rect r = l_.rectIn(old, parent);
  if (r.empty()) r = Rect::At(48, 242, 380, 28);
  l_.destroyWindow(old);
  mk(parent, passPlain ? ControlClass::Edit : ControlClass::PasswordEdit, "", r, idPassword, fonts.ui,
     layer::kClientEdge | layer::kTabStop | layer::kAutoHScroll);
  setText(idPassword, text);
  setText(idShowPassword, passPlain ? base::S("Hide", "隐藏") : base::S("Show", "显示"));
}

void App::toggleRegisterMode() {
  {
    std::lock_guard lock(mu);
    // The mode cannot change during a busy phase.
    if (busy) return;
  }
  registerMode = !registerMode;
  setText(idAuthStatus, "");
  applyRegisterMode();
}

// Test and set under one lock: of two callers racing past the early busy checks, only one gets
// true.
bool App::claimBusy() {
  std::lock_guard lock(mu);
  if (busy) return false;
  busy = true;
  return true;
}

// --- Sign-in ---

void App::startLogin() {
  {
    std::lock_guard lock(mu);
    if (busy) return;
  }
  // Server and user are trimmed; the password is taken exactly as typed.
  LoginForm form{base::TrimSpace(getText(idServerURL)), base::TrimSpace(getText(idUser)), getText(idPassword)};
  // The first empty field is reported and nothing is claimed, so the form stays usable.
  if (form.serverURL.empty()) return applyStatus(base::S("Enter the server URL", "请输入服务器地址"));
  if (form.user.empty()) return applyStatus(base::S("Enter your username", "请输入账号"));
  if (form.password.empty()) return applyStatus(base::S("Enter your password", "请输入密码"));
  if (!claimBusy()) return;
  // claimBusy already set the flag; this disables the controls.
  setBusy(true);
  applyStatus(base::S("Verifying account…", "正在验证账号…"));
  go("sign-in", [this, form] { runLogin(form); }, signInFailed());
}

// Runs in the background. Each way out posts msgBusy 0 to end the busy phase. A failed validation,
// or a failed fetch with no cache, stops without showing the control page.
void App::runLogin(const LoginForm& form) {
  auto user = svc_.validateLogin(form.user, form.password);
  if (!user) {
    poster_.postStatus(base::S("Sign-in failed: ", "登录失败：") + user.error().Text());
    poster_.post(msgBusy, 0);
    return;
  }
  poster_.postStatus(base::S("Loading nodes…", "正在获取节点列表…"));

  // Only the account fields change: a language picked meanwhile survives.
  std::string url = config::NormalizeServerURL(form.serverURL);
  {
    std::lock_guard lock(mu);
    cfg.ServerURL = url;
    cfg.Username = form.user;
    cfg.Password = form.password;
  }
  // Saved after validation and before the fetch, so the credentials persist even when no nodes can
  // be loaded.
  if (auto err = saveSettings()) applog::Warn("save settings: " + err.Text());

  auto fetched = svc_.fetchNodes(url);
  std::vector<profile::Node> list;
  if (fetched) {
    list = *fetched;
    if (auto err = svc_.saveNodeCache(url, list)) applog::Warn("node cache: " + err.Text());
    poster_.postStatus(base::Sf("Loaded %d nodes. Opening…", "已加载 %d 个节点，正在进入…", static_cast<int>(list.size())));
  } else {
    // A failed fetch falls back to the nodes cached for this URL.
    profile::Cached cached = svc_.loadNodeCache(url);
    if (!cached.found) {
      poster_.postStatus(fetched.error().Text() + base::S(" Check the URL and try again.", " 请检查地址后重试。"));
      poster_.post(msgBusy, 0);
      return;
    }
    list = cached.nodes;
    poster_.postStatus(base::Sf("Network error; entering with %d cached nodes…", "网络异常，使用缓存 %d 个节点进入…",
                                static_cast<int>(list.size())));
  }
  applog::Infof("login ok: %d nodes from %s", static_cast<int>(list.size()), fetched ? "profile" : "cache");
  {
    // Nodes and user are published together under one lock.
    std::lock_guard lock(mu);
    nodes = std::move(list);
    portalUser = *user;
  }
  // Posted in this order: end busy, show the control page, refresh its node list. The account load
  // then starts as a task, and auto-connect is tried from this thread.
  poster_.post(msgBusy, 0);
  poster_.post(msgShowPage, pageControl);
  poster_.post(msgRefresh, refreshNodeList);
  go("account", [this] { loadPortal(); }, [this](const std::string& why) { postPayMsg(why); });
  maybeAutoConnect();
}

// --- Registration ---

void App::startRegister() {
  {
    std::lock_guard lock(mu);
    if (busy) return;
  }
  // User, e-mail and code are trimmed; the two passwords are not.
  RegisterForm form{base::TrimSpace(getText(idUser)), getText(idPassword), getText(idPassword2),
                    base::TrimSpace(getText(idEmail)), base::TrimSpace(getText(idCode))};
  // An empty problem text means the form passes.
  if (auto problem = registerProblem(form.user, form.password, form.password2, form.email, form.code); !problem.empty()) {
    return applyStatus(problem);
  }
  if (!claimBusy()) return;
  setBusy(true);
  applyStatus(base::S("Registering…", "正在注册…"));
  // The register form reads no server field, so the remembered sign-in URL is used.
  std::string server = base::TrimSpace(signInServerURL_);
  go("registration", [this, form, server] { runRegister(form, server); }, signInFailed());
}

// The busy phase runs on into the sign-in that follows a registration, so
// no click can start a second one in between.
void App::runRegister(const RegisterForm& form, const std::string& serverURL) {
  if (auto err = svc_.registerAccount(form.user, form.password, form.password2, form.email, form.code)) {
    poster_.postStatus(err.Text());
    poster_.post(msgBusy, 0);
    return;
  }
  poster_.postStatus(base::S("Registered. Signing in…", "注册成功，正在登录…"));
  poster_.post(msgRefresh, refreshEndRegister);
  // Registration has succeeded here; without a server URL the sign-in is skipped and the busy
  // phase ends.
  if (serverURL.empty()) {
    poster_.postStatus(base::S("Enter the server URL", "请输入服务器地址"));
    poster_.post(msgBusy, 0);
    return;
  }
  poster_.postStatus(base::S("Verifying account…", "正在验证账号…"));
  runLogin(LoginForm{serverURL, form.user, form.password});
}

// --- E-mail code ---

void App::startSendEmailCode() {
  {
    std::lock_guard lock(mu);
    if (busy) return;
  }
  // A running cool-down also blocks a send, apart from the button's enabled state.
  if (emailCooldown > 0) return;
  std::string email = base::TrimSpace(getText(idEmail));
  if (auto problem = emailProblem(email); !problem.empty()) return applyStatus(problem);
  if (!claimBusy()) return;
  setBusy(true);
  applyStatus(base::S("Sending email code…", "正在发送邮箱验证码…"));
  // Unlike signInFailed, this handler shows the reason without the sign-in prefix.
  go("e-mail code", [this, email] { runSendEmailCode(email); }, [this](const std::string& why) {
    poster_.post(msgBusy, 0);
    poster_.postStatus(why);
  });
}

void App::runSendEmailCode(const std::string& email) {
  base::Error err = svc_.sendEmailCode(email);
  // The busy phase ends before the result is shown, whether the send worked or not.
  poster_.post(msgBusy, 0);
  if (err) {
    poster_.postStatus(err.Text());
    return;
  }
  poster_.postStatus(base::S("Code sent. Check your email.", "验证码已发送，请查收邮箱。"));
  countDownEmailCode(kCooldownSeconds);
}

// 61 posts, 60 down to 0, one second apart.
void App::countDownEmailCode(int seconds) {
  poster_.post(msgEmailCooldown, static_cast<std::uintptr_t>(seconds));
  if (seconds > 0) after(base::Millis(1000), "e-mail code cool-down", [this, seconds] { countDownEmailCode(seconds - 1); });
}

// The busy phase ends on every way out, with the sign-in prefix in front
// of what went wrong.
std::function<void(const std::string&)> App::signInFailed() {
  return [this](const std::string& why) {
    poster_.postStatus(base::S("Sign-in failed: ", "登录失败：") + why);
    poster_.post(msgBusy, 0);
  };
}

// --- Painting ---

void App::paintAuthCard(layer::Canvas& c) {
  // The whole panel is filled first; the card is drawn only once a layout has set it.
  layer::Size sz = l_.clientSize(panelLogin);
  c.fill(Rect{0, 0, sz.cx, sz.cy}, kColorBg);
  if (!authCard.empty()) c.roundRect(authCard, 16, 16, kCardPen, kColorCard);
}

// Every owner-drawn item goes to drawPrimaryButton; false means the item was not drawn here.
bool App::onDrawItem(Handle, const layer::DrawItem& item, layer::Canvas& c) { return drawPrimaryButton(item, c); }

bool App::drawPrimaryButton(const layer::DrawItem& item, layer::Canvas& c) {
  // Only the sign-in, register and one further button are drawn; any other id returns false.
  if (item.id != idSignIn && item.id != idRegister && item.id != 2214) return false;
  c.fill(item.rect, item.disabled ? kColorBg : kColorPrimary);
  std::string text = item.control ? l_.text(item.control) : std::string();
  // A button with no text, or no control handle, shows OK.
  if (text.empty()) text = base::S("OK", "确定");
  c.text(text, item.rect, layer::kTextCenter | layer::kTextVCenter | layer::kTextSingleLine, fonts.bold,
         item.disabled ? kDisabledText : kColorHeaderBright);
  return true;
}

}  // namespace ui
