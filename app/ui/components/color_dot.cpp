/*
 * Paints a small circle whose colour is parsed from the stored text at each paint, so the fallback
 * colour follows the current appearance.
 */
#include "ui/components/color_dot.h"

#include <QPainter>

#include "ui/theme/formats.h"
#include "ui/theme/palette.h"

namespace kivo::ui {

ColorDot::ColorDot(const QString& hex, QWidget* parent) : Themed<QWidget>(parent), hex_(hex) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void ColorDot::setHex(const QString& hex) {
    if (hex == hex_) return;
    hex_ = hex;
    update();
}

QColor ColorDot::color() const { return colorFromHex(hex_).value_or(Palette::accent.resolve(this)); }

void ColorDot::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(color());
    // Centres the dot in whatever size the widget has: a width of 15 puts it at x = 3.
    p.drawEllipse(QRectF((width() - 9) / 2.0, (height() - 9) / 2.0, 9, 9));
}

}  // namespace kivo::ui
