// The registration checks and the card's layout rules.
#include "ui/signin_form.h"

#include <gtest/gtest.h>

#include "base/i18n.h"

namespace {

// Switches to English for one test and restores the previous language when it goes out of scope.
struct English {
  bool was = base::englishUI();
  English() { base::SetEnglish(true); }
  ~English() { base::SetEnglish(was); }
};

// Names need 6 to 15 ASCII letters or digits: 5 or 16 characters, an underscore or non-ASCII
// characters are refused.
TEST(UiSignInForm, AccountNamesAndEmailAddresses) {
  struct {
    const char* name;
    bool ok;
  } names[] = {
      {"abc123", true},          {"ABCdef123456789", true}, {"abc12", false},
      {"abc_123", false},        {"abcdef1234567890", false}, {"密码密码密码", false},
  };
  for (const auto& c : names) EXPECT_EQ(ui::validAccountName(c.name), c.ok) << c.name;

  // Emails need a dot in the domain and a last part of at least two letters, nothing empty around
  // a dot, one @ and no spaces; a dot just before the @ is refused too.
  struct {
    const char* email;
    bool ok;
  } emails[] = {
      {"first.last-x@mail-host.Example.CN", true},
      {"a_b@x.io", true},
      {"user@localhost", false},
      {"user@example.c", false},
      {"user@example.c0m", false},
      {"user.@example.com", false},
      {"a@b@example.com", false},
      {"user@.example.com", false},
      {"us er@example.com", false},
  };
  for (const auto& c : emails) EXPECT_EQ(ui::validEmail(c.email), c.ok) << c.email;
}

// Only the first failing check is reported, in field order; an empty string means all pass. The
// code is only checked for six characters, so "abcdef" passes.
TEST(UiSignInForm, RegistrationChecksComeInOrderWithTheirTexts) {
  English en;
  struct {
    const char *user, *pw, *pw2, *email, *code, *want;
  } cases[] = {
      {"", "", "", "", "", "Enter your username"},
      {"abc12", "", "", "", "", "Username must be 6–15 letters or digits"},
      {"abc123", "", "", "", "", "Enter your password"},
      {"abc123", "密码密码密码", "", "", "", "Password must be 6–15 letters or digits"},
      {"abc123", "secret1", "secret2", "", "", "Passwords do not match"},
      {"abc123", "secret1", "secret1", "", "", "Enter your email"},
      {"abc123", "secret1", "secret1", "a@b", "", "Enter a valid email address"},
      {"abc123", "secret1", "secret1", "a@b.cn", "12345", "Enter the 6-digit email code"},
      {"abc123", "secret1", "secret1", "a@b.cn", "abcdef", ""},  // the portal judges the code
  };
  for (const auto& c : cases) EXPECT_EQ(ui::registerProblem(c.user, c.pw, c.pw2, c.email, c.code), c.want) << c.want;
}

// Rect::At takes left, top, width and height, and Rect{} takes the four edges. A control a layout
// leaves out comes back as an empty Rect, as the server field does in the second layout. The panel
// is 16 pixels taller than the card's lower edge in both modes (408 to 424 and 524 to 540).
TEST(UiSignInForm, TheCardIsLaidOutTopDownInBothModes) {
  English en;
  auto at = [](const ui::AuthLayout& l, int id) {
    for (const auto& c : l.controls) {
      if (c.id == id) return c.rect;
    }
    return ui::layer::Rect{};
  };
  using R = ui::layer::Rect;
  ui::AuthLayout in = ui::authLayout(false, false);
  EXPECT_EQ(at(in, ui::idServerURL), R::At(48, 128, 468, 28));
  EXPECT_EQ(at(in, ui::idPassword), R::At(48, 244, 372, 28));
  EXPECT_EQ(at(in, ui::idSignIn), R::At(48, 282, 468, 36));
  EXPECT_EQ(at(in, ui::idModeSwitch), R::At(288, 334, 120, 24));
  EXPECT_EQ(at(in, ui::idAuthStatus), R::At(48, 364, 468, 36));
  EXPECT_EQ(in.card, (R{28, 90, 536, 408}));
  EXPECT_EQ(in.panelHeight, 424);

  ui::AuthLayout reg = ui::authLayout(true, true);
  EXPECT_EQ(at(reg, ui::idServerURL), R{});
  EXPECT_EQ(at(reg, ui::idShowPassword), R::At(432, 186, 84, 28));
  EXPECT_EQ(at(reg, ui::idCode), R::At(48, 360, 292, 28));
  EXPECT_EQ(at(reg, ui::idGetCode), R::At(352, 360, 164, 28));
  EXPECT_EQ(at(reg, ui::idRegister), R::At(48, 398, 468, 36));
  EXPECT_EQ(at(reg, ui::idModePrompt), R::At(120, 450, 160, 22));
  EXPECT_EQ(at(reg, ui::idAuthStatus), R::At(48, 480, 468, 36));
  EXPECT_EQ(reg.card, (R{28, 90, 536, 524}));
  EXPECT_EQ(reg.panelHeight, 540);
}

}  // namespace
