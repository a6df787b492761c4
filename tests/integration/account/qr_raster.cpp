/*
 * Decodes a QR code from a recorded painting. Each fill is painted in grey over a white buffer the
 * size of the client area, later fills overwriting earlier ones. The buffer is written as a binary
 * PGM with each pixel blown up into a scale×scale block, and zbarimg is run on it. The result is
 * zbarimg's output without its last newline, or none if the process cannot start, ends abnormally
 * or exits nonzero.
 */
#include "qr_raster.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <vector>

#include <sys/wait.h>

namespace accounttest {

std::optional<std::string> ReadQr(const ui::layer::headless::RecordingCanvas& painting, ui::layer::Size client,
                                  int scale, const std::string& dir) {
  int w = client.cx, h = client.cy;
  // Starts at 255 so unpainted areas read as white background.
  std::vector<unsigned char> px(static_cast<std::size_t>(w * h), 255);
  for (const auto& op : painting.ops) {
    if (op.kind != ui::layer::headless::DrawOp::Kind::Fill) continue;
    // The grey is the mean of the channels, e.g. (255, 0, 0) gives 85.
    auto grey = static_cast<unsigned char>((op.color.r + op.color.g + op.color.b) / 3);
    // Each rectangle is clipped to the client area, so one that is partly outside never writes
    // past the buffer.
    for (int y = std::max(0, op.rect.top); y < std::min(h, op.rect.bottom); ++y) {
      for (int x = std::max(0, op.rect.left); x < std::min(w, op.rect.right); ++x) {
        px[static_cast<std::size_t>(y * w + x)] = grey;
      }
    }
  }
  std::string path = dir + "/qr.pgm";
  {
    std::ofstream out(path, std::ios::binary);
    // P5 is the binary greyscale form with maximum 255, e.g. a 2×2 client at scale 3 gives "6 6".
    out << "P5\n" << w * scale << " " << h * scale << "\n255\n";
    std::string row(static_cast<std::size_t>(w * scale), '\0');
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        std::fill_n(row.begin() + x * scale, scale, static_cast<char>(px[static_cast<std::size_t>(y * w + x)]));
      }
      // Each source row is repeated scale times to make the blocks square.
      for (int k = 0; k < scale; ++k) out.write(row.data(), static_cast<std::streamsize>(row.size()));
    }
  }
  // -Sdisable followed by -Sqrcode.enable restricts the search to QR codes.
  std::string cmd = "zbarimg --raw -q -Sdisable -Sqrcode.enable '" + path + "' 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return std::nullopt;
  std::string text;
  char buf[4096];
  for (std::size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) text.append(buf, n);
  int rc = pclose(p);
  if (!WIFEXITED(rc) || WEXITSTATUS(rc) != 0) return std::nullopt;
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

}  // namespace accounttest
