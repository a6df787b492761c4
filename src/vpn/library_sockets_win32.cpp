#include "vpn/library_sockets.h"

namespace vpn {

// The Windows client keeps its portal and update connections in the same
// process, so nothing is ended by kind here; the cancel byte stays the way.
void EndLibraryConnections() {}

}  // namespace vpn
