// Following the network while a session or a kill-switch hold exists: a
// link that drops, a new address or gateway, another program removing what
// we set. How it stays consistent with the rest: session.h.
#include "applog/applog.h"
#include "base/format.h"
#include "base/i18n.h"
#include "base/text.h"
#include "vpn/session.h"

namespace vpn {

void Session::followNetwork(bool on) {
  std::unique_ptr<netcfg::NetWatch> old;
  {
    std::lock_guard lock(watchMu);
    if (on == static_cast<bool>(watch_)) return;
    if (on) {
      if (env_.watchNetwork) watch_ = env_.watchNetwork([this] { onNetworkEvent(); });
      return;
    }
    old = std::move(watch_);
  }
  old.reset();  // waits for a report in progress, outside the lock
}

// A burst of changes is one mend, a moment after the last of them.
void Session::onNetworkEvent() {
  {
    std::lock_guard lock(mu);
    if (mendPending) return;
    mendPending = true;
  }
  later(kMendDebounce, [this] { mendNetwork(); });
}

void Session::mendNetwork() {
  std::string peer;
  netcfg::Egress before;
  bool wasDown, resume = false;
  std::int64_t e;
  {
    std::lock_guard lock(mu);
    mendPending = false;
    peer = hold.on ? hold.peer : current && !mendBlocked ? current->peer : std::string();
    before = egress;
    wasDown = linkDown;
    e = epoch;
  }
  auto found = netcfg::DetectPhysicalEgress(net_, netcfg_->InterfaceIndex());
  if (!found) {
    std::lock_guard lock(mu);
    if (!linkDown) applog::Warn("network: no physical default route (the link is down?); waiting for it");
    linkDown = true;
    return;
  }
  std::vector<std::string> said;
  if (wasDown) said.push_back(base::S("the link is back", "链路已恢复"));
  if (found->Gateway != before.Gateway || found->IfIndex != before.IfIndex) {
    said.push_back(base::Sprintf("%s %s (#%d) → %s (#%d)", base::S("gateway", "网关"), before.Gateway, before.IfIndex,
                                 found->Gateway, found->IfIndex));
  }
  {
    std::lock_guard lock(mu);
    egress = *found;
    linkDown = false;
    if (waitingForLink && autoReconnect && epoch == e) {
      waitingForLink = false;
      resume = true;
    }
  }
  if (!peer.empty() && netcfg::EnsureHostRoute32(net_, peer, found->Gateway)) {
    // A teardown that began meanwhile may already have deleted it: then
    // ours is the last word, and it goes again.
    bool wanted;
    {
      std::lock_guard lock(mu);
      wanted = hostRouteWantedLocked(peer);
    }
    if (wanted) said.push_back(base::S("host route to the server", "服务器主机路由"));
    else netcfg::DeleteHostRoute32(net_, peer);
  }
  // A new address of our own: the tunnel's connections still name the old
  // one and will never hear back. The main loop ends now and the automatic
  // reconnect logs in again from the new address.
  bool moved = before.IfIndex != 0 && (found->IfIndex != before.IfIndex || found->LocalIP != before.LocalIP);
  if (moved) {
    std::lock_guard lock(mu);
    if (current && state == StateConnected) {
      sendCancelLocked(*current);
      said.push_back(base::S("the address changed: reconnecting", "本机地址已变化：正在重连"));
    }
  }
  for (const auto& m : netcfg_->Reassert()) said.push_back(m);
  if (!said.empty()) log("Info", base::S("Network changed: ", "网络变化：") + base::Join(said, "; "));
  if (resume) scheduleAutoReconnect(e);
}

bool Session::hostRouteWantedLocked(const std::string& peer) const {
  return (hold.on && hold.peer == peer) || (current && !mendBlocked && current->peer == peer);
}

void Session::ensureHeldHostRoute() {
  std::string peer;
  {
    std::lock_guard lock(mu);
    if (!hold.on) return;
    peer = hold.peer;
  }
  auto found = netcfg::DetectPhysicalEgress(net_, 0);
  if (found && !peer.empty()) (void)netcfg::EnsureHostRoute32(net_, peer, found->Gateway);
}

}  // namespace vpn
