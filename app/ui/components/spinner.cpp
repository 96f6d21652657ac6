/*
 * Turns an arc by a fixed step per timer tick, with the timer started by the show event and
 * stopped by the hide event.
 */
#include "ui/components/spinner.h"

#include <QPainter>
#include <QTimer>
#include <cmath>

#include "ui/theme/palette.h"

namespace kivo::ui {

namespace {
constexpr int kFrameMs = 33;
constexpr qreal kTurnsPerSecond = 1.0;
}  // namespace

Spinner::Spinner(int px, QWidget* parent) : Themed<QWidget>(parent), px_(px), timer_(new QTimer(this)) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    timer_->setInterval(kFrameMs);
    connect(timer_, &QTimer::timeout, this, [this] {
        // One tick adds 360 * 33 / 1000 = 11.88 degrees; the remainder keeps the angle below 360.
        angle_ = std::fmod(angle_ + 360.0 * kTurnsPerSecond * kFrameMs / 1000.0, 360.0);
        update();
    });
}

bool Spinner::isSpinning() const { return timer_->isActive(); }

void Spinner::showEvent(QShowEvent* event) {
    timer_->start();
    Themed<QWidget>::showEvent(event);
}

void Spinner::hideEvent(QHideEvent* event) {
    timer_->stop();
    Themed<QWidget>::hideEvent(event);
}

void Spinner::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal pen = std::max<qreal>(1.5, px_ / 8.0);
    // The stroke is centred on its path, so half the pen width is taken off each side to keep it
    // inside the square.
    const QRectF r = QRectF((width() - px_) / 2.0, (height() - px_) / 2.0, px_, px_).adjusted(pen / 2, pen / 2, -pen / 2, -pen / 2);
    QPen arcPen(Palette::inkMuted.resolve(this), pen);
    arcPen.setCapStyle(Qt::RoundCap);
    p.setPen(arcPen);
    // Qt counts sixteenths of a degree anticlockwise from three o'clock, so 90 is the top and
    // subtracting the angle turns clockwise.
    p.drawArc(r, static_cast<int>((90 - angle_) * 16), -270 * 16);
}

}  // namespace kivo::ui
