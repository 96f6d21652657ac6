/*
 * Lays content out in a padded column and paints a rounded surface behind it, with an optional
 * stroke on top of the fill.
 */
#include "ui/components/card.h"

#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace kivo::ui {

namespace {
constexpr qreal kRadiusPx = 20;
}  // namespace

Card::Card(int padding, QWidget* parent) : Themed<QWidget>(parent), layout_(new QVBoxLayout(this)) {
    layout_->setContentsMargins(padding, padding, padding, padding);
    layout_->setSpacing(0);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

void Card::setBorder(std::optional<DynamicColor> color, qreal widthPx) {
    border_ = color;
    borderWidth_ = widthPx;
    update();
}

void Card::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), kRadiusPx, kRadiusPx);
    p.fillPath(shape, Palette::card.resolve(this));
    if (border_) {
        const qreal half = borderWidth_ / 2;
        QPainterPath edge;
        // A stroke straddles its path, so the path moves in by half the width and its radius
        // shrinks as much: width 2 gives an inset of 1 and a radius of 19.
        edge.addRoundedRect(QRectF(rect()).adjusted(half, half, -half, -half), kRadiusPx - half, kRadiusPx - half);
        p.strokePath(edge, QPen(border_->resolve(this), borderWidth_));
    }
}

}  // namespace kivo::ui
