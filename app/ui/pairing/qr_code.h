#pragma once
// The pairing text as a QR code bitmap: level M over the text's exact UTF-8 bytes, each module an
// integer number of pixels, so the screen can draw it without interpolation and keep the edges hard.

#include <QByteArray>
#include <QImage>
#include <optional>

namespace kivo::ui::QrCode {

// Black modules on white with a one-module quiet zone: (modules + 2) × round(scale) pixels square,
// Format_Grayscale8. None for an empty text, a text too long for any QR version, a scale below one
// pixel per module, or an encoder failure.
std::optional<QImage> image(const QByteArray& utf8, double scale);

}  // namespace kivo::ui::QrCode
