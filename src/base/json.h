#pragma once
// Reading JSON that comes from outside the client (the portal, the files of
// the data directory, later the updater). Three rules hold for all of it:
//  - nesting is bounded, so a hostile document cannot exhaust the stack of
//    anything that walks the tree afterwards;
//  - invalid UTF-8 is replaced (U+FFFD per bad byte) instead of failing the
//    whole document, so a server message in another encoding still arrives;
//  - numbers keep their text as written ("1.50" stays "1.50").

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace base::json {

// Deeper than any document the client reads, far below what a walk over
// the tree could not afford.
inline constexpr std::size_t kMaxDepth = 128;

enum class Kind { Null, Bool, Number, String, Array, Object };

struct Value {
  // Out of line: the members hold Value itself, which is complete only
  // after this definition.
  Value();
  ~Value();
  Value(const Value&);
  Value(Value&&) noexcept;
  Value& operator=(const Value&);
  Value& operator=(Value&&) noexcept;

  Kind kind = Kind::Null;
  bool boolean = false;
  std::string text;                                    // a string's contents, or a number as written
  std::vector<Value> items;                            // array elements
  std::vector<std::pair<std::string, Value>> members;  // object members in document order

  bool is(Kind k) const { return kind == k; }
  // The member named key; the last one when the name repeats, as the
  // usual decoders do.
  const Value* Find(std::string_view key) const;
  // A number written without fraction or exponent.
  bool IsIntegerText() const;
  // A number written as an integer that fits 64 bits.
  std::optional<std::int64_t> Int64() const;
  // A number's value; nothing when it is not finite (1e400).
  std::optional<double> Double() const;
  // Compact JSON text; numbers as written.
  std::string Dump() const;
};

struct Parsed {
  std::optional<Value> value;  // nothing when the text is not one JSON value
  bool tooDeep = false;        // the reason was nesting beyond the bound
};
Parsed Parse(std::string_view text, std::size_t maxDepth = kMaxDepth);

// A finite decimal number: optional sign, digits with an optional fraction,
// optional exponent. No hexadecimal, no inf or nan, no white space.
std::optional<double> ParseDecimal(std::string_view s);

}  // namespace base::json
