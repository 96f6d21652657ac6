#pragma once
// kivo's place in the panel: the tray icon, whose click opens the menu window as a popup beside it.
// Without a tray host the menu window opens at start as an ordinary window titled "kivo"; closing
// it only hides it, and asking the app to show itself opens it again. The icon takes the colours
// the tray host announces and follows them when they change.

#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>

#include "platform/tray_host_colors.h"

class QSystemTrayIcon;
class QWidget;

namespace kivo::app {

class AppModel;

class TrayEntry final : public QObject {
    Q_OBJECT
public:
    // Builds the menu window's content once, on first use.
    using MenuFactory = std::function<QWidget*()>;

    // Without `hostColors`, start() watches the tray host of this session.
    TrayEntry(AppModel& model, MenuFactory menu, QObject* parent = nullptr,
              std::unique_ptr<TrayHostColors> hostColors = nullptr);
    ~TrayEntry() override;

    // Shows the tray icon, or, without a tray host, the menu window.
    void start();
    // Whether a tray host was there at start.
    bool hasTray() const { return hasTray_; }

    // Opens or closes the popup beside the tray icon.
    void togglePopup();
    // The menu as an ordinary window (no tray host, or the app was asked to show itself).
    void showMenuWindow();

    QSystemTrayIcon* trayIcon() const { return tray_; }
    QWidget* popup() const { return popup_; }
    QWidget* menuWindow() const { return window_; }

private:
    void updateIcon();
    QWidget* content();
    void moveContentTo(QWidget* host);
    void placePopup();

    AppModel& model_;
    MenuFactory menu_;
    std::unique_ptr<TrayHostColors> hostColors_;
    bool hasTray_ = false;
    QSystemTrayIcon* tray_ = nullptr;
    QPointer<QWidget> content_;
    QPointer<QWidget> popup_;
    QPointer<QWidget> window_;
};

}  // namespace kivo::app
