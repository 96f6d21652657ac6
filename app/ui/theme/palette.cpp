/*
 * Picks the light or dark value of a colour, using isDark() when given a widget.
 */
#include "ui/theme/palette.h"

#include "ui/theme/appearance.h"

namespace kivo::ui {

QColor DynamicColor::resolve(bool dark) const {
    QColor c = QColor::fromRgb(dark ? this->dark : light);
    // fromRgb() ignores the QRgb's alpha byte, so opacity comes from here.
    c.setAlphaF(alpha);
    return c;
}

QColor DynamicColor::resolve(const QWidget* widget) const { return resolve(isDark(widget)); }

}  // namespace kivo::ui
