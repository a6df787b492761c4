/*
 * Turns a payment text into a QR module matrix using qrcodegen, with medium error correction, the
 * smallest version that fits and an automatically chosen mask. It then copies the symbol into a
 * larger all-light square so the quiet zone surrounds it. Library exceptions become base errors
 * instead of escaping.
 */
#include "ui/qr_code.h"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/i18n.h"
#include "qrcodegen.hpp"

namespace ui {

base::Result<QrModules> EncodeQr(std::string_view text) {
  using qrcodegen::QrCode;
  using qrcodegen::QrSegment;
  try {
    // The compact modes only hold digits and capitals; any other text goes
    // in byte mode as given, a zero byte included.
    std::string s(text);
    std::vector<QrSegment> segs;
    if (s.find('\0') == std::string::npos) {
      segs = QrSegment::makeSegments(s.c_str());
    } else {
      segs.push_back(QrSegment::makeBytes(std::vector<std::uint8_t>(s.begin(), s.end())));
    }
    QrCode qr = QrCode::encodeSegments(segs, QrCode::Ecc::MEDIUM,
                                       QrCode::MIN_VERSION, QrCode::MAX_VERSION, -1, /*boostEcl=*/false);
    int n = qr.getSize();
    // A version 1 symbol is 21 modules wide, so the matrix is 21 + 2·4 = 29 on a side.
    int side = n + 2 * kQrQuietZone;
    QrModules m(static_cast<std::size_t>(side), std::vector<bool>(static_cast<std::size_t>(side), false));
    for (int y = 0; y < n; ++y) {
      for (int x = 0; x < n; ++x) {
        m[static_cast<std::size_t>(y + kQrQuietZone)][static_cast<std::size_t>(x + kQrQuietZone)] = qr.getModule(x, y);
      }
    }
    return m;
  } catch (const qrcodegen::data_too_long&) {
    return base::Error::New(base::S("the payment text is too long for a QR code", "支付内容过长，无法生成二维码"));
  } catch (const std::exception& e) {
    return base::Error::New(e.what());
  }
}

}  // namespace ui
