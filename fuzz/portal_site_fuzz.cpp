// libFuzzer target: the portal's web pages. The sign-in token search and
// the character-reference decoder read whatever page arrives.
#include <cstdint>
#include <string>

#include "base/utf.h"
#include "fuzz_support.h"
#include "portal/portal.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string page(reinterpret_cast<const char*>(data), size);
  std::string token = portal::extractCsrf(page);
  if (token.size() > page.size() * 4 + 4) fuzzsupport::fail("token longer than the page could hold");
  std::string text = portal::unescapeHTML(page);
  // Decoding never grows the text beyond four bytes per source byte.
  if (text.size() > page.size() * 4) fuzzsupport::fail("decoded text grew out of bounds");
  if (base::RepairUtf8(page) == page && base::RepairUtf8(text) != text) {
    fuzzsupport::fail("decoding valid UTF-8 made invalid UTF-8");
  }
  std::size_t cut = page.find('\n');
  portal::looksLoggedIn(page.substr(0, cut == std::string::npos ? 0 : cut), page);
  return 0;
}
