#pragma once
// A tab of the settings window as a capsule: the selected tab filled with ink, the others outlined.

#include <QAbstractButton>

#include "ui/components/themed.h"

namespace kivo::ui {

class TabPill : public Themed<QAbstractButton> {
    Q_OBJECT
public:
    explicit TabPill(const QString& title, QWidget* parent = nullptr);

    void setSelected(bool selected);
    bool isSelected() const { return selected_; }
    // 0.75 while pressed, else 1.
    qreal currentOpacity() const { return isDown() ? 0.75 : 1.0; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& pos) const override;

private:
    bool selected_ = false;
};

}  // namespace kivo::ui
