#pragma once
// The 9 × 9 colour mark of a profile, from its hex colour text (the accent colour when the text is
// not a colour).

#include <QString>
#include <QWidget>

#include "ui/components/themed.h"

namespace kivo::ui {

class ColorDot : public Themed<QWidget> {
    Q_OBJECT
public:
    explicit ColorDot(const QString& hex, QWidget* parent = nullptr);

    void setHex(const QString& hex);
    // The colour painted now.
    QColor color() const;

    QSize sizeHint() const override { return QSize(9, 9); }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString hex_;
};

}  // namespace kivo::ui
