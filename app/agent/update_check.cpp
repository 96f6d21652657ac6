// After an update the installer has replaced the program: the login item and the hosts helper are
// registered again, once per installation, and the installation that did it is remembered under
// "registeredInstall".

#include <QFile>
#include <QPointer>
#include <QSettings>
#include <memory>

#include "agent/hosts_helper.h"
#include "agent/login_item.h"
#include "agent/app_model.h"

namespace kivo::app {

namespace {

constexpr const char* kRegisteredInstallKey = "registeredInstall";

std::unique_ptr<QSettings> openSettings(const QString& file) {
    if (file.isEmpty()) return std::make_unique<QSettings>(QStringLiteral("kivo"), QStringLiteral("kivo"));
    return std::make_unique<QSettings>(file, QSettings::IniFormat);
}

}  // namespace

void AppModel::checkForUpdate() {
    // Copies outside an installation (a build folder, a home directory) never register anything,
    // and neither does a start by the login item itself.
    if (!installation_.isInstalled()) return;
    if (installation_.launchedAsAgent()) return;

    const std::string identity = installation_.identity();
    const QVariant stored = openSettings(settingsFile_)->value(QString::fromLatin1(kRegisteredInstallKey));
    if (stored.typeId() == QMetaType::QString && stored.toString().toStdString() == identity) return;

    // The rest of the start goes on while the system is asked; the identity is stored once both have
    // answered, whatever they answered, so a failure is not retried at every start.
    QPointer<AppModel> self(this);
    QMetaObject::invokeMethod(
        this,
        [self, identity] {
            self->loginItem_->reregister([self, identity] {
                if (!self) return;
                self->helper_->reregister([self, identity] {
                    if (self) self->storeInstallIdentity(identity);
                });
            });
        },
        Qt::QueuedConnection);
}

void AppModel::storeInstallIdentity(const std::string& identity) {
    auto settings = openSettings(settingsFile_);
    settings->setValue(QString::fromLatin1(kRegisteredInstallKey), QString::fromStdString(identity));
    settings->sync();
    // The user's alone, like the folder it lies in (QSettings writes with the umask's mode).
    QFile::setPermissions(settings->fileName(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

}  // namespace kivo::app
