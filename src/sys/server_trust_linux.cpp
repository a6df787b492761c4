#include "sys/server_trust.h"

namespace sys {

// libopenconnect is linked against the distribution's TLS library, which
// reads the system store itself; a certificate it refused stays refused.
bool SystemTrustsServerChain(const std::vector<std::string>&, const std::string&) { return false; }

}  // namespace sys
