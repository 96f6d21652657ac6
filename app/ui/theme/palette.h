#pragma once
// The app's colours. Fixed colours are plain QColor constants; the others have a light and a dark
// value and are resolved when a widget paints, from the appearance that widget is shown in, so a
// change of the system's appearance repaints without rebuilding anything.

#include <QColor>

class QWidget;

namespace kivo::ui {

// A colour with one value for the light and one for the dark appearance, drawn at `alpha`.
struct DynamicColor {
    QRgb light = 0;
    QRgb dark = 0;
    qreal alpha = 1.0;

    constexpr DynamicColor() = default;
    constexpr DynamicColor(QRgb lightValue, QRgb darkValue, qreal opacity = 1.0)
        : light(lightValue), dark(darkValue), alpha(opacity) {}
    // A fixed colour, the same in both appearances (keeps the colour's own alpha).
    DynamicColor(const QColor& fixed)  // NOLINT(google-explicit-constructor): fixed colours pass where dynamic ones do
        : light(fixed.rgb()), dark(fixed.rgb()), alpha(fixed.alphaF()) {}

    // The same colour at `opacity` times its own alpha.
    constexpr DynamicColor withAlpha(qreal opacity) const { return {light, dark, alpha * opacity}; }
    // The colour for the appearance `widget` is shown in (see appearance.h).
    QColor resolve(const QWidget* widget) const;
    QColor resolve(bool dark) const;

    constexpr bool operator==(const DynamicColor&) const = default;
};

namespace Palette {

// Fixed colours (sRGB, opaque).
inline const QColor indigo{0x4F, 0x46, 0xE5};
inline const QColor lilac{0xC7, 0xC2, 0xFF};
inline const QColor deep{0x1E, 0x1B, 0x4B};
inline const QColor cream{0xF4, 0xEF, 0xE6};
inline const QColor hot{0xFF, 0x5A, 0x36};
inline const QColor danger{0xDC, 0x26, 0x26};
inline const QColor green{0x16, 0xA3, 0x4A};
inline const QColor white{0xFF, 0xFF, 0xFF};

// Dynamic colours: light / dark.
inline constexpr DynamicColor ink{0xFF1E1B4B, 0xFFF4EFE6};
inline constexpr DynamicColor inkMuted = ink.withAlpha(0.6);
inline constexpr DynamicColor hairline = ink.withAlpha(0.14);
inline constexpr DynamicColor accent{0xFF4F46E5, 0xFFC7C2FF};
inline constexpr DynamicColor card{0xFFFBF8F3, 0xFF1B1838};
inline constexpr DynamicColor paper{0xFFF4EFE6, 0xFF0E0C1F};
inline constexpr DynamicColor field{0xFFFFFFFF, 0xFF0E0C1F};

}  // namespace Palette

}  // namespace kivo::ui
