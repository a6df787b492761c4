#pragma once
// TUN backend decision helpers.

namespace native {

// True on Windows 6.1.
bool IsWindows7();

}  // namespace native
