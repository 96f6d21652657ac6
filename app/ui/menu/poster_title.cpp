/*
 * Draws a title on at most two lines, shrinking the font until it fits. fit() does the work for a
 * given width: it lays the text out at falling sizes and returns the size with its lines. Height,
 * accessors and painting all go through it, and nothing is cached, so they agree for the same
 * width and text.
 */
#include "ui/menu/poster_title.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>
#include <cmath>

#include "ui/theme/fonts.h"

namespace kivo::ui {

namespace {
constexpr int kMaxLines = 2;
constexpr qreal kShrinkStepPx = 0.5;
}  // namespace

// Tracking is given for the full size and kept per pixel, so it shrinks with the font: -1 at size
// 40 becomes -0.5 at size 20. The size must not be zero.
PosterTitle::PosterTitle(const QString& text, qreal size, qreal tracking, DynamicColor color, QWidget* parent)
    : Themed<QWidget>(parent), text_(text), size_(size), trackingPerPx_(tracking / size), color_(color) {
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setAccessibleName(text);
}

void PosterTitle::setText(const QString& text) {
    if (text == text_) return;
    text_ = text;
    setAccessibleName(text);
    updateGeometry();
    update();
}

QFont PosterTitle::fontAt(qreal size) const { return ui::font(FontRole::heavy, size, trackingPerPx_ * size); }

// Goes down in half-pixel steps to half the full size. From 30 it tries 30, 29.5 and so on to 15,
// where the next step would fall below half; that last size is accepted whatever the result, which
// ends the loop.
PosterTitle::Fit PosterTitle::fit(int width) const {
    const qreal w = std::max(width, 1);
    for (qreal size = size_;; size -= kShrinkStepPx) {
        const bool smallest = size - kShrinkStepPx < size_ / 2;
        QTextLayout layout(text_, fontAt(size));
        QTextOption option;
        // A word wider than the line breaks anywhere rather than running out of the poster.
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        layout.beginLayout();
        QStringList lines;
        bool brokeInsideWord = false;
        for (;;) {
            QTextLine line = layout.createLine();
            if (!line.isValid()) break;
            line.setLineWidth(w);
            const QString part = text_.mid(line.textStart(), line.textLength());
            lines << part;
            const qsizetype end = line.textStart() + line.textLength();
            // A break counts as inside a word when there is text left and no space on either side
            // of it. Such a size is rejected even if two lines would do.
            if (end < text_.size() && !part.isEmpty() && !part.back().isSpace() && !text_.at(end).isSpace()) {
                brokeInsideWord = true;
            }
        }
        layout.endLayout();
        const bool fits = lines.size() <= kMaxLines && !brokeInsideWord;
        if (fits || smallest) {
            // Still too long at the smallest size: the first line stays, and the second and later
            // ones are joined and elided into one.
            if (lines.size() > kMaxLines) {
                const QFontMetricsF m(fontAt(size));
                QString rest;
                for (int i = kMaxLines - 1; i < lines.size(); ++i) rest += lines[i];
                lines = lines.mid(0, kMaxLines - 1);
                lines << m.elidedText(rest.trimmed(), Qt::ElideRight, w);
            }
            for (QString& l : lines) l = l.trimmed();
            return {size, lines};
        }
    }
}

qreal PosterTitle::fittedSize(int width) const { return fit(width).size; }
QStringList PosterTitle::shownLines(int width) const { return fit(width).lines; }

int PosterTitle::heightForWidth(int width) const {
    const Fit f = fit(width);
    const QFontMetricsF m(fontAt(f.size));
    // At least one line is counted, so an empty title keeps its height.
    return static_cast<int>(std::ceil(m.height() * std::max<qsizetype>(1, f.lines.size())));
}

QSize PosterTitle::sizeHint() const {
    const QFontMetricsF m(fontAt(size_));
    const int w = static_cast<int>(std::ceil(m.horizontalAdvance(text_)));
    return QSize(w, heightForWidth(w));
}

// Before the first layout the width may be 0, and 200 stands in to give a plausible height.
QSize PosterTitle::minimumSizeHint() const { return QSize(0, heightForWidth(width() > 0 ? width() : 200)); }

void PosterTitle::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::TextAntialiasing);
    const Fit f = fit(width());
    const QFont font = fontAt(f.size);
    const QFontMetricsF m(font);
    p.setFont(font);
    p.setPen(color_.resolve(this));
    qreal y = m.ascent();
    for (const QString& line : f.lines) {
        p.drawText(QPointF(0, y), line);
        y += m.height();
    }
}

}  // namespace kivo::ui
