/*
 * Pure layout arithmetic for the main window and its scrolling host. fitFrame fits the client to
 * the work area less a 32-pixel margin and centres the frame. syncScrollFor and the request, clamp
 * and wheel helpers turn scroll events into a position kept within the page.
 */
#include "ui/scrolling.h"

#include <algorithm>

#include "ui/ids.h"
#include "ui/theme.h"

namespace ui {

int pageContentHeight(int page, int loginPanelH) {
  if (page == pageControl) return 516;
  return std::max(412, loginPanelH + kHeaderHeight);
}

FrameFit fitFrame(layer::Layer& l, int contentHeight) {
  layer::Rect wa = l.workArea();
  FrameFit f;
  f.client.cx = std::min(kContentWidth, std::max(480, wa.width() - 32));
  // Example: a 500-pixel-high work area gives room 468, so a 516-pixel page gets a 468-pixel
  // client and a scroll bar.
  int room = std::max(360, wa.height() - 32);
  f.client.cy = std::min(room, contentHeight);
  f.vscroll = room < contentHeight;
  layer::Rect r = l.frameRectForClient(f.client, f.vscroll);
  int w = r.width() + (f.vscroll ? l.verticalScrollBarWidth() : 0);
  int h = r.height();
  int x = std::max(wa.left, wa.left + (wa.width() - w) / 2);
  int y = std::max(wa.top, wa.top + (wa.height() - h) / 2);
  f.window = layer::Rect::At(x, y, w, h);
  return f;
}

ScrollSync syncScrollFor(int contentHeight, layer::Size client, int pos) {
  ScrollSync s;
  // Content 516 in a 400-pixel client gives a limit of 116; info max 515 with page 400 makes
  // clampScrollPos's highest 515 − 400 + 1, the same 116.
  int limit = std::max(0, contentHeight - client.cy);
  s.pos = std::clamp(pos, 0, limit);
  s.info = layer::ScrollInfo{0, std::max(0, contentHeight - 1), client.cy, s.pos, 0};
  s.showBar = contentHeight > client.cy;
  s.host = layer::Rect::At(0, -s.pos, std::max(kContentWidth, client.cx), contentHeight);
  return s;
}

int scrollRequestTarget(const layer::ScrollInfo& si, layer::ScrollRequest r, int pos) {
  using layer::ScrollRequest;
  switch (r) {
    case ScrollRequest::LineUp: return pos - 32;
    case ScrollRequest::LineDown: return pos + 32;
    case ScrollRequest::PageUp: return pos - si.page;
    case ScrollRequest::PageDown: return pos + si.page;
    case ScrollRequest::ThumbPosition:
    case ScrollRequest::ThumbTrack: return si.trackPos;
    case ScrollRequest::Top: return si.min;
    case ScrollRequest::Bottom: return si.max - si.page + 1;
    default: return pos;
  }
}

int clampScrollPos(const layer::ScrollInfo& si, int p) {
  int highest = std::max(0, si.max - si.page + 1);
  return std::clamp(p, 0, highest);
}

int wheelTarget(int pos, int delta) { return pos + ((-delta) / 120) * 48; }

}  // namespace ui
