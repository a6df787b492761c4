// Painting with cairo and Pango: each call sets its own colour and line,
// and leaves the context as it found it. Coordinates arrive at 96 DPI.
#include "ui/layer/gtk/internal_gtk.h"

#include <algorithm>
#include <cmath>

namespace ui::layer::gtk {

namespace {

// Channels arrive as 0–255 and cairo takes 0–1, so 128 becomes about 0.502.
void setColor(cairo_t* cr, Color c) { cairo_set_source_rgb(cr, c.r / 255.0, c.g / 255.0, c.b / 255.0); }

// The current path filled, then outlined with a line of one device pixel at least.
void fillAndOutline(cairo_t* cr, Color pen, Color fill, double scale) {
  setColor(cr, fill);
  // fill_preserve keeps the path so the same outline can be stroked next.
  cairo_fill_preserve(cr);
  setColor(cr, pen);
  cairo_set_line_width(cr, std::max(1.0, scale));
  cairo_stroke(cr);
}

}  // namespace

// The caller owns the returned description and frees it, as layout does. Its size is in device
// pixels: px 13 at scale 1.5 gives 19.5.
PangoFontDescription* DescribeFont(const FontSpec& f, double scale) {
  PangoFontDescription* d = pango_font_description_new();
  // The shell names a Windows face; fontconfig falls back to the desktop's
  // sans serif (and its CJK companion) where it is missing.
  std::string families = f.face.empty() ? "sans-serif" : f.face + ",sans-serif";
  pango_font_description_set_family(d, families.c_str());
  pango_font_description_set_absolute_size(d, f.px * scale * PANGO_SCALE);
  pango_font_description_set_weight(d, static_cast<PangoWeight>(f.weight));
  return d;
}

PangoLayout* CairoCanvas::layout(std::string_view s, Font f, unsigned flags, int width) {
  // With no cairo context, as when measuring outside a paint, the layout is made on the shared
  // Pango context.
  PangoLayout* l = cr_ ? pango_cairo_create_layout(cr_) : pango_layout_new(pango_);
  FontSpec wanted;
  // An unknown font id keeps the FontSpec defaults.
  if (auto it = fonts_.find(f); it != fonts_.end()) wanted = it->second;
  PangoFontDescription* d = DescribeFont(wanted, scale_);
  pango_layout_set_font_description(l, d);
  pango_font_description_free(d);
  std::string t = Unwindows(s);
  if (flags & kTextSingleLine) {
    for (char& ch : t) {
      if (ch == '\n') ch = ' ';
    }
  }
  pango_layout_set_text(l, t.c_str(), -1);
  // A width is passed only for centred or right-aligned text. It gives alignment room and wraps by
  // word, then by character.
  if (width > 0) pango_layout_set_width(l, width * PANGO_SCALE);
  pango_layout_set_alignment(l, (flags & kTextCenter)  ? PANGO_ALIGN_CENTER
                                : (flags & kTextRight) ? PANGO_ALIGN_RIGHT
                                                       : PANGO_ALIGN_LEFT);
  if (width > 0) pango_layout_set_wrap(l, PANGO_WRAP_WORD_CHAR);
  return l;
}

void CairoCanvas::fill(const Rect& r, Color c) {
  cairo_save(cr_);
  setColor(cr_, c);
  cairo_rectangle(cr_, r.left * scale_, r.top * scale_, r.width() * scale_, r.height() * scale_);
  cairo_fill(cr_);
  cairo_restore(cr_);
}

void CairoCanvas::roundRect(const Rect& r, int ew, int eh, Color pen, Color fill) {
  // Inset by half a pixel so the outline falls on pixel centres inside the rect. The radii are
  // half of ew and eh, capped at half the width and height.
  double x = r.left * scale_ + 0.5, y = r.top * scale_ + 0.5;
  double w = r.width() * scale_ - 1, h = r.height() * scale_ - 1;
  double rx = std::min(ew * scale_ / 2, w / 2), ry = std::min(eh * scale_ / 2, h / 2);
  cairo_save(cr_);
  cairo_new_path(cr_);
  // Elliptic corners: each corner is a quarter of an ellipse of ew x eh.
  auto corner = [&](double cx, double cy, double a0) {
    cairo_save(cr_);
    cairo_translate(cr_, cx, cy);
    // Scaling a unit circle gives the elliptic quarter. A zero radius becomes 0.01 so the cairo
    // matrix stays invertible.
    cairo_scale(cr_, rx > 0 ? rx : 0.01, ry > 0 ? ry : 0.01);
    cairo_arc(cr_, 0, 0, 1, a0, a0 + M_PI / 2);
    cairo_restore(cr_);
  };
  // Corners run clockwise from the top right. Each arc is joined to the previous point by a
  // straight edge, and close_path adds the last one.
  corner(x + w - rx, y + ry, -M_PI / 2);
  corner(x + w - rx, y + h - ry, 0);
  corner(x + rx, y + h - ry, M_PI / 2);
  corner(x + rx, y + ry, M_PI);
  cairo_close_path(cr_);
  fillAndOutline(cr_, pen, fill, scale_);
  cairo_restore(cr_);
}

void CairoCanvas::text(std::string_view s, const Rect& box, unsigned flags, Font f, Color c) {
  int width = static_cast<int>(box.width() * scale_);
  PangoLayout* l = layout(s, f, flags, (flags & (kTextCenter | kTextRight)) ? width : 0);
  int tw = 0, th = 0;
  pango_layout_get_pixel_size(l, &tw, &th);
  double x = box.left * scale_, y = box.top * scale_;
  // Left-aligned text has no width, so it never wraps and is cut at the box edge.
  if (!(flags & (kTextCenter | kTextRight))) pango_layout_set_width(l, -1);
  // Only single-line text is centred vertically: in a 20-high box at scale 1, a 16-high line
  // starts 2 down.
  if ((flags & kTextVCenter) && (flags & kTextSingleLine)) y += (box.height() * scale_ - th) / 2.0;
  cairo_save(cr_);
  // Cairo_restore undoes the clip.
  cairo_rectangle(cr_, x, box.top * scale_, width, box.height() * scale_);
  cairo_clip(cr_);
  setColor(cr_, c);
  cairo_move_to(cr_, x, y);
  pango_cairo_show_layout(cr_, l);
  cairo_restore(cr_);
  g_object_unref(l);
}

void CairoCanvas::line(Point from, Point to, Color c, int width) {
  if (width <= 0) return;
  cairo_save(cr_);
  setColor(cr_, c);
  double w = std::max(1.0, width * scale_);
  cairo_set_line_width(cr_, w);
  // Odd widths on pixel centres, so a 1-pixel line stays one pixel wide.
  double off = static_cast<int>(w) % 2 ? 0.5 : 0;
  cairo_move_to(cr_, from.x * scale_ + off, from.y * scale_ + off);
  cairo_line_to(cr_, to.x * scale_ + off, to.y * scale_ + off);
  cairo_stroke(cr_);
  cairo_restore(cr_);
}

void CairoCanvas::polygon(const std::vector<Point>& points, Color pen, Color fill) {
  if (points.empty()) return;
  cairo_save(cr_);
  cairo_new_path(cr_);
  // On a fresh path the first line_to acts as a move_to.
  for (const auto& p : points) cairo_line_to(cr_, p.x * scale_ + 0.5, p.y * scale_ + 0.5);
  cairo_close_path(cr_);
  fillAndOutline(cr_, pen, fill, scale_);
  cairo_restore(cr_);
}

Size CairoCanvas::measure(std::string_view s, Font f, unsigned flags) {
  PangoLayout* l = layout(s, f, flags, 0);
  int w = 0, h = 0;
  pango_layout_get_pixel_size(l, &w, &h);
  g_object_unref(l);
  // Converts back to 96-DPI units, rounding up: 25 device pixels at scale 1.5 give 17.
  return {static_cast<int>(std::ceil(w / scale_)), static_cast<int>(std::ceil(h / scale_))};
}

}  // namespace ui::layer::gtk
