#pragma once
// A profile's name on its poster: heavy, tightly tracked, at most two lines. A name too long for
// two lines at full size shrinks, down to half the size, and only then is its second line cut.

#include <QWidget>

#include "ui/components/themed.h"
#include "ui/theme/palette.h"

class QTextLayout;

namespace kivo::ui {

class PosterTitle : public Themed<QWidget> {
    Q_OBJECT
public:
    PosterTitle(const QString& text, qreal size, qreal tracking, DynamicColor color, QWidget* parent = nullptr);

    void setText(const QString& text);
    QString text() const { return text_; }

    // The font size used at `width` (between size/2 and size) and the lines painted there.
    qreal fittedSize(int width) const;
    QStringList shownLines(int width) const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    struct Fit {
        qreal size;
        QStringList lines;
    };
    Fit fit(int width) const;
    QFont fontAt(qreal size) const;

    QString text_;
    qreal size_;
    qreal trackingPerPx_;
    DynamicColor color_;
};

}  // namespace kivo::ui
