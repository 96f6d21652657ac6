/*
 * Paints one word on a single line in a font size worked out from the current width. Painting
 * takes the size from fittedSize() and the string from shownText(), which asks fittedSize()
 * itself, so both agree on the font. The fitted size is not stored, so a resize needs no extra
 * state, while the size hints measure the full size.
 */
#include "ui/components/poster_word.h"

#include <QFontMetricsF>
#include <QPainter>
#include <cmath>

#include "ui/theme/fonts.h"
#include "ui/theme/text_case.h"

namespace kivo::ui {

PosterWord::PosterWord(const QString& text, qreal size, DynamicColor color, QWidget* parent)
    : Themed<QWidget>(parent), label_(text), text_(brandAwareUppercased(text)), size_(size), color_(color) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setAccessibleName(text_);
}

void PosterWord::setLabel(const QString& text) {
    if (text == label_) return;
    label_ = text;
    text_ = brandAwareUppercased(text);
    setAccessibleName(text_);
    updateGeometry();
    update();
}

void PosterWord::setColor(DynamicColor color) {
    color_ = color;
    update();
}

void PosterWord::setAlignment(Qt::Alignment alignment) {
    alignment_ = alignment;
    update();
}

QFont PosterWord::fontAt(qreal size) const { return ui::font(FontRole::heavy, size, -0.04 * size); }

// For size 40, a full advance of 200 and a width of 150, the first guess is 40 * 150 / 200 = 30.
// At a width of 80 the ratio gives 16, so the floor of 20 wins.
qreal PosterWord::fittedSize() const {
    const qreal available = width();
    const qreal full = QFontMetricsF(fontAt(size_)).horizontalAdvance(text_);
    // A zero advance also leaves here, which keeps the divisor below positive.
    if (full <= available + 0.5 || full <= 0) return size_;
    // Advance grows almost linearly with the size; step down and check, so rounding in the font
    // engine never leaves the word wider than the room.
    qreal size = std::max(size_ / 2.0, size_ * available / full);
    while (size > size_ / 2.0 && QFontMetricsF(fontAt(size)).horizontalAdvance(text_) > available + 0.5) {
        size = std::max(size_ / 2.0, size - 0.25);
    }
    return size;
}

QString PosterWord::shownText() const {
    const QFontMetricsF m(fontAt(fittedSize()));
    // Still too wide here means the size has reached its floor of half, so cutting is the last
    // resort.
    if (m.horizontalAdvance(text_) <= width() + 0.5) return text_;
    return m.elidedText(text_, Qt::ElideRight, width());
}

QSize PosterWord::sizeHint() const {
    const QFontMetricsF m(fontAt(size_));
    return QSize(static_cast<int>(std::ceil(m.horizontalAdvance(text_))), static_cast<int>(std::ceil(lineBox(fontAt(size_)).height())));
}

QSize PosterWord::minimumSizeHint() const {
    // Width 0 lets a layout make the word narrower than its hint, which is when fittedSize()
    // starts to shrink it.
    return QSize(0, sizeHint().height());
}

void PosterWord::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::TextAntialiasing);
    const QFont f = fontAt(fittedSize());
    const QFontMetricsF m(f);
    const QString shown = shownText();
    p.setFont(f);
    p.setPen(color_.resolve(this));
    const qreal w = m.horizontalAdvance(shown);
    qreal x = 0;
    if (alignment_ & Qt::AlignHCenter) x = (width() - w) / 2.0;
    else if (alignment_ & Qt::AlignRight) x = width() - w;
    // A shrunk word stays on the full-size word's middle line.
    const LineBox box = lineBox(f);
    const qreal y = (height() - box.height()) / 2.0 + box.ascent;
    p.drawText(QPointF(x, y), shown);
}

}  // namespace kivo::ui
