#pragma once
// Rules that both window-layer backends apply the same way: how a text is
// cut to a fixed system field, and which links may be opened.

#include <cstddef>
#include <string>
#include <string_view>

namespace ui::layer {

// The tray tip field holds 127 UTF-16 units before its terminating zero;
// the balloon's title 63 and its text 255.
inline constexpr std::size_t kTrayTipUnits = 127;
inline constexpr std::size_t kBalloonTitleUnits = 63;
inline constexpr std::size_t kBalloonTextUnits = 255;

// s cut to at most maxUnits UTF-16 units, never inside a surrogate pair.
std::u16string CutUtf16(std::string_view s, std::size_t maxUnits);

// True for an absolute https:// URL with a host name or address: no other
// scheme, no file or UNC path, no program path, no spaces or control bytes.
bool IsOpenableURL(std::string_view url);

}  // namespace ui::layer

namespace ui::layer {
// IsOpenableURL, with a log line for a refused link (both backends use it).
bool AllowOpenURL(std::string_view url);
}  // namespace ui::layer
