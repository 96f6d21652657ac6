#include "platform/user_manager_probe.h"

#include <QFileInfo>
#include <QStandardPaths>

namespace kivo::app {

UserManagerProbe UserManagerProbe::detect() {
    UserManagerProbe probe;
    probe.systemdRun = QStandardPaths::findExecutable(QStringLiteral("systemd-run"));
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    // The user manager's private socket exists exactly while it runs for this user.
    probe.managerRuns = runtime.startsWith('/') && QFileInfo::exists(runtime + QStringLiteral("/systemd/private"));
    return probe;
}

}  // namespace kivo::app
