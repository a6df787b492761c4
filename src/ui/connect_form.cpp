/*
 * Builds the Connect tab's control table and the small functions that turn node lists, durations
 * and session states into selections and texts. connectControls returns descriptors that
 * buildConnPanel turns into controls one by one, picking the font from each role. The other
 * functions depend only on their arguments and the current UI language, so the tab's selection and
 * label rules hold whether or not a window exists.
 */
#include "ui/connect_form.h"

#include <cstdio>

#include "base/i18n.h"
#include "base/text.h"
#include "ui/desktop.h"

namespace ui {

using layer::ControlClass;
using layer::Rect;

std::vector<FormControl> connectControls() {
  using base::S;
  // Placeholder for the Node and Mode cells until a session is connected.
  const std::string dash = "\u2014";
  std::vector<FormControl> out{
      {idConnTitle, ControlClass::Static, 0, S("Connect", "节点连接"), Rect::At(40, 22, 220, 22), FontRole::Bold},
      {idConnSubtitle, ControlClass::Static, 0, S("Choose a node, then connect", "选择节点后连接"),
       Rect::At(40, 46, 300, 18), FontRole::Small},
      {idNodeList, ControlClass::DropDownList, layer::kBorder | layer::kTabStop, "", Rect::At(40, 72, 384, 200),
       FontRole::UI},
      {idRefreshNodes, ControlClass::Button, layer::kTabStop, S("Refresh", "刷新"), Rect::At(432, 72, 92, 28),
       FontRole::UI},
      {idNodeCount, ControlClass::Static, 0, "", Rect::At(40, 108, 484, 18), FontRole::Small},
      {idSplitCheck, ControlClass::CheckBox, layer::kTabStop, S("Split tunnel", "分流模式"), Rect::At(40, 134, 120, 22),
       FontRole::UI},
      {idSplitHint, ControlClass::Static, 0,
       S("China direct, overseas via tunnel (chnroutes)", "大陆直连、境外走隧道（用户态 chnroutes）"),
       Rect::At(40, 156, 484, 18), FontRole::Small},
      {idColNodeHead, ControlClass::Static, 0, S("Node", "节点"), Rect::At(40, 186, 161, 16), FontRole::Small},
      {idColModeHead, ControlClass::Static, 0, S("Mode", "模式"), Rect::At(201, 186, 161, 16), FontRole::Small},
      {idColTimeHead, ControlClass::Static, 0, S("Time", "时长"), Rect::At(362, 186, 162, 16), FontRole::Small},
      {idColNode, ControlClass::Static, 0, dash, Rect::At(40, 204, 161, 18), FontRole::UI},
      {idColMode, ControlClass::Static, 0, dash, Rect::At(201, 204, 161, 18), FontRole::UI},
      {idColTime, ControlClass::Static, 0, "00:00:00", Rect::At(362, 204, 162, 18), FontRole::UI},
      {idConnStatus, ControlClass::Static, 0, S("Select a node, then connect", "请选择节点后连接"),
       Rect::At(40, 232, 484, 22), FontRole::UI},
      {idConnectButton, ControlClass::OwnerDrawButton, layer::kTabStop, S("Connect", "连接"), Rect::At(40, 266, 484, 36),
       FontRole::Bold},
      {idTrafficButton, ControlClass::Button, layer::kTabStop, S("Traffic", "查看流量"), Rect::At(40, 310, 484, 32),
       FontRole::UI},
  };
  // Where the service connects, the window never restarts elevated.
  if (desktop::HasElevation()) {
    // Appended after Traffic, so it is created last and sits at the bottom of the tab.
    out.push_back({idRestartAdmin, ControlClass::Button, layer::kTabStop, S("Restart as admin", "管理员重启"),
                   Rect::At(40, 348, 484, 28), FontRole::Small});
  }
  return out;
}

int preselectIndex(const std::vector<profile::Node>& nodes, const std::string& lastAddress,
                   const std::string& preferredAddress) {
  // Stays 0 when nothing matches, and also for an empty list; callers check for emptiness before
  // selecting.
  int pick = 0;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    const std::string& a = nodes[i].Address;
    // There is no break, so a later match overrides an earlier one: for nodes A, B, C with last A
    // and preferred C the result is 2.
    if ((!lastAddress.empty() && base::EqualFold(a, lastAddress)) ||
        (!preferredAddress.empty() && base::EqualFold(a, preferredAddress))) {
      pick = static_cast<int>(i);
    }
  }
  return pick;
}

int nodeIndex(const std::vector<profile::Node>& nodes, const std::string& address) {
  // An empty address never matches, even a node whose address is empty.
  if (address.empty()) return -1;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    // Returns the first match, unlike preselectIndex, which keeps the last.
    if (base::EqualFold(nodes[i].Address, address)) return static_cast<int>(i);
  }
  return -1;
}

std::string durationText(std::int64_t seconds) {
  // A negative count is shown as 00:00:00.
  if (seconds < 0) seconds = 0;
  char buf[48];
  // Hours do not wrap at 24: 90061 s gives 25:01:01. The buffer holds any int64 hour count.
  std::snprintf(buf, sizeof buf, "%02lld:%02d:%02d", static_cast<long long>(seconds / 3600),
                static_cast<int>(seconds / 60 % 60), static_cast<int>(seconds % 60));
  return buf;
}

// A case-insensitive substring test, so "CMRoute failed" also matches.
bool isSplitTunnelFailure(const std::string& text) { return base::ContainsFold(text, "cmroute"); }

std::string connectButtonText(int state) {
  switch (state) {
    case 3:
      return base::S("Disconnect", "断开");
    case 2:
      return base::S("Reconnecting…", "重连中…");
    case 1:
      return base::S("Connecting…", "连接中…");
    default:
      // Covers 0 and any value outside 1–3.
      return base::S("Connect", "连接");
  }
}

std::optional<std::string> connStatusText(int state) {
  switch (state) {
    case 0:
      return base::S("Select a node, then connect", "请选择节点后连接");
    case 1:
      return base::S("Connecting…", "连接中…");
    case 2:
      return base::S("Reconnecting…", "重连中…");
    case 3:
      return base::S("Connected", "已连接");
    default:
      // Values outside 0–3 give no text.
      return std::nullopt;
  }
}

}  // namespace ui
