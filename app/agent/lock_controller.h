#pragma once
// The full-screen lock: one frameless window per screen, above everything else, kept in front while
// the whole screen is blocked. Only the window on the primary screen carries the lock view with the
// emergency button and holds the keyboard and mouse grabs.
//
// The lock view is UI; it reaches this agent class as a factory, so the agent includes no UI header.

#include <QObject>
#include <QPointer>
#include <QWidget>
#include <QMetaObject>
#include <chrono>
#include <functional>
#include <vector>

#include "platform/screen_source.h"

class QTimer;

namespace kivo::app {

class AppModel;

class LockController : public QObject {
    Q_OBJECT
public:
    // Builds the content of one lock window; `primary` is true for exactly one window per set (the
    // one with the emergency button). The window takes ownership of the returned widget; null gives
    // an empty indigo window.
    using ContentFactory = std::function<QWidget*(bool primary)>;

    static constexpr std::chrono::milliseconds kKeeperInterval{1500};

    LockController(AppModel& model, ContentFactory contentFactory, ScreenSource& screens,
                   QObject* parent = nullptr);
    ~LockController() override;

    // Covers every screen and starts keeping the lock in front. The model calls it only while
    // isShown() is false.
    void show();
    // Removes every window, grab, observer and timer that show() installed. The model calls it only
    // while isShown() is true.
    void hide();
    // Replaces the lock windows by a fresh set, one per current screen.
    void rebuildWindows();
    // Re-asserts the lock: rebuilds on a window/screen count mismatch, raises every window and
    // re-takes the grabs. Does nothing while hidden. Also the target of the wake notification.
    void keepInFront();

    bool isShown() const { return shown_; }

    // For tests and the keeper: the current windows in screen order, the one on the primary screen
    // (null when there are none), and whether it holds both the keyboard and the mouse grab.
    std::vector<QWidget*> windows() const;
    QWidget* primaryWindow() const;
    bool holdsGrabs() const { return keyboardGrabbed_ && mouseGrabbed_; }

private:
    void dropWindows();
    void grabInput();
    void releaseInput();

    AppModel& model_;
    ContentFactory contentFactory_;
    ScreenSource& screens_;
    std::vector<QPointer<QWidget>> windows_;
    QPointer<QWidget> primary_;
    // The primary window's expose filter, which calls back into this controller.
    QPointer<QObject> exposeWatcher_;
    std::vector<QMetaObject::Connection> observers_;
    QTimer* keeper_ = nullptr;
    bool shown_ = false;
    bool keyboardGrabbed_ = false;
    bool mouseGrabbed_ = false;
};

}  // namespace kivo::app
