#pragma once
// A window header: a line on the left and one on the right, their first baselines on one line (the
// wordmark and the status word of the menu and the settings).

#include <QWidget>

namespace kivo::ui {

class TextLine;

class HeaderRow : public QWidget {
    Q_OBJECT
public:
    // Takes both lines as children.
    HeaderRow(TextLine* leading, TextLine* trailing, QWidget* parent = nullptr);

    TextLine* leading() const { return leading_; }
    TextLine* trailing() const { return trailing_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool event(QEvent* event) override;

private:
    void place();
    // Offsets of each line's top from the row's top, so that both baselines meet.
    std::pair<int, int> tops() const;

    TextLine* leading_;
    TextLine* trailing_;
};

}  // namespace kivo::ui
