// WinHTTP transport: one session, connection and request per exchange,
// redirects, cookies and keep-alive switched off (the portable client does
// the first two itself).
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <winhttp.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "base/format.h"
#include "base/text.h"
#include "http/http.h"
#include "http/url.h"
#include "sys/win32_text.h"

#ifndef WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3
#define WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3 0x00002000
#endif

namespace http {
namespace {

using SteadyClock = std::chrono::steady_clock;

struct Handle {
  HINTERNET h = nullptr;
  ~Handle() {
    if (h) WinHttpCloseHandle(h);
  }
};

// Closes the request handle when the whole-request deadline passes, which
// makes a blocked WinHTTP call return ERROR_WINHTTP_OPERATION_CANCELLED.
class Watchdog {
 public:
  Watchdog(HINTERNET* req, std::mutex* mu, std::chrono::milliseconds total) : req_(req), mu_(mu) {
    if (total.count() <= 0) return;
    thread_ = std::thread([this, total] {
      std::unique_lock lock(cvMu_);
      if (cv_.wait_for(lock, total, [this] { return done_; })) return;
      std::lock_guard g(*mu_);
      if (*req_) {
        WinHttpCloseHandle(*req_);
        *req_ = nullptr;
        fired_ = true;
      }
    });
  }
  ~Watchdog() {
    {
      std::lock_guard lock(cvMu_);
      done_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
  }
  bool fired() const { return fired_; }

 private:
  HINTERNET* req_;
  std::mutex* mu_;
  std::mutex cvMu_;
  std::condition_variable cv_;
  bool done_ = false;
  bool fired_ = false;
  std::thread thread_;
};

base::Error winhttpError(DWORD code, const URL& u, bool connected, bool headers, bool deadline) {
  std::string hostPort = u.host + ":" + std::to_string(u.EffectivePort());
  if (deadline) {
    return base::Error::New(headers ? "context deadline exceeded (Client.Timeout exceeded while reading body)"
                                    : "context deadline exceeded (Client.Timeout exceeded while awaiting headers)");
  }
  switch (code) {
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
      return base::Errorf("dial tcp: lookup %s: no such host", u.host);
    case ERROR_WINHTTP_CANNOT_CONNECT:
    case WSAECONNREFUSED:
      return base::Errorf("dial tcp %s: connectex: connection refused", hostPort);
    case ERROR_WINHTTP_TIMEOUT:
    case WSAETIMEDOUT:  // what Wine's WinHTTP reports
      if (!connected) return base::Errorf("dial tcp %s: i/o timeout", hostPort);
      return base::Error::New(headers ? "timeout reading body" : "timeout awaiting response headers");
    case ERROR_WINHTTP_SECURE_FAILURE:
    case ERROR_WINHTTP_SECURE_INVALID_CA:
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
    case ERROR_WINHTTP_SECURE_CERT_REVOKED:
    case ERROR_WINHTTP_SECURE_INVALID_CERT:
      return base::Errorf("tls: failed to verify certificate (WinHTTP error %d)", static_cast<int>(code));
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
      return base::Errorf("tls: handshake failure (WinHTTP error %d)", static_cast<int>(code));
    case ERROR_WINHTTP_CONNECTION_ERROR:
      return base::Error::New("connection reset by peer");
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
      return base::Error::New("malformed HTTP response");
    default:
      return base::Errorf("WinHTTP error %d", static_cast<int>(code));
  }
}

std::wstring proxyHostPort(const std::string& proxy) {
  auto u = ParseURL(proxy);
  if (!u) return sys::Wide(proxy);
  return sys::Wide(u->host + ":" + std::to_string(u->EffectivePort()));
}

class WinHttpTransport final : public Transport {
 public:
  base::Result<Response> RoundTrip(const Request& req, const Exchange& ex) override {
    auto parsed = ParseURL(req.url);
    if (!parsed) return parsed.error();
    const URL& u = *parsed;
    bool https = u.scheme == "https";

    std::wstring proxy = ex.proxy.empty() ? std::wstring() : proxyHostPort(ex.proxy);
    Handle session;
    session.h = WinHttpOpen(L"", proxy.empty() ? WINHTTP_ACCESS_TYPE_NO_PROXY : WINHTTP_ACCESS_TYPE_NAMED_PROXY,
                            proxy.empty() ? WINHTTP_NO_PROXY_NAME : proxy.c_str(), WINHTTP_NO_PROXY_BYPASS, 0);
    if (!session.h) return winhttpError(GetLastError(), u, false, false, false);
    int connectMs = static_cast<int>(ex.connectTimeout.count());
    int sendMs = static_cast<int>(ex.tlsHandshakeTimeout.count());
    int recvMs = static_cast<int>(ex.responseHeaderTimeout.count());
    WinHttpSetTimeouts(session.h, 0, connectMs, sendMs, recvMs);
    // TLS 1.2 and later; systems that do not know 1.3 refuse the flag.
    DWORD protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 | WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3;
    if (!WinHttpSetOption(session.h, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols)) {
      protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2;
      WinHttpSetOption(session.h, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols);
    }
    DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
    WinHttpSetOption(session.h, WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof never);

    Handle conn;
    conn.h = WinHttpConnect(session.h, sys::Wide(u.host).c_str(), static_cast<INTERNET_PORT>(u.EffectivePort()), 0);
    if (!conn.h) return winhttpError(GetLastError(), u, false, false, false);
    std::string target = (u.path.empty() ? "/" : u.path) + (u.hasQuery ? "?" + u.query : "");
    std::mutex reqMu;
    HINTERNET request = WinHttpOpenRequest(conn.h, sys::Wide(req.method).c_str(), sys::Wide(target).c_str(), nullptr,
                                           WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                           https ? WINHTTP_FLAG_SECURE : 0);
    if (!request) return winhttpError(GetLastError(), u, false, false, false);
    auto closeRequest = [&] {
      std::lock_guard g(reqMu);
      if (request) WinHttpCloseHandle(request);
      request = nullptr;
    };
    // The wait for the answer's header has an option of its own; without
    // it some WinHTTP versions wait for ever.
    DWORD headerWait = static_cast<DWORD>(recvMs);
    WinHttpSetOption(request, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &headerWait, sizeof headerWait);
    DWORD features = WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_REDIRECTS | WINHTTP_DISABLE_KEEP_ALIVE;
    WinHttpSetOption(request, WINHTTP_OPTION_DISABLE_FEATURE, &features, sizeof features);

    std::string headerText;
    bool hasConnection = false;
    for (const auto& h : req.headers) {
      if (base::EqualFold(h.name, "Connection")) hasConnection = true;
      headerText += h.name + ": " + h.value + "\r\n";
    }
    if (!hasConnection) headerText += "Connection: close\r\n";
    std::wstring wHeaders = sys::Wide(headerText);

    Response resp;
    bool connected = false, headersDone = false;
    DWORD failure = 0;
    {
      Watchdog dog(&request, &reqMu, ex.total);
      auto call = [&](auto fn) -> bool {
        HINTERNET h;
        {
          std::lock_guard g(reqMu);
          h = request;
        }
        if (!h) {
          failure = ERROR_WINHTTP_OPERATION_CANCELLED;
          return false;
        }
        if (fn(h)) return true;
        failure = GetLastError();
        return false;
      };
      auto sendStart = SteadyClock::now();
      bool ok = call([&](HINTERNET h) {
        return WinHttpSendRequest(h, wHeaders.c_str(), static_cast<DWORD>(-1L),
                                  req.body.empty() ? WINHTTP_NO_REQUEST_DATA : const_cast<char*>(req.body.data()),
                                  static_cast<DWORD>(req.body.size()), static_cast<DWORD>(req.body.size()), 0);
      });
      if (ok) connected = true;
      ok = ok && call([&](HINTERNET h) { return WinHttpReceiveResponse(h, nullptr); });
      if (ok) {
        headersDone = true;
        call([&](HINTERNET h) {
          DWORD status = 0, len = sizeof status;
          if (!WinHttpQueryHeaders(h, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX,
                                   &status, &len, WINHTTP_NO_HEADER_INDEX)) {
            return FALSE;
          }
          resp.status = static_cast<int>(status);
          DWORD size = 0;
          WinHttpQueryHeaders(h, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX, nullptr, &size,
                              WINHTTP_NO_HEADER_INDEX);
          std::wstring raw(size / sizeof(wchar_t) + 1, L'\0');
          if (WinHttpQueryHeaders(h, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX, raw.data(), &size,
                                  WINHTTP_NO_HEADER_INDEX)) {
            raw.resize(size / sizeof(wchar_t));
            auto lines = base::Split(sys::Narrow(raw), "\r\n");
            for (std::size_t i = 1; i < lines.size(); ++i) {
              auto colon = lines[i].find(':');
              if (colon == std::string::npos) continue;
              resp.headers.push_back({lines[i].substr(0, colon), base::TrimSpace(lines[i].substr(colon + 1))});
            }
          }
          return TRUE;
        });
        if (req.method != "HEAD") {
          std::size_t delivered = 0;
          char buf[16384];
          for (;;) {
            std::size_t room = ex.maxBody > delivered ? ex.maxBody - delivered : 0;
            if (room == 0) {
              // Cap reached: find out whether anything follows, read no more.
              DWORD avail = 0;
              bool more = call([&](HINTERNET h) { return WinHttpQueryDataAvailable(h, &avail); }) && avail > 0;
              resp.truncated = more;
              failure = 0;
              break;
            }
            DWORD want = static_cast<DWORD>(room < sizeof buf ? room : sizeof buf);
            DWORD got = 0;
            if (!call([&](HINTERNET h) { return WinHttpReadData(h, buf, want, &got); })) {
              resp.readErr = winhttpError(failure, u, true, true, dog.fired());
              failure = 0;
              break;
            }
            if (got == 0) break;
            if (ex.bodySink) {
              if (!ex.bodySink(buf, got)) break;
            } else {
              resp.body.append(buf, got);
            }
            delivered += got;
          }
        }
      }
      closeRequest();
      if (failure != 0) {
        // A handshake that ran into its time-out can come back as a channel
        // error (Wine does this); the clock tells the two apart.
        if (https && !connected && failure == ERROR_WINHTTP_SECURE_CHANNEL_ERROR &&
            SteadyClock::now() - sendStart >= ex.tlsHandshakeTimeout) {
          return base::Error::New("TLS handshake timeout");
        }
        return winhttpError(failure, u, connected, headersDone, dog.fired());
      }
    }
    return resp;
  }
};

std::once_flag g_wsaOnce;

}  // namespace

std::shared_ptr<Transport> NewSystemTransport() { return std::make_shared<WinHttpTransport>(); }

std::vector<std::string> LookupIPv4(const std::string& host) {
  std::call_once(g_wsaOnce, [] {
    WSADATA d;
    WSAStartup(MAKEWORD(2, 2), &d);
  });
  std::vector<std::string> out;
  ADDRINFOW hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  ADDRINFOW* res = nullptr;
  if (GetAddrInfoW(sys::Wide(host).c_str(), nullptr, &hints, &res) != 0) return out;
  for (ADDRINFOW* a = res; a; a = a->ai_next) {
    auto* sin = reinterpret_cast<sockaddr_in*>(a->ai_addr);
    const unsigned char* b = reinterpret_cast<const unsigned char*>(&sin->sin_addr);
    std::string s = base::Sprintf("%d.%d.%d.%d", b[0], b[1], b[2], b[3]);
    bool seen = false;
    for (auto& o : out) seen = seen || o == s;
    if (!seen) out.push_back(s);
  }
  FreeAddrInfoW(res);
  return out;
}

}  // namespace http
