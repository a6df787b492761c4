#pragma once
// The process-wide UI language and the choice between a text's two forms.
// Texts are made at the moment they are needed, so a text made before a
// language switch keeps its language.

#include <string>
#include <string_view>

#include "base/format.h"

namespace base {

// True for English, false for Chinese (the default).
bool englishUI();
void SetEnglish(bool english);

// The stored language code of the moment ("en-US", "zh-CN" or empty), kept
// beside the flag because price display reads the stored choice itself.
std::string uiLanguage();
// Stores the code with surrounding white space removed.
void SetUILanguage(std::string_view code);

inline std::string S(std::string_view en, std::string_view zh) {
  return std::string(englishUI() ? en : zh);
}

template <typename... A>
std::string Sf(std::string_view fmt_en, std::string_view fmt_zh, const A&... args) {
  return Sprintf(englishUI() ? fmt_en : fmt_zh, args...);
}

// The error form of Sf: a %w argument stays the cause.
template <typename... A>
Error Ef(std::string_view fmt_en, std::string_view fmt_zh, const A&... args) {
  return Errorf(englishUI() ? fmt_en : fmt_zh, args...);
}

}  // namespace base
