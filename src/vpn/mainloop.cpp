// The main loop's task, the user's Disconnect with bounded waits, and
// automatic reconnection with a generation number instead of cancellation
// (how they stay consistent: session.h).
#include <exception>

#include "applog/applog.h"
#include "base/i18n.h"
#include "base/text.h"
#include "vpn/helpers.h"
#include "vpn/library_sockets.h"
#include "vpn/session.h"
#include "vpn/sessionlimit.h"

namespace vpn {

std::string describeUnexpectedDisconnect(const std::string& text) {
  std::string l = base::ToLower(text);
  if (base::Contains(l, "idle timeout"))
    return base::S("Server idle timeout. Routes restored. Will not auto-reconnect.",
                   "服务器因空闲超时断开。系统路由已恢复，不会自动重连。");
  if (base::Contains(l, "expir") || base::Contains(text, "到期") || base::Contains(l, "license"))
    return base::S("Account or license expired. Routes restored. Will not auto-reconnect.",
                   "服务器因账号到期或许可失效断开。系统路由已恢复，不会自动重连。");
  if (base::Contains(l, "administrator") || base::Contains(l, "logged out") || base::Contains(l, "logged off"))
    return base::S("Session ended by an administrator. Routes restored. Will not auto-reconnect.",
                   "会话被管理员终止。系统路由已恢复，不会自动重连。");
  if (isServerInitiatedDisconnect(text))
    return base::S("Server ended the session (kicked, admin, or peer). Routes restored. Will not auto-reconnect.",
                   "服务器主动断开（账号被挤下线、管理员踢线或对端终止会话）。系统路由已恢复，不会自动重连。");
  return base::S("Tunnel dropped. Routes restored. Will try auto-reconnect, or connect again manually.",
                 "隧道已中断，系统路由已恢复。将尝试自动重连；也可手动再连。");
}

std::string describeKillSwitchDrop(bool serverEnded) {
  if (serverEnded)
    return base::S("Server ended the session. Kill Switch is blocking traffic outside the tunnel. Will not auto-reconnect.",
                   "服务器主动断开会话。Kill Switch 正在阻止隧道外的流量，不会自动重连。");
  return base::S("Tunnel dropped. Kill Switch is blocking traffic outside the tunnel.",
                 "隧道已中断，Kill Switch 正在阻止隧道外的流量。");
}

std::string describeHeldAtStart() {
  return base::S("The kill switch is blocking traffic; disconnect to release.",
                 "Kill Switch 正在阻断流量；断开连接即可解除。");
}

void Session::runMainloop(AttemptPtr a) {
  try {
    for (;;) {
      if (!live(a.get())) return;
      int rc = lib_.Mainloop(a->vpninfo, 300, 10);
      if (!live(a.get())) return;
      if (rc < 0) break;
    }
    tunnelEnded(a);
  } catch (const std::exception& e) {
    applog::Errorf("mainloop panic: %v", e.what());
  }
  // Leaving drops this task's reference: the context goes with the last.
}

void Session::tunnelEnded(const AttemptPtr& a) {
  bool ks;
  std::string peer, nativeErr;
  {
    std::lock_guard lock(mu);
    if (current != a) return;  // a Disconnect or a newer Connect does the rest
    ks = killSwitch;
    mendBlocked = true;
    peer = a->peer;
    nativeErr = lastNativeErr;
    if (ks) {
      hold = Hold{true, peer, buildConnectURL(lastOpt.ServerURL, lastOpt.GatewayAddress)};
      ++holdVersion;
    }
  }
  if (ks) {
    log("Warning", "Kill Switch 已启用：未恢复系统路由，以阻止流量泄漏");
    // The half routes went with the tunnel device: block in their place.
    reassertHold();
  } else {
    log("Warning", "隧道中断，正在恢复路由…");
    netcfg_->RestoreKeepingChina();
    if (!peer.empty()) netcfg::DeleteHostRoute32(net_, peer);
  }
  const std::int64_t e = a->epoch;
  retire(a.get());
  setTransportFor(e, nullptr, "—");
  bool serverEnded = isServerInitiatedDisconnect(nativeErr);
  if (serverEnded) {
    {
      std::lock_guard lock(mu);
      if (epoch == e) autoReconnect = false;
    }
    if (publish(e, nullptr, StateError, ks ? describeKillSwitchDrop(true) : describeUnexpectedDisconnect(nativeErr)))
      log("Info", "服务器主动断开会话，已跳过自动重连");
    return;
  }
  if (!publish(e, nullptr, StateError, ks ? describeKillSwitchDrop(false) : describeUnexpectedDisconnect(nativeErr)))
    return;
  scheduleAutoReconnect(e);
}

void Session::sendCancelLocked(const Attempt& a) {
  if (!native::ValidCmdPipe(a.cmdPipe)) return;
  if (base::Error err = lib_.SendCmd(a.cmdPipe, 'x')) log("Warning", "发送断开命令失败: " + err.Text());
}

bool Session::waitChan(const std::shared_ptr<base::Signal>& s, base::Millis timeout) {
  if (!s) return true;
  return clock_.Wait(*s, timeout);
}

void Session::Disconnect() {
  try {
    AttemptPtr a;
    std::vector<std::string> peers;
    std::int64_t e;
    bool wasConnecting;
    auto cleaned = std::make_shared<base::Signal>();
    {
      std::lock_guard lock(mu);
      autoReconnect = false;
      mendBlocked = true;
      e = ++epoch;  // pending reconnect and reset tasks become stale
      a = std::move(current);
      wasConnecting = a && connecting;
      connecting = false;
      // Only what still runs is waited for; without this every Disconnect
      // would add to the list for good.
      std::erase_if(closing, [](const auto& s) { return s->Fired(); });
      if (a) {
        sendCancelLocked(*a);
        closing.push_back(a->finished);
        if (!a->peer.empty()) peers.push_back(a->peer);
      }
      if (hold.on && !hold.peer.empty() && (peers.empty() || peers[0] != hold.peer)) peers.push_back(hold.peer);
      hold = Hold{};
      ++holdVersion;
      closing.push_back(cleaned);
    }
    // The attempt is no longer current: whatever its blocked library call
    // returns now, it leaves as cancelled.
    if (wasConnecting) EndLibraryConnections();
    std::shared_ptr<base::Signal> finished = a ? a->finished : nullptr;
    a.reset();
    background([this, peers, cleaned] {
      followNetwork(false);
      netcfg_->Restore();
      for (const auto& p : peers) netcfg::DeleteHostRoute32(net_, p);
      cleaned->Fire();
    });
    if (!waitChan(cleaned, kCleanupWait)) log("Warning", "网络恢复较慢，已在后台继续清理路由");
    setTransportFor(e, nullptr, "—");
    // A loop that does not end keeps its context; the next Connect waits
    // for it before anything new starts.
    if (!waitChan(finished, kMainDoneWait)) log("Warning", "断开等待超时，跳过释放 OpenConnect 上下文以免崩溃");
    publish(e, nullptr, StateDisconnected, base::S("Disconnected", "已断开"));
  } catch (const std::exception& ex) {
    applog::Errorf("Disconnect panic: %v", ex.what());
  }
}

bool Session::WaitSettled(base::Millis limit) {
  std::vector<std::shared_ptr<base::Signal>> pending;
  {
    std::lock_guard lock(mu);
    pending = closing;
  }
  const base::WallTime end = clock_.Now() + limit;
  for (const auto& s : pending) {
    auto left = std::chrono::duration_cast<base::Millis>(end - clock_.Now());
    if (left.count() < 0) left = base::Millis(0);
    if (!waitChan(s, left)) return false;
  }
  return true;
}

void Session::scheduleAutoReconnect(std::int64_t e) {
  std::int64_t n;
  Options opt;
  // A down link is not an attempt: wait for the watch to see it back.
  if (!netcfg::DetectPhysicalEgress(net_, netcfg_->InterfaceIndex())) {
    bool first;
    {
      std::lock_guard lock(mu);
      if (!autoReconnect || epoch != e) return;
      first = !waitingForLink;
      waitingForLink = true;
    }
    if (first) log("Warning", "没有可用的网络，等待网络恢复后自动重连");
    publish(e, nullptr, StateReconnecting, base::S("Waiting for the network…", "正在等待网络恢复…"));
    return;
  }
  {
    std::unique_lock lock(mu);
    if (!autoReconnect || epoch != e) return;
    waitingForLink = false;
    if (reconnectAttempts >= kMaxReconnectAttempts) {
      lock.unlock();
      log("Warning", "自动重连已达上限，请手动再连（若仍被踢，请确认没有其它设备占用同一账号）");
      return;
    }
    n = ++reconnectAttempts;
    opt = lastOpt;
  }
  if (opt.ServerURL.empty() || opt.GatewayAddress.empty()) return;
  // The timer exists before the announcement, so whoever sees state 2 can
  // count on it.
  later(kReconnectDelay, [this, e, opt] {
    {
      std::lock_guard lock(mu);
      if (epoch != e || !autoReconnect || state != StateReconnecting) return;
    }
    // The link went in the meantime: the attempt is given back and waits.
    if (!netcfg::DetectPhysicalEgress(net_, netcfg_->InterfaceIndex())) {
      {
        std::lock_guard lock(mu);
        if (epoch != e || !autoReconnect) return;
        if (reconnectAttempts > 0) --reconnectAttempts;
        waitingForLink = true;
      }
      log("Warning", "没有可用的网络，等待网络恢复后自动重连");
      publish(e, nullptr, StateReconnecting, base::S("Waiting for the network…", "正在等待网络恢复…"));
      return;
    }
    if (!publish(e, nullptr, StateReconnecting, base::S("Reconnecting…", "正在自动重连…"))) return;
    base::Error err = connectCaught(opt, true, e);
    if (err && !base::Is(err, ErrConnectCancelled)) log("Warning", "自动重连失败: " + err.Text());
  });
  if (!publish(e, nullptr, StateReconnecting,
               base::Sf("Tunnel dropped. Reconnecting in 3s (%d/%d)…", "隧道已中断，将在 3 秒后自动重连（%d/%d）…", n,
                        kMaxReconnectAttempts)))
    return;
  log("Info", base::Sprintf("将在 3 秒后自动重连（%d/%d）…", n, kMaxReconnectAttempts));
}

void Session::scheduleResetReconnectAttempts(std::int64_t e) {
  later(kResetAfter, [this, e] {
    std::lock_guard lock(mu);
    if (epoch == e && state == StateConnected) reconnectAttempts = 0;
  });
}

}  // namespace vpn
