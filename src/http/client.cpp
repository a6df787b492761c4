/*
 * Sends HTTP requests through a pluggable transport and follows redirects itself, one round trip
 * per hop. Client::Do loops: each hop gets a fresh Exchange built from the options, carrying what
 * remains of the overall deadline, cookies from the jar and an optional proxy. The response's
 * Set-Cookie headers then feed the jar, and a redirect status with a Location decides whether to
 * go on. Every redirect passes RedirectRefusal, judged against the original request, before
 * checkRedirect or the hop limit is consulted. Errors read as the method word, the quoted URL,
 * then the cause.
 */
#include <chrono>

#include "base/format.h"
#include "base/text.h"
#include "http/http.h"
#include "http/url.h"

namespace http {
namespace {

using SteadyClock = std::chrono::steady_clock;

// "Get", "Post": how request errors name the method.
std::string methodWord(const std::string& m) {
  if (m.empty()) return "Get";
  // "" gives "Get", and "POST" gives "Post".
  return base::ToUpper(m.substr(0, 1)) + base::ToLower(m.substr(1));
}

bool isRedirect(int status) {
  // Only these five codes are followed, and only when a Location header is present; 300 and 304
  // end the request.
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool sameOrigin(const URL& a, const URL& b) {
  return a.scheme == b.scheme && a.host == b.host && a.EffectivePort() == b.EffectivePort();
}

bool carriesCredentials(const Request& req, const URL& u) {
  // Credentials means the request's flag, user information in the URL, or any of the three
  // headers, with names matched case-insensitively.
  if (req.credentials || !u.userinfo.empty()) return true;
  for (const auto& h : req.headers) {
    for (const char* name : {"Authorization", "Proxy-Authorization", "Cookie"}) {
      if (base::EqualFold(h.name, name)) return true;
    }
  }
  return false;
}

}  // namespace

base::Error RedirectRefusal(const Request& asked, std::string_view from, std::string_view to) {
  auto origin = ParseURL(asked.url);
  auto a = ParseURL(from);
  auto b = ParseURL(to);
  if (!origin || !a || !b) return base::Error::New("redirect refused: unreadable URL");
  // A password, a cookie or the answer itself would cross the network in
  // clear; whoever sent the redirect may be the one listening.
  if (a->scheme == "https" && b->scheme != "https") return base::Error::New("redirect from https to http refused");
  // Judged against what was asked for, not the last hop, so a chain cannot
  // walk credentials away one step at a time.
  if (carriesCredentials(asked, *origin) && !sameOrigin(*origin, *b)) {
    return base::Error::New("redirect to another origin refused (the request carries credentials)");
  }
  return {};
}

// The first match wins, matched case-insensitively. An absent header and an empty value both
// return empty.
std::string HeaderValue(const Headers& h, std::string_view name) {
  for (const auto& kv : h) {
    if (base::EqualFold(kv.name, name)) return kv.value;
  }
  return {};
}

// A null transport falls back to the system transport.
Client::Client(Options opts, std::shared_ptr<Transport> transport)
    : opts_(std::move(opts)), transport_(transport ? std::move(transport) : NewSystemTransport()) {}

base::Result<Response> Client::Get(const std::string& url, Headers headers, std::size_t maxBody) {
  Request req;
  req.url = url;
  req.headers = std::move(headers);
  return Do(std::move(req), maxBody);
}

base::Result<Response> Client::Do(Request req, std::size_t maxBody,
                                  std::function<bool(const char*, std::size_t)> bodySink,
                                  std::function<void(int, const Headers&)> onHeaders) {
  if (req.method.empty()) req.method = "GET";
  auto parsed = ParseURL(req.url);
  if (!parsed) return base::Errorf("%s %q: %w", methodWord(req.method), req.url, parsed.error());
  URL cur = *parsed;
  // A copy of the original request is kept for RedirectRefusal, while req itself changes from hop
  // to hop.
  const Request asked = req;
  auto start = SteadyClock::now();
  int hops = 0;
  for (;;) {
    std::string curText = req.url;
    // Errors in the loop name the URL of the current hop.
    auto fail = [&](const base::Error& err) {
      return base::Errorf("%s %q: %w", methodWord(req.method), curText, err);
    };
    if (cur.scheme != "http" && cur.scheme != "https") {
      return fail(base::Errorf("unsupported protocol scheme %q", cur.scheme));
    }
    if (cur.host.empty()) return fail(base::Error::New("no Host in request URL"));

    Request one = req;
    if (opts_.cookieJar) {
      std::string c = jar_.CookieHeader(cur);
      if (!c.empty()) one.headers.push_back({"Cookie", c});
    }
    Exchange ex;
    ex.connectTimeout = opts_.connectTimeout;
    ex.tlsHandshakeTimeout = opts_.tlsHandshakeTimeout;
    ex.responseHeaderTimeout = opts_.responseHeaderTimeout;
    ex.expectContinueTimeout = opts_.expectContinueTimeout;
    ex.keepAlivePeriod = opts_.keepAlivePeriod;
    // The total deadline is shared by all hops: with 10000 ms in total and 7000 ms spent on two
    // hops, the third gets 3000 ms.
    if (opts_.total.count() > 0) {
      auto left = opts_.total - std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - start);
      if (left.count() <= 0) {
        return fail(base::Error::New("context deadline exceeded (Client.Timeout exceeded while awaiting headers)"));
      }
      ex.total = left;
    }
    if (opts_.proxyFromEnvironment) ex.proxy = ProxyFromEnvironment(curText);
    ex.maxBody = maxBody;
    // A redirect that is followed has a body of its own (often a short
    // page); only the answer that ends the request may reach the sink.
    bool redirectBody = false;
    ex.onHeaders = [&](int status, const Headers& h) {
      // This uses the same test as the follow decision below, so only bodies of redirects that
      // will be followed are held back; a negative maxRedirects means nothing is followed.
      redirectBody = isRedirect(status) && !HeaderValue(h, "Location").empty() && opts_.maxRedirects >= 0;
      if (onHeaders) onHeaders(status, h);
    };
    if (bodySink) {
      // While a redirect's body arrives, the sink returns true without passing the data on.
      ex.bodySink = [&](const char* data, std::size_t n) { return redirectBody || bodySink(data, n); };
    }
    ex.cancelled = opts_.cancelled;

    auto res = transport_->RoundTrip(one, ex);
    if (!res) return fail(res.error());
    Response r = std::move(res.value());
    r.url = curText;
    if (opts_.cookieJar) {
      std::vector<std::string> set;
      for (const auto& h : r.headers) {
        if (base::EqualFold(h.name, "Set-Cookie")) set.push_back(h.value);
      }
      // Cookies are stored before the redirect is judged, so the next hop can already send them.
      if (!set.empty()) jar_.SetCookies(cur, set);
    }
    std::string loc = HeaderValue(r.headers, "Location");
    if (!isRedirect(r.status) || loc.empty() || opts_.maxRedirects < 0) return r;

    // A relative Location is resolved against the current URL.
    auto next = ResolveReference(cur, loc);
    if (!next) return fail(base::Errorf("failed to parse Location header %q: %w", loc, next.error()));
    std::string nextText = next->String();
    base::Error stop = RedirectRefusal(asked, curText, nextText);
    if (!stop) {
      // checkRedirect, when set, replaces the hop limit. hops counts redirects already followed,
      // so with maxRedirects 2 the third redirect, at hops 2, is refused.
      if (opts_.checkRedirect) stop = opts_.checkRedirect(nextText, hops);
      else if (hops >= opts_.maxRedirects) stop = base::Errorf("stopped after %d redirects", opts_.maxRedirects);
    }
    // The refusal names the URL that would have come next.
    if (stop) return base::Errorf("%s %q: %w", methodWord(req.method), nextText, stop);

    // Browsers turn a redirected POST into a GET except on 307 and 308.
    if ((r.status == 301 || r.status == 302 || r.status == 303) && req.method != "GET" && req.method != "HEAD") {
      req.method = "GET";
      req.body.clear();
      std::erase_if(req.headers, [](const Header& h) {
        return base::EqualFold(h.name, "Content-Type") || base::EqualFold(h.name, "Content-Length");
      });
    }
    // The new URL and its parsed form move forward together, so the next hop's checks and cookies
    // use the redirected address.
    req.url = nextText;
    cur = *next;
    ++hops;
  }
}

}  // namespace http
