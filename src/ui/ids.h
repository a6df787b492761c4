#pragma once
// Numbers the shell's windows agree on: private messages of the main
// window, refresh kinds, timers and command ids.

namespace ui {

// Private messages posted to the main window.
inline constexpr unsigned msgStatus = 1025;
inline constexpr unsigned msgLog = 1026;
inline constexpr unsigned msgRefresh = 1027;
inline constexpr unsigned msgShowPage = 1028;
inline constexpr unsigned msgBusy = 1029;
inline constexpr unsigned msgTraffic = 1030;
inline constexpr unsigned msgEmailCooldown = 1031;
inline constexpr unsigned msgSetMsg = 1032;
inline constexpr unsigned msgSplitFail = 1033;
inline constexpr unsigned msgOfferUpdate = 1034;
inline constexpr unsigned msgCheckUpdate = 1035;
inline constexpr unsigned msgOfferLogoff = 1036;
inline constexpr unsigned msgQuitForInstall = 1037;
inline constexpr unsigned msgTray = 1044;
// A release page to open in the browser (posted by the update flow).
inline constexpr unsigned msgOpenReleasePage = 1038;
// Payments: the message and pay hint lines of the Account tab and the plans
// window (text), an order reported paid (its number as text) and a PayPal
// page to open (its URL).
inline constexpr unsigned msgPayMsg = 1050;
inline constexpr unsigned msgPayHint = 1051;
inline constexpr unsigned msgOrderPaid = 1052;
inline constexpr unsigned msgOpenPayPage = 1053;

// What msgRefresh asks for (its word).
enum RefreshKind : unsigned {
  refreshAll = 0,
  refreshNodeList = 1,
  refreshProducts = 2,
  refreshTraffic = 10,
  refreshEndRegister = 11,
  refreshPaid = 12,
  refreshShowQr = 13,
  refreshCloseQr = 14,
  refreshAutoConnect = 20,
  // The reconnect after other clients were logged off.
  refreshReconnect = 21,
};

// Timers of the main window.
inline constexpr int timerDuration = 1;
inline constexpr int timerPayPoll = 2;
inline constexpr int timerUpdate = 3;

// Pages and control tabs.
enum page : int { pageLogin = 0, pageControl = 1 };
enum controlTab : int { tabConnect = 0, tabAccount = 1, tabSettings = 2 };

// Header links (painted, not controls) and the language switch.
inline constexpr int idSignOut = 2202;
inline constexpr int idLogs = 2203;
inline constexpr int idLangEnglish = 2011;
inline constexpr int idLangChinese = 2010;

// Tab buttons of the control page.
inline constexpr int idTabConnect = 2600;
inline constexpr int idTabAccount = 2602;
inline constexpr int idTabSettings = 2604;

// Session log window.
inline constexpr int idLogText = 2400;
inline constexpr int idCopyAll = 2401;

// Tray menu.
inline constexpr int idTrayShow = 5001;
inline constexpr int idTrayExit = 5002;

}  // namespace ui
