#pragma once
// One line of text in a given font and colour, painted by the widget itself; the base of the
// wordmark and the labels. Too little room elides the text at its end.

#include <QFont>
#include <QString>
#include <QWidget>

#include "ui/components/themed.h"
#include "ui/theme/palette.h"

namespace kivo::ui {

class TextLine : public Themed<QWidget> {
    Q_OBJECT
public:
    TextLine(const QString& text, const QFont& font, DynamicColor color, QWidget* parent = nullptr);

    void setText(const QString& text);
    QString text() const { return text_; }
    void setColor(DynamicColor color);
    DynamicColor color() const { return color_; }
    void setTextFont(const QFont& font);
    QFont textFont() const { return font_; }
    void setAlignment(Qt::Alignment alignment);

    // Distance from the widget's top edge to the text's baseline, for rows aligned on baselines.
    qreal baseline() const;
    // The text as it is painted at the current width (elided when too narrow).
    QString shownText() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString text_;
    QFont font_;
    DynamicColor color_;
    Qt::Alignment alignment_ = Qt::AlignLeft | Qt::AlignVCenter;
};

}  // namespace kivo::ui
