#pragma once
// A small URL parser for what the client sends: scheme://[user@]host[:port]/path?query.

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace http {

struct URL {
  std::string scheme;    // lower case
  std::string userinfo;  // empty when absent
  std::string host;      // without brackets or port, lower case
  std::string port;      // as written, may be empty
  std::string path;      // begins with "/" or is empty
  std::string query;     // without "?", empty when absent
  bool hasQuery = false;

  // host[:port] as written for the Host header.
  std::string HostPort() const;
  int EffectivePort() const;
  std::string String() const;
};

base::Result<URL> ParseURL(std::string_view text);
// The target of a Location header seen from base.
base::Result<URL> ResolveReference(const URL& base, std::string_view ref);
bool IsLoopbackHost(std::string_view host);

}  // namespace http
