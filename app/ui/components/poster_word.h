#pragma once
// A big poster word in brand case and the heavy weight. When the width is too small the font shrinks,
// down to half its size, and only then is the word cut at its end.

#include "ui/components/text_line.h"

namespace kivo::ui {

class PosterWord : public Themed<QWidget> {
    Q_OBJECT
public:
    PosterWord(const QString& text, qreal size, DynamicColor color, QWidget* parent = nullptr);

    void setLabel(const QString& text);
    QString label() const { return label_; }
    void setColor(DynamicColor color);
    void setAlignment(Qt::Alignment alignment);

    // The font size used at the current width (between size/2 and size) and the text painted there.
    qreal fittedSize() const;
    QString shownText() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QFont fontAt(qreal size) const;

    QString label_;
    QString text_;  // label_ in brand case
    qreal size_;
    DynamicColor color_;
    Qt::Alignment alignment_ = Qt::AlignHCenter;
};

}  // namespace kivo::ui
