/*
 * Paints three lines of text stacked closer than their line boxes, all from one font size.
 * setPosterSize() changes that size; font, pitch and size hint are derived from it anew on each
 * call, so measuring and painting agree.
 */
#include "ui/lock/lock_poster.h"

#include <QFontMetricsF>
#include <QPainter>
#include <cmath>

#include "strings_de.h"
#include "ui/theme/fonts.h"
#include "ui/theme/palette.h"
#include "ui/ui_text.h"

namespace kivo::ui {

namespace {

// Taken as they stand: no brand case on top.
QStringList lines() { return {qs(texts::lockPosterLine1), qs(texts::lockPosterLine2), qs(texts::lockPosterLine3)}; }

constexpr double kLineSpacingFactor = -0.2;
constexpr double kTrackingFactor = -0.04;

}  // namespace

LockPoster::LockPoster(QWidget* parent) : QWidget(parent) {
    setAccessibleName(qs(texts::lockPosterAccessible));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void LockPoster::setPosterSize(double size) {
    if (size == size_) return;
    size_ = size;
    updateGeometry();
    update();
}

QFont LockPoster::lineFont() const { return ui::font(FontRole::heavy, size_, kTrackingFactor * size_); }

// At size 80 the factor takes 16 px off the line box, so neighbouring boxes overlap by that much.
double LockPoster::linePitch() const { return lineBox(lineFont()).height() + kLineSpacingFactor * size_; }

QSize LockPoster::sizeHint() const {
    const QFontMetricsF m(lineFont());
    double widest = 0;
    for (const QString& line : lines()) widest = std::max(widest, m.horizontalAdvance(line));
    // One full box for the first line plus two pitches for the others: three boxes less 0.4 of the
    // size.
    const double height = lineBox(lineFont()).height() + 2 * linePitch();
    return QSize(static_cast<int>(std::ceil(widest)), static_cast<int>(std::ceil(height)));
}

void LockPoster::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setRenderHint(QPainter::Antialiasing);
    const QFont f = lineFont();
    const QFontMetricsF m(f);
    p.setFont(f);
    p.setPen(Palette::lilac);
    double top = 0;
    for (const QString& line : lines()) {
        // drawText() places the baseline, so the box's ascent is added to the line's top.
        p.drawText(QPointF(0, top + lineBox(f).ascent), line);
        top += linePitch();
    }
}

}  // namespace kivo::ui
