#pragma once
// An in-memory cookie jar for one client's life, without a public-suffix list.

#include <mutex>
#include <string>
#include <vector>

namespace http {

struct URL;

class CookieJar {
 public:
  // Stores the cookies of the Set-Cookie values of an answer from u.
  void SetCookies(const URL& u, const std::vector<std::string>& setCookie);
  // The Cookie header value for a request to u ("" when none).
  std::string CookieHeader(const URL& u);

 private:
  struct Cookie {
    std::string name, value, domain, path;
    bool hostOnly = true, secure = false;
    long long expires = 0;  // unix seconds, 0 = session cookie
  };
  std::mutex mu_;
  std::vector<Cookie> cookies_;
};

}  // namespace http
