/*
 * Paints text on a single line and replaces its end with an ellipsis when the widget is too
 * narrow. The full string stays in text_ and is also the accessible name, so cutting affects only
 * what is painted. shownText() works out the cut from the current width on each call, and
 * baseline() gives the height at which paintEvent() draws it.
 */
#include "ui/components/text_line.h"

#include <QFontMetricsF>
#include <QPainter>
#include <cmath>

#include "ui/theme/fonts.h"

namespace kivo::ui {

TextLine::TextLine(const QString& text, const QFont& font, DynamicColor color, QWidget* parent)
    : Themed<QWidget>(parent), text_(text), font_(font), color_(color) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setAccessibleName(text);
}

void TextLine::setText(const QString& text) {
    if (text == text_) return;
    text_ = text;
    setAccessibleName(text);
    updateGeometry();
    update();
}

void TextLine::setColor(DynamicColor color) {
    if (color == color_) return;
    color_ = color;
    update();
}

void TextLine::setTextFont(const QFont& font) {
    font_ = font;
    updateGeometry();
    update();
}

void TextLine::setAlignment(Qt::Alignment alignment) {
    alignment_ = alignment;
    update();
}

QSize TextLine::sizeHint() const {
    const QFontMetricsF m(font_);
    // Rounded up so that a widget at its hinted width has room for the whole text.
    return QSize(static_cast<int>(std::ceil(m.horizontalAdvance(text_))), static_cast<int>(std::ceil(lineBox(font_).height())));
}

QSize TextLine::minimumSizeHint() const {
    const QFontMetricsF m(font_);
    // The narrowest useful width is that of the ellipsis alone.
    return QSize(static_cast<int>(std::ceil(m.horizontalAdvance(QStringLiteral("…")))),
                 static_cast<int>(std::ceil(lineBox(font_).height())));
}

qreal TextLine::baseline() const {
    const LineBox box = lineBox(font_);
    // The line box is centred in the widget: height 30, box height 20 and ascent 15 give 5 + 15 =
    // 20.
    return (height() - box.height()) / 2.0 + box.ascent;
}

QString TextLine::shownText() const {
    const QFontMetricsF m(font_);
    // Half a pixel of tolerance keeps small rounding differences from cutting text that fits.
    if (m.horizontalAdvance(text_) <= width() + 0.5) return text_;
    return m.elidedText(text_, Qt::ElideRight, width());
}

void TextLine::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setFont(font_);
    p.setPen(color_.resolve(this));
    const QFontMetricsF m(font_);
    const QString shown = shownText();
    // Measured on the shown string, so text that was cut is aligned by its visible width.
    const qreal textWidth = m.horizontalAdvance(shown);
    qreal x = 0;
    if (alignment_ & Qt::AlignHCenter) x = (width() - textWidth) / 2.0;
    else if (alignment_ & Qt::AlignRight) x = width() - textWidth;
    p.drawText(QPointF(x, baseline()), shown);
}

}  // namespace kivo::ui
