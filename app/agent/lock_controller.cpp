#include "agent/lock_controller.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QPalette>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>
#include <algorithm>

#include "platform/main_thread.h"

namespace kivo::app {

namespace {

// The brand indigo behind the lock view, also what shows before the view has painted.
constexpr QRgb kLockBackground = 0x4F46E5;

bool onX11() { return QGuiApplication::platformName() == QLatin1String("xcb"); }
bool onWayland() { return QGuiApplication::platformName().startsWith(QLatin1String("wayland")); }

// A lock window is never closed by anyone but the controller (a window manager's close shortcut on
// Wayland, say): the controller hides and drops it.
class LockWindow final : public QWidget {
public:
    LockWindow() : QWidget(nullptr, flags()) {
        setAttribute(Qt::WA_DeleteOnClose, false);
        setAttribute(Qt::WA_QuitOnClose, false);
        QPalette palette = this->palette();
        palette.setColor(QPalette::Window, QColor::fromRgb(kLockBackground));
        setPalette(palette);
        setAutoFillBackground(true);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
    }

protected:
    void closeEvent(QCloseEvent* event) override { event->ignore(); }

private:
    static Qt::WindowFlags flags() {
        Qt::WindowFlags f = Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint;
        // Unmanaged on X11: above every panel, on every desktop, out of the window manager's reach.
        if (onX11()) f |= Qt::X11BypassWindowManagerHint;
        return f;
    }
};

// Re-takes the grabs as soon as the primary window is mapped: a grab on a window that is not yet
// viewable fails, and waiting for the keeper would leave the keyboard free for up to 1.5 s.
class ExposeWatcher final : public QObject {
public:
    ExposeWatcher(QObject* parent, std::function<void()> onExposed)
        : QObject(parent), onExposed_(std::move(onExposed)) {
        setObjectName(QStringLiteral("kivoLockExposeWatcher"));
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Expose) {
            auto* window = qobject_cast<QWindow*>(watched);
            if (window && window->isExposed()) onExposed_();
        }
        return false;
    }

private:
    std::function<void()> onExposed_;
};

}  // namespace

LockController::LockController(AppModel& model, ContentFactory contentFactory, ScreenSource& screens,
                               QObject* parent)
    : QObject(parent), model_(model), contentFactory_(std::move(contentFactory)), screens_(screens) {}

LockController::~LockController() {
    releaseInput();
    // No event loop may run after the controller is gone, so its windows go at once.
    for (const auto& window : windows_) delete window.data();
}

void LockController::show() {
    shown_ = true;
    rebuildWindows();
    // Installed once per shown period: a repeated show() must not leave a second keeper running.
    if (keeper_) return;

    observers_.push_back(connect(&screens_, &ScreenSource::changed, this, [this] {
        requireMainThread();
        rebuildWindows();
    }));
    // Another window took the focus (the counterpart of another app coming to the front).
    observers_.push_back(connect(qGuiApp, &QGuiApplication::applicationStateChanged, this,
                                 [this](Qt::ApplicationState state) {
                                     requireMainThread();
                                     if (state != Qt::ApplicationActive) keepInFront();
                                 }));

    keeper_ = new QTimer(this);
    keeper_->setInterval(kKeeperInterval);
    connect(keeper_, &QTimer::timeout, this, [this] {
        requireMainThread();
        keepInFront();
    });
    keeper_->start();
}

void LockController::hide() {
    shown_ = false;
    if (keeper_) {
        keeper_->stop();
        keeper_->deleteLater();
        keeper_ = nullptr;
    }
    for (const auto& connection : observers_) disconnect(connection);
    observers_.clear();
    dropWindows();
}

void LockController::rebuildWindows() {
    dropWindows();

    const std::vector<ScreenInfo> screens = screens_.screens();
    if (screens.empty()) return;
    int primaryIndex = screens_.primaryIndex();
    if (primaryIndex < 0 || primaryIndex >= static_cast<int>(screens.size())) primaryIndex = 0;

    for (int i = 0; i < static_cast<int>(screens.size()); ++i) {
        const ScreenInfo& screen = screens[static_cast<std::size_t>(i)];
        const bool primary = i == primaryIndex;
        auto* window = new LockWindow;
        window->setObjectName(primary ? QStringLiteral("kivoLockPrimary") : QStringLiteral("kivoLock"));
        if (QWidget* content = contentFactory_ ? contentFactory_(primary) : nullptr) {
            window->layout()->addWidget(content);
        }
        // The screen first: on X11 each screen may be a root window of its own, and the native
        // window is created on the screen it is given before it is shown.
        if (screen.screen) window->setScreen(screen.screen);
        window->setGeometry(screen.geometry);
        if (onWayland() && !onX11()) {
            window->showFullScreen();
        } else {
            window->show();
        }
        window->raise();
        if (primary) {
            window->activateWindow();
            primary_ = window;
            if (QWindow* handle = window->windowHandle()) {
                exposeWatcher_ = new ExposeWatcher(window, [this] {
                    if (shown_ && !holdsGrabs()) grabInput();
                });
                handle->installEventFilter(exposeWatcher_);
            }
        }
        windows_.emplace_back(window);
    }
    grabInput();
}

void LockController::keepInFront() {
    if (!shown_) return;
    if (windows_.size() != screens_.screens().size()) rebuildWindows();
    if (QGuiApplication::applicationState() != Qt::ApplicationActive && primary_) primary_->activateWindow();
    for (const auto& window : windows_) {
        if (window) window->raise();
    }
    grabInput();
    QWidget* active = QApplication::activeWindow();
    const bool lockIsKey =
        active && std::any_of(windows_.begin(), windows_.end(), [active](const auto& w) { return w == active; });
    if (!lockIsKey && primary_) primary_->activateWindow();
}

std::vector<QWidget*> LockController::windows() const {
    std::vector<QWidget*> result;
    for (const auto& window : windows_) {
        if (window) result.push_back(window);
    }
    return result;
}

QWidget* LockController::primaryWindow() const { return primary_; }

void LockController::grabInput() {
    keyboardGrabbed_ = false;
    mouseGrabbed_ = false;
    if (!primary_) return;
    QWindow* handle = primary_->windowHandle();
    if (!handle) return;
    // Only the primary window grabs: one client can hold one grab, and the emergency button lives
    // there. A refused grab (window not mapped yet, another client holding one) is retried by the
    // keeper and when the window is exposed.
    keyboardGrabbed_ = handle->setKeyboardGrabEnabled(true);
    mouseGrabbed_ = handle->setMouseGrabEnabled(true);
}

void LockController::releaseInput() {
    if (primary_) {
        if (QWindow* handle = primary_->windowHandle()) {
            handle->setKeyboardGrabEnabled(false);
            handle->setMouseGrabEnabled(false);
        }
    }
    keyboardGrabbed_ = false;
    mouseGrabbed_ = false;
}

void LockController::dropWindows() {
    releaseInput();
    // A dropped window lives on until its deferred deletion, possibly longer than this controller;
    // an expose event meanwhile must not reach a callback into it.
    delete exposeWatcher_.data();
    for (const auto& window : windows_) {
        if (!window) continue;
        window->hide();
        // Later: a rebuild may run while Qt is still delivering an event to one of these windows.
        window->deleteLater();
    }
    windows_.clear();
    primary_ = nullptr;
}

}  // namespace kivo::app
