/*
 * Converts between UTF-8 and UTF-16 and counts or cuts UTF-8 by code point. All of it rests on one
 * decoder, DecodeUtf8, and one encoder, AppendUtf8. Each walk advances by the length the decoder
 * reports, which is 1 for a malformed byte, so bad input reads as one U+FFFD per byte and no loop
 * stalls. The encoder turns surrogates and values above U+10FFFF into U+FFFD.
 */
#include "base/utf.h"

namespace base {

char32_t DecodeUtf8(std::string_view s, std::size_t* len) {
  *len = s.empty() ? 0 : 1;
  if (s.empty()) return kInvalidRune;
  auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char c = b(0);
  if (c < 0x80) return c;
  std::size_t need;
  char32_t r;
  char32_t min;
  if ((c & 0xE0) == 0xC0) { need = 1; r = c & 0x1F; min = 0x80; }
  else if ((c & 0xF0) == 0xE0) { need = 2; r = c & 0x0F; min = 0x800; }
  else if ((c & 0xF8) == 0xF0) { need = 3; r = c & 0x07; min = 0x10000; }
  else return kInvalidRune;
  // Too few bytes remain for the sequence, so a character cut off at the end reads as one U+FFFD
  // per byte.
  if (s.size() <= need) return kInvalidRune;
  for (std::size_t i = 1; i <= need; ++i) {
    if ((b(i) & 0xC0) != 0x80) return kInvalidRune;
    r = (r << 6) | (b(i) & 0x3F);
  }
  // This refuses overlong forms, surrogates and values past U+10FFFF. For example, C0 80 would
  // give 0, which is below min 0x80.
  if (r < min || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) return kInvalidRune;
  *len = need + 1;
  return r;
}

void AppendUtf8(std::string& out, char32_t r) {
  if (r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) r = kInvalidRune;
  if (r < 0x80) {
    out += static_cast<char>(r);
  } else if (r < 0x800) {
    // Example: U+00E9 gives 0xC0|3 = C3, then 0x80|0x29 = A9.
    out += static_cast<char>(0xC0 | (r >> 6));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else if (r < 0x10000) {
    out += static_cast<char>(0xE0 | (r >> 12));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (r >> 18));
    out += static_cast<char>(0x80 | ((r >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  }
}

std::size_t Utf8RuneCount(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0, len = 0; i < s.size(); i += len, ++n) DecodeUtf8(s.substr(i), &len);
  return n;
}

std::string Utf8Prefix(std::string_view s, std::size_t n) {
  std::size_t i = 0, len = 0;
  for (std::size_t k = 0; k < n && i < s.size(); ++k, i += len) DecodeUtf8(s.substr(i), &len);
  return std::string(s.substr(0, i));
}

std::string RepairUtf8(std::string_view s) {
  std::string out;
  std::size_t done = 0;  // bytes of s already in out
  for (std::size_t i = 0, len = 0; i < s.size(); i += len) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      len = 1;
      continue;
    }
    // Only one-byte failures are replaced. A correctly encoded U+FFFD decodes to kInvalidRune with
    // length 3 and is kept.
    if (DecodeUtf8(s.substr(i), &len) != kInvalidRune || len != 1) continue;
    if (out.empty()) out.reserve(s.size() + 16);
    out.append(s.substr(done, i - done));
    AppendUtf8(out, kInvalidRune);
    done = i + 1;
  }
  // Nothing was replaced, so s comes back without the copy into out. With a replacement, "a\xFFb"
  // becomes a, EF BF BD, b.
  if (done == 0) return std::string(s);
  out.append(s.substr(done));
  return out;
}

std::u16string Utf8ToUtf16(std::string_view s) {
  std::u16string out;
  out.reserve(s.size());
  for (std::size_t i = 0, len = 0; i < s.size(); i += len) {
    char32_t r = DecodeUtf8(s.substr(i), &len);
    // Example: U+1F600 leaves 0xF600, which gives D83D and DE00.
    if (r >= 0x10000) {
      r -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (r >> 10));
      out += static_cast<char16_t>(0xDC00 + (r & 0x3FF));
    } else {
      out += static_cast<char16_t>(r);
    }
  }
  return out;
}

std::string Utf16ToUtf8(std::u16string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    char32_t c = s[i];
    // Only a high surrogate followed by a low one is combined. A lone surrogate reaches AppendUtf8
    // and becomes U+FFFD.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    }
    AppendUtf8(out, c);
  }
  return out;
}

}  // namespace base
