#pragma once
// The one socket call of the binding: a byte down the library's command pipe.

#include <cstdint>

#include "base/error.h"

namespace native {

base::Error InvalidArgumentError();
// Initialises the socket library once (Windows), then sends one byte.
base::Error SendOneByte(std::intptr_t socket, unsigned char byte);

}  // namespace native

namespace native {

// Closes tunnel-device descriptors the library left open after its context
// was freed (Linux: libopenconnect keeps the tun fd on some exit paths, and
// the device name stays busy until the process ends). Nothing on Windows.
void releaseLeakedTunDescriptors();

}  // namespace native
