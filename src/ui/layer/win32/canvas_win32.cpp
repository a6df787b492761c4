// Painting on a device context: each call selects its own pen, brush and
// font and puts the previous ones back. Coordinates arrive at 96 DPI and
// are scaled to the screen's.
#include "ui/layer/win32/internal_win32.h"

#include "sys/win32_text.h"

namespace ui::layer::win32 {

namespace {

// A line keeps at least one pixel, and grows with the screen.
int penWidth(int width, int dpi) { return width <= 0 ? 0 : (Px(width, dpi) > 0 ? Px(width, dpi) : 1); }

}  // namespace

// FillRect takes the brush as an argument, so nothing is selected into the DC and the brush can be
// deleted straight away. The rectangle is scaled from 96 DPI: at 144 DPI, {0, 0, 10, 10} becomes
// {0, 0, 15, 15}.
void Win32Canvas::fill(const Rect& r, Color c) {
  HBRUSH b = CreateSolidBrush(Ref(c));
  RECT rc = Px(r, dpi_);
  FillRect(dc_, &rc, b);
  DeleteObject(b);
}

// The border is one 96-DPI pixel wide, scaled by penWidth so it never drops to zero. The corner
// ellipse sizes ew and eh scale like the rectangle.
void Win32Canvas::roundRect(const Rect& r, int ew, int eh, Color pen, Color fill) {
  HPEN p = CreatePen(PS_SOLID, penWidth(1, dpi_), Ref(pen));
  HBRUSH b = CreateSolidBrush(Ref(fill));
  HGDIOBJ oldPen = SelectObject(dc_, p);
  HGDIOBJ oldBrush = SelectObject(dc_, b);
  RECT rc = Px(r, dpi_);
  RoundRect(dc_, rc.left, rc.top, rc.right, rc.bottom, Px(ew, dpi_), Px(eh, dpi_));
  // The old objects go back, in reverse order, before the new ones are deleted: a GDI object still
  // selected into a DC is not freed by DeleteObject.
  SelectObject(dc_, oldBrush);
  SelectObject(dc_, oldPen);
  DeleteObject(b);
  DeleteObject(p);
}

void Win32Canvas::text(std::string_view s, const Rect& box, unsigned flags, Font f, Color c) {
  std::wstring t = sys::Wide(s);
  // A zero Font keeps whatever font the DC already has. oldFont then stays null, which tells the
  // end of the method not to select anything back.
  HGDIOBJ oldFont = f ? SelectObject(dc_, font(f)) : nullptr;
  // With a transparent background only the glyphs are drawn, over whatever is already under the
  // box.
  int oldMode = SetBkMode(dc_, TRANSPARENT);
  COLORREF oldColor = SetTextColor(dc_, Ref(c));
  RECT rc = Px(box, dpi_);
  DrawTextW(dc_, t.c_str(), static_cast<int>(t.size()), &rc, flags);
  SetTextColor(dc_, oldColor);
  SetBkMode(dc_, oldMode);
  if (oldFont) SelectObject(dc_, oldFont);
}

void Win32Canvas::line(Point from, Point to, Color c, int width) {
  HPEN p = CreatePen(PS_SOLID, penWidth(width, dpi_), Ref(c));
  HGDIOBJ old = SelectObject(dc_, p);
  MoveToEx(dc_, Px(from.x, dpi_), Px(from.y, dpi_), nullptr);
  LineTo(dc_, Px(to.x, dpi_), Px(to.y, dpi_));
  SelectObject(dc_, old);
  DeleteObject(p);
}

void Win32Canvas::polygon(const std::vector<Point>& points, Color pen, Color fill) {
  // An empty list draws nothing and creates no pen or brush. Otherwise every point is scaled
  // before the objects are made.
  if (points.empty()) return;
  std::vector<POINT> pts;
  pts.reserve(points.size());
  for (const auto& p : points) pts.push_back(POINT{Px(p.x, dpi_), Px(p.y, dpi_)});
  HPEN p = CreatePen(PS_SOLID, penWidth(1, dpi_), Ref(pen));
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
  HGDIOBJ oldFont = f ? SelectObject(dc_, font(f)) : nullptr;
  RECT rc{0, 0, 0, 0};
  // DT_CALCRECT makes DrawTextW only compute the extent into rc, starting from the empty
  // rectangle, without drawing anything. The same flags as in text() give the same layout.
  DrawTextW(dc_, t.c_str(), static_cast<int>(t.size()), &rc, flags | DT_CALCRECT);
  if (oldFont) SelectObject(dc_, oldFont);
  // Pixel extents round up to 96 DPI: 14 px at 144 DPI gives (1344 + 143) / 144 = 10, where Dip
  // would round to 9.
  return {DipUp(rc.right - rc.left, dpi_), DipUp(rc.bottom - rc.top, dpi_)};
}

}  // namespace ui::layer::win32
