#pragma once
// The header band at the top of the host: brand, tagline and, from the
// right, the text links (sign out and logs on the control page, the
// language switch, the version). The links are painted, not controls: a
// paint returns their hit areas, and clicks are tested against them.

#include <string>
#include <string_view>
#include <vector>

#include "ui/layer/layer.h"
#include "ui/theme.h"

namespace ui {

struct headerHit {
  int id = 0;
  layer::Rect rect;
};

struct HeaderView {
  bool controlPage = false;
  bool admin = false;
  // The language the settings ask for; it decides which switch link is lit.
  bool englishChoice = false;
  Fonts fonts;
};

// The version text of the header; start-up sets it, "dev" until then.
std::string shellVersion();
void SetShellVersion(std::string_view v);

std::string headerBrand(bool admin);
std::string headerTagline();
std::string headerVersionLabel(std::string_view version);

// Fills the band and paints brand, tagline and links; returns the hits.
std::vector<headerHit> paintHeaderBand(layer::Canvas& c, const HeaderView& v);
std::vector<headerHit> paintHeaderBrand(layer::Canvas& c, const HeaderView& v);
std::vector<headerHit> paintHeaderActions(layer::Canvas& c, const HeaderView& v);

// The id of the first link containing p (left and top edges in, right and
// bottom edges out), or 0.
int headerHitAt(const std::vector<headerHit>& hits, layer::Point p);

// The main window's title for a page.
std::string windowTitle(int page);

}  // namespace ui
