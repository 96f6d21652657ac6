/*
 * Draws a capsule button from its kind, Qt's enabled and down flags, and a hover progress between
 * 0 and 1. Enter and leave events start the animation; each step stores the progress and asks for
 * a repaint. paintEvent takes opacity and lift from the public getters, so those report what is
 * painted. The size hint, the hit test and the painting share one capsule geometry that keeps a
 * free strip at the top for the lift.
 */
#include "ui/components/pill_button.h"

#include <QEnterEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>
#include <cmath>
#include <optional>

#include "ui/theme/fonts.h"

namespace kivo::ui {

namespace {

constexpr qreal kBorderPx = 2.0;
constexpr qreal kLiftPx = 1.0;
constexpr int kHoverAnimationMs = 120;

struct Look {
    DynamicColor label;
    std::optional<DynamicColor> fill;
    DynamicColor border;
};

Look lookOf(PillKind kind) {
    switch (kind) {
        case PillKind::outline: return {Palette::ink, std::nullopt, Palette::ink};
        case PillKind::indigo: return {Palette::cream, Palette::indigo, Palette::indigo};
        case PillKind::deep: return {Palette::paper, Palette::ink, Palette::ink};
        case PillKind::hot: return {Palette::white, Palette::hot, Palette::hot};
        case PillKind::ghost: return {Palette::cream, std::nullopt, DynamicColor(Palette::cream).withAlpha(0.6)};
        case PillKind::cream: return {Palette::indigo, Palette::cream, Palette::cream};
        case PillKind::danger: return {Palette::danger, std::nullopt, Palette::danger};
    }
    // Reached only by a value outside the enumerators, which then gets the outline look.
    return {Palette::ink, std::nullopt, Palette::ink};
}

QFont labelFont(bool small) { return ui::font(FontRole::bold, small ? 11.5 : 13.0); }
QSizeF padding(bool small) { return small ? QSizeF(11, 4) : QSizeF(15, 7); }

}  // namespace

PillButton::PillButton(const QString& text, PillKind kind, bool small, QWidget* parent)
    : Themed<QAbstractButton>(parent), kind_(kind), small_(small), hoverAnimation_(new QVariantAnimation(this)) {
    setText(text);
    setAttribute(Qt::WA_Hover);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setFocusPolicy(Qt::TabFocus);
    hoverAnimation_->setDuration(kHoverAnimationMs);
    hoverAnimation_->setEasingCurve(QEasingCurve::OutCubic);
    connect(hoverAnimation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        hoverProgress_ = v.toReal();
        update();
    });
    connect(this, &QAbstractButton::pressed, this, qOverload<>(&QWidget::update));
    connect(this, &QAbstractButton::released, this, qOverload<>(&QWidget::update));
}

void PillButton::setKind(PillKind kind) {
    if (kind == kind_) return;
    kind_ = kind;
    update();
}

QSize PillButton::sizeHint() const {
    const QFontMetricsF m(labelFont(small_));
    const QSizeF pad = padding(small_);
    const qreal w = m.horizontalAdvance(text()) + 2 * pad.width();
    // The lift strip is part of the height, so the capsule itself keeps the full text height plus
    // padding. Rounding up keeps a fractional text width from being cut.
    const qreal h = lineBox(labelFont(small_)).height() + 2 * pad.height() + kLiftPx;
    return QSize(static_cast<int>(std::ceil(w)), static_cast<int>(std::ceil(h)));
}

QSize PillButton::minimumSizeHint() const { return sizeHint(); }

QRectF PillButton::capsuleRect() const { return QRectF(0, kLiftPx, width(), height() - kLiftPx); }

qreal PillButton::currentOpacity() const {
    if (!isEnabled()) return 0.4;
    return isDown() ? 0.8 : 1.0;
}

// Pressing or disabling drops the lift to 0 but leaves hoverProgress_ alone, so a button released
// under the pointer is lifted again at once, without a new animation.
qreal PillButton::currentLift() const {
    if (!isEnabled() || isDown()) return 0;
    return kLiftPx * hoverProgress_;
}

// Clicks count only inside the rounded shape, not in the corners or the strip above it. The half
// pixel tests the pixel's centre: y = 0 becomes 0.5, still above the capsule's top at 1. Lift and
// press scale are left out, so the target does not move under the pointer.
bool PillButton::hitButton(const QPoint& pos) const {
    const QRectF r = capsuleRect();
    QPainterPath capsule;
    capsule.addRoundedRect(r, r.height() / 2, r.height() / 2);
    return capsule.contains(QPointF(pos) + QPointF(0.5, 0.5));
}

void PillButton::setHover(bool hover) {
    if (hover == hover_) return;
    hover_ = hover;
    hoverAnimation_->stop();
    // Starts from the progress reached so far, so a reversal does not jump: leaving at 0.4 runs
    // from 0.4 back to 0.
    hoverAnimation_->setStartValue(hoverProgress_);
    hoverAnimation_->setEndValue(hover ? 1.0 : 0.0);
    hoverAnimation_->start();
}

void PillButton::enterEvent(QEnterEvent* event) {
    setHover(true);
    Themed<QAbstractButton>::enterEvent(event);
}

void PillButton::leaveEvent(QEvent* event) {
    setHover(false);
    Themed<QAbstractButton>::leaveEvent(event);
}

void PillButton::changeEvent(QEvent* event) {
    if (event->type() == QEvent::EnabledChange) update();
    Themed<QAbstractButton>::changeEvent(event);
}

void PillButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setOpacity(currentOpacity());

    QRectF r = capsuleRect();
    r.translate(0, -currentLift());
    if (isDown() && isEnabled()) {
        // Scaling works about the origin, so the centre is moved there and back. A point 10 px
        // from the centre lands 9.7 px from it.
        const QPointF c = r.center();
        p.translate(c);
        p.scale(0.97, 0.97);
        p.translate(-c);
    }

    const Look look = lookOf(kind_);
    const qreal radius = r.height() / 2;
    if (look.fill) {
        QPainterPath capsule;
        capsule.addRoundedRect(r, radius, radius);
        p.fillPath(capsule, look.fill->resolve(this));
    }
    // The border lies inside the capsule's edge: a 2 px stroke on the capsule inset by 1 px.
    const QRectF inset = r.adjusted(kBorderPx / 2, kBorderPx / 2, -kBorderPx / 2, -kBorderPx / 2);
    QPainterPath border;
    border.addRoundedRect(inset, inset.height() / 2, inset.height() / 2);
    p.strokePath(border, QPen(look.border.resolve(this), kBorderPx));

    const QFont f = labelFont(small_);
    const LineBox box = lineBox(f);
    const QFontMetricsF m(f);
    p.setFont(f);
    p.setPen(look.label.resolve(this));
    // drawText takes the baseline, not the top. With ascent 12 and descent 4 the baseline lies 4
    // px below the centre, so the text box reaches 8 px to either side of it.
    const QPointF baseline(r.center().x() - m.horizontalAdvance(text()) / 2.0, r.center().y() + (box.ascent - box.descent) / 2.0);
    p.drawText(baseline, text());
}

}  // namespace kivo::ui
