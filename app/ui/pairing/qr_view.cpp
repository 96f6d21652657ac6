/*
 * Paints a stored bitmap on a white rounded plate in a fixed-size widget: setImage() swaps the
 * bitmap and schedules a repaint, and paintEvent() builds the plate outward from the geometry
 * codeRect() gives.
 */
#include "ui/pairing/qr_view.h"

#include <QPainter>
#include <QPainterPath>

namespace kivo::ui {

namespace {
constexpr qreal kRadiusPx = 22;
}

QrView::QrView(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Decorative: the code next to it says the same to assistive technology.
    setAccessibleName(QString());
}

void QrView::setImage(const QImage& image) {
    image_ = image;
    update();
}

QSize QrView::sizeHint() const {
    // With 210, 14 and 4 this gives 238 by 246, because the outer padding is added only above and
    // below.
    const int side = kCodePx + 2 * kPaddingPx;
    return QSize(side, side + 2 * kOuterPaddingPx);
}

QRect QrView::codeRect() const {
    // In a widget 300 wide the plate starts at 31 and the code at 45; the top is 18 whatever the
    // height.
    const int left = (width() - (kCodePx + 2 * kPaddingPx)) / 2 + kPaddingPx;
    return QRect(left, kOuterPaddingPx + kPaddingPx, kCodePx, kCodePx);
}

void QrView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRect code = codeRect();
    const QRectF plate = QRectF(code).adjusted(-kPaddingPx, -kPaddingPx, kPaddingPx, kPaddingPx);
    QPainterPath shape;
    shape.addRoundedRect(plate, kRadiusPx, kRadiusPx);
    p.fillPath(shape, Qt::white);
    // Nearest-neighbour scaling keeps every module a sharp square.
    p.setRenderHint(QPainter::SmoothPixmapTransform, false);
    p.setRenderHint(QPainter::Antialiasing, false);
    p.drawImage(code, image_);
}

}  // namespace kivo::ui
