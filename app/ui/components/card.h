#pragma once
// The card surface: content padded on all edges, full width, on the card colour with radius 20.
// An optional border (profile cards that run) is stroked inside the edge.

#include <QWidget>
#include <optional>

#include "ui/components/themed.h"
#include "ui/theme/palette.h"

class QVBoxLayout;

namespace kivo::ui {

class Card : public Themed<QWidget> {
    Q_OBJECT
public:
    explicit Card(int padding, QWidget* parent = nullptr);

    // The column the content goes into (margins = padding, spacing 0 unless changed). Content sits
    // at the leading edge: add widgets that should keep their own width with Qt::AlignLeft.
    QVBoxLayout* contentLayout() const { return layout_; }
    void setBorder(std::optional<DynamicColor> color, qreal widthPx = 2);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QVBoxLayout* layout_;
    std::optional<DynamicColor> border_;
    qreal borderWidth_ = 2;
};

}  // namespace kivo::ui
