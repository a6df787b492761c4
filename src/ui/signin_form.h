#pragma once
// The sign-in and registration card: which controls it has in each mode,
// where they sit, and the checks a registration passes before it is sent.

#include <string>
#include <string_view>
#include <vector>

#include "ui/layer/layer.h"

namespace ui {

// Control ids of the sign-in page.
inline constexpr int idAuthTitle = 2100;
inline constexpr int idAuthSubtitle = 2101;
inline constexpr int idServerLabel = 2103;
inline constexpr int idServerURL = 2104;
inline constexpr int idUserLabel = 2105;
inline constexpr int idUser = 2106;
inline constexpr int idPasswordLabel = 2107;
inline constexpr int idPassword = 2108;
inline constexpr int idShowPassword = 2109;
inline constexpr int idSignIn = 2110;
inline constexpr int idAuthStatus = 2111;
inline constexpr int idModeSwitch = 2112;
inline constexpr int idPassword2Label = 2113;
inline constexpr int idPassword2 = 2114;
inline constexpr int idEmailLabel = 2115;
inline constexpr int idEmail = 2116;
inline constexpr int idCodeLabel = 2117;
inline constexpr int idCode = 2118;
inline constexpr int idGetCode = 2119;
inline constexpr int idRegister = 2120;
inline constexpr int idModePrompt = 2121;

// The controls that a busy phase disables.
inline constexpr int kBusyControls[] = {idServerURL, idUser,     idPassword, idPassword2, idEmail,     idCode,
                                        idShowPassword, idSignIn, idRegister, idGetCode, idModeSwitch};

enum class AuthRole { Title, Subtitle, Label, Edit, Password, SideButton, Primary, Prompt, SwitchButton, Status };

struct AuthControl {
  int id = 0;
  AuthRole role = AuthRole::Label;
  std::string text;
  layer::Rect rect;
};

struct AuthLayout {
  std::vector<AuthControl> controls;
  layer::Rect card;
  int panelHeight = 0;
};

// The card in the current language; passPlain decides the show/hide text.
AuthLayout authLayout(bool registerMode, bool passPlain);

// What doRegister refuses before it asks the portal; empty when it passes.
std::string registerProblem(const std::string& user, const std::string& password, const std::string& password2,
                            const std::string& email, const std::string& code);
// The e-mail check of the code request; empty when it passes.
std::string emailProblem(const std::string& email);

bool validAccountName(std::string_view s);
bool validEmail(std::string_view s);

std::string emailCodeButtonText(int cooldown);

}  // namespace ui
