/*
 * Shows options as equal segments in one capsule and tracks the chosen one by value; its index is
 * looked up whenever it is needed. A click or an assistive press goes through pick(), which stores
 * the value, repaints, announces the change and emits selected(). setSelection() does the same
 * without the signal, so an owner can write a value back without a loop. Painting, hit testing and
 * the accessible rectangles all use segmentRect(), so they agree on where a segment lies.
 * Accessible options are created lazily by the group interface, which also removes them.
 */
#include "ui/components/pill_segment.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QFontMetricsF>
#include <QHash>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <cmath>
#include <utility>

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

// One option, seen by assistive technology as a radio button. It has no QObject of its own, so Qt
// reaches it only through the group below, which keeps it in Qt's accessibility cache.
class PillSegment::OptionAccessible : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    OptionAccessible(PillSegment* segment, int index) : segment_(segment), index_(index) {}

    // The QPointer turns null when the segment is destroyed, so an interface still held elsewhere
    // reports itself invalid instead of reaching into a dead widget.
    bool isValid() const override { return segment_ && index_ < segment_->options_.size(); }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override {
        QAccessibleInterface* group = parent();
        return group ? group->window() : nullptr;
    }
    QAccessibleInterface* parent() const override {
        return segment_ ? QAccessible::queryAccessibleInterface(segment_.data()) : nullptr;
    }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }

    QString text(QAccessible::Text t) const override {
        // The name is the title as given; the upper-casing is applied only for display.
        return t == QAccessible::Name && isValid() ? segment_->options_[index_].second : QString();
    }
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override {
        if (!isValid()) return {};
        // Grows the fractional segment to whole pixels: x from 33.3 to 63.7 becomes 33 to 64.
        const QRect local = segment_->segmentRect(index_).toAlignedRect();
        return QRect(segment_->mapToGlobal(local.topLeft()), local.size());
    }
    QAccessible::Role role() const override { return QAccessible::RadioButton; }
    QAccessible::State state() const override {
        QAccessible::State s;
        if (!isValid()) {
            s.invalid = true;
            return s;
        }
        s.checkable = true;
        s.checked = segment_->selectedIndex() == index_;
        s.disabled = !segment_->isEnabled();
        s.invisible = !segment_->isVisible();
        return s;
    }
    void* interface_cast(QAccessible::InterfaceType type) override {
        // Qt finds the press action through this cast; without it the option could be read but not
        // activated.
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this) : nullptr;
    }

    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString& name) override {
        // Takes the same path as a mouse click, so listeners also get selected(). The checks are
        // needed because pick() indexes the options directly.
        if (name == pressAction() && isValid() && segment_->isEnabled()) segment_->pick(index_);
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    QPointer<PillSegment> segment_;
    int index_;
};

// The segment as a group of its options. The options are made on first request and registered with
// Qt, which hands them out by id from then on; they go with the group.
class PillSegment::Accessible : public QAccessibleWidget {
public:
    explicit Accessible(PillSegment* segment) : QAccessibleWidget(segment, QAccessible::Grouping) {}
    ~Accessible() override {
        // The options have no QObject whose destruction would clear them from Qt's cache, so the
        // group must delete them by id.
        for (QAccessible::Id id : std::as_const(options_)) QAccessible::deleteAccessibleInterface(id);
    }

    static QAccessibleInterface* create(const QString& className, QObject* object) {
        // Qt offers each installed factory class names from the object's inheritance chain. Null
        // for other classes lets it go on searching.
        if (object == nullptr || !object->isWidgetType() || className != QLatin1String(PillSegment::staticMetaObject.className()))
            return nullptr;
        return new Accessible(static_cast<PillSegment*>(object));
    }

    int childCount() const override { return static_cast<int>(segment()->options_.size()); }
    QAccessibleInterface* child(int index) const override {
        if (index < 0 || index >= childCount()) return nullptr;
        // A repeated request must return the same object, since indexOfChild() compares pointers
        // and clients may hold on to the id.
        if (const auto it = options_.constFind(index); it != options_.constEnd()) return QAccessible::accessibleInterface(*it);
        auto* option = new OptionAccessible(segment(), index);
        options_.insert(index, QAccessible::registerAccessibleInterface(option));
        return option;
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        // Only options already handed out are in the hash, so an interface that did not come from
        // child() gives -1.
        for (auto it = options_.constBegin(); it != options_.constEnd(); ++it) {
            if (QAccessible::accessibleInterface(it.value()) == child) return it.key();
        }
        return -1;
    }
    QAccessibleInterface* childAt(int x, int y) const override {
        // Screen coordinates are mapped to the widget first; a point outside the segment capsules
        // has no child.
        const int index = segment()->indexAt(QPointF(segment()->mapFromGlobal(QPoint(x, y))));
        return index >= 0 ? child(index) : nullptr;
    }

private:
    PillSegment* segment() const { return static_cast<PillSegment*>(widget()); }

    mutable QHash<int, QAccessible::Id> options_;
};

PillSegment::PillSegment(QList<Option> options, QWidget* parent) : Themed<QWidget>(parent), options_(std::move(options)) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setFocusPolicy(Qt::TabFocus);
    // Before any segment can be asked for its accessible interface.
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(&Accessible::create);
        return true;
    }();
    Q_UNUSED(factoryInstalled);
}

void PillSegment::setSelection(const QVariant& value) {
    // Validity is compared as well, so a change between no selection and a real value is not
    // dropped if the two variants compare equal.
    if (value == selection_ && value.isValid() == selection_.isValid()) return;
    const int before = selectedIndex();
    selection_ = value;
    update();
    announceSelection(before);
}

// The index must be in range; callers check it. Picking the option already chosen still emits
// selected(), only the announcement is skipped. The signal comes last, so slots see the new
// selection.
void PillSegment::pick(int index) {
    const int before = selectedIndex();
    selection_ = options_[index].first;
    update();
    announceSelection(before);
    emit selected(selection_);
}

// Call this after selection_ has changed, with the index from before. Going from 0 to 2 sends an
// event for both options, as one loses its check and the other gains it; the event only says that
// the checked state changed. An index of -1 yields no child and is skipped.
void PillSegment::announceSelection(int before) {
    const int now = selectedIndex();
    if (now == before || !QAccessible::isActive()) return;
    QAccessibleInterface* group = QAccessible::queryAccessibleInterface(this);
    if (group == nullptr) return;
    QAccessible::State checked;
    checked.checked = true;
    for (int index : {before, now}) {
        if (QAccessibleInterface* option = group->child(index)) {
            QAccessibleStateChangeEvent event(option, checked);
            QAccessible::updateAccessibility(&event);
        }
    }
}

// Returns the first option with the selected value, so duplicates resolve to the earlier one. No
// selection, or a value that is not among the options, gives -1.
int PillSegment::selectedIndex() const {
    if (!selection_.isValid()) return -1;
    for (int i = 0; i < options_.size(); ++i) {
        if (options_[i].first == selection_) return i;
    }
    return -1;
}

QRectF PillSegment::segmentRect(int index) const {
    // Avoids dividing by zero below.
    if (options_.isEmpty()) return {};
    const QRectF inner = QRectF(rect()).adjusted(kRowPaddingPx, kRowPaddingPx, -kRowPaddingPx, -kRowPaddingPx);
    // Three options in a width of 306 leave 300 inside the padding, so each gets 100 and the
    // second starts at x = 103.
    const qreal w = inner.width() / options_.size();
    return QRectF(inner.left() + index * w, inner.top(), w, inner.height());
}

// Tests the rounded capsules rather than the rectangles, so the padding and the corners between
// neighbours hit nothing.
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
    // Segments share the width equally, so each needs room for the widest title: three options
    // with a widest title of 40 need 3 * 64 + 6 = 198.
    const qreal w = options_.size() * (widest + 2 * kLabelPaddingHPx) + 2 * kRowPaddingPx;
    const qreal h = lineBox(segmentFont()).height() + 2 * kLabelPaddingVPx + 2 * kRowPaddingPx;
    return QSize(static_cast<int>(std::ceil(w)), static_cast<int>(std::ceil(h)));
}

// The width may shrink to nothing because titles are elided when painted; the height may not.
QSize PillSegment::minimumSizeHint() const { return QSize(0, sizeHint().height()); }

void PillSegment::mousePressEvent(QMouseEvent* event) {
    // Pressing another button resets the index, which cancels a left press still pending.
    pressedIndex_ = event->button() == Qt::LeftButton ? indexAt(event->position()) : -1;
    event->accept();
}

void PillSegment::mouseReleaseEvent(QMouseEvent* event) {
    const int index = event->button() == Qt::LeftButton ? indexAt(event->position()) : -1;
    // Press and release must fall on the same segment: pressing the first and releasing on the
    // second picks nothing.
    const bool same = index >= 0 && index == pressedIndex_;
    // Cleared before pick() emits, so no press is pending while slots run.
    pressedIndex_ = -1;
    event->accept();
    if (!same) return;
    pick(index);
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
        // The title is measured again after eliding, so a shortened one is centred by its visible
        // width.
        const QString title = m.elidedText(brandAwareUppercased(options_[i].second), Qt::ElideRight, r.width());
        const LineBox box = lineBox(f);
        p.drawText(QPointF(r.center().x() - m.horizontalAdvance(title) / 2.0, r.center().y() + (box.ascent - box.descent) / 2.0), title);
    }

    // Drawn last, over the segments. The 2 px stroke fills the outer 2 px and the row padding is
    // 3, which leaves a 1 px gap around the chosen capsule.
    const QRectF border = QRectF(rect()).adjusted(kBorderPx / 2, kBorderPx / 2, -kBorderPx / 2, -kBorderPx / 2);
    QPainterPath outline;
    outline.addRoundedRect(border, border.height() / 2, border.height() / 2);
    p.strokePath(outline, QPen(ink, kBorderPx));
}

}  // namespace kivo::ui
