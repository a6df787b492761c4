#pragma once
// The shell on the headless layer with a real session on fakes (the tab
// fixture), whose portal is the local one over real HTTPS: sign-in, account,
// plans, orders and payment checks all go through the portal client.

#include <gtest/gtest.h>

#include "portal/portal.h"
#include "support/temp_dir.h"
#include "sys/sys.h"
#include "tab_fixture.h"
#include "test_portal.h"
#include "ui/account_form.h"

namespace accounttest {

using testservers::PortalQuirks;
using ui::layer::Handle;

// Prices chosen for rounding: an exact half goes to the even neighbour.
inline std::vector<testservers::PortalProduct> Catalogue() {
  return {
      {1, "个人客户版 月付", 18.5, 2.5},
      {3, "个人客户版 季付", 19.5, 3.5},
      {6, "4K/VR 网课版 月付", 30, 5},
      {2, "Pro 专业版", 30, 5},
      {2511, "体验包", 1, 1},
  };
}

class AccountFixture : public uitest::TabFixture {
 protected:
  void SetUp() override {
    TabFixture::SetUp();
    for (const char* n : {"HTTP_PROXY", "HTTPS_PROXY", "NO_PROXY", "http_proxy", "https_proxy", "no_proxy"}) {
      sys::Unsetenv(n);
    }
    sys::Setenv("SSL_CERT_FILE", ca.caPath());
    wasBase_ = portal::portalBaseURL();
    portalServer.SetProducts(Catalogue());
    portalServer.Start();
    portal::SetPortalBaseURL(portalServer.BaseURL());
  }
  void TearDown() override {
    TabFixture::TearDown();
    portalServer.Stop();
    sys::Unsetenv("SSL_CERT_FILE");
    portal::SetPortalBaseURL(wasBase_);
  }

  // The signed-in user (the stored credentials of the tab fixture).
  void account(int vipType, const std::string& endTime) {
    portalServer.AddAccount({"alice1", "secret1", "alice@example.com", kUserID, vipType, endTime});
  }
  // Starts the shell in a language; it signs in by itself and loads the account.
  void startIn(bool english) {
    desk.stored.Language = english ? "en-US" : "zh-CN";
    ui::ShellServices s = desk.services();
    s.validateLogin = [](const std::string& u, const std::string& p) { return portal::ValidateCredentialsForLogin(u, p); };
    s.getUserInfo = [](const std::string& u, const std::string& p) { return portal::GetUserInfo(u, p); };
    s.getProducts = [] { return portal::GetProducts(); };
    s.createOrder = [](std::int64_t user, std::int64_t product, int payType, int months) {
      return portal::CreateOrder(user, product, payType, months);
    };
    s.getOrderStatus = [](std::int64_t user, const std::string& no) { return portal::GetOrderStatus(user, no); };
    app = std::make_unique<ui::App>(layer, time, time, std::move(s), session.get(), nullptr);
    ASSERT_FALSE(app->start());
    settle();
  }
  void quirk(const std::function<void(PortalQuirks&)>& f) {
    PortalQuirks q = portalServer.quirks();
    f(q);
    portalServer.Configure(q);
  }
  bool shown(int id) { return ctl(id) && layer.isVisible(ctl(id)); }
  std::vector<std::string> items(int id) {
    std::vector<std::string> out;
    Handle list = ctl(id);
    for (int i = 0; list && i < layer.listCount(list); ++i) out.push_back(layer.listItem(list, i));
    return out;
  }
  void choose(int id, int index) {
    layer.choose(ctl(id), index);
    layer.pump();
  }
  std::size_t statusChecks() { return portalServer.Requests("/api/order-status").size(); }
  Handle qrWindow() { return app->alipayQr ? app->alipayQr->window() : 0; }
  std::vector<ui::layer::headless::BoxRecord> boxes() { return layer.boxes(); }

  static constexpr std::int64_t kUserID = 4242;
  testsupport::TempDir tmp;
  testservers::TestCA ca{tmp.path()};
  testservers::TestPortal portalServer{ca};

 private:
  std::string wasBase_;
};

}  // namespace accounttest
