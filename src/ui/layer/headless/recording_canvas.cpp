/*
 * Each drawing call becomes one DrawOp appended to the public ops vector in call order, so a test
 * can inspect a painting afterwards. measure reports sizes from a fixed metric built on the font
 * lookup given at construction, and texts and findText search the recorded ops.
 */
#include "ui/layer/headless/recording_canvas.h"

#include <cstdlib>

#include "base/utf.h"

namespace ui::layer::headless {

void RecordingCanvas::fill(const Rect& r, Color c) {
  DrawOp op;
  op.kind = DrawOp::Kind::Fill;
  op.rect = r;
  op.color = c;
  ops.push_back(std::move(op));
}

void RecordingCanvas::roundRect(const Rect& r, int ew, int eh, Color pen, Color fill) {
  DrawOp op;
  op.kind = DrawOp::Kind::RoundRect;
  op.rect = r;
  op.ew = ew;
  op.eh = eh;
  op.color = pen;
  op.fill = fill;
  ops.push_back(std::move(op));
}

void RecordingCanvas::text(std::string_view s, const Rect& box, unsigned flags, Font f, Color c) {
  DrawOp op;
  op.kind = DrawOp::Kind::Text;
  op.text = std::string(s);
  op.rect = box;
  op.flags = flags;
  op.font = f;
  op.color = c;
  ops.push_back(std::move(op));
}

void RecordingCanvas::line(Point from, Point to, Color c, int width) {
  DrawOp op;
  op.kind = DrawOp::Kind::Line;
  op.points = {from, to};
  op.color = c;
  op.width = width;
  ops.push_back(std::move(op));
}

void RecordingCanvas::polygon(const std::vector<Point>& points, Color pen, Color fill) {
  DrawOp op;
  op.kind = DrawOp::Kind::Polygon;
  op.points = points;
  op.color = pen;
  op.fill = fill;
  ops.push_back(std::move(op));
}

Size RecordingCanvas::measure(std::string_view s, Font f, unsigned) {
  // The height is taken as absolute because font heights may be negative, like the default -12;
  // with h = 13, a narrow character is 7 wide.
  int h = std::abs(fonts_(f).height);
  int wide = h, narrow = (h + 1) / 2;
  int w = 0;
  while (!s.empty()) {
    std::size_t len = 0;
    char32_t r = base::DecodeUtf8(s, &len);
    // Measuring "a中" in a 12-high font gives 6 + 12 = 18 by 12.
    w += r >= 0x2E80 ? wide : narrow;
    // The loop advances by the decoded byte count, so a multi-byte character counts once.
    s.remove_prefix(len);
  }
  return {w, h};
}

std::vector<std::string> RecordingCanvas::texts() const {
  std::vector<std::string> out;
  for (const auto& op : ops) {
    if (op.kind == DrawOp::Kind::Text) out.push_back(op.text);
  }
  return out;
}

// The returned pointer points into ops, so adding another op may invalidate it.
const DrawOp* RecordingCanvas::findText(std::string_view s) const {
  for (const auto& op : ops) {
    if (op.kind == DrawOp::Kind::Text && op.text == s) return &op;
  }
  return nullptr;
}

}  // namespace ui::layer::headless
