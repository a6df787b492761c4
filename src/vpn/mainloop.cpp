// The main loop's task, the user's Disconnect with bounded waits, and
// automatic reconnection with a generation number instead of cancellation.
#include <exception>

#include "applog/applog.h"
#include "base/i18n.h"
#include "base/text.h"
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

void Session::runMainloop(std::shared_ptr<base::Signal> done) {
  struct SignalOnExit {
    Session* s;
    std::shared_ptr<base::Signal> done;
    ~SignalOnExit() {
      std::lock_guard lock(s->mu);
      done->Fire();
      if (s->mainDone == done) s->mainDone.reset();
    }
  } signal{this, done};
  try {
    for (;;) {
      native::Vpninfo v;
      {
        std::lock_guard lock(mu);
        if (!vpninfo || userCancel) return;
        v = vpninfo;
      }
      int rc = lib_.Mainloop(v, 300, 10);
      {
        std::lock_guard lock(mu);
        if (userCancel) return;
      }
      if (rc < 0) break;
    }
    bool ks;
    std::string peer, nativeErr;
    {
      std::lock_guard lock(mu);
      if (userCancel) return;
      ks = killSwitch;
      peer = hostRoutePeer;
      nativeErr = lastNativeErr;
    }
    if (ks) {
      log("Warning", "Kill Switch 已启用：未恢复系统路由，以阻止流量泄漏");
    } else {
      log("Warning", "隧道中断，正在恢复路由…");
      netcfg_->RestoreKeepingChina();
    }
    {
      std::lock_guard lock(mu);
      // A held host route stays recorded, so that Disconnect can still
      // remove it; otherwise nothing could.
      if (!ks) hostRoutePeer.clear();
      cleanupLocked();
    }
    if (!ks && !peer.empty()) netcfg::DeleteHostRoute32(net_, peer);
    setTransport("—");
    if (isServerInitiatedDisconnect(nativeErr)) {
      {
        std::lock_guard lock(mu);
        autoReconnect = false;
      }
      setState(StateError, describeUnexpectedDisconnect(nativeErr));
      log("Info", "服务器主动断开会话，已跳过自动重连");
      return;
    }
    setState(StateError, ks ? base::S("Tunnel dropped (Kill Switch blocked restoring routes)",
                                      "隧道已中断（Kill Switch 已阻止恢复路由）")
                            : describeUnexpectedDisconnect(nativeErr));
    scheduleAutoReconnect();
  } catch (const std::exception& e) {
    applog::Errorf("mainloop panic: %v", e.what());
  }
}

void Session::sendCancelLocked() {
  if (!native::ValidCmdPipe(cmdPipe)) return;
  if (base::Error err = lib_.SendCmd(cmdPipe, 'x')) log("Warning", "发送断开命令失败: " + err.Text());
}

void Session::cleanupLocked() {
  stopDtlsWatchLocked();
  if (vpninfo) {
    lib_.VpninfoFree(vpninfo);
    vpninfo = nullptr;
  }
  cmdPipe = 0;
  transport.clear();
  tunIfName.clear();
}

bool Session::waitChan(const std::shared_ptr<base::Signal>& s, base::Millis timeout) {
  if (!s) return true;
  return clock_.Wait(*s, timeout);
}

void Session::Disconnect() {
  try {
    stopDtlsWatch();
    std::string peer;
    std::shared_ptr<base::Signal> done;
    {
      std::lock_guard lock(mu);
      autoReconnect = false;
      ++reconnectID;
      userCancel = true;
      peer = hostRoutePeer;
      sendCancelLocked();
      done = mainDone;
    }
    auto cleaned = std::make_shared<base::Signal>();
    background([this, peer, cleaned] {
      netcfg_->Restore();
      if (!peer.empty()) netcfg::DeleteHostRoute32(net_, peer);
      {
        std::lock_guard lock(mu);
        hostRoutePeer.clear();
      }
      cleaned->Fire();
    });
    if (!waitChan(cleaned, kCleanupWait)) log("Warning", "网络恢复较慢，已在后台继续清理路由");
    setTransport("—");
    bool ended = waitChan(done, kMainDoneWait);
    if (!ended) log("Warning", "断开等待超时，跳过释放 OpenConnect 上下文以免崩溃");
    {
      std::lock_guard lock(mu);
      // A loop that is still running keeps its context; the next Connect
      // frees it once the loop has ended.
      if (ended) cleanupLocked();
      else cmdPipe = 0;
    }
    setState(StateDisconnected, base::S("Disconnected", "已断开"));
  } catch (const std::exception& e) {
    applog::Errorf("Disconnect panic: %v", e.what());
  }
}

void Session::scheduleAutoReconnect() {
  std::int64_t n, id;
  Options opt;
  {
    std::unique_lock lock(mu);
    if (!autoReconnect || userCancel) return;
    if (reconnectAttempts >= kMaxReconnectAttempts) {
      lock.unlock();
      log("Warning", "自动重连已达上限，请手动再连（若仍被踢，请确认没有其它设备占用同一账号）");
      return;
    }
    n = ++reconnectAttempts;
    id = reconnectID;
    opt = lastOpt;
  }
  if (opt.ServerURL.empty() || opt.GatewayAddress.empty()) return;
  setState(StateReconnecting, base::Sf("Tunnel dropped. Reconnecting in 3s (%d/%d)…",
                                       "隧道已中断，将在 3 秒后自动重连（%d/%d）…", n, kMaxReconnectAttempts));
  log("Info", base::Sprintf("将在 3 秒后自动重连（%d/%d）…", n, kMaxReconnectAttempts));
  later(kReconnectDelay, [this, id, opt] {
    {
      std::lock_guard lock(mu);
      if (reconnectID != id || !autoReconnect || userCancel) return;
    }
    setState(StateReconnecting, base::S("Reconnecting…", "正在自动重连…"));
    if (base::Error err = Connect(opt)) log("Warning", "自动重连失败: " + err.Text());
  });
}

void Session::scheduleResetReconnectAttempts() {
  std::int64_t id;
  {
    std::lock_guard lock(mu);
    id = reconnectID;
  }
  later(kResetAfter, [this, id] {
    std::lock_guard lock(mu);
    if (reconnectID == id && state == StateConnected && !userCancel) reconnectAttempts = 0;
  });
}

}  // namespace vpn
