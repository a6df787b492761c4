/*
 * Implements the text and link rules both window-layer backends share, plus the log lines for a
 * refused link or a failed handler. CutUtf16 converts the whole text, then truncates it.
 * IsOpenableURL checks the scheme, then every byte, then the host and port. AllowOpenURL wraps it
 * with a warning.
 */
#include "ui/layer/fields.h"

#include <cctype>

#include "applog/applog.h"
#include "base/text.h"
#include "base/utf.h"
#include "ui/layer/layer.h"

namespace ui::layer {

std::string Posted::text() const {
  // A missing payload, or one that is not a TextPayload, reads as empty text.
  auto* t = dynamic_cast<const TextPayload*>(payload.get());
  return t ? t->text : std::string();
}

std::u16string CutUtf16(std::string_view s, std::size_t maxUnits) {
  std::u16string u = base::Utf8ToUtf16(s);
  if (u.size() <= maxUnits) return u;
  u.resize(maxUnits);
  // A high surrogate whose partner was cut off would be a broken character.
  if (!u.empty() && u.back() >= 0xD800 && u.back() <= 0xDBFF) u.pop_back();
  return u;
}

bool IsOpenableURL(std::string_view url) {
  constexpr std::string_view kScheme = "https://";
  if (url.size() <= kScheme.size() || !base::EqualFold(url.substr(0, kScheme.size()), kScheme)) return false;
  for (unsigned char c : url) {
    if (c <= 0x20 || c == 0x7F || c == '\\') return false;
  }
  std::string_view rest = url.substr(kScheme.size());
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string_view host = authority;
  if (!host.empty() && host.front() == '[') {
    auto close = host.find(']');
    if (close == std::string_view::npos || close == 1) return false;
    for (char c : host.substr(1, close - 1)) {
      if (!(std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.')) return false;
    }
    host = host.substr(close + 1);
    // A bracketed address may stand alone or be followed by a colon and digits. "[::1]:" passes
    // with an empty port.
    if (host.empty()) return true;
    if (host.front() != ':') return false;
    for (char c : host.substr(1)) {
      if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    }
    return true;
  }
  auto colon = host.find(':');
  // An empty port after a colon is accepted. Host bytes of 0x80 and above are let through, so
  // UTF-8 host names pass.
  std::string_view port = colon == std::string_view::npos ? std::string_view() : host.substr(colon + 1);
  host = host.substr(0, colon);
  if (host.empty() || host.front() == '.' || host.front() == '-') return false;
  for (unsigned char c : host) {
    if (!(std::isalnum(c) || c == '.' || c == '-' || c >= 0x80)) return false;
  }
  for (char c : port) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

bool AllowOpenURL(std::string_view url) {
  if (IsOpenableURL(url)) return true;
  applog::Warnf("openURL refused, not an https link: %q", url);
  return false;
}

void LogHandlerFailure(std::string_view where, std::string_view why) {
  applog::Errorf("ui: %s ended by an exception: %s", where, why);
}

}  // namespace ui::layer
