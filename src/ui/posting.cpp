/*
 * Implements Poster's sends. Each one loads the window handle atomically and posts only when that
 * handle is non-zero, returning false otherwise. Text sends move the string into a payload that
 * the posted message carries. The named helpers fix the message id, plus the word for refresh and
 * traffic.
 */
#include "ui/posting.h"

#include "ui/ids.h"

namespace ui {

// False both when no window is set and when the layer's post fails.
bool Poster::post(unsigned message, std::uintptr_t word) {
  layer::Handle w = hwnd_.load();
  return w != 0 && l_.post(w, message, word, nullptr);
}

bool Poster::postText(unsigned message, std::string text) {
  layer::Handle w = hwnd_.load();
  if (w == 0) return false;
  return l_.post(w, message, 0, std::make_unique<layer::TextPayload>(std::move(text)));
}

bool Poster::postStatus(std::string text) { return postText(msgStatus, std::move(text)); }
bool Poster::postLog(std::string text) { return postText(msgLog, std::move(text)); }
bool Poster::postSetMsg(std::string text) { return postText(msgSetMsg, std::move(text)); }
bool Poster::postSplitFail(std::string text) { return postText(msgSplitFail, std::move(text)); }
bool Poster::postOfferLogoff(std::string text) { return postText(msgOfferLogoff, std::move(text)); }
bool Poster::postRefresh() { return post(msgRefresh, refreshAll); }
bool Poster::postStartTraffic() { return post(msgTraffic, 1); }
bool Poster::postStopTraffic() { return post(msgTraffic, 0); }

}  // namespace ui
