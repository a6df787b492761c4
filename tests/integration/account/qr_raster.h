#pragma once
// Reads a QR code back from a recorded painting: the fills are rasterised
// into a grey image (each pixel scaled up, as a larger screen would show
// it), written as a PGM file and handed to zbarimg.

#include <optional>
#include <string>

#include "ui/layer/headless/recording_canvas.h"

namespace accounttest {

// The decoded text, or none when zbarimg found no code.
std::optional<std::string> ReadQr(const ui::layer::headless::RecordingCanvas& painting, ui::layer::Size client,
                                  int scale, const std::string& dir);

}  // namespace accounttest
