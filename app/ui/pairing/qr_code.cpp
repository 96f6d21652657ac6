#include "ui/pairing/qr_code.h"

#include <qrencode.h>

#include <cmath>
#include <cstring>
#include <memory>

namespace kivo::ui::QrCode {

namespace {

// The largest QR code (version 40) has 177 modules; anything wider than this many pixels comes only
// from an absurd scale and would allocate gigabytes.
constexpr int kMaxSidePx = 16384;
constexpr int kQuietZoneModules = 1;

struct QrFree {
    void operator()(QRcode* code) const { QRcode_free(code); }
};

}  // namespace

std::optional<QImage> image(const QByteArray& utf8, double scale) {
    if (utf8.isEmpty() || !std::isfinite(scale)) return std::nullopt;
    const double rounded = std::round(scale);
    if (rounded < 1.0 || rounded > kMaxSidePx) return std::nullopt;
    const int px = static_cast<int>(rounded);

    // encodeData (8-bit mode over the raw bytes), not encodeString, which guesses modes from the text
    // and could pick Kanji mode for bytes that happen to look like Shift-JIS.
    std::unique_ptr<QRcode, QrFree> code(QRcode_encodeData(
        utf8.size(), reinterpret_cast<const unsigned char*>(utf8.constData()), 0, QR_ECLEVEL_M));
    if (!code || code->width <= 0) return std::nullopt;

    const int modules = code->width + 2 * kQuietZoneModules;
    if (modules > kMaxSidePx / px) return std::nullopt;
    const int side = modules * px;

    QImage out(side, side, QImage::Format_Grayscale8);
    if (out.isNull()) return std::nullopt;
    out.fill(255);
    const int width = code->width;
    for (int y = 0; y < width; ++y) {
        for (int x = 0; x < width; ++x) {
            if ((code->data[y * width + x] & 1) == 0) continue;
            const int left = (x + kQuietZoneModules) * px;
            const int top = (y + kQuietZoneModules) * px;
            for (int row = top; row < top + px; ++row) std::memset(out.scanLine(row) + left, 0, size_t(px));
        }
    }
    return out;
}

}  // namespace kivo::ui::QrCode
