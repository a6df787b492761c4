/*
 * Formats printf-style text from a list of FmtArg variants. FormatArgs scans the format, parses
 * each directive's flags, width, precision and verb, and hands the next argument to formatOne,
 * which branches on the argument's type. Numbers go through snprintf via cformat, while texts and
 * errors are padded by pad, which counts code points. A verb that does not suit the type prints a
 * marker such as %!d(string) instead of failing. The first %w error is passed out through cause.
 */
#include "base/format.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <string>

#include "base/utf.h"

namespace base {
namespace {

// Width and precision are -1 when absent; flags are kept as written, in order.
struct Directive {
  std::string flags;
  int width = -1;
  int precision = -1;
  char verb = 0;
};

std::string pad(std::string s, const Directive& sp) {
  if (sp.width < 0) return s;
  std::size_t w = static_cast<std::size_t>(sp.width);
  // Width counts code points, not bytes, so "é" formatted with %3s gets two spaces.
  std::size_t len = Utf8RuneCount(s);
  if (len >= w) return s;
  std::string fill(w - len, ' ');
  // Only the - flag matters here: it pads on the right. A 0 flag still pads with spaces.
  if (sp.flags.find('-') != std::string::npos) return s + fill;
  return fill + s;
}

// Rebuilds a C format from the directive with the given verb and length modifier. For example,
// flags "0", width 5, verb d and length modifier ll give %05lld.
std::string cformat(const Directive& sp, char verb, const char* lenmod, auto value) {
  std::string f = "%" + sp.flags;
  if (sp.width >= 0) f += std::to_string(sp.width);
  if (sp.precision >= 0) f += "." + std::to_string(sp.precision);
  f += lenmod;
  f += verb;
  char buf[512];
  // snprintf returns the full length even when it had to cut, so a longer result is formatted
  // again into a buffer of exactly that size.
  int n = std::snprintf(buf, sizeof buf, f.c_str(), value);
  if (n < 0) return {};
  if (static_cast<std::size_t>(n) < sizeof buf) return std::string(buf, static_cast<std::size_t>(n));
  // The extra byte is for snprintf's terminating zero, which the resize below drops.
  std::string big(static_cast<std::size_t>(n) + 1, '\0');
  std::snprintf(big.data(), big.size(), f.c_str(), value);
  big.resize(static_cast<std::size_t>(n));
  return big;
}

// Shortest text that reads back as the same double, in Go's %v form.
std::string naturalFloat(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "+Inf" : "-Inf";
  char buf[64];
  double a = std::fabs(d);
  // Values from 1e-4 up to 1e21 print as plain decimals and the rest in scientific form; zero
  // takes the plain form.
  auto fmt = (a != 0 && (a < 1e-4 || a >= 1e21)) ? std::chars_format::scientific : std::chars_format::fixed;
  // Without a precision, to_chars picks the shortest digits that read back as the same double.
  auto r = std::to_chars(buf, buf + sizeof buf, d, fmt);
  std::string s(buf, r.ptr);
  // Go writes exponents with a sign and at least two digits: 1e+21, 1e-05.
  if (auto e = s.find('e'); e != std::string::npos) {
    std::string mant = s.substr(0, e);
    std::string exp = s.substr(e + 1);
    char sign = '+';
    if (!exp.empty() && (exp[0] == '-' || exp[0] == '+')) {
      sign = exp[0];
      exp.erase(0, 1);
    }
    // The exponent gets a sign and at least two digits, e.g. an exponent of -5 is written e-05.
    if (exp.size() < 2) exp.insert(0, 1, '0');
    s = mant + "e" + sign + exp;
  }
  return s;
}

std::string formatOne(const Directive& sp, const FmtArg& arg, Error* cause) {
  const auto& v = arg.value();
  char verb = sp.verb;
  auto bad = [&](std::string_view type) { return std::string("%!") + verb + "(" + std::string(type) + ")"; };

  if (const auto* e = std::get_if<Error>(&v)) {
    // Only the first %w error becomes the cause; later ones are printed like %v.
    if (verb == 'w' && cause && !*cause) *cause = *e;
    // A nil error prints as <nil>.
    if (verb == 'v' || verb == 's' || verb == 'w') return pad(e->IsNil() ? "<nil>" : e->Text(), sp);
    if (verb == 'q') return pad(Quote(e->Text()), sp);
    return bad("error");
  }
  if (const auto* s = std::get_if<std::string_view>(&v)) {
    switch (verb) {
      case 'v':
      case 's': {
        std::string t(*s);
        // A precision shortens the text with Utf8Prefix before padding.
        if (sp.precision >= 0) t = Utf8Prefix(t, static_cast<std::size_t>(sp.precision));
        return pad(std::move(t), sp);
      }
      case 'q': return pad(Quote(*s), sp);
      case 'x':
      case 'X': {
        std::string out;
        char hex[3];
        for (unsigned char c : *s) {
          // Each byte becomes two hex digits, so "Hi" prints as 4869.
          std::snprintf(hex, sizeof hex, verb == 'x' ? "%02x" : "%02X", c);
          out += hex;
        }
        return pad(out, sp);
      }
      default: return bad("string");
    }
  }
  if (const auto* b = std::get_if<bool>(&v)) {
    if (verb == 'v' || verb == 't' || verb == 's') return pad(*b ? "true" : "false", sp);
    return bad("bool");
  }
  if (const auto* i = std::get_if<std::int64_t>(&v)) {
    switch (verb) {
      case 'v':
      case 'd': return cformat(sp, 'd', "ll", static_cast<long long>(*i));
      case 'x':
      case 'X':
      case 'o': {
        // Go prints negative numbers in hex with a minus sign.
        if (*i < 0) {
          Directive pos = sp;
          pos.width = -1;
          // The sign and the magnitude are printed separately, so -255 with %x is -ff. The form
          // -(*i + 1) + 1 avoids overflow on the smallest int64. The width goes to pad, so the
          // minus sign counts toward it.
          return pad("-" + cformat(pos, verb, "ll", static_cast<unsigned long long>(-(*i + 1)) + 1ull), sp);
        }
        return cformat(sp, verb, "ll", static_cast<unsigned long long>(*i));
      }
      case 'c': {
        std::string out;
        // The integer is taken as a code point and written as UTF-8.
        AppendUtf8(out, static_cast<char32_t>(*i));
        return pad(out, sp);
      }
      case 'f':
      case 'e':
      case 'g': return cformat(sp, verb, "", static_cast<double>(*i));
      default: return bad("int");
    }
  }
  if (const auto* u = std::get_if<std::uint64_t>(&v)) {
    switch (verb) {
      case 'v':
      // Unsigned values use %llu, since d would read values above the int64 range as negative.
      case 'd': return cformat(sp, 'u', "ll", static_cast<unsigned long long>(*u));
      case 'x':
      case 'X':
      case 'o': return cformat(sp, verb, "ll", static_cast<unsigned long long>(*u));
      case 'f':
      case 'e':
      case 'g': return cformat(sp, verb, "", static_cast<double>(*u));
      default: return bad("uint");
    }
  }
  if (const auto* d = std::get_if<double>(&v)) {
    switch (verb) {
      case 'v': return pad(naturalFloat(*d), sp);
      case 'f':
      case 'F':
      case 'e':
      case 'E':
      case 'g':
      case 'G': return cformat(sp, verb, "", *d);
      default: return bad("float64");
    }
  }
  return bad("?");
}

}  // namespace

std::string Quote(std::string_view s) {
  std::string out = "\"";
  std::size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // ASCII is escaped byte by byte; a byte from 0x80 up starts a UTF-8 sequence, which is
    // decoded.
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\a': out += "\\a"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\v': out += "\\v"; break;
        default:
          // Other control bytes and DEL become hex escapes, e.g. byte 0x1b becomes \x1b.
          if (c < 0x20 || c == 0x7f) {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    std::size_t len = 0;
    char32_t r = DecodeUtf8(s.substr(i), &len);
    // A byte that does not decode becomes a \xHH escape on its own, and decoding resumes at the
    // next byte. Valid multi-byte characters are copied unchanged.
    if (r == kInvalidRune) {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
      i += 1;
      continue;
    }
    out.append(s.substr(i, len));
    i += len;
  }
  out += '"';
  return out;
}

std::string FormatArgs(std::string_view fmt, const FmtArg* args, std::size_t n, Error* cause) {
  std::string out;
  // Reserves a guess of 16 bytes per argument to cut down regrowth.
  out.reserve(fmt.size() + 16 * n);
  std::size_t next = 0;
  for (std::size_t i = 0; i < fmt.size(); ++i) {
    char c = fmt[i];
    if (c != '%') {
      out += c;
      continue;
    }
    // A % at the very end of the format has no verb.
    if (i + 1 >= fmt.size()) {
      out += "%!(NOVERB)";
      break;
    }
    Directive sp;
    std::size_t j = i + 1;
    while (j < fmt.size() && std::string_view("-+ #0").find(fmt[j]) != std::string_view::npos) sp.flags += fmt[j++];
    if (j < fmt.size() && fmt[j] >= '0' && fmt[j] <= '9') {
      sp.width = 0;
      while (j < fmt.size() && fmt[j] >= '0' && fmt[j] <= '9') sp.width = sp.width * 10 + (fmt[j++] - '0');
    }
    if (j < fmt.size() && fmt[j] == '.') {
      ++j;
      // A dot without digits means precision 0, as in C.
      sp.precision = 0;
      while (j < fmt.size() && fmt[j] >= '0' && fmt[j] <= '9') sp.precision = sp.precision * 10 + (fmt[j++] - '0');
    }
    if (j >= fmt.size()) {
      out += "%!(NOVERB)";
      break;
    }
    sp.verb = fmt[j];
    i = j;
    // %% prints a percent sign and uses no argument.
    if (sp.verb == '%') {
      out += '%';
      continue;
    }
    // A verb with no argument left prints e.g. %!d(MISSING), and the scan goes on.
    if (next >= n) {
      out += std::string("%!") + sp.verb + "(MISSING)";
      continue;
    }
    // Arguments are used in order; any left over are never read.
    out += formatOne(sp, args[next++], cause);
  }
  return out;
}

}  // namespace base
