#pragma once
// Rules that both window-layer backends apply the same way: how a text is
// cut to a fixed system field, and which links may be opened.

#include <cstddef>
#include <exception>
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

// The layer's boundary with the shell's handlers: an exception is logged
// here and goes no further, never through the system's window procedure.
// False when the handler failed.
void LogHandlerFailure(std::string_view where, std::string_view why);
template <typename F>
bool CallGuarded(std::string_view where, F&& handler) {
  try {
    handler();
    return true;
  } catch (const std::exception& e) {
    LogHandlerFailure(where, e.what());
  } catch (...) {
    LogHandlerFailure(where, "unknown failure");
  }
  return false;
}
}  // namespace ui::layer
