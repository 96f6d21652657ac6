#pragma once
// One action row of the menu window: a symbol in the accent colour, the title, and behind them a
// hairline capsule while the pointer is over the enabled row. Disabled rows are drawn at 40 %.

#include <QAbstractButton>
#include <functional>

#include "ui/components/themed.h"

namespace kivo::ui {

class MenuRow : public Themed<QAbstractButton> {
    Q_OBJECT
public:
    MenuRow(const QString& title, const QString& symbol, std::function<void()> action, QWidget* parent = nullptr);

    QString symbol() const { return symbol_; }
    bool isHovered() const { return hover_; }
    // What paintEvent uses now: 1 enabled, 0.4 disabled.
    qreal currentOpacity() const { return isEnabled() ? 1.0 : 0.4; }
    // The hover capsule is drawn (hovered and enabled).
    bool showsHoverFill() const { return hover_ && isEnabled(); }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QString symbol_;
    bool hover_ = false;
};

}  // namespace kivo::ui
