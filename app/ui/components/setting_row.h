#pragma once
// A settings row: the title (DemiBold 13) on the left, the trailing widget on the right.

#include <QString>
#include <QWidget>

namespace kivo::ui {

class TextLine;

class SettingRow : public QWidget {
    Q_OBJECT
public:
    SettingRow(const QString& title, QWidget* trailing, QWidget* parent = nullptr);

    TextLine* titleLabel() const { return title_; }
    QWidget* trailing() const { return trailing_; }

private:
    TextLine* title_;
    QWidget* trailing_;
};

}  // namespace kivo::ui
