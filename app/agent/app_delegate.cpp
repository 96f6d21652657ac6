#include "agent/app_delegate.h"

#include <unistd.h>

#include <QApplication>
#include <QGuiApplication>
#include <QSessionManager>

#include "agent/lock_controller.h"
#include "agent/login_item.h"
#include "agent/app_model.h"
#include "agent/tray_entry.h"
#include "platform/logind_session_events.h"
#include "platform/main_thread.h"
#include "platform/posix_signals.h"
#include "platform/session_events.h"
#include "texts/strings_de.h"

namespace kivo::app {

AppDelegate::AppDelegate(AppModel& model, ViewFactories views, QObject* parent)
    : AppDelegate(model, std::move(views), Parts{}, parent) {}

AppDelegate::AppDelegate(AppModel& model, ViewFactories views, Parts parts, QObject* parent)
    : QObject(parent),
      model_(model),
      views_(std::move(views)),
      windows_(parts.windows ? *parts.windows : Windows::shared()),
      launchedAsAgent_(parts.launchedAsAgent ? std::move(parts.launchedAsAgent)
                                             : std::function<bool()>(&LoginItem::launchedAsAgent)),
      exitNow_(parts.exitNow ? std::move(parts.exitNow) : std::function<void(int)>(::_exit)),
      withTray_(parts.withTray),
      watchSignals_(parts.watchSignals),
      instance_(new SingleInstance(std::move(parts.instance), this)),
      sessionEvents_(std::move(parts.sessionEvents)) {}

AppDelegate::~AppDelegate() = default;

void AppDelegate::launch() {
    // Before any window: a second instance started by hand ends here.
    if (instance_->ensure(launchedAsAgent_()) == SingleInstance::Outcome::showSent) {
        exitNow_(0);
        return;
    }

    // Power-off (logind, or the session manager asking to save) lifts the quit rule; it never vetoes.
    if (!sessionEvents_) sessionEvents_ = std::make_unique<LogindSessionEvents>();
    connect(sessionEvents_.get(), &SessionEvents::shuttingDown, this, [this] {
        requireMainThread();
        model_.setSystemIsShuttingDown(true);
    });
    connect(qGuiApp, &QGuiApplication::commitDataRequest, this, [this](QSessionManager&) {
        requireMainThread();
        model_.setSystemIsShuttingDown(true);
    });
    connect(sessionEvents_.get(), &SessionEvents::wokeUp, this, [this] {
        requireMainThread();
        if (LockController* lock = model_.lock()) lock->keepInFront();
    });
    connect(instance_, &SingleInstance::handoverRequested, this, &AppDelegate::handleHandover);
    connect(instance_, &SingleInstance::showRequested, this, [this](pid_t) {
        requireMainThread();
        showSettings();
    });
    if (watchSignals_) {
        signals_ = new PosixSignals(this);
        connect(signals_, &PosixSignals::terminationRequested, this, &AppDelegate::handleTerminationSignal);
    }
    connect(qApp, &QCoreApplication::aboutToQuit, this, &AppDelegate::willTerminate);

    windows_.setContents(model_, views_.windows);
    model_.setLockContentFactory(views_.lock);

    if (withTray_) {
        tray_ = new TrayEntry(
            model_,
            [this]() -> QWidget* {
                if (!views_.menu) return nullptr;
                ViewFactories::MenuActions actions;
                actions.openPairing = [this] { windows_.openPairing(); };
                actions.openSettingsGeneral = [this] { windows_.openSettings(SettingsTab::general); };
                actions.openEmergency = [this] { windows_.openEmergency(); };
                actions.quit = [this] { requestQuit(); };
                return views_.menu(actions);
            },
            this);
        tray_->start();
    }

    model_.start();
}

bool AppDelegate::requestQuit() {
    requireMainThread();
    if (model_.block().active && !model_.systemIsShuttingDown() && !handingOver_) {
        model_.showNotice(std::string(texts::quitRefusedNotice));
        return false;
    }
    QCoreApplication::quit();
    return true;
}

void AppDelegate::showSettings() {
    windows_.openSettings(SettingsTab::general);
    if (tray_ && !tray_->hasTray()) tray_->showMenuWindow();
}

void AppDelegate::handleHandover(pid_t) {
    requireMainThread();
    handingOver_ = true;
    try {
        model_.deleteRunningFile();
    } catch (...) {
        // No file (no block was running) or it cannot be removed: the new instance applies afresh.
    }
    // At once and without unwinding: the normal end (quit rule, will-terminate) does not run, and
    // static destructors must not run while the LAN thread does.
    exitNow_(0);
}

void AppDelegate::handleTerminationSignal(int) {
    requireMainThread();
    if (model_.systemIsShuttingDown()) {
        QCoreApplication::quit();
        return;
    }
    // Outside a shutdown a termination is treated like a kill: "running.json" stays, so the next
    // start reports the bypass, and the failure status lets the login agent start kivo again.
    exitNow_(1);
}

void AppDelegate::willTerminate() {
    try {
        model_.deleteRunningFile();
    } catch (...) {
        // Best effort, like every other removal of the file.
    }
}

}  // namespace kivo::app
