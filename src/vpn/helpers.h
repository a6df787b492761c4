#pragma once
// Small helpers of the connect sequence: the connect URL, the adapter name
// and the staging of the routing script.

#include <string>
#include <vector>

#include "base/error.h"

namespace vpn {

// The routing script the library runs, and the optional variants staged
// beside it, on this platform.
const std::string& RoutingScriptName();
const std::vector<std::string>& RoutingScriptVariants();

std::string buildConnectURL(const std::string& serverURL, const std::string& gateway);
std::string deriveAdapterName(const std::string& serverURL);
std::string sanitizeAdapter(const std::string& text);

base::Error EnsureScriptPresent(const std::string& nativeDir);
// Copies the script into the staging folder (the machine folder) and
// returns the staged path; an error when that folder cannot be verified
// protected (the script runs elevated, so there is no other place).
base::Result<std::string> ensureAsciiVpncScript(const std::string& nativeDir);
base::Result<std::string> ensureAsciiVpncScriptIn(const std::string& nativeDir, const std::string& stagingDir);

// Minimal URL pieces (what the helpers need of a URL).
struct URLParts {
  std::string scheme;
  std::string host;  // without port or brackets
  std::string port;
  bool ok = false;
};
URLParts parseURL(const std::string& text);
// Splits "host:port" or "[v6]:port"; false when there is no port.
bool splitHostPort(const std::string& hostport, std::string* host, std::string* port);

}  // namespace vpn
