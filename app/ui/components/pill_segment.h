#pragma once
// A segmented capsule picker: one equal-width segment per option; the selected one is drawn as a
// filled capsule. A selection that matches no option selects none. Assistive technology sees a
// group with one radio button per option (its title as name, checked when selected, a press action
// that picks it as a click does).

#include <QList>
#include <QPair>
#include <QString>
#include <QVariant>
#include <QWidget>

#include "ui/components/themed.h"

namespace kivo::ui {

class PillSegment : public Themed<QWidget> {
    Q_OBJECT
    Q_PROPERTY(QVariant selection READ selection WRITE setSelection NOTIFY selected)
public:
    using Option = QPair<QVariant, QString>;  // value, title

    explicit PillSegment(QList<Option> options, QWidget* parent = nullptr);

    QVariant selection() const { return selection_; }
    // Shows `value` as selected (no signal).
    void setSelection(const QVariant& value);
    // Index of the selected option, -1 when the selection matches none.
    int selectedIndex() const;
    const QList<Option>& options() const { return options_; }
    // The rectangle of option `index`, for tests and hit testing.
    QRectF segmentRect(int index) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    // The user picked an option (the selection is already set).
    void selected(const QVariant& value);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    class Accessible;
    class OptionAccessible;

    int indexAt(const QPointF& pos) const;
    // The user picked option `index` (a click or an assistive technology's press).
    void pick(int index);
    // Tells assistive technology which options changed their checked state.
    void announceSelection(int before);

    QList<Option> options_;
    QVariant selection_;
    int pressedIndex_ = -1;
};

}  // namespace kivo::ui
