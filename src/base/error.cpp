/*
 * Builds errors as immutable shared nodes, each holding its text and a link to its cause's node.
 * Is() walks that chain and compares nodes by identity, never by text.
 */
#include "base/error.h"

namespace base {

Error Error::New(std::string text) {
  return Error(std::make_shared<const Node>(Node{std::move(text), nullptr}));
}

Error Error::Wrap(std::string_view prefix, const Error& cause) {
  std::string text(prefix);
  text += ": ";
  text += cause.Text();
  // The cause's text is already part of text; WithCause only links the node, so Is() still finds
  // the cause.
  return WithCause(std::move(text), cause);
}

Error Error::WithCause(std::string text, const Error& cause) {
  return Error(std::make_shared<const Node>(Node{std::move(text), cause.node_}));
}

const std::string& Error::Text() const {
  // A static empty string lets nil return a reference that outlives the call.
  static const std::string empty;
  return node_ ? node_->text : empty;
}

Error Error::Cause() const { return node_ ? Error(node_->cause) : Error(); }

bool Is(const Error& err, const Error& target) {
  // A nil target matches only a nil error, because the loop below never runs for a nil err.
  if (target.IsNil()) return err.IsNil();
  for (Error e = err; e; e = e.Cause()) {
    if (e.SameAs(target)) return true;
  }
  return false;
}

}  // namespace base
