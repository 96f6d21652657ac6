/*
 * Paints a ring whose arc follows progress_, with a title and a text centred by a layout between
 * two equal stretches. setState() is the one way in for new values: it stores the progress for
 * paintEvent() and hands the text to the child that paints it.
 */
#include "ui/emergency/countdown_ring.h"

#include <QPainter>
#include <QVBoxLayout>
#include <cmath>

#include "ui/components/kivo_label.h"
#include "ui/components/text_line.h"
#include "ui/theme/fonts.h"

namespace kivo::ui {

namespace {
constexpr qreal kLinePx = 10;
constexpr qreal kTrackOpacity = 0.15;
}  // namespace

CountdownRing::CountdownRing(DynamicColor color, const QString& title, QWidget* parent)
    : Themed<QWidget>(parent),
      color_(color),
      title_(new KivoLabel(title, Palette::inkMuted, 10.5, this)),
      remaining_(new TextLine(QString(), ui::font(FontRole::heavy, 40, -1), Palette::ink, this)) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addStretch(1);
    column->addWidget(title_, 0, Qt::AlignHCenter);
    column->addWidget(remaining_, 0, Qt::AlignHCenter);
    column->addStretch(1);
}

void CountdownRing::setState(double progress, const QString& remaining) {
    // The text can change while the progress does not, so only the ring's repaint depends on this
    // test.
    if (progress != progress_) {
        progress_ = progress;
        update();
    }
    remaining_->setText(remaining);
}

QString CountdownRing::remainingText() const { return remaining_->text(); }

void CountdownRing::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal side = std::min(width(), height());
    // A pen is centred on its path, so the circle is inset by half the line. At 184 px it spans 5
    // to 179, and the stroke ends at the widget's edge.
    const QRectF circle = QRectF((width() - side) / 2.0, (height() - side) / 2.0, side, side)
                              .adjusted(kLinePx / 2, kLinePx / 2, -kLinePx / 2, -kLinePx / 2);
    const QColor color = color_.resolve(this);
    QColor track = color;
    track.setAlphaF(color.alphaF() * kTrackOpacity);
    p.setPen(QPen(track, kLinePx));
    p.drawEllipse(circle);
    // With round caps even an empty arc would leave a dot at the top. Angles count in sixteenths
    // of a degree: progress 0.25 gives a span of −1440, a quarter turn.
    if (progress_ > 0) {
        QPen arc(color, kLinePx);
        arc.setCapStyle(Qt::RoundCap);
        p.setPen(arc);
        // From the top (90°), clockwise (negative span).
        p.drawArc(circle, 90 * 16, -static_cast<int>(std::lround(progress_ * 360 * 16)));
    }
}

}  // namespace kivo::ui
