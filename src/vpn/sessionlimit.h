#pragma once
// Recognising what the gateway's free-text answers mean: another client in
// the account's only slot, a refused login, a time-out, certificate trouble,
// an unreachable server.

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "vpn/failure.h"

namespace vpn {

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

// What the library and the gateway said during one failed attempt.
struct FailureFacts {
  std::vector<std::string> said;  // the library's failure lines, oldest first
  std::string gatewaySaid;        // the login form's refusal, if it refused
  std::string lastProgress;
  bool certRejected = false;      // our verification refused the certificate
};

// Where the attempt failed: signing in, or opening the tunnel after it.
enum class ConnectStage { Login, Tunnel };

// The cause, judged from the facts alone (never from our own texts), in
// this order: certificate, unreachable, TLS, time-out, session limit named
// by the gateway, refused login; then what the stage implies.
Failure classifyFailure(const FailureFacts& facts, ConnectStage stage);

// The text to blame, from the last native error and the last progress line.
std::string nativeHintFrom(const std::string& lastNativeErr, const std::string& lastProgress);

}  // namespace vpn
