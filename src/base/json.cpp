#include "base/json.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>

#include "base/text.h"
#include "base/utf.h"

namespace base::json {
namespace {

// Builds the tree from the library's event stream (its parser keeps its own
// stack, so no recursion happens while reading) and stops at the bound.
class Builder {
 public:
  using json = nlohmann::json;
  explicit Builder(std::size_t maxDepth) : maxDepth_(maxDepth) {}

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
  bool number(std::string raw) {
    place(Kind::Number)->text = std::move(raw);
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
  std::string repaired = RepairUtf8(text);
  Builder b(maxDepth);
  Parsed out;
  bool ok = false;
  try {
    ok = nlohmann::json::sax_parse(repaired, &b, nlohmann::json::input_format_t::json, /*strict=*/true);
  } catch (const std::exception&) {
    ok = false;  // allocation failure on a huge document
  }
  out.tooDeep = b.tooDeep;
  if (ok) out.value = std::move(b.root);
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
