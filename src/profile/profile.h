#pragma once
// The node list: profile.xml of the gateway server, parsed into nodes, and
// the last good list kept in a small cache file.

#include <string>
#include <vector>

#include "base/error.h"
#include "http/http.h"

namespace profile {

struct Node {
  std::string Name;
  std::string NameEn;
  std::string Address;
  std::string UserGroup;

  // The text to show in the given UI language.
  std::string Label(bool english) const;
  bool operator==(const Node&) const = default;
};

// Largest profile document read; the rest is not read.
inline constexpr std::size_t kMaxProfileBytes = 4u << 20;

base::Result<std::vector<Node>> Fetch(const std::string& serverURL);
base::Result<std::vector<Node>> Parse(const std::string& document);

base::Error SaveCache(const std::string& serverURL, const std::vector<Node>& nodes);
// found is false for a missing, damaged or foreign cache, or an empty list.
struct Cached {
  std::vector<Node> nodes;
  bool found = false;
};
Cached LoadCache(const std::string& serverURL);

base::Result<std::string> cachePath();
base::Result<std::string> downloadProfile(const std::string& url);

// The profile HTTP client, made for one server: IPv4, proxy from the
// environment, TLS 1.2+, no keep-alive, HTTP/1.1; connect 15 s, TLS
// handshake 60 s, response header 60 s, whole request 90 s. The portal
// client adjusts the time-out, cookie jar and redirects of the same recipe.
http::Options ProfileClientOptions();
http::Client NewHTTPClient(const std::string& serverName);

}  // namespace profile
