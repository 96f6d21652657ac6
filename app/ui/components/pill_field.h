#pragma once
// A capsule text field with a small indigo button. Return in the field triggers even while the
// button is disabled; only the button follows setButtonEnabled().

#include <QString>
#include <QWidget>

#include "ui/components/themed.h"

class QLineEdit;

namespace kivo::ui {

class PillButton;

class PillField : public Themed<QWidget> {
    Q_OBJECT
public:
    PillField(const QString& placeholder, const QString& buttonTitle, QWidget* parent = nullptr);

    QString text() const;
    void setText(const QString& text);
    void setButtonEnabled(bool enabled);
    QLineEdit* lineEdit() const { return edit_; }
    PillButton* button() const { return button_; }

signals:
    // Return in the field, or the button.
    void triggered();
    void textChanged(const QString& text);

protected:
    void paintEvent(QPaintEvent* event) override;
    void appearanceChanged() override;

private:
    QLineEdit* edit_;
    PillButton* button_;
};

}  // namespace kivo::ui
