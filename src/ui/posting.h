#pragma once
// How background work reaches the UI thread: private messages posted to
// the main window, each text copied into the message, which owns it from
// then on. Any thread may post; a post before the window exists, or after
// it is gone, is lost (every refresh reads the state again).

#include <atomic>
#include <cstdint>
#include <string>

#include "ui/layer/layer.h"

namespace ui {

class Poster {
 public:
  explicit Poster(layer::Layer& l) : l_(l) {}
  void setWindow(layer::Handle w) { hwnd_.store(w); }

  bool post(unsigned message, std::uintptr_t word = 0);
  bool postText(unsigned message, std::string text);

  bool postStatus(std::string text);
  bool postLog(std::string text);
  bool postSetMsg(std::string text);
  bool postSplitFail(std::string text);
  bool postOfferLogoff(std::string text);
  bool postRefresh();
  bool postStartTraffic();
  bool postStopTraffic();

 private:
  layer::Layer& l_;
  std::atomic<layer::Handle> hwnd_{0};
};

}  // namespace ui
