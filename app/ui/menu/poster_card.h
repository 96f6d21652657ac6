#pragma once
// The large rounded surface of the menu's posters and cards (radius 24, padding 18), in a fixed
// colour: indigo, or hot for a paused profile.

#include <QColor>
#include <QWidget>

class QVBoxLayout;

namespace kivo::ui {

class PosterCard : public QWidget {
    Q_OBJECT
public:
    PosterCard(const QColor& fill, int spacing, QWidget* parent = nullptr);

    QVBoxLayout* column() const { return column_; }
    void setFill(const QColor& fill);
    QColor fill() const { return fill_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor fill_;
    QVBoxLayout* column_;
};

}  // namespace kivo::ui
