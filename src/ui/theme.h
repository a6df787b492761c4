#pragma once
// The fixed look of the shell: fonts, colours and the content geometry.

#include "ui/layer/layer.h"

namespace ui {

inline constexpr layer::Color kColorBg{244, 248, 252};
inline constexpr layer::Color kColorCard{255, 255, 255};
inline constexpr layer::Color kColorHeader{8, 58, 102};
inline constexpr layer::Color kColorPrimary{10, 140, 255};
inline constexpr layer::Color kColorText{15, 23, 42};
inline constexpr layer::Color kColorHeaderBright{255, 255, 255};
inline constexpr layer::Color kColorHeaderDim{184, 212, 240};

inline constexpr int kContentWidth = 564;
inline constexpr int kHeaderHeight = 52;

inline constexpr char kFontFace[] = "Segoe UI";

// What a field without a value shows.
inline constexpr char kDash[] = "\u2014";

struct Fonts {
  layer::Font ui = 0, title = 0, small = 0, bold = 0, header = 0;
};

// The five fonts of the shell, made once by the UI thread.
inline Fonts CreateFonts(layer::Layer& l) {
  return Fonts{
      l.createFont(-13, 400, kFontFace), l.createFont(-18, 600, kFontFace), l.createFont(-11, 400, kFontFace),
      l.createFont(-13, 600, kFontFace), l.createFont(-16, 600, kFontFace),
  };
}

}  // namespace ui
