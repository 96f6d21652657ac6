#pragma once
// The 184 × 184 ring of a waiting time: a faint full circle, the arc of the progress from the top
// clockwise, and in the middle a small title over the remaining time.

#include <QWidget>

#include "ui/components/themed.h"
#include "ui/theme/palette.h"

namespace kivo::ui {

class KivoLabel;
class TextLine;

class CountdownRing : public Themed<QWidget> {
    Q_OBJECT
public:
    CountdownRing(DynamicColor color, const QString& title, QWidget* parent = nullptr);

    // progress in 0..1; the text under the title (countdownText of the remaining seconds).
    void setState(double progress, const QString& remaining);
    double progress() const { return progress_; }
    QString remainingText() const;

    QSize sizeHint() const override { return QSize(kSidePx, kSidePx); }
    QSize minimumSizeHint() const override { return sizeHint(); }

    static constexpr int kSidePx = 184;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    DynamicColor color_;
    double progress_ = 0;
    KivoLabel* title_;
    TextLine* remaining_;
};

}  // namespace kivo::ui
