#pragma once
// The library's TLS handshake waits on its socket alone (with GnuTLS's own
// 40-second limit), not on its cancel pipe, so a Disconnect while a connect
// is in it would wait that long. Ending the process's outside TCP
// connections makes the blocked call return at once; the cancel byte then
// tells the library why.

namespace vpn {

// Shuts down every connected TCP socket of this process whose peer is not
// a loopback address (in the service these are the library's alone).
// Nothing where the platform's library honours the cancel by itself.
void EndLibraryConnections();

}  // namespace vpn
