/*
 * Draws a tab button as a capsule and takes mouse clicks only inside that shape. The size hint and
 * the painting measure the same upper-case text in the same font, so the label fits the fixed
 * size. Selection is separate from Qt's checked state: a click by itself changes only the pressed
 * look, and the owner has to call setSelected().
 */
#include "ui/settings/tab_pill.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <cmath>

#include "ui/theme/fonts.h"
#include "ui/theme/palette.h"

namespace kivo::ui {

namespace {
constexpr qreal kSizePx = 10.5;
constexpr qreal kTrackingPx = 0.9;
constexpr int kPadX = 12;
constexpr int kPadY = 6;
constexpr qreal kBorderPx = 2;

QFont pillFont() { return font(FontRole::bold, kSizePx, kTrackingPx); }

QPainterPath capsule(const QRectF& r) {
    QPainterPath path;
    path.addRoundedRect(r, r.height() / 2, r.height() / 2);
    return path;
}
}  // namespace

TabPill::TabPill(const QString& title, QWidget* parent) : Themed<QAbstractButton>(parent) {
    // Plain upper case: tab titles hold no brand words.
    setText(title.toUpper());
    setAccessibleName(title);
    setCheckable(false);
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void TabPill::setSelected(bool selected) {
    if (selected == selected_) return;
    selected_ = selected;
    update();
}

QSize TabPill::sizeHint() const {
    const QFontMetricsF m(pillFont());
    return QSize(static_cast<int>(std::ceil(m.horizontalAdvance(text()))) + 2 * kPadX,
                 static_cast<int>(std::ceil(m.height())) + 2 * kPadY);
}

bool TabPill::hitButton(const QPoint& pos) const { return capsule(QRectF(rect())).contains(pos); }

void TabPill::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(currentOpacity());
    const QColor ink = Palette::ink.resolve(this);
    const QRectF r = rect();
    if (selected_) p.fillPath(capsule(r), ink);
    // A pen is centred on its path, so the outline moves in by half its width: with 2 px that is 1
    // px per side, and the stroke ends at the widget's edge without being cut off.
    const qreal half = kBorderPx / 2;
    p.strokePath(capsule(r.adjusted(half, half, -half, -half)), QPen(ink, kBorderPx));
    const QFont f = pillFont();
    const QFontMetricsF m(f);
    p.setFont(f);
    p.setPen(selected_ ? Palette::paper.resolve(this) : ink);
    const qreal x = (width() - m.horizontalAdvance(text())) / 2.0;
    // drawText() expects the baseline, hence the ascent on top of the centred line's upper edge.
    const qreal y = (height() - m.height()) / 2.0 + m.ascent();
    p.drawText(QPointF(x, y), text());
}

}  // namespace kivo::ui
