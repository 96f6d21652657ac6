#pragma once
// One of our symbols at a fixed pixel size, in a colour that follows the appearance.

#include <QString>
#include <QWidget>

#include "ui/components/themed.h"
#include "ui/theme/palette.h"

namespace kivo::ui {

class SymbolView : public Themed<QWidget> {
    Q_OBJECT
public:
    // `frame` widens the widget beyond the symbol's `px` (the symbol stays centred); 0 = px.
    SymbolView(const QString& name, int px, DynamicColor color, QWidget* parent = nullptr, int frame = 0);

    void setSymbol(const QString& name);
    QString symbol() const { return name_; }
    void setColor(DynamicColor color);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString name_;
    int px_;
    int frame_;
    DynamicColor color_;
};

}  // namespace kivo::ui
