#include "ui/components/pill_segment.h"

#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <cmath>

#include "ui/theme/fonts.h"
#include "ui/theme/palette.h"
#include "ui/theme/text_case.h"

namespace kivo::ui {

namespace {

constexpr qreal kRowPaddingPx = 3;
constexpr qreal kBorderPx = 2;
constexpr qreal kLabelPaddingVPx = 6;
constexpr qreal kLabelPaddingHPx = 12;

QFont segmentFont() { return ui::font(FontRole::bold, 10.5, 0.7); }

}  // namespace

PillSegment::PillSegment(QList<Option> options, QWidget* parent) : Themed<QWidget>(parent), options_(std::move(options)) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setFocusPolicy(Qt::TabFocus);
}

void PillSegment::setSelection(const QVariant& value) {
    if (value == selection_ && value.isValid() == selection_.isValid()) return;
    selection_ = value;
    update();
}

int PillSegment::selectedIndex() const {
    if (!selection_.isValid()) return -1;
    for (int i = 0; i < options_.size(); ++i) {
        if (options_[i].first == selection_) return i;
    }
    return -1;
}

QRectF PillSegment::segmentRect(int index) const {
    if (options_.isEmpty()) return {};
    const QRectF inner = QRectF(rect()).adjusted(kRowPaddingPx, kRowPaddingPx, -kRowPaddingPx, -kRowPaddingPx);
    const qreal w = inner.width() / options_.size();
    return QRectF(inner.left() + index * w, inner.top(), w, inner.height());
}

int PillSegment::indexAt(const QPointF& pos) const {
    for (int i = 0; i < options_.size(); ++i) {
        const QRectF r = segmentRect(i);
        QPainterPath capsule;
        capsule.addRoundedRect(r, r.height() / 2, r.height() / 2);
        if (capsule.contains(pos)) return i;
    }
    return -1;
}

QSize PillSegment::sizeHint() const {
    const QFontMetricsF m(segmentFont());
    qreal widest = 0;
    for (const Option& o : options_) widest = std::max(widest, m.horizontalAdvance(brandAwareUppercased(o.second)));
    const qreal w = options_.size() * (widest + 2 * kLabelPaddingHPx) + 2 * kRowPaddingPx;
    const qreal h = lineBox(segmentFont()).height() + 2 * kLabelPaddingVPx + 2 * kRowPaddingPx;
    return QSize(static_cast<int>(std::ceil(w)), static_cast<int>(std::ceil(h)));
}

QSize PillSegment::minimumSizeHint() const { return QSize(0, sizeHint().height()); }

void PillSegment::mousePressEvent(QMouseEvent* event) {
    pressedIndex_ = event->button() == Qt::LeftButton ? indexAt(event->position()) : -1;
    event->accept();
}

void PillSegment::mouseReleaseEvent(QMouseEvent* event) {
    const int index = event->button() == Qt::LeftButton ? indexAt(event->position()) : -1;
    const bool same = index >= 0 && index == pressedIndex_;
    pressedIndex_ = -1;
    event->accept();
    if (!same) return;
    selection_ = options_[index].first;
    update();
    emit selected(selection_);
}

void PillSegment::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    const QColor ink = Palette::ink.resolve(this);

    const int chosen = selectedIndex();
    const QFont f = segmentFont();
    p.setFont(f);
    for (int i = 0; i < options_.size(); ++i) {
        const QRectF r = segmentRect(i);
        if (i == chosen) {
            QPainterPath capsule;
            capsule.addRoundedRect(r, r.height() / 2, r.height() / 2);
            p.fillPath(capsule, ink);
            p.setPen(Palette::paper.resolve(this));
        } else {
            p.setPen(Palette::inkMuted.resolve(this));
        }
        const QFontMetricsF m(f);
        const QString title = m.elidedText(brandAwareUppercased(options_[i].second), Qt::ElideRight, r.width());
        const LineBox box = lineBox(f);
        p.drawText(QPointF(r.center().x() - m.horizontalAdvance(title) / 2.0, r.center().y() + (box.ascent - box.descent) / 2.0), title);
    }

    const QRectF border = QRectF(rect()).adjusted(kBorderPx / 2, kBorderPx / 2, -kBorderPx / 2, -kBorderPx / 2);
    QPainterPath outline;
    outline.addRoundedRect(border, border.height() / 2, border.height() / 2);
    p.strokePath(outline, QPen(ink, kBorderPx));
}

}  // namespace kivo::ui
