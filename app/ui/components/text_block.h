#pragma once
// Text that wraps onto as many lines as it needs: its height follows its width (height-for-width),
// so a layout never cuts it. Left-aligned or centred line by line.

#include <QFont>
#include <QString>
#include <QWidget>

#include "ui/components/themed.h"
#include "ui/theme/palette.h"

class QTextLayout;

namespace kivo::ui {

class TextBlock : public Themed<QWidget> {
    Q_OBJECT
public:
    TextBlock(const QString& text, const QFont& font, DynamicColor color, QWidget* parent = nullptr);

    void setText(const QString& text);
    QString text() const { return text_; }
    void setColor(DynamicColor color);
    void setTextFont(const QFont& font);
    // Qt::AlignLeft (default) or Qt::AlignHCenter, per line.
    void setAlignment(Qt::Alignment alignment);
    // Extra pixels between lines.
    void setLineSpacing(qreal extra);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // Lays the text out into lines of at most `width`; returns the total height.
    qreal layOut(QTextLayout& layout, qreal width) const;

    QString text_;
    QFont font_;
    DynamicColor color_;
    Qt::Alignment alignment_ = Qt::AlignLeft;
    qreal lineSpacing_ = 0;
};

}  // namespace kivo::ui
