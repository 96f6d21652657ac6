/*
 * Paints the switch from two values the base classes hold, the checked and the enabled state, and
 * keeps no state of its own. Clicks and keys are handled by QAbstractButton; setCheckable(true) is
 * what makes a click flip the state that paintEvent() reads.
 */
#include "ui/components/toggle_switch.h"

#include <QPainter>
#include <QPainterPath>

#include "ui/theme/palette.h"

namespace kivo::ui {

namespace {
constexpr int kTrackWidthPx = 34;
constexpr int kTrackHeightPx = 20;
constexpr qreal kKnobInsetPx = 2;
}  // namespace

ToggleSwitch::ToggleSwitch(const QString& accessibleLabel, QWidget* parent) : Themed<QAbstractButton>(parent) {
    setCheckable(true);
    setAccessibleName(accessibleLabel);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setFocusPolicy(Qt::TabFocus);
}

QSize ToggleSwitch::sizeHint() const { return QSize(kTrackWidthPx, kTrackHeightPx); }

void ToggleSwitch::changeEvent(QEvent* event) {
    // paintEvent() draws a disabled switch at 0.4 opacity, so a change of the enabled state has to
    // repaint.
    if (event->type() == QEvent::EnabledChange) update();
    Themed<QAbstractButton>::changeEvent(event);
}

void ToggleSwitch::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(isEnabled() ? 1.0 : 0.4);
    const QRectF track((width() - kTrackWidthPx) / 2.0, (height() - kTrackHeightPx) / 2.0, kTrackWidthPx, kTrackHeightPx);
    QPainterPath shape;
    shape.addRoundedRect(track, kTrackHeightPx / 2.0, kTrackHeightPx / 2.0);
    p.fillPath(shape, isChecked() ? QColor(Palette::indigo) : Palette::hairline.resolve(this));
    // The knob is 20 − 2 × 2 = 16 px wide; in a widget 34 px wide it starts at x = 2 when off and
    // 34 − 2 − 16 = 16 when on.
    const qreal d = kTrackHeightPx - 2 * kKnobInsetPx;
    const qreal x = isChecked() ? track.right() - kKnobInsetPx - d : track.left() + kKnobInsetPx;
    p.setPen(Qt::NoPen);
    p.setBrush(Palette::white);
    p.drawEllipse(QRectF(x, track.top() + kKnobInsetPx, d, d));
}

}  // namespace kivo::ui
