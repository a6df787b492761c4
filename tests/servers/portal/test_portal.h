#pragma once
// A local stand-in for the account portal: HTTPS on 127.0.0.1 with a
// certificate from the test CA, the JSON interface under /api/ and the web
// pages for registration, sign-in and device log-off, over a small
// in-memory account store. Switches make it answer with the awkward
// shapes a real portal has been seen to send.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "local_server.h"
#include "test_ca.h"

namespace testservers {

struct PortalAccount {
  std::string username, password, email;
  std::int64_t id = 0;
  int vipType = 0;
  std::string endTime;  // sent as is
};

struct PortalProduct {
  int id = 0;
  std::string name;
  double alipayPrice = 0, paypalPrice = 0;
};

// How the portal answers; change between requests through Configure().
struct PortalQuirks {
  // Numbers (id, vip_type, prices, pay_status, code of the site posts) as JSON strings.
  bool numbersAsStrings = false;
  // /api/userinfo answers code 200 with data null and this msg.
  bool userinfoDataNull = false;
  std::string userinfoNullMsg;
  // Every /api/ and /site/ JSON endpoint answers this status with an HTML page.
  int htmlErrorStatus = 0;
  // When not 0, every /api/ endpoint answers this code with apiMsg (data null).
  int apiCode = 0;
  std::string apiMsg;
  // When set, every /api/ endpoint answers code 200 with this raw JSON as data.
  std::string dataJSON;
  // When set, every /api/ endpoint answers exactly these bytes.
  std::string apiBody;
  // When set, the forced answers above (HTML page, body, code, data) are
  // given by this /api/ path only, e.g. "/api/products".
  std::string forcedPath;
  // When set, Alipay (PayPal) orders carry this payment text (page) instead
  // of a made-up one.
  std::string alipayPayURL, paypalPayURL;
  // /api/ answers are padded past 2 MiB (valid JSON when read whole).
  bool oversize = false;
  // /api/order answers with order_no and an empty pay_url.
  bool orderWithoutPayURL = false;
  // Raw JSON for pay_status of every order (empty: the order's own state).
  std::string payStatusJSON;
  // Raw JSON for ret of the site posts (empty: 1 on success, 0 on refusal),
  // with siteMsg beside it.
  std::string siteRetJSON;
  std::string siteMsg;
  // The sign-in page's hidden field: value attribute before name, or none.
  bool csrfValueFirst = false;
  bool noCsrf = false;
  // The answer to a good sign-in post.
  // FormElsewhere: a page with both sign-in fields at a URL without "login".
  enum class LoginAnswer { RedirectToUser, HomePage, LoginPageAgain, FormElsewhere } loginAnswer =
      LoginAnswer::RedirectToUser;
  // When not 0, the sign-in post answers this status.
  int loginStatus = 0;
  int logoffStatus = 200;
  // When set, the /api/ endpoints (forcedPath, when set, alone), the
  // registration post and the sign-in post answer a redirect there, with
  // redirectStatus.
  std::string redirectTo;
  int redirectStatus = 307;
};

// What a test inspects about a request.
struct PortalRequest {
  std::string method, path, body, accept, userAgent, contentType, referer, cookie;
};

class TestPortal {
 public:
  // Issues its certificate from ca for localhost and 127.0.0.1.
  TestPortal(TestCA& ca, const std::string& certStem = "portal");
  ~TestPortal();

  // port 0 picks a free one.
  void Start(int port = 0);
  void Stop();
  int port() const { return server_.port(); }
  // https://localhost:port
  std::string BaseURL() const;

  void AddAccount(PortalAccount a);
  void SetProducts(std::vector<PortalProduct> p);
  void Configure(const PortalQuirks& q);
  PortalQuirks quirks();

  // Marks an order paid (pay_status 1).
  void MarkPaid(const std::string& orderNo);
  // The last e-mail code sent to an address ("" when none).
  std::string EmailCode(const std::string& email);
  bool HasAccount(const std::string& username);
  // Log-off calls made by signed-in sessions of a user.
  int Logoffs(const std::string& username);
  std::vector<PortalRequest> Requests();
  // Requests to one path (without query).
  std::vector<PortalRequest> Requests(const std::string& path);

  // The demo's catalogue and account.
  static std::vector<PortalProduct> DefaultProducts();

 private:
  struct Order {
    std::int64_t userID = 0;
    int productID = 0, payType = 0, months = 0;
    bool paid = false;
  };
  struct WebSession {
    std::string csrf, user;
  };
  void routes();
  std::string number(double v, bool integer);
  std::string envelope(int code, const std::string& msg, const std::string& data);
  std::string loginPage(const std::string& csrf, const std::string& error);
  std::string newToken();

  IssuedCert cert_;
  LocalServer server_;
  std::mutex mu_;
  PortalQuirks quirks_;
  std::vector<PortalAccount> accounts_;
  std::vector<PortalProduct> products_;
  std::map<std::string, Order> orders_;
  std::map<std::string, std::string> emailCodes_;
  std::map<std::string, WebSession> sessions_;
  std::map<std::string, int> logoffs_;
  std::vector<PortalRequest> requests_;
  std::int64_t nextID_ = 2000, nextOrder_ = 1, nextToken_ = 1;
};

}  // namespace testservers
