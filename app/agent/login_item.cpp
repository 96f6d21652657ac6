#include "agent/login_item.h"

#include <unistd.h>
#include <QDesktopServices>
#include <QPointer>
#include <QProcess>
#include <QStandardPaths>
#include <QStringDecoder>
#include <QUrl>
#include <cerrno>
#include <climits>
#include <cstring>

#include "agent/register_with_retry.h"
#include "texts/strings_de.h"

namespace kivo::app {

std::optional<QString> executableFromLink(QByteArray path) {
    // After an update replaced the file, the running image's link names the old one as deleted;
    // the path is still where the program is installed.
    const QByteArray deleted(" (deleted)");
    if (path.endsWith(deleted)) path.chop(deleted.size());
    if (!path.startsWith('/')) return std::nullopt;
    // An autostart file is UTF-8: a path in another encoding cannot be named there (a lossy
    // conversion would name a program that does not exist).
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString decoded = utf8.decode(path);
    if (utf8.hasError()) return std::nullopt;
    return decoded;
}

std::optional<QString> ownExecutable() {
    char buffer[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer);
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buffer) return std::nullopt;
    return executableFromLink(QByteArray(buffer, n));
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
    // A file that would not start this program is no login item, whatever it says.
    if (startable() && !record_.ensureDirectory()) {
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

bool LoginItem::startable() const {
    return env_.executable && AutostartRecord::canStart(*env_.executable, env_.userManager.usable());
}

std::optional<std::string> LoginItem::writeFile() {
    std::optional<std::string> error;
    if (!startable())
        error = std::string(texts::loginItemPathUnusable);
    else if (!(error = record_.ensureDirectory()))
        error = record_.write(*env_.executable, env_.userManager.usable());
    if (error) return std::string(texts::loginItemWriteFailedPrefix) + *error;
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
