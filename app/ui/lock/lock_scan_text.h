#pragma once
// The lock page's footer text: "Scanne den vop mit deinem iPhone," / "dann ist dieser Computer "
// followed by the emphasised "sofort wieder frei." in lilac bold. Wraps when the room is short.

#include <QWidget>

class QTextLayout;

namespace kivo::ui {

class LockScanText : public QWidget {
    Q_OBJECT
public:
    explicit LockScanText(QWidget* parent = nullptr);

    // The base unit u: the text's size.
    void setUnit(double u);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double layOut(QTextLayout& layout, double width) const;

    double u_ = 16;
};

}  // namespace kivo::ui
