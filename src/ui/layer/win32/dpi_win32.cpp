// The screen's DPI and the fonts sized for it.
#include "ui/layer/win32/internal_win32.h"

#include "sys/win32_text.h"

namespace ui::layer::win32 {

namespace {

using GetDpiForWindowFn = UINT(WINAPI*)(HWND);

// Windows 10 1607 and later; looked up, as Windows 7 lacks it.
GetDpiForWindowFn dpiForWindowFn() {
  static const GetDpiForWindowFn fn = [] {
    HMODULE user32 = GetModuleHandleW(L"user32.dll");
    return user32 ? reinterpret_cast<GetDpiForWindowFn>(
                        reinterpret_cast<void*>(GetProcAddress(user32, "GetDpiForWindow")))
                  : nullptr;
  }();
  return fn;
}

int sane(int dpi) { return dpi >= 48 && dpi <= 960 ? dpi : kBaseDpi; }

}  // namespace

int Dpi::System() {
  // Fixed for the life of the process once it is DPI-aware.
  static const int dpi = [] {
    HDC dc = GetDC(nullptr);
    int d = dc ? GetDeviceCaps(dc, LOGPIXELSY) : kBaseDpi;
    if (dc) ReleaseDC(nullptr, dc);
    return sane(d);
  }();
  return dpi;
}

int Dpi::OfWindow(HWND hwnd) {
  if (hwnd) {
    if (auto fn = dpiForWindowFn()) {
      if (UINT d = fn(hwnd)) return sane(static_cast<int>(d));
    }
  }
  return System();
}

FontTable::~FontTable() {
  // The fonts handed out stay, as before; the copies for other screens go.
  for (auto& [key, font] : sized_) {
    if (reinterpret_cast<Font>(font) != key.first) DeleteObject(font);
  }
}

Font FontTable::make(int height, int weight, std::string_view face) {
  FontDesc desc{height, weight, sys::Wide(face)};
  int dpi = Dpi::System();
  HFONT h = CreateFontW(Px(height, dpi), 0, 0, 0, weight, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, desc.face.c_str());
  if (!h) return 0;
  Font f = reinterpret_cast<Font>(h);
  std::lock_guard lock(mu_);
  descs_[f] = std::move(desc);
  sized_[{f, dpi}] = h;
  return f;
}

HFONT FontTable::at(Font f, int dpi) {
  std::lock_guard lock(mu_);
  auto known = descs_.find(f);
  if (known == descs_.end()) return reinterpret_cast<HFONT>(f);  // not one of ours
  auto [it, inserted] = sized_.try_emplace({f, dpi}, nullptr);
  if (inserted) {
    const FontDesc& s = known->second;
    it->second = CreateFontW(Px(s.height, dpi), 0, 0, 0, s.weight, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, s.face.c_str());
    if (!it->second) {
      sized_.erase(it);
      return reinterpret_cast<HFONT>(f);
    }
  }
  return it->second;
}

HFONT FontTable::resize(HFONT h, int fromDpi, int toDpi) {
  Font base = 0;
  {
    std::lock_guard lock(mu_);
    for (const auto& [key, font] : sized_) {
      if (font == h && key.second == fromDpi) base = key.first;
    }
  }
  return base ? at(base, toDpi) : h;
}

}  // namespace ui::layer::win32
