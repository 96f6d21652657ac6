#pragma once
// The pairing QR code as the screen shows it: the bitmap stretched into 210 × 210 without
// interpolation (hard module edges), on white with padding 14 and radius 22.

#include <QImage>
#include <QWidget>

namespace kivo::ui {

class QrView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kCodePx = 210;
    static constexpr int kPaddingPx = 14;
    static constexpr int kOuterPaddingPx = 4;

    explicit QrView(QWidget* parent = nullptr);

    void setImage(const QImage& image);
    const QImage& image() const { return image_; }
    // Where the code itself is drawn, in widget coordinates.
    QRect codeRect() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage image_;
};

}  // namespace kivo::ui
