#pragma once
// The content of the emergency window: the full emergency screen in the window chrome, 440 wide,
// padded 24 left, right and bottom. It calls the screen's hooks itself: appear() when the window is
// first shown, disappear() when the window closes (not when it is minimised or hidden).

#include <QPointer>
#include <QWidget>
#include <functional>

namespace kivo::app {
class Clock;
class AppModel;
}  // namespace kivo::app

namespace kivo::ui {

class EmergencyView;

class EmergencyWindow : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidthPx = 440;
    static constexpr int kPaddingPx = 24;

    // `onClose` closes the window (the screen's own close buttons and a successful exit).
    EmergencyWindow(app::AppModel& model, app::Clock& clock, std::function<void()> onClose, QWidget* parent = nullptr);
    ~EmergencyWindow() override;

    EmergencyView* view() const { return view_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void leave();

    EmergencyView* view_;
    QPointer<QWidget> window_;  // the top-level window watched for its close
    bool appeared_ = false;
    bool left_ = false;
};

}  // namespace kivo::ui
