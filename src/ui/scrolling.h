#pragma once
// The host's scrolling and the main window's fit to the work area: the
// host is as tall as the page, and the main window shows as much of it as
// the screen allows, with a vertical scroll bar when it cannot show all.

#include "ui/layer/layer.h"

namespace ui {

// 516 on the control page; on the login page the larger of 412 and the
// login panel's height plus the header.
int pageContentHeight(int page, int loginPanelH);

struct FrameFit {
  layer::Rect window;  // screen rectangle of the main window
  layer::Size client;
  bool vscroll = false;
};

// Where the main window goes for a page of this height. The scroll bar's
// width is added to the frame, so the 564-pixel content is never clipped.
FrameFit fitFrame(layer::Layer& l, int contentHeight);

struct ScrollSync {
  int pos = 0;
  layer::ScrollInfo info;
  bool showBar = false;
  layer::Rect host;  // the host's rectangle in the main window's client area
};

ScrollSync syncScrollFor(int contentHeight, layer::Size client, int pos);
// The position a scroll-bar request asks for, before clamping.
int scrollRequestTarget(const layer::ScrollInfo& si, layer::ScrollRequest r, int pos);
// p within 0 … max − page + 1.
int clampScrollPos(const layer::ScrollInfo& si, int p);
// 48 pixels per whole wheel notch; forward scrolls up.
int wheelTarget(int pos, int delta);

}  // namespace ui
