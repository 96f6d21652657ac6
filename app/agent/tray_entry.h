#pragma once
// kivo's place in the panel: the tray icon, whose click opens the menu window as a popup beside it.
// Without a tray host the menu window opens at start as an ordinary window titled "kivo"; closing
// it only hides it, and asking the app to show itself opens it again.

#include <QObject>
#include <QPointer>
#include <functional>

class QSystemTrayIcon;
class QWidget;

namespace kivo::app {

class AppModel;

class TrayEntry final : public QObject {
    Q_OBJECT
public:
    // Builds the menu window's content once, on first use.
    using MenuFactory = std::function<QWidget*()>;

    TrayEntry(AppModel& model, MenuFactory menu, QObject* parent = nullptr);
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
    bool hasTray_ = false;
    QSystemTrayIcon* tray_ = nullptr;
    QPointer<QWidget> content_;
    QPointer<QWidget> popup_;
    QPointer<QWidget> window_;
};

}  // namespace kivo::app
