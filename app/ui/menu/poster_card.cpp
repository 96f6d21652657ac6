/*
 * Paints a rounded fill across the whole widget behind a padded vertical layout. Callers put their
 * content into column(), which belongs to the card, and recolour it through setFill().
 */
#include "ui/menu/poster_card.h"

#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace kivo::ui {

namespace {
constexpr qreal kRadiusPx = 24;
constexpr int kPaddingPx = 18;
}  // namespace

PosterCard::PosterCard(const QColor& fill, int spacing, QWidget* parent)
    : QWidget(parent), fill_(fill), column_(new QVBoxLayout(this)) {
    column_->setContentsMargins(kPaddingPx, kPaddingPx, kPaddingPx, kPaddingPx);
    column_->setSpacing(spacing);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

void PosterCard::setFill(const QColor& fill) {
    // An unchanged colour costs no repaint, so callers may set it on every sync.
    if (fill == fill_) return;
    fill_ = fill;
    update();
}

void PosterCard::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), kRadiusPx, kRadiusPx);
    p.fillPath(shape, fill_);
}

}  // namespace kivo::ui
