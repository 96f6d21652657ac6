#pragma once
// A small progress indicator: a three-quarter arc that turns while the widget is visible.

#include <QWidget>

#include "ui/components/themed.h"

class QTimer;

namespace kivo::ui {

class Spinner : public Themed<QWidget> {
    Q_OBJECT
public:
    // 12 (mini) or 24 pixels.
    explicit Spinner(int px, QWidget* parent = nullptr);

    bool isSpinning() const;

    QSize sizeHint() const override { return QSize(px_, px_); }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    int px_;
    qreal angle_ = 0;
    QTimer* timer_;
};

}  // namespace kivo::ui
