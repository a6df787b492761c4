#pragma once
// QR codes for payment texts: error correction level M (never raised, so
// the symbol is exactly what the Alipay app expects), as a square matrix of
// modules with a light quiet zone of 4 modules on every side.

#include <string_view>
#include <vector>

#include "base/error.h"

namespace ui {

// Rows of columns; true is a dark module.
using QrModules = std::vector<std::vector<bool>>;

inline constexpr int kQrQuietZone = 4;

// Fails when the text does not fit the largest symbol at level M.
base::Result<QrModules> EncodeQr(std::string_view text);

}  // namespace ui
