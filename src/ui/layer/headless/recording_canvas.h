#pragma once
// A canvas that records what it was asked to draw, so tests can check a
// painting by its texts, boxes and colours.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/layer/layer.h"

namespace ui::layer::headless {

struct FontInfo {
  int height = -12;
  int weight = 400;
  std::string face = "System";
};

struct DrawOp {
  enum class Kind { Fill, RoundRect, Text, Line, Polygon };
  Kind kind = Kind::Fill;
  Rect rect;
  Color color;  // fill colour, pen colour or text colour
  Color fill;   // round rectangles and polygons
  std::string text;
  unsigned flags = 0;
  Font font = 0;
  int width = 0;           // line width
  int ew = 0, eh = 0;      // corner ellipse
  std::vector<Point> points;
};

class RecordingCanvas final : public Canvas {
 public:
  explicit RecordingCanvas(std::function<FontInfo(Font)> fonts) : fonts_(std::move(fonts)) {}

  void fill(const Rect& r, Color c) override;
  void roundRect(const Rect& r, int ew, int eh, Color pen, Color fill) override;
  void text(std::string_view s, const Rect& box, unsigned flags, Font f, Color c) override;
  void line(Point from, Point to, Color c, int width) override;
  void polygon(const std::vector<Point>& points, Color pen, Color fill) override;
  // A fixed metric: a character from U+2E80 up (CJK) is as wide as the
  // font is high, any other half as wide (rounded up); one line high.
  Size measure(std::string_view s, Font f, unsigned flags) override;

  std::vector<DrawOp> ops;
  // The texts drawn, in order.
  std::vector<std::string> texts() const;
  // The first text op drawing exactly s, or null.
  const DrawOp* findText(std::string_view s) const;

 private:
  std::function<FontInfo(Font)> fonts_;
};

}  // namespace ui::layer::headless
