/*
 * Draws a named symbol as a pixmap requested at paint time, so the current colour and screen scale
 * apply on each repaint.
 */
#include "ui/components/symbol_view.h"

#include <QPainter>

#include "ui/theme/symbols.h"

namespace kivo::ui {

SymbolView::SymbolView(const QString& name, int px, DynamicColor color, QWidget* parent, int frame)
    : Themed<QWidget>(parent), name_(name), px_(px), frame_(frame > 0 ? frame : px), color_(color) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// The size does not depend on the name, so a repaint is enough and the layout stays as it is.
void SymbolView::setSymbol(const QString& name) {
    if (name == name_) return;
    name_ = name;
    update();
}

void SymbolView::setColor(DynamicColor color) {
    color_ = color;
    update();
}

QSize SymbolView::sizeHint() const { return QSize(frame_, px_); }

void SymbolView::paintEvent(QPaintEvent*) {
    const QPixmap pm = Symbols::pixmap(name_, px_, color_.resolve(this), devicePixelRatioF());
    if (pm.isNull()) return;
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    // With px 11 and a width of 20 the symbol starts at x = 4.5.
    const QPointF origin((width() - px_) / 2.0, (height() - px_) / 2.0);
    p.drawPixmap(origin, pm);
}

}  // namespace kivo::ui
