// WinHTTP transport: one session, connection and request per exchange,
// redirects, cookies and keep-alive switched off (the portable client does
// the first two itself). The TCP connection is made over IPv4 by the
// loopback relay, which WinHTTP takes for its proxy; all WinHTTP calls stay
// on the calling thread, and the whole-request deadline is enforced by the
// relay resetting WinHTTP's connection.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <winhttp.h>

#include <chrono>
#include <mutex>
#include <optional>

#include "base/format.h"
#include "base/text.h"
#include "http/http.h"
#include "http/loopback_relay.h"
#include "http/tls_policy.h"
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

// connected: the request went out (for HTTPS: the handshake was done).
base::Error winhttpError(DWORD code, bool connected, bool headers, bool deadline) {
  if (deadline) {
    return base::Error::New(headers ? "context deadline exceeded (Client.Timeout exceeded while reading body)"
                                    : "context deadline exceeded (Client.Timeout exceeded while awaiting headers)");
  }
  switch (code) {
    case ERROR_WINHTTP_TIMEOUT:
    case WSAETIMEDOUT:  // what Wine's WinHTTP reports
      if (!connected) return base::Error::New("TLS handshake timeout");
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
    case ERROR_WINHTTP_CLIENT_AUTH_CERT_NEEDED:
      return base::Error::New("tls: the server requires a client certificate");
    case ERROR_WINHTTP_CANNOT_CONNECT:
    case ERROR_WINHTTP_CONNECTION_ERROR:
      return base::Error::New("connection reset by peer");
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
      return base::Error::New("malformed HTTP response");
    default:
      return base::Errorf("WinHTTP error %d", static_cast<int>(code));
  }
}

// Where the relay connects: the proxy when there is one (it resolves the
// origin itself), else the origin, whose CONNECT the relay answers for HTTPS.
base::Result<RelayPlan> relayPlan(const URL& u, const Exchange& ex) {
  RelayPlan plan;
  if (!ex.proxy.empty()) {
    auto p = ParseURL(ex.proxy);
    if (!p || p->host.empty()) return base::Errorf("invalid proxy address %q", ex.proxy);
    plan.host = p->host;
    plan.port = p->EffectivePort();
    plan.viaProxy = true;
  } else {
    plan.host = u.host;
    plan.port = u.EffectivePort();
    if (u.scheme == "https") plan.tunnelTarget = u.host + ":" + std::to_string(plan.port);
  }
  plan.connectTimeout = ex.connectTimeout;
  plan.cancelled = ex.cancelled;
  plan.keepAlivePeriod = ex.keepAlivePeriod;
  if (ex.total.count() > 0) plan.deadline = SteadyClock::now() + ex.total;
  return plan;
}

void readHeaders(HINTERNET h, Response& resp) {
  DWORD status = 0, len = sizeof status;
  if (WinHttpQueryHeaders(h, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX,
                          &status, &len, WINHTTP_NO_HEADER_INDEX)) {
    resp.status = static_cast<int>(status);
  }
  DWORD size = 0;
  WinHttpQueryHeaders(h, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX, nullptr, &size,
                      WINHTTP_NO_HEADER_INDEX);
  std::wstring raw(size / sizeof(wchar_t) + 1, L'\0');
  if (!WinHttpQueryHeaders(h, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX, raw.data(), &size,
                           WINHTTP_NO_HEADER_INDEX)) {
    return;
  }
  raw.resize(size / sizeof(wchar_t));
  auto lines = base::Split(sys::Narrow(raw), "\r\n");
  for (std::size_t i = 1; i < lines.size(); ++i) {
    auto colon = lines[i].find(':');
    if (colon == std::string::npos) continue;
    resp.headers.push_back({lines[i].substr(0, colon), base::TrimSpace(lines[i].substr(colon + 1))});
  }
}

class WinHttpTransport final : public Transport {
 public:
  base::Result<Response> RoundTrip(const Request& req, const Exchange& ex) override {
    auto parsed = ParseURL(req.url);
    if (!parsed) return parsed.error();
    const URL& u = *parsed;
    bool https = u.scheme == "https";

    auto plan = relayPlan(u, ex);
    if (!plan) return plan.error();
    auto opened = LoopbackRelay::Open(*plan);
    if (!opened) return opened.error();
    std::shared_ptr<LoopbackRelay> relay = *opened;

    std::wstring proxy = sys::Wide(relay->ProxyName());
    Handle session;
    session.h = WinHttpOpen(L"", WINHTTP_ACCESS_TYPE_NAMED_PROXY, proxy.c_str(), WINHTTP_NO_PROXY_BYPASS, 0);
    if (!session.h) return base::Errorf("WinHTTP error %d", static_cast<int>(GetLastError()));
    int connectMs = static_cast<int>(ex.connectTimeout.count());
    int sendMs = static_cast<int>(ex.tlsHandshakeTimeout.count());
    int recvMs = static_cast<int>(ex.responseHeaderTimeout.count());
    // WinHTTP only resolves and reaches the relay; both are bounded all the same.
    WinHttpSetTimeouts(session.h, connectMs, connectMs, sendMs, recvMs);
    if (auto err = RequireTls12([&](bool withTls13) {
          DWORD protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 | (withTls13 ? WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3 : 0);
          return WinHttpSetOption(session.h, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols) != FALSE;
        })) {
      return err;
    }
    DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
    WinHttpSetOption(session.h, WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof never);

    Handle conn;
    conn.h = WinHttpConnect(session.h, sys::Wide(u.host).c_str(), static_cast<INTERNET_PORT>(u.EffectivePort()), 0);
    if (!conn.h) return base::Errorf("WinHTTP error %d", static_cast<int>(GetLastError()));
    std::string target = (u.path.empty() ? "/" : u.path) + (u.hasQuery ? "?" + u.query : "");
    Handle request;
    request.h = WinHttpOpenRequest(conn.h, sys::Wide(req.method).c_str(), sys::Wide(target).c_str(), nullptr,
                                   WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, https ? WINHTTP_FLAG_SECURE : 0);
    if (!request.h) return base::Errorf("WinHTTP error %d", static_cast<int>(GetLastError()));
    HINTERNET h = request.h;
    // The wait for the answer's header has an option of its own; without
    // it some WinHTTP versions wait for ever.
    DWORD headerWait = static_cast<DWORD>(recvMs);
    WinHttpSetOption(h, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &headerWait, sizeof headerWait);
    DWORD features = WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_REDIRECTS | WINHTTP_DISABLE_KEEP_ALIVE;
    WinHttpSetOption(h, WINHTTP_OPTION_DISABLE_FEATURE, &features, sizeof features);

    std::string headerText;
    bool hasConnection = false;
    for (const auto& hd : req.headers) {
      if (base::EqualFold(hd.name, "Connection")) hasConnection = true;
      headerText += hd.name + ": " + hd.value + "\r\n";
    }
    if (!hasConnection) headerText += "Connection: close\r\n";
    std::wstring wHeaders = sys::Wide(headerText);

    Response resp;
    bool connected = false;
    DWORD failure = 0;
    auto sendStart = SteadyClock::now();
    for (bool resent = false;; resent = true) {
      connected = false;
      bool ok = WinHttpSendRequest(h, wHeaders.c_str(), static_cast<DWORD>(-1L),
                                   req.body.empty() ? WINHTTP_NO_REQUEST_DATA : const_cast<char*>(req.body.data()),
                                   static_cast<DWORD>(req.body.size()), static_cast<DWORD>(req.body.size()), 0);
      if (ok) connected = true;
      ok = ok && WinHttpReceiveResponse(h, nullptr);
      if (ok) break;
      failure = GetLastError();
      if (failure != ERROR_WINHTTP_CLIENT_AUTH_CERT_NEEDED || resent) break;
      // The server asked for a client certificate, perhaps optionally; we
      // have none, so say so and let the server decide on a new connection.
      WinHttpSetOption(h, WINHTTP_OPTION_CLIENT_CERT_CONTEXT, WINHTTP_NO_CLIENT_CERT_CONTEXT, 0);
      failure = 0;
    }
    if (failure != 0) {
      if (relay->DeadlinePassed()) return winhttpError(failure, connected, false, true);
      if (auto err = relay->RedialError()) return err;
      // A handshake that ran into its time-out can come back as a channel
      // error (Wine does this); the clock tells the two apart.
      if (https && !connected && failure == ERROR_WINHTTP_SECURE_CHANNEL_ERROR &&
          SteadyClock::now() - sendStart >= ex.tlsHandshakeTimeout) {
        return base::Error::New("TLS handshake timeout");
      }
      // Plain HTTP has no handshake: a time-out there is the header wait.
      return winhttpError(failure, connected || !https, false, false);
    }

    readHeaders(h, resp);
    if (ex.onHeaders) ex.onHeaders(resp.status, resp.headers);
    if (req.method != "HEAD") {
      std::size_t delivered = 0;
      char buf[16384];
      for (;;) {
        std::size_t room = ex.maxBody > delivered ? ex.maxBody - delivered : 0;
        if (room == 0) {
          // Cap reached: find out whether anything follows, read no more.
          DWORD avail = 0;
          resp.truncated = WinHttpQueryDataAvailable(h, &avail) && avail > 0;
          break;
        }
        DWORD want = static_cast<DWORD>(room < sizeof buf ? room : sizeof buf);
        DWORD got = 0;
        if (!WinHttpReadData(h, buf, want, &got)) {
          resp.readErr = winhttpError(GetLastError(), true, true, relay->DeadlinePassed());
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
