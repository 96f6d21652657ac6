#pragma once
// The window chrome: the base font (Medium 13) for the content and the paper colour under the whole
// window. Components take ink as their default colour and indigo as their tint.

#include <QWidget>

#include "ui/components/themed.h"

namespace kivo::ui {

class AppChrome : public Themed<QWidget> {
    Q_OBJECT
public:
    explicit AppChrome(QWidget* content, QWidget* parent = nullptr);

    QWidget* content() const { return content_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QWidget* content_;
};

}  // namespace kivo::ui
