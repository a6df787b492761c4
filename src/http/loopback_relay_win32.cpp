// The loopback relay: one thread owns every socket of it and moves bytes
// between WinHTTP's loopback connection and the IPv4 connection that
// connection stands for.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <mstcpip.h>
#include <windows.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "base/format.h"
#include "base/text.h"
#include "http/loopback_relay.h"
#include "sys/win32_text.h"

#ifndef WSA_FLAG_NO_HANDLE_INHERIT
#define WSA_FLAG_NO_HANDLE_INHERIT 0x80
#endif

namespace http {
namespace {

using SteadyClock = std::chrono::steady_clock;

// The first connection and one resend (after a client-certificate request).
constexpr int kMaxConnections = 2;
constexpr std::size_t kMaxConnectHead = 8192;
constexpr std::size_t kMaxBuffered = 1 << 20;  // per direction

void startWinsock() {
  static std::once_flag once;
  std::call_once(once, [] {
    WSADATA d;
    WSAStartup(MAKEWORD(2, 2), &d);
  });
}

// Sockets are inheritable by default; child processes must not get ours.
SOCKET newSocket(int type, int protocol) {
  SOCKET s = WSASocketW(AF_INET, type, protocol, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) {  // systems before Windows 7 SP1 do not know the flag
    s = WSASocketW(AF_INET, type, protocol, nullptr, 0, WSA_FLAG_OVERLAPPED);
    if (s != INVALID_SOCKET) SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
  }
  return s;
}

void setNonBlocking(SOCKET s) {
  u_long on = 1;
  ioctlsocket(s, FIONBIO, &on);
}

// Closes with a reset, so that a reader on the other end sees an error and
// not the end of a body that is delimited by the connection's close.
void resetClose(SOCKET s) {
  linger l{1, 0};
  setsockopt(s, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&l), sizeof l);
  closesocket(s);
}

timeval toTimeval(SteadyClock::duration d) {
  auto us = std::chrono::duration_cast<std::chrono::microseconds>(d).count();
  if (us < 0) us = 0;
  timeval tv;
  tv.tv_sec = static_cast<long>(us / 1000000);
  tv.tv_usec = static_cast<long>(us % 1000000);
  return tv;
}

struct Lookup {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  int rc = 0;
  std::vector<in_addr> addrs;
};

// The system resolver has no time-out of its own before Windows 8, so the
// lookup runs on a thread of its own and the caller waits only until its
// deadline; a late answer is dropped with the shared state.
base::Result<std::vector<in_addr>> resolveIPv4(const std::string& host, SteadyClock::time_point until,
                                               const std::string& prefix) {
  in_addr literal{};
  if (InetPtonW(AF_INET, sys::Wide(host).c_str(), &literal) == 1) return std::vector<in_addr>{literal};
  auto lk = std::make_shared<Lookup>();
  std::thread([lk, name = sys::Wide(host)] {
    ADDRINFOW hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    ADDRINFOW* res = nullptr;
    int rc = GetAddrInfoW(name.c_str(), nullptr, &hints, &res);
    std::vector<in_addr> addrs;
    for (ADDRINFOW* a = rc == 0 ? res : nullptr; a; a = a->ai_next) {
      if (a->ai_family == AF_INET) addrs.push_back(reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr);
    }
    if (res) FreeAddrInfoW(res);
    std::lock_guard g(lk->mu);
    lk->rc = rc;
    lk->addrs = std::move(addrs);
    lk->done = true;
    lk->cv.notify_all();
  }).detach();
  std::unique_lock lock(lk->mu);
  if (!lk->cv.wait_until(lock, until, [&] { return lk->done; })) {
    return base::Errorf("%sdial tcp: lookup %s: i/o timeout", prefix, host);
  }
  if (lk->rc != 0 || lk->addrs.empty()) return base::Errorf("%sdial tcp: lookup %s: no such host", prefix, host);
  return lk->addrs;
}

// Connects to the addresses in turn, each with an equal share of the time
// left. A readable wake socket (when given) gives up at once.
base::Result<SOCKET> dialIPv4(const std::vector<in_addr>& addrs, int port, const std::string& hostPort,
                              const std::string& prefix, SteadyClock::time_point until,
                              std::chrono::milliseconds keepAlive, SOCKET wake = INVALID_SOCKET) {
  int lastErr = WSAETIMEDOUT;
  for (std::size_t i = 0; i < addrs.size(); ++i) {
    auto now = SteadyClock::now();
    if (now >= until) break;
    auto attemptEnd = now + (until - now) / static_cast<long>(addrs.size() - i);
    SOCKET s = newSocket(SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) {
      lastErr = WSAGetLastError();
      continue;
    }
    setNonBlocking(s);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<u_short>(port));
    sa.sin_addr = addrs[i];
    int err = 0;
    if (connect(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
      err = WSAGetLastError();
      if (err == WSAEWOULDBLOCK) {
        fd_set w, x, r;
        FD_ZERO(&w);
        FD_ZERO(&x);
        FD_ZERO(&r);
        FD_SET(s, &w);
        FD_SET(s, &x);
        if (wake != INVALID_SOCKET) FD_SET(wake, &r);
        timeval tv = toTimeval(attemptEnd - SteadyClock::now());
        int n = select(0, &r, &w, &x, &tv);
        if (n > 0 && FD_ISSET(s, &w)) {
          err = 0;
        } else if (n > 0 && FD_ISSET(s, &x)) {
          int soErr = 0, len = sizeof soErr;
          getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&soErr), &len);
          err = soErr ? soErr : WSAECONNREFUSED;
        } else if (n > 0) {
          closesocket(s);
          return base::Errorf("%sdial tcp %s: operation was canceled", prefix, hostPort);
        } else {
          err = n == 0 ? WSAETIMEDOUT : WSAGetLastError();
        }
      }
    }
    if (err != 0) {
      lastErr = err;
      closesocket(s);
      continue;
    }
    tcp_keepalive ka{1, static_cast<ULONG>(keepAlive.count()), static_cast<ULONG>(keepAlive.count())};
    DWORD bytes = 0;
    WSAIoctl(s, SIO_KEEPALIVE_VALS, &ka, sizeof ka, nullptr, 0, &bytes, nullptr, nullptr);
    return s;
  }
  if (lastErr == WSAETIMEDOUT) return base::Errorf("%sdial tcp %s: i/o timeout", prefix, hostPort);
  if (lastErr == WSAECONNREFUSED) return base::Errorf("%sdial tcp %s: connectex: connection refused", prefix, hostPort);
  return base::Errorf("%sdial tcp %s: connectex: Winsock error %d", prefix, hostPort, lastErr);
}

// One WinHTTP connection (c) and the connection it stands for (u).
struct Pair {
  SOCKET c = INVALID_SOCKET, u = INVALID_SOCKET;
  bool awaitingConnect = false;  // collecting WinHTTP's CONNECT request
  std::string head, toU, toC;
  bool cEof = false, uEof = false, cShut = false, uShut = false;
};

}  // namespace

struct LoopbackRelay::State {
  RelayPlan plan;
  std::string hostPort, prefix;
  std::vector<in_addr> addrs;
  SOCKET listener = INVALID_SOCKET;
  SOCKET firstUpstream = INVALID_SOCKET;
  SOCKET wake = INVALID_SOCKET;  // the owner's; the thread only reads it
  sockaddr_in wakeAddr{};
  int port = 0;
  std::atomic<bool> stop{false};
  mutable std::mutex mu;
  bool deadlinePassed = false;  // guarded by mu
  base::Error redialError;      // guarded by mu
  std::thread thread;

  void run();
  bool redial(Pair& p);
  bool takeConnectHead(Pair& p);
  bool pump(Pair& p, fd_set& rd);
  std::vector<char> chunk = std::vector<char>(65536);
};

bool LoopbackRelay::State::redial(Pair& p) {
  auto until = SteadyClock::now() + plan.connectTimeout;
  if (plan.deadline && *plan.deadline < until) until = *plan.deadline;
  auto s = dialIPv4(addrs, plan.port, hostPort, prefix, until, plan.keepAlivePeriod, wake);
  if (!s) {
    std::lock_guard g(mu);
    redialError = s.error();
    return false;
  }
  p.u = *s;
  return true;
}

// Answers WinHTTP's CONNECT for the one expected target; anything else
// ends the connection.
bool LoopbackRelay::State::takeConnectHead(Pair& p) {
  auto end = p.head.find("\r\n\r\n");
  if (end == std::string::npos) return p.head.size() <= kMaxConnectHead;
  auto line = p.head.substr(0, p.head.find("\r\n"));
  auto parts = base::Split(line, " ");
  if (parts.size() != 3 || parts[0] != "CONNECT" || !base::EqualFold(parts[1], plan.tunnelTarget)) return false;
  if (p.u == INVALID_SOCKET && !redial(p)) return false;
  p.toC = "HTTP/1.1 200 Connection established\r\n\r\n";
  p.toU = p.head.substr(end + 4);
  p.head.clear();
  p.awaitingConnect = false;
  return true;
}

// One round of reads and writes; false ends the pair. Each side is read
// and written until it would block: under Wine every socket call is a trip
// to the server process, so fewer rounds matter.
bool LoopbackRelay::State::pump(Pair& p, fd_set& rd) {
  auto readInto = [&](SOCKET s, std::string& to, bool& eof) {
    while (to.size() < kMaxBuffered) {
      int got = recv(s, chunk.data(), static_cast<int>(chunk.size()), 0);
      if (got == 0) {
        eof = true;
        return true;
      }
      if (got < 0) return WSAGetLastError() == WSAEWOULDBLOCK;
      to.append(chunk.data(), static_cast<std::size_t>(got));
      if (static_cast<std::size_t>(got) < chunk.size()) break;  // drained for now
    }
    return true;
  };
  auto writeFrom = [&](SOCKET s, std::string& from) {
    while (!from.empty()) {
      int sent = send(s, from.data(), static_cast<int>(from.size()), 0);
      if (sent < 0) return WSAGetLastError() == WSAEWOULDBLOCK;
      from.erase(0, static_cast<std::size_t>(sent));
    }
    return true;
  };
  if (FD_ISSET(p.c, &rd)) {
    if (!readInto(p.c, p.awaitingConnect ? p.head : p.toU, p.cEof)) return false;
    if (p.awaitingConnect && (p.cEof || !takeConnectHead(p))) return false;
  }
  if (p.u != INVALID_SOCKET && FD_ISSET(p.u, &rd) && !readInto(p.u, p.toC, p.uEof)) return false;
  if (p.u != INVALID_SOCKET && !writeFrom(p.u, p.toU)) return false;
  if (!writeFrom(p.c, p.toC)) return false;
  // Pass each end's close on once its bytes are through.
  if (p.cEof && p.toU.empty() && !p.uShut && p.u != INVALID_SOCKET) {
    shutdown(p.u, SD_SEND);
    p.uShut = true;
  }
  if (p.uEof && p.toC.empty() && !p.cShut) {
    shutdown(p.c, SD_SEND);
    p.cShut = true;
  }
  return !(p.cEof && p.uEof && p.toU.empty() && p.toC.empty());
}

void LoopbackRelay::State::run() {
  Pair p;
  bool active = false, expired = false;
  int accepted = 0;
  auto endPair = [&](bool reset) {
    if (p.c != INVALID_SOCKET) reset ? resetClose(p.c) : (void)closesocket(p.c);
    if (p.u != INVALID_SOCKET) closesocket(p.u);
    p = Pair{};
    active = false;
  };
  while (!stop) {
    fd_set rd, wr;
    FD_ZERO(&rd);
    FD_ZERO(&wr);
    FD_SET(wake, &rd);
    if (listener != INVALID_SOCKET && accepted < kMaxConnections) FD_SET(listener, &rd);
    if (active) {
      if (p.awaitingConnect || (p.toU.size() < kMaxBuffered && !p.cEof)) FD_SET(p.c, &rd);
      if (p.u != INVALID_SOCKET && !p.awaitingConnect && p.toC.size() < kMaxBuffered && !p.uEof) FD_SET(p.u, &rd);
      if (p.u != INVALID_SOCKET && !p.toU.empty()) FD_SET(p.u, &wr);
      if (!p.toC.empty()) FD_SET(p.c, &wr);
    }
    timeval tv{};
    timeval* tvp = nullptr;
    if (plan.deadline && !expired) {
      tv = toTimeval(*plan.deadline - SteadyClock::now());
      tvp = &tv;
    }
    if (plan.cancelled && !expired) {
      // Looked at four times a second.
      timeval poll = toTimeval(std::chrono::milliseconds(250));
      if (!tvp || poll.tv_sec < tv.tv_sec || (poll.tv_sec == tv.tv_sec && poll.tv_usec < tv.tv_usec)) tv = poll;
      tvp = &tv;
    }
    int n = select(0, &rd, &wr, nullptr, tvp);
    if (stop) break;
    bool cancelNow = plan.cancelled && !expired && plan.cancelled();
    if (cancelNow || (plan.deadline && !expired && SteadyClock::now() >= *plan.deadline)) {
      {
        std::lock_guard g(mu);
        deadlinePassed = true;
      }
      expired = true;
      if (active) endPair(true);
      // A reconnect by WinHTTP is refused at once instead of waiting out
      // its own time-outs in the backlog.
      closesocket(listener);
      listener = INVALID_SOCKET;
      continue;
    }
    if (n < 0) {
      if (active) endPair(true);
      break;
    }
    if (FD_ISSET(wake, &rd)) {
      char b[16];
      recv(wake, b, sizeof b, 0);
      continue;
    }
    if (listener != INVALID_SOCKET && FD_ISSET(listener, &rd)) {
      SOCKET c = accept(listener, nullptr, nullptr);
      if (c == INVALID_SOCKET) continue;
      SetHandleInformation(reinterpret_cast<HANDLE>(c), HANDLE_FLAG_INHERIT, 0);
      setNonBlocking(c);
      if (++accepted == kMaxConnections) {  // no more are answered: refuse them
        closesocket(listener);
        listener = INVALID_SOCKET;
      }
      if (active) endPair(false);  // a resend replaces the connection before it
      p.c = c;
      active = true;
      if (firstUpstream != INVALID_SOCKET) {
        p.u = firstUpstream;
        firstUpstream = INVALID_SOCKET;
      }
      p.awaitingConnect = !plan.tunnelTarget.empty();
      if (!p.awaitingConnect && p.u == INVALID_SOCKET && !redial(p)) endPair(true);
      continue;  // the sets above were made for the pair before
    }
    if (active && !pump(p, rd)) endPair(!(p.cEof && p.uEof));
  }
  if (active) endPair(false);
  if (firstUpstream != INVALID_SOCKET) closesocket(firstUpstream);
  if (listener != INVALID_SOCKET) closesocket(listener);
}

LoopbackRelay::LoopbackRelay(std::unique_ptr<State> st) : st_(std::move(st)) {}

base::Result<std::shared_ptr<LoopbackRelay>> LoopbackRelay::Open(const RelayPlan& plan) {
  startWinsock();
  auto st = std::make_unique<State>();
  st->plan = plan;
  st->hostPort = plan.host + ":" + std::to_string(plan.port);
  st->prefix = plan.viaProxy ? "proxyconnect tcp: " : "";
  auto until = SteadyClock::now() + plan.connectTimeout;
  bool deadlineFirst = plan.deadline && *plan.deadline < until;
  if (deadlineFirst) until = *plan.deadline;
  auto deadlineError = [] {
    return base::Error::New("context deadline exceeded (Client.Timeout exceeded while awaiting headers)");
  };
  auto addrs = resolveIPv4(plan.host, until, st->prefix);
  if (!addrs) return deadlineFirst && SteadyClock::now() >= until ? deadlineError() : addrs.error();
  st->addrs = *addrs;
  auto first = dialIPv4(st->addrs, plan.port, st->hostPort, st->prefix, until, plan.keepAlivePeriod);
  if (!first) return deadlineFirst && SteadyClock::now() >= until ? deadlineError() : first.error();
  st->firstUpstream = *first;

  auto fail = [&](const char* what) {
    int code = WSAGetLastError();
    closesocket(st->firstUpstream);
    if (st->listener != INVALID_SOCKET) closesocket(st->listener);
    if (st->wake != INVALID_SOCKET) closesocket(st->wake);
    return base::Errorf("loopback relay: %s failed (Winsock error %d)", what, code);
  };
  sockaddr_in lo{};
  lo.sin_family = AF_INET;
  lo.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int len = sizeof lo;
  st->listener = newSocket(SOCK_STREAM, IPPROTO_TCP);
  if (st->listener == INVALID_SOCKET) return fail("socket");
  // No other program may bind the same port and take WinHTTP's connection.
  BOOL exclusive = TRUE;
  setsockopt(st->listener, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive),
             sizeof exclusive);
  if (bind(st->listener, reinterpret_cast<sockaddr*>(&lo), sizeof lo) != 0 || listen(st->listener, 4) != 0 ||
      getsockname(st->listener, reinterpret_cast<sockaddr*>(&lo), &len) != 0) {
    return fail("listen");
  }
  st->port = ntohs(lo.sin_port);
  setNonBlocking(st->listener);
  st->wake = newSocket(SOCK_DGRAM, IPPROTO_UDP);
  sockaddr_in w{};
  w.sin_family = AF_INET;
  w.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  len = sizeof w;
  if (st->wake == INVALID_SOCKET || bind(st->wake, reinterpret_cast<sockaddr*>(&w), sizeof w) != 0 ||
      getsockname(st->wake, reinterpret_cast<sockaddr*>(&w), &len) != 0) {
    return fail("wake socket");
  }
  st->wakeAddr = w;
  setNonBlocking(st->wake);
  State* raw = st.get();
  st->thread = std::thread([raw] { raw->run(); });
  return std::shared_ptr<LoopbackRelay>(new LoopbackRelay(std::move(st)));
}

LoopbackRelay::~LoopbackRelay() {
  st_->stop = true;
  sendto(st_->wake, "x", 1, 0, reinterpret_cast<const sockaddr*>(&st_->wakeAddr), sizeof st_->wakeAddr);
  st_->thread.join();
  closesocket(st_->wake);
}

std::string LoopbackRelay::ProxyName() const { return "127.0.0.1:" + std::to_string(st_->port); }

bool LoopbackRelay::DeadlinePassed() const {
  std::lock_guard g(st_->mu);
  return st_->deadlinePassed;
}

base::Error LoopbackRelay::RedialError() const {
  std::lock_guard g(st_->mu);
  return st_->redialError;
}

}  // namespace http
