#pragma once
// The operating system's own opinion of a TLS server's certificate chain.

#include <string>
#include <vector>

namespace sys {

// `derChain` holds the server's certificates as it sent them, leaf first.
// True only when the system builds a chain from the leaf to one of its
// trusted roots and the leaf is valid for `host`. Where the VPN library
// already verifies against the system's store (Linux) the answer is always
// false: there is no second opinion to give.
bool SystemTrustsServerChain(const std::vector<std::string>& derChain, const std::string& host);

}  // namespace sys
