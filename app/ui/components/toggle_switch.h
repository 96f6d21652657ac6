#pragma once
// An on/off switch: a 34 × 20 track, indigo when on and hairline when off, with a white knob. Its
// label is not shown; it is the accessible name.

#include <QAbstractButton>

#include "ui/components/themed.h"

namespace kivo::ui {

class ToggleSwitch : public Themed<QAbstractButton> {
    Q_OBJECT
public:
    explicit ToggleSwitch(const QString& accessibleLabel, QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
};

}  // namespace kivo::ui
