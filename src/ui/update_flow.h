#pragma once
// Texts of the update flow shown while an installer downloads.

#include <cstdint>
#include <string>

namespace ui {

// "1023 B", "1.0 KB", "1.5 MB"; the unit is chosen after rounding and stays
// GB beyond 1024 GB.
std::string formatByteCount(std::int64_t n);
// The percentage only when the total is known; 100 % only at the full size.
std::string formatDownloadProgress(const std::string& tag, std::int64_t done, std::int64_t total);
// The client's own version as the updater compares it ("dev" when unset).
std::string ownVersionForUpdates();

}  // namespace ui
