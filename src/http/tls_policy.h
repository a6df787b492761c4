#pragma once
// How the client asks the system's HTTP stack for TLS 1.2 or later. Kept
// apart from the system calls so that the refusal path can be tested
// without the old system that takes it.

#include <functional>

#include "base/error.h"

namespace http {

// Asks for TLS 1.2 and 1.3 first, then for 1.2 alone (systems that do not
// know 1.3 refuse its flag). accept(withTls13) makes one request and says
// whether the system took it. When neither is taken the system can only do
// SSL 3 / TLS 1.0 here, which the servers refuse and which must not be
// used quietly: the error names the update that adds TLS 1.2.
base::Error RequireTls12(const std::function<bool(bool withTls13)>& accept);

}  // namespace http
