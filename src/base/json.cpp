#include "base/json.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>

#include "base/text.h"
#include "base/utf.h"

namespace base::json {
namespace {

// The number tokens of a document in order, as written. The library refuses
// a number beyond the range of double (1e400) and would fail the whole
// document; such a token is handed to it as 0 instead, and the tree keeps
// the text, whose value then reads as absent (Value::Double). Only tokens
// that are whole JSON numbers are touched, so no invalid text turns valid.
struct NumberTokens {
  std::string text;                  // the document with every such token replaced
  std::vector<std::string> written;  // every number token as written
};

std::size_t numberEnd(std::string_view s, std::size_t i) {
  auto digits = [&] {
    std::size_t n = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++n;
    return n;
  };
  if (i < s.size() && s[i] == '-') ++i;
  if (i < s.size() && s[i] == '0') ++i;
  else if (digits() == 0) return 0;
  if (i < s.size() && s[i] == '.') {
    ++i;
    if (digits() == 0) return 0;
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (digits() == 0) return 0;
  }
  return i;
}

NumberTokens scanNumbers(std::string_view doc) {
  NumberTokens out;
  out.text.reserve(doc.size());
  std::size_t i = 0;
  while (i < doc.size()) {
    char c = doc[i];
    if (c == '"') {
      std::size_t j = i + 1;
      while (j < doc.size() && doc[j] != '"') j += doc[j] == '\\' ? 2 : 1;
      j = std::min(j + 1, doc.size());
      out.text.append(doc, i, j - i);
      i = j;
      continue;
    }
    if (c != '-' && (c < '0' || c > '9')) {
      out.text += c;
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < doc.size() && std::strchr("+-.0123456789eE", doc[j]) && doc[j] != '\0') ++j;
    std::string_view token = doc.substr(i, j - i);
    out.written.emplace_back(token);
    double d = 0;
    bool whole = numberEnd(token, 0) == token.size();
    auto r = std::from_chars(token.data(), token.data() + token.size(), d);
    out.text += whole && r.ec == std::errc::result_out_of_range ? std::string_view("0") : token;
    i = j;
  }
  return out;
}

// Builds the tree from the library's event stream (its parser keeps its own
// stack, so no recursion happens while reading) and stops at the bound.
class Builder {
 public:
  using json = nlohmann::json;
  Builder(std::size_t maxDepth, std::vector<std::string> numbers)
      : maxDepth_(maxDepth), numbers_(std::move(numbers)) {}

  bool null() { return leaf(Kind::Null); }
  bool boolean(bool b) {
    Value* v = place(Kind::Bool);
    v->boolean = b;
    return true;
  }
  bool number_integer(json::number_integer_t n) { return number(std::to_string(n)); }
  bool number_unsigned(json::number_unsigned_t n) { return number(std::to_string(n)); }
  bool number_float(json::number_float_t, const json::string_t& raw) { return number(raw); }
  bool string(json::string_t& s) {
    place(Kind::String)->text = std::move(s);
    return true;
  }
  bool binary(json::binary_t&) { return false; }
  bool start_object(std::size_t) { return open(Kind::Object); }
  bool key(json::string_t& k) {
    key_ = std::move(k);
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(Kind::Array); }
  bool end_array() { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

  Value root;
  bool tooDeep = false;

 private:
  // The new value's slot: the root, the next array element or the member
  // of the last key. Pointers on the stack stay valid: only the innermost
  // open container grows.
  Value* place(Kind k) {
    Value* v;
    if (stack_.empty()) {
      v = &root;
    } else if (Value* top = stack_.back(); top->kind == Kind::Array) {
      v = &top->items.emplace_back();
    } else {
      v = &top->members.emplace_back(std::move(key_), Value{}).second;
    }
    v->kind = k;
    return v;
  }
  bool leaf(Kind k) {
    place(k);
    return true;
  }
  // The library reports numbers in document order, one per token.
  bool number(std::string parsed) {
    std::size_t n = nextNumber_++;
    place(Kind::Number)->text = n < numbers_.size() ? std::move(numbers_[n]) : std::move(parsed);
    return true;
  }
  bool open(Kind k) {
    if (stack_.size() >= maxDepth_) {
      tooDeep = true;
      return false;
    }
    stack_.push_back(place(k));
    return true;
  }
  bool close() {
    stack_.pop_back();
    return true;
  }

  std::size_t maxDepth_;
  std::vector<std::string> numbers_;
  std::size_t nextNumber_ = 0;
  std::vector<Value*> stack_;
  std::string key_;
};

void dumpString(std::string& out, const std::string& s) {
  out += '"';
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          out += "\\u00" + HexEncode(std::string_view(reinterpret_cast<const char*>(&c), 1));
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
}

// Depth is bounded by the parser, so this recursion is too.
void dump(std::string& out, const Value& v) {
  switch (v.kind) {
    case Kind::Null: out += "null"; break;
    case Kind::Bool: out += v.boolean ? "true" : "false"; break;
    case Kind::Number: out += v.text; break;
    case Kind::String: dumpString(out, v.text); break;
    case Kind::Array:
      out += '[';
      for (std::size_t i = 0; i < v.items.size(); ++i) {
        if (i) out += ',';
        dump(out, v.items[i]);
      }
      out += ']';
      break;
    case Kind::Object:
      out += '{';
      for (std::size_t i = 0; i < v.members.size(); ++i) {
        if (i) out += ',';
        dumpString(out, v.members[i].first);
        out += ':';
        dump(out, v.members[i].second);
      }
      out += '}';
      break;
  }
}

}  // namespace

Value::Value() = default;
Value::~Value() = default;
Value::Value(const Value&) = default;
Value::Value(Value&&) noexcept = default;
Value& Value::operator=(const Value&) = default;
Value& Value::operator=(Value&&) noexcept = default;

const Value* Value::Find(std::string_view key) const {
  for (auto it = members.rbegin(); it != members.rend(); ++it) {
    if (it->first == key) return &it->second;
  }
  return nullptr;
}

bool Value::IsIntegerText() const {
  return kind == Kind::Number && text.find_first_of(".eE") == std::string::npos;
}

std::optional<std::int64_t> Value::Int64() const {
  if (!IsIntegerText()) return std::nullopt;
  std::int64_t n = 0;
  auto r = std::from_chars(text.data(), text.data() + text.size(), n);
  if (r.ec != std::errc() || r.ptr != text.data() + text.size()) return std::nullopt;
  return n;
}

std::optional<double> Value::Double() const {
  if (kind != Kind::Number) return std::nullopt;
  return ParseDecimal(text);
}

std::string Value::Dump() const {
  std::string out;
  dump(out, *this);
  return out;
}

Parsed Parse(std::string_view text, std::size_t maxDepth) {
  Parsed out;
  std::optional<Builder> b;
  bool ok = false;
  try {
    NumberTokens numbers = scanNumbers(RepairUtf8(text));
    b.emplace(maxDepth, std::move(numbers.written));
    ok = nlohmann::json::sax_parse(numbers.text, &*b, nlohmann::json::input_format_t::json, /*strict=*/true);
  } catch (const std::exception&) {
    ok = false;  // allocation failure on a huge document
  }
  if (!b) return out;
  out.tooDeep = b->tooDeep;
  if (ok) out.value = std::move(b->root);
  return out;
}

std::optional<double> ParseDecimal(std::string_view s) {
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  std::size_t intDigits = 0, fracDigits = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++intDigits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++fracDigits;
  }
  if (intDigits + fracDigits == 0) return std::nullopt;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t expDigits = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++expDigits;
    if (expDigits == 0) return std::nullopt;
  }
  if (i != s.size()) return std::nullopt;
  // from_chars takes no leading '+' and ignores the locale.
  std::string_view digits = s[0] == '+' ? s.substr(1) : s;
  double d = 0;
  auto r = std::from_chars(digits.data(), digits.data() + digits.size(), d);
  if (r.ec == std::errc::result_out_of_range) {
    // Too small reads as zero, too large is not a finite number.
    d = std::strtod(std::string(digits).c_str(), nullptr);
    return std::isfinite(d) ? std::optional<double>(d) : std::nullopt;
  }
  if (r.ec != std::errc() || r.ptr != digits.data() + digits.size() || !std::isfinite(d)) return std::nullopt;
  return d;
}

}  // namespace base::json
