#pragma once
// Error values: the final user text plus an optional cause that stays testable.

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace base {

// An Error is either nil (no error) or a shared, immutable node holding the
// text and an optional cause. Copies share the node, so a sentinel such as
// ErrSessionLimit keeps its identity wherever it travels.
class Error {
 public:
  Error() = default;

  static Error New(std::string text);
  // "prefix: cause text", with cause kept for Is().
  static Error Wrap(std::string_view prefix, const Error& cause);
  // Arbitrary text that still carries cause (what Errorf's %w makes).
  static Error WithCause(std::string text, const Error& cause);

  // True when this is an error (Go style: `if (err) return err;`).
  explicit operator bool() const { return node_ != nullptr; }
  bool IsNil() const { return node_ == nullptr; }

  // The whole user text; empty for nil.
  const std::string& Text() const;
  // The wrapped cause, nil when there is none.
  Error Cause() const;

  // Identity: the same node, not merely the same text.
  bool SameAs(const Error& other) const { return node_ == other.node_; }

 private:
  struct Node {
    std::string text;
    std::shared_ptr<const Node> cause;
  };
  explicit Error(std::shared_ptr<const Node> n) : node_(std::move(n)) {}
  std::shared_ptr<const Node> node_;
};

inline Error Wrap(std::string_view prefix, const Error& cause) { return Error::Wrap(prefix, cause); }

// True when target is err itself or anywhere in its cause chain.
bool Is(const Error& err, const Error& target);

// A value or an error.
template <typename T>
class Result {
 public:
  Result(T value) : v_(std::move(value)) {}  // NOLINT(google-explicit-constructor)
  Result(Error err) : v_(std::move(err)) {}  // NOLINT(google-explicit-constructor)

  bool ok() const { return std::holds_alternative<T>(v_); }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<T>(v_); }
  const T& value() const& { return std::get<T>(v_); }
  T&& value() && { return std::get<T>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  // Nil when ok.
  Error error() const { return ok() ? Error() : std::get<Error>(v_); }

 private:
  std::variant<T, Error> v_;
};

}  // namespace base
