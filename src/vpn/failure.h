#pragma once
// Why a connect failed, as one kind per cause. Each kind has an error value
// that stays recognisable through wrapping (the Connect tab offers logging
// other clients off only for the session limit), a stable name that travels
// over the service's socket, and a text in the user's language.

#include <string>
#include <string_view>

#include "base/error.h"

namespace vpn {

enum class Failure {
  None,
  Certificate,   // the server's certificate failed verification
  Unreachable,   // refused, no route, name not resolved
  Tls,           // the secure channel could not be set up
  Timeout,
  AuthRefused,   // the gateway refused the account or password
  SessionLimit,  // the gateway said another client holds the account's slot
  Other,
};

extern const base::Error ErrCertificate;
extern const base::Error ErrUnreachable;
extern const base::Error ErrTls;
extern const base::Error ErrTimeout;
extern const base::Error ErrAuthRefused;
// Its text is "session limit".
extern const base::Error ErrSessionLimit;

// The kind an error carries; Other for an error of no kind, None for nil.
Failure FailureOf(const base::Error& err);

// "certificate", "unreachable", "tls", "timeout", "auth-refused",
// "session-limit", "failed"; "" for None.
std::string FailureName(Failure f);
// The kind of a name; None for an unknown or empty name.
Failure FailureFromName(std::string_view name);

// The user's text for a kind, in the current language.
std::string FailureText(Failure f);

// An error of that kind whose text is FailureText (Other: `text`, or the
// generic text when empty).
base::Error FailureError(Failure f, const std::string& text = "");

// What a window shows while the service that holds the tunnel cannot be
// reached, and the tray's short form of it.
std::string ServiceNotRunningText();
std::string ServiceNotRunningShort();

}  // namespace vpn
