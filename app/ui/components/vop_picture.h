#pragma once
// The picture of a vop with its soft shadow. The widget is larger than the picture by the room the
// shadow needs (shadowMargins()), so the shadow is never clipped; layouts that align the picture
// itself subtract those margins.

#include <QMargins>
#include <QWidget>

namespace kivo::ui {

class VopPicture : public QWidget {
    Q_OBJECT
public:
    explicit VopPicture(qreal size, QWidget* parent = nullptr);

    void setPictureSize(qreal size);
    qreal pictureSize() const { return size_; }
    // Room around the picture for its shadow, in pixels.
    QMargins shadowMargins() const;
    // Where the square picture lies inside the widget.
    QRectF pictureRect() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

    // The picture with its shadow, rendered once per size and pixel ratio (with the margins).
    static QImage render(qreal size, qreal dpr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    qreal size_;
};

}  // namespace kivo::ui
