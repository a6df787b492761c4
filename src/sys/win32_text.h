#pragma once
// UTF-8 <-> wide text at the Win32 boundary (wchar_t is UTF-16 there).

#include <string>
#include <string_view>

#include "base/utf.h"

namespace sys {

inline std::wstring Wide(std::string_view s) {
  std::u16string u = base::Utf8ToUtf16(s);
  return std::wstring(u.begin(), u.end());
}

inline std::string Narrow(std::wstring_view w) {
  return base::Utf16ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(w.data()), w.size()));
}

// The system's text for a Windows error code, without the trailing period.
std::string SystemMessage(unsigned long code);

}  // namespace sys
