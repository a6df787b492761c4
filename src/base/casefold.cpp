/*
 * Compares texts case-insensitively under Unicode simple folding. SimpleFold finds a code point in
 * the generated table, sorted by from, by binary search. EqualFoldUnicode walks two UTF-8 texts in
 * step and folds each decoded code point.
 */
#include "base/casefold.h"

#include <algorithm>
#include <iterator>

#include "base/utf.h"

namespace base {
namespace {

struct Folding {
  char32_t from, to;
};

constexpr Folding kFoldings[] = {
#include "casefold_table.inc"
};
// lower_bound in SimpleFold needs the table ordered by from, so an unsorted generated table fails
// the build here.
static_assert(std::is_sorted(std::begin(kFoldings), std::end(kFoldings),
                             [](const Folding& x, const Folding& y) { return x.from < y.from; }));

}  // namespace

char32_t SimpleFold(char32_t r) {
  auto it = std::lower_bound(std::begin(kFoldings), std::end(kFoldings), r,
                             [](const Folding& f, char32_t key) { return f.from < key; });
  // A code point that is not in the table folds to itself.
  return it != std::end(kFoldings) && it->from == r ? it->to : r;
}

bool EqualFoldUnicode(std::string_view a, std::string_view b) {
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    std::size_t la = 0, lb = 0;
    char32_t ra = DecodeUtf8(a.substr(i), &la);
    char32_t rb = DecodeUtf8(b.substr(j), &lb);
    // kInvalidRune with a length of 1 marks a single byte that did not decode. Such bytes must
    // match exactly and are never folded.
    bool badA = ra == kInvalidRune && la == 1, badB = rb == kInvalidRune && lb == 1;
    if (badA || badB) {
      if (!(badA && badB && a[i] == b[j])) return false;
    } else if (SimpleFold(ra) != SimpleFold(rb)) {
      return false;
    }
    i += la;
    j += lb;
  }
  // The two sides advance by their own lengths, since folding pairs can differ in size ("k" is 1
  // byte, U+212A is 3). Both texts must be used up, so a folded prefix is not equal.
  return i == a.size() && j == b.size();
}

}  // namespace base
