/*
 * Holds the checks a registration or code request must pass before it is sent, and builds the
 * sign-in card's controls for either mode. validAccountName and validEmail are ASCII-only tests.
 * registerProblem and emailProblem run them in a fixed order and return the first failure as text
 * in the current language, or an empty string when the input passes. authLayout stacks the
 * controls top-down from one running y, so the card's height, and with it the panel's, follows
 * from how many rows the mode has.
 */
#include "ui/signin_form.h"

#include "base/i18n.h"
#include "base/text.h"

namespace ui {

using layer::Rect;

namespace {

// ASCII only: any byte outside these ranges, including each byte of a multi-byte UTF-8 character,
// counts as neither letter nor digit.
bool isAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
bool isLower(char c) { return c >= 'a' && c <= 'z'; }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Splits on every dot and keeps the empty pieces: "a.b" gives two, "a." gives "a" and "", and an
// empty input gives one empty piece. Because allOf rejects empty pieces, leading, trailing or
// doubled dots fail the email check.
std::vector<std::string_view> splitDots(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= s.size(); ++i) {
    if (i == s.size() || s[i] == '.') {
      out.push_back(s.substr(start, i - start));
      start = i + 1;
    }
  }
  return out;
}

bool allOf(std::string_view s, bool underscore) {
  if (s.empty()) return false;
  for (char c : s) {
    char l = lower(c);
    if (!(isAlnum(l) || l == '-' || (underscore && l == '_'))) return false;
  }
  return true;
}

}  // namespace

bool validAccountName(std::string_view s) {
  if (s.size() < 6 || s.size() > 15) return false;
  for (char c : s) {
    if (!isAlnum(c)) return false;
  }
  return true;
}

// Dotted words of [_a-z0-9-] before the one "@"; after it at least two
// dotted labels of [a-z0-9-], the last of two or more letters; any case.
bool validEmail(std::string_view s) {
  auto at = s.find('@');
  if (at == std::string_view::npos || s.find('@', at + 1) != std::string_view::npos) return false;
  for (auto part : splitDots(s.substr(0, at))) {
    if (!allOf(part, true)) return false;
  }
  auto labels = splitDots(s.substr(at + 1));
  if (labels.size() < 2) return false;
  for (auto label : labels) {
    if (!allOf(label, false)) return false;
  }
  auto last = labels.back();
  if (last.size() < 2) return false;
  for (char c : last) {
    if (!isLower(lower(c))) return false;
  }
  return true;
}

std::string emailProblem(const std::string& email) {
  if (email.empty()) return base::S("Enter your email", "请输入邮箱");
  if (!validEmail(email)) return base::S("Enter a valid email address", "请输入正确的邮箱地址");
  return {};
}

std::string registerProblem(const std::string& user, const std::string& password, const std::string& password2,
                            const std::string& email, const std::string& code) {
  // The checks run in field order and only the first failure is returned, so the user sees one
  // message at a time.
  if (user.empty()) return base::S("Enter your username", "请输入账号");
  if (!validAccountName(user)) return base::S("Username must be 6–15 letters or digits", "账号须为 6–15 位英文或数字");
  if (password.empty()) return base::S("Enter your password", "请输入密码");
  if (!validAccountName(password)) return base::S("Password must be 6–15 letters or digits", "密码须为 6–15 位英文或数字");
  if (password2 != password) return base::S("Passwords do not match", "两次密码不一致");
  if (auto p = emailProblem(email); !p.empty()) return p;
  if (code.size() != 6) return base::S("Enter the 6-digit email code", "请输入 6 位邮箱验证码");
  return {};
}

std::string emailCodeButtonText(int cooldown) {
  // Any positive cooldown shows the seconds left; zero or a negative value restores the plain
  // label.
  if (cooldown > 0) return base::Sf("Resend (%ds)", "重新发送(%ds)", cooldown);
  return base::S("Get code", "获取验证码");
}

AuthLayout authLayout(bool registerMode, bool passPlain) {
  AuthLayout out;
  auto add = [&](int id, AuthRole role, std::string text, Rect r) { out.controls.push_back({id, role, std::move(text), r}); };
  // Top-down: a row is a label, its edit 20 lower, the next row 38 below the edit.
  int y = 108;
  // Each call adds a label at y and its edit 20 below, moves y down 58, and returns the edit's top
  // so a side button can share that row.
  auto row = [&](int labelId, std::string label, int editId, AuthRole role, int editWidth) {
    add(labelId, AuthRole::Label, std::move(label), Rect::At(48, y, 200, 18));
    add(editId, role, "", Rect::At(48, y + 20, editWidth, 28));
    int editTop = y + 20;
    y = editTop + 38;
    return editTop;
  };
  std::string showText = passPlain ? base::S("Hide", "隐藏") : base::S("Show", "显示");
  if (!registerMode) {
    add(idAuthTitle, AuthRole::Title, base::S("Sign in", "登录"), Rect::At(36, 14, 480, 28));
    add(idAuthSubtitle, AuthRole::Subtitle,
        base::S("Account and password stay on this PC. Next launch can open the node list.",
                "账号与密码保存在本机，下次启动可自动进入节点页。"),
        Rect::At(36, 46, 492, 36));
    row(idServerLabel, base::S("Server URL", "服务器地址"), idServerURL, AuthRole::Edit, 468);
    row(idUserLabel, base::S("Username", "账号"), idUser, AuthRole::Edit, 468);
    // The password edit is 372 wide and ends at 420, so the side button from 432 to 516 lines up
    // with the right edge of the 468-wide edits.
    int pw = row(idPasswordLabel, base::S("Password", "密码"), idPassword, AuthRole::Password, 372);
    add(idShowPassword, AuthRole::SideButton, showText, Rect::At(432, pw, 84, 28));
    add(idSignIn, AuthRole::Primary, base::S("Sign in", "登录"), Rect::At(48, y, 468, 36));
  } else {
    add(idAuthTitle, AuthRole::Title, base::S("Register", "注册"), Rect::At(36, 14, 480, 28));
    add(idAuthSubtitle, AuthRole::Subtitle,
        base::S("Register in the app. Username and password: 6–15 letters or digits. Email code required.",
                "在 App 内完成注册。账号、密码为 6–15 位英文或数字，需邮箱验证码。"),
        Rect::At(36, 46, 492, 36));
    row(idUserLabel, base::S("Username", "账号"), idUser, AuthRole::Edit, 468);
    int pw = row(idPasswordLabel, base::S("Password", "密码"), idPassword, AuthRole::Password, 372);
    add(idShowPassword, AuthRole::SideButton, showText, Rect::At(432, pw, 84, 28));
    row(idPassword2Label, base::S("Confirm password", "重复密码"), idPassword2, AuthRole::Password, 468);
    row(idEmailLabel, base::S("Email", "邮箱"), idEmail, AuthRole::Edit, 468);
    // The code edit stops at 340 so that the 164-wide Get code button fits between 352 and 516.
    int code = row(idCodeLabel, base::S("Email code", "邮箱验证码"), idCode, AuthRole::Edit, 292);
    add(idGetCode, AuthRole::SideButton, base::S("Get code", "获取验证码"), Rect::At(352, code, 164, 28));
    add(idRegister, AuthRole::Primary, base::S("Register", "注册"), Rect::At(48, y, 468, 36));
  }
  // Everything below the primary button is placed from y, so both modes share these offsets. In
  // sign-in mode the edits sit at 128, 186 and 244, the button at 282, the prompt at 334 and the
  // status at 364. In register mode the button is at 398, the prompt at 450 and the status at 480.
  int prompt = y + 52;
  add(idModePrompt, AuthRole::Prompt,
      registerMode ? base::S("Have an account?", "已有账号？") : base::S("No account?", "没有账号？"),
      Rect::At(120, prompt, 160, 22));
  add(idModeSwitch, AuthRole::SwitchButton, registerMode ? base::S("Sign in", "返回登录") : base::S("Register", "注册"),
      Rect::At(288, prompt, 120, 24));
  int status = prompt + 30;
  add(idAuthStatus, AuthRole::Status, "", Rect::At(48, status, 468, 36));
  // The card's bottom is 44 below the status top, and the panel extends 16 past it: 408 and 424 in
  // sign-in mode, 524 and 540 in register mode.
  out.card = Rect{28, 90, 536, status + 44};
  out.panelHeight = out.card.bottom + 16;
  return out;
}

}  // namespace ui
