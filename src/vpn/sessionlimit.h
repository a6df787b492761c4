#pragma once
// Recognising what the gateway's free-text answers mean: another client in
// the account's only slot, a refused login, a time-out, certificate trouble,
// an unreachable server.

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace vpn {

// The error the Connect tab recognises to offer logging other clients off.
extern const base::Error ErrSessionLimit;

std::string OccupancyMessage();

bool containsAny(std::string_view text, const std::vector<std::string>& phrases);
bool looksLikeSessionLimit(std::string_view text);
bool looksLikeGatewayAuthReject(std::string_view text);
bool isFailureProgress(std::string_view text);
bool looksLikeOccupancy(std::string_view text);
bool isTimeoutHint(std::string_view text);
bool isCertHint(std::string_view text);
bool isUnreachableHint(std::string_view text);
bool isHttpPostProgress(std::string_view text);
bool isServerInitiatedDisconnect(std::string_view text);
// The gateway answered the tunnel request of a freshly signed-in client
// with 401: it took the login but will not open another session, which is
// how a gateway that names no limit (ocserv's max-same-clients) refuses a
// full account.
bool isTunnelRefusedAfterLogin(std::string_view text);

// The level word of a progress line: "Error", "Info", or "" (not logged).
std::string mapProgressLevel(int level, std::string_view text);

// Turns the hint of the current attempt into one clear error.
base::Error gatewayFailureErrorFor(const std::string& hint, const std::string& fallback);

// The text to blame, from the last native error and the last progress line.
std::string nativeHintFrom(const std::string& lastNativeErr, const std::string& lastProgress);

}  // namespace vpn
