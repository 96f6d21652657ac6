#pragma once
// The hosts helper's registration through systemd: the status is the unit-file state of the
// daemon's socket unit (`systemctl is-enabled`, which reads unit files and also answers where systemd
// is not PID 1); setting up and removing run the installed setup program as root through polkit
// (`pkexec <prefix>/libexec/kivo/kivo-helper-setup enable|disable`), which adds or removes the user
// in the group the daemon serves and enables or disables the units. Every program runs as a
// QProcess with fixed arguments, never waited for on the main thread.

#include <QObject>
#include <QString>
#include <chrono>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/service_registry.h"

namespace kivo::app {

class SystemdServiceRegistry final : public QObject, public ServiceRegistry {
    Q_OBJECT
public:
    struct Programs {
        QString systemctl = QStringLiteral("/usr/bin/systemctl");
        QString pkexec = QStringLiteral("/usr/bin/pkexec");
        // Absolute; empty when the own executable cannot be found (registering then fails).
        QString setup = defaultSetupProgram();
        // A status read that has not ended by then is killed and reads as unknown.
        std::chrono::milliseconds statusTimeLimit{5000};
    };

    explicit SystemdServiceRegistry(QObject* parent = nullptr);
    SystemdServiceRegistry(Programs programs, QObject* parent = nullptr);

    // One `systemctl is-enabled` at a time: callers that ask meanwhile share its answer.
    void status(std::function<void(ServiceStatus)> done) override;
    void registerService(std::function<void(std::optional<std::string>)> done) override;
    void unregisterService(std::function<void(std::optional<std::string>)> done) override;

    // The status for an `is-enabled` answer: its standard output (first word), standard error and
    // whether it ran at all.
    static ServiceStatus statusFromIsEnabled(std::string_view output, std::string_view error, bool ran);

    // <prefix>/libexec/kivo/kivo-helper-setup for the program at <prefix>/bin/kivo (from
    // /proc/self/exe); empty when that cannot be read.
    static QString defaultSetupProgram();
    static QString setupProgramFor(const QString& ownExecutable);

private:
    void runSetup(const char* verb, std::function<void(std::optional<std::string>)> done);

    Programs programs_;
    std::vector<std::function<void(ServiceStatus)>> waiting_;
};

}  // namespace kivo::app
