#pragma once
// The warning box: a white triangle symbol and white text on the hot colour in a rounded rectangle.
// The text wraps and is never cut; an optional trailing widget sits at the right.

#include <QString>
#include <QWidget>

#include "ui/components/themed.h"

namespace kivo::ui {

class TextBlock;

class WarnBox : public Themed<QWidget> {
    Q_OBJECT
public:
    explicit WarnBox(const QString& text, QWidget* trailing = nullptr, QWidget* parent = nullptr);

    void setText(const QString& text);
    QString text() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    TextBlock* text_;
};

}  // namespace kivo::ui
