// libcurl transport, both targets: one easy handle per request, nothing
// reused. Time-outs, cancel and the error words are the same everywhere;
// the OS bits are in curl_os_*.cpp.
#include <curl/curl.h>

#include <chrono>
#include <mutex>

#include "base/format.h"
#include "base/text.h"
#include "http/curl_os.h"
#include "http/http.h"
#include "http/url.h"

namespace http {
namespace {

using SteadyClock = std::chrono::steady_clock;

// Runs libcurl's process-wide initialisation exactly once, even when requests start on several
// threads at the same time.
void globalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Per-request state that every libcurl callback reaches through its user-data pointer. It lives on
// RoundTrip's stack, so it must outlive curl_easy_perform. ex and resp point at the caller's
// exchange and response.
struct Transfer {
  const Exchange* ex = nullptr;
  Response* resp = nullptr;
  bool https = false;
  std::string host, hostPort;
  SteadyClock::time_point start;
  bool headersDone = false;
  bool capped = false;      // the body cap was reached: stop reading, not an error
  // Set when bodySink refused data; the write error that follows is not reported.
  bool sinkStopped = false;
  // Body bytes handed on so far, counted against ex->maxBody.
  size_t delivered = 0;
  std::string abortReason;  // set by the progress check
  std::string statusLine;
  CURL* curl = nullptr;
  // The socket libcurl connects on; onProgress polls it to notice when TCP is up.
  curl_socket_t fd = CURL_SOCKET_BAD;
  // Phase markers for the progress check: tcpUp when the socket reports connected, ready when
  // onPrereq runs.
  bool tcpUp = false, ready = false;
  SteadyClock::time_point tcpUpAt{}, readyAt{};
};

// Called for each header line, including every status line and the blank line that ends each
// header block. Returning the full length tells libcurl to continue.
size_t onHeader(char* data, size_t size, size_t n, void* p) {
  auto* t = static_cast<Transfer*>(p);
  std::string line(data, size * n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  // Headers are cleared at each status line, so only the final response's headers remain.
  if (line.rfind("HTTP/", 0) == 0) {
    // A new status line (after 100 Continue or a proxy's CONNECT answer).
    t->resp->headers.clear();
    t->statusLine = line;
  } else if (line.empty()) {
    long code = 0;
    curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &code);
    // Interim 1xx blocks also end in a blank line but do not complete the headers, except 101. For
    // example, 100 Continue gives code 100 and the flag stays false; the later 200 block sets it.
    if (code >= 200 || code == 101) t->headersDone = !t->statusLine.empty();
    if (t->headersDone && t->ex->onHeaders) t->ex->onHeaders(static_cast<int>(code), t->resp->headers);
  } else if (auto colon = line.find(':'); colon != std::string::npos) {
    // Lines without a colon are dropped. Names keep their case and values are trimmed.
    t->resp->headers.push_back({line.substr(0, colon), base::TrimSpace(line.substr(colon + 1))});
  }
  return size * n;
}

size_t onBody(char* data, size_t size, size_t n, void* p) {
  auto* t = static_cast<Transfer*>(p);
  size_t len = size * n;
  // With maxBody 10, delivered 8 and a 5-byte chunk, room is 2 and take is 2. The chunk is then
  // capped and the function returns 0.
  size_t room = t->ex->maxBody > t->delivered ? t->ex->maxBody - t->delivered : 0;
  size_t take = len < room ? len : room;
  if (take > 0) {
    if (t->ex->bodySink) {
      if (!t->ex->bodySink(data, take)) {
        t->sinkStopped = true;
        return 0;
      }
    } else {
      t->resp->body.append(data, take);
    }
    t->delivered += take;
  }
  if (take < len) {
    t->capped = true;
    t->resp->truncated = true;
    // Returning less than len makes libcurl fail with CURLE_WRITE_ERROR, which RoundTrip turns
    // back into success when capped is set.
    return 0;  // stop here; the rest stays unread
  }
  return len;
}

curl_socket_t onOpenSocket(void* p, curlsocktype, curl_sockaddr* addr) {
  auto* t = static_cast<Transfer*>(p);
  // Socket creation is left to the OS layer. The descriptor is recorded so the progress check can
  // poll it.
  curl_socket_t fd = curlos::OpenSocket(addr->family, addr->socktype, addr->protocol);
  t->fd = fd;
  return fd;
}

// Called once the connection (TCP, proxy tunnel, TLS) is up.
int onPrereq(void* p, char*, char*, int, int) {
  auto* t = static_cast<Transfer*>(p);
  // Marks the end of the connect and TLS phases, so onProgress moves on to the header wait.
  t->readyAt = SteadyClock::now();
  t->ready = true;
  if (t->https) {
    // For HTTPS the OS layer may refuse the server. Its reason is kept so curlError reports it
    // instead of a generic abort.
    t->abortReason = curlos::RefuseServer(t->curl, t->host);
    if (!t->abortReason.empty()) return CURL_PREREQFUNC_ABORT;
  }
  return CURL_PREREQFUNC_OK;
}

// Enforces the phase time-outs that libcurl has no option for.
int onProgress(void* p, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  // libcurl calls this repeatedly during the transfer. A non-zero return aborts with
  // CURLE_ABORTED_BY_CALLBACK, and abortReason then carries the wording.
  auto* t = static_cast<Transfer*>(p);
  auto now = SteadyClock::now();
  if (t->ex->cancelled && t->ex->cancelled()) {
    t->abortReason = "request canceled";
    return 1;
  }
  // libcurl has no callback for "TCP connected", so the socket is polled here and the first time
  // it is seen is kept.
  if (!t->tcpUp && t->fd != CURL_SOCKET_BAD && curlos::Connected(t->fd)) {
    t->tcpUp = true;
    t->tcpUpAt = now;
  }
  if (!t->tcpUp && !t->ready) {
    // The connect phase is measured from the start of the request.
    if (now - t->start > t->ex->connectTimeout) {
      t->abortReason = base::Sprintf("dial tcp %s: i/o timeout", t->hostPort);
      return 1;
    }
    return 0;
  }
  if (!t->ready) {
    // The TLS phase is measured from when TCP came up. Plain HTTP gets no separate limit here.
    if (t->https && now - t->tcpUpAt > t->ex->tlsHandshakeTimeout) {
      t->abortReason = "TLS handshake timeout";
      return 1;
    }
    return 0;
  }
  // The header wait starts once the connection is ready. A zero responseHeaderTimeout means no
  // limit.
  if (!t->headersDone && t->ex->responseHeaderTimeout.count() > 0 &&
      now - t->readyAt > t->ex->responseHeaderTimeout) {
    t->abortReason = "timeout awaiting response headers";
    return 1;
  }
  return 0;
}

base::Error curlError(CURLcode rc, const Transfer& t, const char* errbuf) {
  // libcurl's own error text is preferred when it wrote one; otherwise the generic text for the
  // code is used.
  std::string detail = errbuf[0] ? errbuf : curl_easy_strerror(rc);
  long osErr = 0;
  curl_easy_getinfo(t.curl, CURLINFO_OS_ERRNO, &osErr);
  switch (rc) {
    case CURLE_ABORTED_BY_CALLBACK:
      return base::Error::New(t.abortReason.empty() ? "request aborted" : t.abortReason);
    case CURLE_COULDNT_RESOLVE_HOST: {
      // hostPort is parsed again to report the bare host: "example.com:443" gives "example.com",
      // and hostPort itself is the fallback.
      auto u = ParseURL("http://" + t.hostPort);
      return base::Errorf("dial tcp: lookup %s: no such host", u ? u->host : t.hostPort);
    }
    case CURLE_COULDNT_RESOLVE_PROXY:
      return base::Errorf("proxyconnect tcp: lookup %s: no such host", t.ex->proxy);
    case CURLE_COULDNT_CONNECT: {
      std::string words = curlos::ConnectFailure(osErr);
      // A refused connection gains the "proxyconnect: " prefix whenever a proxy is set.
      if (words == "connection refused") {
        return base::Errorf("%sdial tcp %s: connect: connection refused", t.ex->proxy.empty() ? "" : "proxyconnect: ",
                            t.hostPort);
      }
      return base::Errorf("dial tcp %s: connect: %s", t.hostPort, words.empty() ? detail : words);
    }
    case CURLE_OPERATION_TIMEDOUT: {
      // The whole-request deadline names no phase, whichever it ended. Once
      // the connection is up it is the only limit libcurl itself enforces;
      // before, elapsed time tells it from the connect limit (libcurl's
      // clock may fire a little before ours reaches the deadline).
      bool deadline = t.ex->total.count() > 0 && (t.ready || SteadyClock::now() - t.start >= t.ex->total);
      if (deadline) {
        return base::Error::New(t.headersDone
                                    ? "context deadline exceeded (Client.Timeout exceeded while reading body)"
                                    : "context deadline exceeded (Client.Timeout exceeded while awaiting headers)");
      }
      if (!t.tcpUp && !t.ready) return base::Errorf("dial tcp %s: i/o timeout", t.hostPort);
      if (!t.ready && t.https) return base::Error::New("TLS handshake timeout");
      return base::Error::New(t.headersDone ? "timeout reading body" : "timeout awaiting response headers");
    }
    case CURLE_PEER_FAILED_VERIFICATION:
      return base::Errorf("tls: failed to verify certificate: %s", detail);
    case CURLE_SSL_CONNECT_ERROR:
      return base::Errorf("tls: handshake failure: %s", detail);
    case CURLE_GOT_NOTHING:
      return base::Error::New("EOF");
    default:
      return base::Error::New(detail);
  }
}

class CurlTransport final : public Transport {
 public:
  // Builds one easy handle, points every callback at t, runs the transfer synchronously and maps
  // the outcome. t, errbuf and hdrs must stay valid until curl_easy_perform returns, because
  // libcurl keeps pointers to them.
  base::Result<Response> RoundTrip(const Request& req, const Exchange& ex) override {
    globalInit();
    auto u = ParseURL(req.url);
    if (!u) return u.error();
    Response resp;
    Transfer t;
    t.ex = &ex;
    t.resp = &resp;
    t.https = u->scheme == "https";
    t.host = u->host;
    // For example, host "a.example" with effective port 8443 gives "a.example:8443", which is used
    // in the error texts.
    t.hostPort = u->host + ":" + std::to_string(u->EffectivePort());
    t.start = SteadyClock::now();
    CURL* c = curl_easy_init();
    if (!c) return base::Error::New("curl_easy_init failed");
    t.curl = c;
    char errbuf[CURL_ERROR_SIZE] = {0};
    curl_slist* hdrs = nullptr;
    bool hasConnection = false;
    for (const auto& h : req.headers) {
      if (base::EqualFold(h.name, "Connection")) hasConnection = true;
      // In libcurl, "Name;" sends a header with an empty value, while "Name:" would remove that
      // header.
      std::string line = h.value.empty() ? h.name + ";" : h.name + ": " + h.value;
      hdrs = curl_slist_append(hdrs, line.c_str());
    }
    // Every request on a fresh connection; no keep-alive.
    if (!hasConnection) hdrs = curl_slist_append(hdrs, "Connection: close");
    // Only the caller's Accept; no Expect round trip for small bodies.
    if (HeaderValue(req.headers, "Accept").empty()) hdrs = curl_slist_append(hdrs, "Accept:");
    // An empty Expect header removes libcurl's automatic "Expect: 100-continue".
    hdrs = curl_slist_append(hdrs, "Expect:");

    curl_easy_setopt(c, CURLOPT_URL, req.url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_IPRESOLVE, CURL_IPRESOLVE_V4);
    curl_easy_setopt(c, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
    curl_easy_setopt(c, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(c, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(c, CURLOPT_TCP_KEEPALIVE, 1L);
    // A count of 15000 gives 15 seconds for both idle time and interval. Anything under 1000 gives
    // 0 and falls back to 30.
    long ka = static_cast<long>(ex.keepAlivePeriod.count() / 1000);
    curl_easy_setopt(c, CURLOPT_TCP_KEEPIDLE, ka > 0 ? ka : 30L);
    curl_easy_setopt(c, CURLOPT_TCP_KEEPINTVL, ka > 0 ? ka : 30L);
    curl_easy_setopt(c, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    curlos::UseSystemTrust(c);
    // The proxy is chosen by the caller; libcurl must not read the environment.
    curl_easy_setopt(c, CURLOPT_PROXY, ex.proxy.c_str());
    // An empty CURLOPT_PROXY turns proxying off, and an empty no-proxy list applies the chosen
    // proxy to every host.
    curl_easy_setopt(c, CURLOPT_NOPROXY, "");
    // libcurl's connect time-out covers TCP and TLS; the progress check
    // splits it into the two phases.
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>((ex.connectTimeout + ex.tlsHandshakeTimeout).count()));
    // A zero total sets no whole-request limit.
    if (ex.total.count() > 0) curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(ex.total.count()));
    curl_easy_setopt(c, CURLOPT_EXPECT_100_TIMEOUT_MS, static_cast<long>(ex.expectContinueTimeout.count()));
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
    curl_easy_setopt(c, CURLOPT_OPENSOCKETFUNCTION, onOpenSocket);
    curl_easy_setopt(c, CURLOPT_OPENSOCKETDATA, &t);
    curl_easy_setopt(c, CURLOPT_PREREQFUNCTION, onPrereq);
    curl_easy_setopt(c, CURLOPT_PREREQDATA, &t);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
    // GET with an empty body is sent as a plain GET. Any other method sends the body through
    // POSTFIELDS, which makes a POST unless CUSTOMREQUEST renames it, for example to PUT. libcurl
    // does not copy req.body.
    if (req.method == "HEAD") {
      curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
    } else if (req.method != "GET" || !req.body.empty()) {
      curl_easy_setopt(c, CURLOPT_POSTFIELDS, req.body.data());
      curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
      if (req.method != "POST") curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, req.method.c_str());
    }
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, hdrs);

    // Blocks until the transfer ends; every callback runs on this thread.
    CURLcode rc = curl_easy_perform(c);
    long code = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &code);
    resp.status = static_cast<int>(code);
    base::Error err;
    // A write error caused by the body cap or a refusing sink is a deliberate stop, so the
    // response counts as complete.
    if (rc == CURLE_WRITE_ERROR && (t.capped || t.sinkStopped)) {
      rc = CURLE_OK;  // we stopped reading on purpose
    }
    if (rc != CURLE_OK) {
      err = curlError(rc, t, errbuf);
      // Once a final status and its headers have arrived, a later failure, such as the deadline
      // while reading the body, is returned in resp.readErr with the response instead of as the
      // call's error.
      if (t.headersDone && code > 0) {
        // The answer arrived; only its body failed.
        resp.readErr = err;
        err = {};
      }
    }
    // The handle and header list are released on both the error path and the success path before
    // returning.
    curl_slist_free_all(hdrs);
    curl_easy_cleanup(c);
    if (err) return err;
    return resp;
  }
};

}  // namespace

std::shared_ptr<Transport> NewSystemTransport() { return std::make_shared<CurlTransport>(); }

}  // namespace http
