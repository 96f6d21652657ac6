#include "ui/menu/header_row.h"

#include <QEvent>
#include <cmath>

#include "ui/components/text_line.h"
#include "ui/theme/fonts.h"

namespace kivo::ui {

namespace {
constexpr int kMinGapPx = 8;

// Where a line placed at its hinted height draws its baseline: the line box it paints with, centred
// in that height (the font's typographic ascent would put a small line several pixels too high).
qreal baselineOf(const TextLine* line) {
    const LineBox box = lineBox(line->textFont());
    return (line->sizeHint().height() - box.height()) / 2.0 + box.ascent;
}
}  // namespace

HeaderRow::HeaderRow(TextLine* leading, TextLine* trailing, QWidget* parent)
    : QWidget(parent), leading_(leading), trailing_(trailing) {
    leading_->setParent(this);
    trailing_->setParent(this);
    trailing_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

std::pair<int, int> HeaderRow::tops() const {
    const qreal a = baselineOf(leading_);
    const qreal b = baselineOf(trailing_);
    const qreal base = std::max(a, b);
    return {static_cast<int>(std::lround(base - a)), static_cast<int>(std::lround(base - b))};
}

QSize HeaderRow::sizeHint() const {
    const auto [ta, tb] = tops();
    const QSize a = leading_->sizeHint();
    const QSize b = trailing_->sizeHint();
    return QSize(a.width() + kMinGapPx + b.width(), std::max(ta + a.height(), tb + b.height()));
}

QSize HeaderRow::minimumSizeHint() const {
    const QSize hint = sizeHint();
    return QSize(leading_->sizeHint().width() + kMinGapPx + trailing_->minimumSizeHint().width(), hint.height());
}

void HeaderRow::resizeEvent(QResizeEvent*) { place(); }

bool HeaderRow::event(QEvent* event) {
    // A changed status word changes the trailing line's width.
    if (event->type() == QEvent::LayoutRequest) {
        updateGeometry();
        place();
    }
    return QWidget::event(event);
}

void HeaderRow::place() {
    const auto [ta, tb] = tops();
    const QSize a = leading_->sizeHint();
    leading_->setGeometry(0, ta, a.width(), a.height());
    const int room = std::max(0, width() - a.width() - kMinGapPx);
    const QSize b = trailing_->sizeHint();
    const int w = std::min(b.width(), room);
    trailing_->setGeometry(width() - w, tb, w, b.height());
}

}  // namespace kivo::ui
