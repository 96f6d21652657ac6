#pragma once
// The lock page's poster: "HOL", "DEINEN", "vop." in three heavy lines, tightly stacked, read out as
// one element ("Hol deinen vop").

#include <QWidget>

namespace kivo::ui {

class LockPoster : public QWidget {
    Q_OBJECT
public:
    explicit LockPoster(QWidget* parent = nullptr);

    // The font size of the lines (P); the widget takes the lines' natural size.
    void setPosterSize(double size);
    double posterSize() const { return size_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QFont lineFont() const;
    double linePitch() const;

    double size_ = 80;
};

}  // namespace kivo::ui
