#pragma once
// The client's HTTP client. One transport seam sends exactly one request
// and never follows a redirect (libcurl on both targets); the portable
// Client on top of it follows redirects with a limit and a per-hop check,
// keeps an in-memory cookie jar, picks the proxy from the environment and
// applies the time-outs of each caller's recipe. No redirect ever leads
// from https to plain http, and a request that carries credentials never
// leaves its origin. Every request goes on a
// fresh connection over IPv4, HTTP/1.1, TLS 1.2 or later with standard
// verification of the chain and the host name.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "http/cookies.h"

namespace http {

struct Header {
  std::string name, value;
};
using Headers = std::vector<Header>;

// First value of a header, names compared without regard to case.
std::string HeaderValue(const Headers& h, std::string_view name);

struct Request {
  std::string method = "GET";
  std::string url;
  Headers headers;
  std::string body;
  // The request carries a password or a token (in its body, say): its
  // redirects must stay on the scheme, host and port it was sent to.
  // Authorization, Proxy-Authorization and Cookie headers and user
  // information in the URL count as credentials without it.
  bool credentials = false;
};

// Why the hop from `from` to `to` of the request `asked` may not be made,
// or nil. A step from https to anything else is refused for every request;
// a step off the asked URL's origin when the request carries credentials.
base::Error RedirectRefusal(const Request& asked, std::string_view from, std::string_view to);

struct Response {
  int status = 0;
  Headers headers;
  std::string body;   // at most the cap asked for; the rest is left unread
  bool truncated = false;
  std::string url;    // the URL this answer came from (after redirects)
  // A failure while reading the body after the header arrived.
  base::Error readErr;
};

// What the transport needs for one exchange; the Client fills it in.
struct Exchange {
  std::chrono::milliseconds connectTimeout{15000};
  std::chrono::milliseconds tlsHandshakeTimeout{60000};
  std::chrono::milliseconds responseHeaderTimeout{60000};
  std::chrono::milliseconds expectContinueTimeout{1000};
  std::chrono::milliseconds keepAlivePeriod{30000};
  // Whole request, header and body; zero means none.
  std::chrono::milliseconds total{0};
  // "http://host:port" or empty for a direct connection.
  std::string proxy;
  std::size_t maxBody = 0;
  // When set, body bytes go here instead of Response::body; false stops.
  std::function<bool(const char*, std::size_t)> bodySink;
  // When set, called with each answer's status and header as soon as they
  // arrive, before any of its body (a redirect's too).
  std::function<void(int status, const Headers& headers)> onHeaders;
  // Polled while the exchange waits (about once a second, or more often);
  // true ends it with "request canceled".
  std::function<bool()> cancelled;
};

// One request, one answer, no redirects. Errors carry the usual words
// ("connection refused", "timeout", "no such host") because callers match
// them; the Client puts the method and URL in front.
class Transport {
 public:
  virtual ~Transport() = default;
  virtual base::Result<Response> RoundTrip(const Request& req, const Exchange& ex) = 0;
};

// libcurl: OpenSSL and the system CA on Linux, Schannel and the Windows
// certificate store on Windows.
std::shared_ptr<Transport> NewSystemTransport();

// IPv4 addresses of host through the system resolver; empty on failure.
std::vector<std::string> LookupIPv4(const std::string& host);

// The proxy for url from HTTP_PROXY / HTTPS_PROXY / NO_PROXY (upper case
// first, then lower case), as "http://host:port", or empty for direct.
// Requests to localhost and loopback addresses never use a proxy.
std::string ProxyFromEnvironment(const std::string& url);

struct Options {
  std::chrono::milliseconds connectTimeout{15000};
  std::chrono::milliseconds tlsHandshakeTimeout{60000};
  std::chrono::milliseconds responseHeaderTimeout{60000};
  std::chrono::milliseconds expectContinueTimeout{1000};
  std::chrono::milliseconds keepAlivePeriod{30000};
  std::chrono::milliseconds total{0};
  // Redirects followed before the request fails with
  // "stopped after N redirects" (checkRedirect may say otherwise).
  int maxRedirects = 10;
  // Asked before each hop with the next URL and the number of hops already
  // made; an error ends the request with that error.
  std::function<base::Error(const std::string& next, int hops)> checkRedirect;
  // Keep cookies across this client's requests.
  bool cookieJar = false;
  bool proxyFromEnvironment = true;
  // Lets another thread end a request that is still waiting for bytes.
  std::function<bool()> cancelled;
};

class Client {
 public:
  explicit Client(Options opts, std::shared_ptr<Transport> transport = nullptr);

  // Sends req, following redirects as the options say, and reads at most
  // maxBody bytes of the final body.
  base::Result<Response> Do(Request req, std::size_t maxBody,
                            std::function<bool(const char*, std::size_t)> bodySink = nullptr,
                            std::function<void(int, const Headers&)> onHeaders = nullptr);
  base::Result<Response> Get(const std::string& url, Headers headers, std::size_t maxBody);

  const Options& options() const { return opts_; }
  Options& options() { return opts_; }
  CookieJar& cookies() { return jar_; }

 private:
  Options opts_;
  std::shared_ptr<Transport> transport_;
  CookieJar jar_;
};

}  // namespace http
