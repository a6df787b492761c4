#pragma once
// printf-style formatting with type-safe arguments and three extra verbs:
//   %v  a value in its natural form (error text, true/false, decimal number)
//   %q  a text in double quotes with special characters escaped
//   %w  an error's text; Errorf keeps that error as the cause of the result
// The usual verbs (%s %d %x %X %o %c %f %e %g %%) accept flags, width and
// precision as in C. A verb without an argument prints "%!v(MISSING)";
// a surplus argument is ignored.

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "base/error.h"

namespace base {

class FmtArg {
 public:
  using Value = std::variant<bool, std::int64_t, std::uint64_t, double, std::string_view, Error>;

  FmtArg(bool v) : v_(v) {}  // NOLINT
  template <typename I, std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool> &&
                                             !std::is_same_v<I, char>, int> = 0>
  FmtArg(I v) {  // NOLINT
    if constexpr (std::is_signed_v<I>) v_ = static_cast<std::int64_t>(v);
    else v_ = static_cast<std::uint64_t>(v);
  }
  FmtArg(char c) : v_(static_cast<std::int64_t>(static_cast<unsigned char>(c))) {}  // NOLINT
  FmtArg(float v) : v_(static_cast<double>(v)) {}                                  // NOLINT
  FmtArg(double v) : v_(v) {}                                                      // NOLINT
  FmtArg(const char* s) : v_(std::string_view(s ? s : "")) {}                      // NOLINT
  FmtArg(const std::string& s) : v_(std::string_view(s)) {}                        // NOLINT
  FmtArg(std::string_view s) : v_(s) {}                                            // NOLINT
  FmtArg(const Error& e) : v_(e) {}                                                // NOLINT

  const Value& value() const { return v_; }

 private:
  Value v_;
};

// The formatted text; *cause receives the first %w argument when asked for.
std::string FormatArgs(std::string_view fmt, const FmtArg* args, std::size_t n, Error* cause = nullptr);

template <typename... A>
std::string Sprintf(std::string_view fmt, const A&... args) {
  const FmtArg list[] = {FmtArg(args)..., FmtArg(false)};
  return FormatArgs(fmt, list, sizeof...(A));
}

// An error whose text is the formatted text; a %w argument becomes its cause.
template <typename... A>
Error Errorf(std::string_view fmt, const A&... args) {
  const FmtArg list[] = {FmtArg(args)..., FmtArg(false)};
  Error cause;
  std::string text = FormatArgs(fmt, list, sizeof...(A), &cause);
  return cause ? Error::WithCause(std::move(text), cause) : Error::New(std::move(text));
}

// A text in double quotes with Go-style escapes (what %q prints).
std::string Quote(std::string_view s);

}  // namespace base
