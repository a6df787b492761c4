// Painting on a device context: each call selects its own pen, brush and
// font and puts the previous ones back.
#include "ui/layer/win32/internal_win32.h"

#include "sys/win32_text.h"

namespace ui::layer::win32 {

void Win32Canvas::fill(const Rect& r, Color c) {
  HBRUSH b = CreateSolidBrush(Ref(c));
  RECT rc = Native(r);
  FillRect(dc_, &rc, b);
  DeleteObject(b);
}

void Win32Canvas::roundRect(const Rect& r, int ew, int eh, Color pen, Color fill) {
  HPEN p = CreatePen(PS_SOLID, 1, Ref(pen));
  HBRUSH b = CreateSolidBrush(Ref(fill));
  HGDIOBJ oldPen = SelectObject(dc_, p);
  HGDIOBJ oldBrush = SelectObject(dc_, b);
  RoundRect(dc_, r.left, r.top, r.right, r.bottom, ew, eh);
  SelectObject(dc_, oldBrush);
  SelectObject(dc_, oldPen);
  DeleteObject(b);
  DeleteObject(p);
}

void Win32Canvas::text(std::string_view s, const Rect& box, unsigned flags, Font f, Color c) {
  std::wstring t = sys::Wide(s);
  HGDIOBJ oldFont = f ? SelectObject(dc_, reinterpret_cast<HFONT>(f)) : nullptr;
  int oldMode = SetBkMode(dc_, TRANSPARENT);
  COLORREF oldColor = SetTextColor(dc_, Ref(c));
  RECT rc = Native(box);
  DrawTextW(dc_, t.c_str(), static_cast<int>(t.size()), &rc, flags);
  SetTextColor(dc_, oldColor);
  SetBkMode(dc_, oldMode);
  if (oldFont) SelectObject(dc_, oldFont);
}

void Win32Canvas::line(Point from, Point to, Color c, int width) {
  HPEN p = CreatePen(PS_SOLID, width, Ref(c));
  HGDIOBJ old = SelectObject(dc_, p);
  MoveToEx(dc_, from.x, from.y, nullptr);
  LineTo(dc_, to.x, to.y);
  SelectObject(dc_, old);
  DeleteObject(p);
}

void Win32Canvas::polygon(const std::vector<Point>& points, Color pen, Color fill) {
  if (points.empty()) return;
  std::vector<POINT> pts;
  pts.reserve(points.size());
  for (const auto& p : points) pts.push_back(POINT{p.x, p.y});
  HPEN p = CreatePen(PS_SOLID, 1, Ref(pen));
  HBRUSH b = CreateSolidBrush(Ref(fill));
  HGDIOBJ oldPen = SelectObject(dc_, p);
  HGDIOBJ oldBrush = SelectObject(dc_, b);
  Polygon(dc_, pts.data(), static_cast<int>(pts.size()));
  SelectObject(dc_, oldBrush);
  SelectObject(dc_, oldPen);
  DeleteObject(b);
  DeleteObject(p);
}

Size Win32Canvas::measure(std::string_view s, Font f, unsigned flags) {
  std::wstring t = sys::Wide(s);
  HGDIOBJ oldFont = f ? SelectObject(dc_, reinterpret_cast<HFONT>(f)) : nullptr;
  RECT rc{0, 0, 0, 0};
  DrawTextW(dc_, t.c_str(), static_cast<int>(t.size()), &rc, flags | DT_CALCRECT);
  if (oldFont) SelectObject(dc_, oldFont);
  return {rc.right - rc.left, rc.bottom - rc.top};
}

}  // namespace ui::layer::win32
