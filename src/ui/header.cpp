/*
 * Paints the header band and records where its text links landed. paintHeaderBand fills the
 * background and calls paintHeaderBrand, which draws the brand and tagline and then calls
 * paintHeaderActions. That function lays the links out leftwards from x 548, each text's left edge
 * serving as the next one's right edge. It returns their hit rectangles for headerHitAt to test
 * clicks against. The version text sits behind a mutex, so setting and reading it may happen on
 * different threads.
 */
#include "ui/header.h"

#include <algorithm>
#include <mutex>

#include "base/i18n.h"
#include "base/text.h"
#include "ui/ids.h"

namespace ui {

using layer::Canvas;
using layer::Rect;

namespace {

std::mutex versionMu;
std::string versionText;

constexpr int kLinkTop = 12, kLinkBottom = 40, kRightmost = 548;
constexpr unsigned kLineFlags = layer::kTextSingleLine | layer::kTextVCenter;

int measureHeaderText(Canvas& c, layer::Font f, std::string_view s) {
  // Never narrower than 16, so an empty or very short text still gets a usable click area.
  return std::max(16, c.measure(s, f, layer::kTextSingleLine).cx);
}

int drawHeaderPlain(Canvas& c, const HeaderView& v, int right, std::string_view s) {
  int w = measureHeaderText(c, v.fonts.small, s);
  c.text(s, Rect{right - w, kLinkTop, right, kLinkBottom}, kLineFlags, v.fonts.small, kColorHeaderDim);
  return right - w;
}

int drawHeaderLink(Canvas& c, const HeaderView& v, std::vector<headerHit>& hits, int right, std::string_view s, int id,
                   bool active) {
  int w = measureHeaderText(c, v.fonts.small, s);
  int left = right - w;
  c.text(s, Rect{left, kLinkTop, right, kLinkBottom}, kLineFlags, v.fonts.small,
         active ? kColorHeaderBright : kColorHeaderDim);
  // The hit area is 4 wider than the text on each side. Adjacent links are at least 6 apart, so 4
  // on each side could overlap by 2, but the only 6-wide gaps border the plain dot, which adds no
  // hit.
  hits.push_back(headerHit{id, Rect{left - 4, kLinkTop, right + 4, kLinkBottom}});
  return left;
}

}  // namespace

std::string shellVersion() {
  std::lock_guard lock(versionMu);
  return versionText.empty() ? "dev" : versionText;
}

void SetShellVersion(std::string_view v) {
  std::lock_guard lock(versionMu);
  versionText = std::string(v);
}

std::string headerBrand(bool admin) {
  return admin ? base::S("NIMBAR  (Admin)", "澜桥速联  （管理员）") : base::S("NIMBAR", "澜桥速联");
}

std::string headerTagline() { return "FAST  ·  STABLE  ·  SECURE"; }

std::string headerVersionLabel(std::string_view version) {
  std::string v;
  // Drops every whitespace character, not only those at the ends: " 1.2 .3" becomes "1.2.3", shown
  // as "v1.2.3". A text already starting with v or V keeps it, so "V2" stays "V2".
  for (char ch : version) {
    if (!(ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n' || ch == '\v' || ch == '\f')) v += ch;
  }
  if (v.empty()) v = "dev";
  if (base::ToLower(v).starts_with("v")) return v;
  return "v" + v;
}

std::vector<headerHit> paintHeaderBand(Canvas& c, const HeaderView& v) {
  c.fill(Rect{0, 0, kContentWidth, kHeaderHeight}, kColorHeader);
  return paintHeaderBrand(c, v);
}

std::vector<headerHit> paintHeaderBrand(Canvas& c, const HeaderView& v) {
  c.text(headerBrand(v.admin), Rect{16, 6, 300, 28}, kLineFlags, v.fonts.header, kColorHeaderBright);
  c.text(headerTagline(), Rect{16, 28, 300, 48}, kLineFlags, v.fonts.small, kColorHeaderDim);
  return paintHeaderActions(c, v);
}

std::vector<headerHit> paintHeaderActions(Canvas& c, const HeaderView& v) {
  std::vector<headerHit> hits;
  int x = kRightmost;
  // On the control page, Sign out sits rightmost, Logs 14 to its left, and the language switch
  // starts 16 further left. On the login page the switch starts at x 548.
  if (v.controlPage) {
    int left = drawHeaderLink(c, v, hits, x, base::S("Sign out", "返回登录"), idSignOut, false);
    left = drawHeaderLink(c, v, hits, left - 14, base::S("Logs", "日志"), idLogs, false);
    x = left - 16;
  }
  int left = drawHeaderLink(c, v, hits, x, "EN", idLangEnglish, v.englishChoice);
  left = drawHeaderPlain(c, v, left - 6, "\u00B7");
  left = drawHeaderLink(c, v, hits, left - 6, "中文", idLangChinese, !v.englishChoice);
  // The version is plain text, so it adds no hit.
  drawHeaderPlain(c, v, left - 14, headerVersionLabel(shellVersion()));
  return hits;
}

int headerHitAt(const std::vector<headerHit>& hits, layer::Point p) {
  for (const auto& h : hits) {
    if (h.rect.contains(p)) return h.id;
  }
  return 0;
}

std::string windowTitle(int page) {
  return page == pageControl ? base::S("NIMBAR - Connect", "澜桥速联 - 节点连接") : base::S("NIMBAR - Sign in", "澜桥速联 - 登录");
}

}  // namespace ui
