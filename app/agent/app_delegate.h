#pragma once
// The app's launch and end: the single-instance rule and the hand-over between an old and a new
// kivo, the tray entry, the observers of power-off, wake and termination signals, the model's start,
// and the one place that decides whether the app may quit.

#include <QObject>
#include <chrono>
#include <functional>
#include <memory>

#include "agent/single_instance.h"
#include "agent/windows.h"

class QWidget;

namespace kivo::app {

class AppModel;
class PosixSignals;
class Scheduler;
class SessionEvents;
class TrayEntry;

// What the agent shows, built by the UI (main.cpp hands it in; the agent includes no UI header).
struct ViewFactories {
    // The menu window's actions.
    struct MenuActions {
        std::function<void()> openPairing;
        std::function<void()> openSettingsGeneral;
        std::function<void()> openEmergency;
        std::function<void()> quit;  // asks AppDelegate::requestQuit(); the quit rule decides
    };

    std::function<QWidget*(const MenuActions&)> menu;
    // A lock window's content; `primary` for the one with the emergency button.
    std::function<QWidget*(bool primary)> lock;
    // The settings, pairing and emergency windows' contents.
    Windows::Contents windows;
};

class AppDelegate final : public QObject {
    Q_OBJECT
public:
    // What the delegate is built from; an empty member gets the production piece.
    struct Parts {
        SingleInstance::Options instance;
        // Power-off and wake notices; default: logind on the system bus.
        std::unique_ptr<SessionEvents> sessionEvents;
        // SIGTERM, SIGINT and SIGHUP; default: installed. Tests that share a process leave it off.
        bool watchSignals = true;
        Windows* windows = nullptr;      // default: Windows::shared()
        std::function<bool()> launchedAsAgent;  // default: LoginItem::launchedAsAgent
        // Ends the process at once, without unwinding (the LAN thread still runs); default: _exit.
        std::function<void(int status)> exitNow;
        // The tray entry; off in tests that do not look at it.
        bool withTray = true;
    };

    AppDelegate(AppModel& model, ViewFactories views, QObject* parent = nullptr);
    AppDelegate(AppModel& model, ViewFactories views, Parts parts, QObject* parent = nullptr);
    ~AppDelegate() override;

    // The whole launch, before the event loop runs: the single-instance rule (a second start by hand
    // ends here with status 0), the tray entry, the observers, the model's start and, 0.5 s later,
    // the move prompt.
    void launch();

    // The quit rule: refused with a notice while a block is active, unless the system is powering
    // off or this instance hands over. True when the app quits.
    bool requestQuit();

    // What a second start by hand asks for: the settings on their General tab, and the menu window
    // when there is no tray.
    void showSettings();

    bool handingOver() const { return handingOver_; }
    SingleInstance& singleInstance() { return *instance_; }
    TrayEntry* tray() const { return tray_; }
    SessionEvents* sessionEvents() const { return sessionEvents_.get(); }

private:
    void handleHandover(pid_t from);
    void handleTerminationSignal(int signalNumber);
    void willTerminate();

    AppModel& model_;
    ViewFactories views_;
    Windows& windows_;
    std::function<bool()> launchedAsAgent_;
    std::function<void(int)> exitNow_;
    bool withTray_;
    bool watchSignals_;
    SingleInstance* instance_ = nullptr;
    std::unique_ptr<SessionEvents> sessionEvents_;
    PosixSignals* signals_ = nullptr;
    TrayEntry* tray_ = nullptr;
    bool handingOver_ = false;
};

}  // namespace kivo::app
