#pragma once
// Start at login: kivo's XDG autostart file, written with a restart after a crash where a systemd
// user manager runs. The status comes from the file alone and is re-read by refresh():
// no file → notRegistered; a file the desktop starts → enabled; a file the user switched off in the
// desktop's startup settings → requiresApproval; own executable unknown or not nameable in the
// file's Exec line, or no autostart folder → notFound.

#include <QObject>
#include <QString>
#include <functional>
#include <optional>
#include <string>

#include "platform/autostart_record.h"
#include "platform/change_notifier.h"
#include "platform/scheduler.h"
#include "platform/service_registry.h"
#include "platform/user_manager_probe.h"

namespace kivo::app {

// The program a /proc/<pid>/exe link names, or nothing when it is not an absolute UTF-8 path.
std::optional<QString> executableFromLink(QByteArray path);
// The real path of the running program (/proc/self/exe), or nothing.
std::optional<QString> ownExecutable();
// KDE: kcmshell5 kcm_autostart; Xfce: xfce4-session-settings; else the autostart folder.
void openDesktopStartupSettings();

struct LoginItemEnvironment {
    // Where the autostart file lives.
    QString autostartDir = AutostartRecord::defaultDirectory();
    // The program the file starts; nothing when it cannot be found.
    std::optional<QString> executable = ownExecutable();
    // Whether the crash-restart form can be used.
    UserManagerProbe userManager = UserManagerProbe::detect();
    // Shows the desktop's startup settings (when the user switched kivo off there).
    std::function<void()> openStartupSettings = openDesktopStartupSettings;
};

class LoginItem final : public QObject {
    Q_OBJECT
public:
    using Done = std::function<void()>;
    using Environment = LoginItemEnvironment;

    explicit LoginItem(Scheduler& scheduler = Scheduler::system(), Environment environment = {},
                       QObject* parent = nullptr);

    // ---- observable state ----
    ServiceStatus status() const { return status_; }
    const std::optional<std::string>& lastError() const { return lastError_; }

    // ---- operations ----
    // Re-reads the file into status().
    void refresh();
    // The settings' switch: writes (true) or removes (false) the file, then refresh(); a file the
    // user switched off is not overridden, the startup settings are shown instead.
    void setEnabled(bool enabled);
    // After an update of the app: when enabled, writes the file again for the current executable
    // (up to three tries, 1 s apart), then refresh(). `done` runs at the end.
    void reregister(Done done = {});

    // KIVO_AGENT is exactly "1": the autostart file started this instance.
    static bool launchedAsAgent();

signals:
    void changed();

private:
    // The own executable is known and the file's Exec line would start exactly it.
    bool startable() const;
    std::optional<std::string> writeFile();

    Scheduler& scheduler_;
    Environment env_;
    AutostartRecord record_;
    ChangeNotifier notifier_;
    ServiceStatus status_ = ServiceStatus::notRegistered;
    std::optional<std::string> lastError_;
};

}  // namespace kivo::app
