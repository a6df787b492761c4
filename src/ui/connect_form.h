#pragma once
// The Connect tab's controls (ids, classes, places, fonts, texts) and the
// pure rules behind what it shows: which node is preselected, the counter,
// the button per session state and the split-tunnel failure test.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "profile/profile.h"
#include "ui/layer/layer.h"

namespace ui {

inline constexpr int idConnTitle = 2219;
inline constexpr int idConnSubtitle = 2220;
inline constexpr int idNodeList = 2206;
inline constexpr int idRefreshNodes = 2207;
inline constexpr int idNodeCount = 2208;
inline constexpr int idSplitCheck = 2209;
inline constexpr int idSplitHint = 2221;
inline constexpr int idColNodeHead = 2222;
inline constexpr int idColModeHead = 2223;
inline constexpr int idColTimeHead = 2224;
inline constexpr int idColNode = 2210;
inline constexpr int idColMode = 2211;
inline constexpr int idColTime = 2212;
inline constexpr int idConnStatus = 2213;
inline constexpr int idConnectButton = 2214;
inline constexpr int idTrafficButton = 2218;
inline constexpr int idRestartAdmin = 2215;

enum class FontRole { UI, Small, Bold };

struct FormControl {
  int id = 0;
  layer::ControlClass cls = layer::ControlClass::Static;
  unsigned style = 0;
  std::string text;  // in the language of the moment
  layer::Rect rect;
  FontRole font = FontRole::UI;
};

// The Connect tab's controls in creation order, texts in the current language.
std::vector<FormControl> connectControls();

// The list index to select: the last node in list order whose address
// matches the last-connected or the preferred address (ignoring case; an
// empty address matches nothing); 0 when none does.
int preselectIndex(const std::vector<profile::Node>& nodes, const std::string& lastAddress,
                   const std::string& preferredAddress);

// The index of the node with this address (ignoring case), -1 when none.
int nodeIndex(const std::vector<profile::Node>& nodes, const std::string& address);

// "%02d:%02d:%02d" of whole hours (not limited), minutes and seconds.
std::string durationText(std::int64_t seconds);

// A connect failure caused by the bulk route tool: the text names cmroute
// in any case.
bool isSplitTunnelFailure(const std::string& text);

// The Connect button's text for a session state (vpn::State as an int).
std::string connectButtonText(int state);

// The Connect tab's status line for a session state (vpn::State as an int)
// after a language switch; none for the error state, whose line stays.
std::optional<std::string> connStatusText(int state);

}  // namespace ui
