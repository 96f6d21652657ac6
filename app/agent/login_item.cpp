#include "agent/login_item.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>
#include <cerrno>
#include <cstring>

#include "agent/register_with_retry.h"
#include "texts/strings_de.h"

namespace kivo::app {

std::optional<QString> ownExecutable() {
    QString path = QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
    // After an update replaced the file, the running image's link names the old one as deleted;
    // the path is still where the program is installed.
    const QString deleted = QStringLiteral(" (deleted)");
    if (path.endsWith(deleted)) path.chop(deleted.size());
    if (path.isEmpty() || !path.startsWith('/')) return std::nullopt;
    return path;
}

void openDesktopStartupSettings() {
    const QString desktop = qEnvironmentVariable("XDG_CURRENT_DESKTOP");
    if (desktop.contains(QStringLiteral("KDE"))) {
        const QString kcmshell = QStandardPaths::findExecutable(QStringLiteral("kcmshell5"));
        if (!kcmshell.isEmpty() && QProcess::startDetached(kcmshell, {QStringLiteral("kcm_autostart")})) return;
    }
    if (desktop.contains(QStringLiteral("XFCE"))) {
        const QString settings = QStandardPaths::findExecutable(QStringLiteral("xfce4-session-settings"));
        if (!settings.isEmpty() && QProcess::startDetached(settings, {})) return;
    }
    QDesktopServices::openUrl(QUrl::fromLocalFile(AutostartRecord::defaultDirectory()));
}

LoginItem::LoginItem(Scheduler& scheduler, Environment environment, QObject* parent)
    : QObject(parent),
      scheduler_(scheduler),
      env_(std::move(environment)),
      record_(env_.autostartDir),
      notifier_(this, [this] { emit changed(); }) {}

bool LoginItem::launchedAsAgent() { return qgetenv("KIVO_AGENT") == "1"; }

void LoginItem::refresh() {
    ServiceStatus status = ServiceStatus::notFound;
    if (env_.executable && record_.ensureDirectory()) {
        switch (record_.read().state) {
            case AutostartRecord::State::absent:
                status = ServiceStatus::notRegistered;
                break;
            case AutostartRecord::State::enabled:
                status = ServiceStatus::enabled;
                break;
            case AutostartRecord::State::switchedOff:
                // Switched off in the desktop's startup settings: only the user can switch it on again.
                status = ServiceStatus::requiresApproval;
                break;
        }
    }
    notifier_.assign(status_, status);
}

std::optional<std::string> LoginItem::writeFile() {
    if (!env_.executable) return std::string(std::strerror(ENOENT));
    if (!record_.ensureDirectory()) return std::string(texts::loginItemWriteFailedPrefix) + std::strerror(EACCES);
    if (auto error = record_.write(*env_.executable, env_.userManager.usable()))
        return std::string(texts::loginItemWriteFailedPrefix) + *error;
    return std::nullopt;
}

void LoginItem::setEnabled(bool enabled) {
    std::optional<std::string> error;
    const AutostartRecord::Reading reading = record_.read();
    if (enabled) {
        // A file the user switched off is not overridden; an enabled file of someone else is left.
        if (reading.state == AutostartRecord::State::absent ||
            (reading.ours && reading.state == AutostartRecord::State::enabled))
            error = writeFile();
    } else if (reading.state == AutostartRecord::State::absent) {
        error = std::string(std::strerror(ENOENT));
    } else if (!reading.ours) {
        error = std::string(texts::loginItemForeignFile);
    } else {
        error = record_.remove();
    }
    notifier_.assign(lastError_, std::move(error));
    refresh();
    if (status_ == ServiceStatus::requiresApproval && env_.openStartupSettings) env_.openStartupSettings();
}

void LoginItem::reregister(Done done) {
    refresh();
    if (status_ != ServiceStatus::enabled || !record_.read().ours) {
        if (done) done();
        return;
    }
    QPointer<LoginItem> self(this);
    registerWithRetry(
        [self](RegistrationDone tried) {
            if (self) tried(self->writeFile());
        },
        scheduler_, this,
        [self, done = std::move(done)](std::optional<std::string> error) {
            if (!self) return;
            self->notifier_.assign(self->lastError_, std::move(error));
            self->refresh();
            if (done) done();
        });
}

}  // namespace kivo::app
