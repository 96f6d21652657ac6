/*
 * Reads and changes the registration of the helper's socket unit by running external programs as
 * QProcess children and turning how they end into one answer per caller. Status reads are shared:
 * callers collect in waiting_ until the running systemctl answers, fails to start or exceeds its
 * time limit. Enabling and disabling each start a setup process of their own through pkexec. The
 * flow relies on the event loop of this object's thread, which delivers the process signals and
 * deferred deletions.
 */
#include "platform/systemd_service_registry.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTimer>
#include <QtGlobal>
#include <cerrno>
#include <cstring>

#include "kivo_helper_info.h"
#include "texts/strings_de.h"

namespace kivo::app {
namespace {

// Output of nothing but white space becomes empty, which runSetup() takes as no message.
std::string trimmed(const QByteArray& bytes) { return bytes.trimmed().toStdString(); }

std::string fromView(std::string_view text) { return std::string(text); }

}  // namespace

// Programs{} works out the setup program's path here, once; later calls use what was found at
// construction.
SystemdServiceRegistry::SystemdServiceRegistry(QObject* parent) : SystemdServiceRegistry(Programs{}, parent) {}

SystemdServiceRegistry::SystemdServiceRegistry(Programs programs, QObject* parent)
    : QObject(parent), programs_(std::move(programs)) {}

// Only the first word of the output counts: "enabled\n" gives enabled, and a word not listed below
// gives unknown.
ServiceStatus SystemdServiceRegistry::statusFromIsEnabled(std::string_view output, std::string_view error, bool ran) {
    if (!ran) return ServiceStatus::notFound;  // no systemctl: no systemd to register with
    std::string_view word = output;
    while (!word.empty() && (word.front() == ' ' || word.front() == '\n' || word.front() == '\t'))
        word.remove_prefix(1);
    std::size_t end = word.find_first_of(" \t\r\n");
    if (end != std::string_view::npos) word = word.substr(0, end);

    if (word == "enabled" || word == "enabled-runtime") return ServiceStatus::enabled;
    if (word == "disabled" || word == "linked" || word == "linked-runtime" || word == "indirect")
        return ServiceStatus::notRegistered;
    // An administrator blocked the unit.
    if (word == "masked" || word == "masked-runtime") return ServiceStatus::requiresApproval;
    // A static unit has no [Install] section, so there is nothing to enable.
    if (word == "not-found" || word == "static") return ServiceStatus::notFound;
    // Without the unit file (not installed, or no systemd here) systemctl only complains.
    if (word.empty() && error.find("No such file or directory") != std::string_view::npos)
        return ServiceStatus::notFound;
    return ServiceStatus::unknown;
}

void SystemdServiceRegistry::status(std::function<void(ServiceStatus)> done) {
    waiting_.push_back(std::move(done));
    if (waiting_.size() > 1) return;  // one read at a time; this caller shares its answer

    auto* process = new QProcess(this);
    auto* limit = new QTimer(process);
    limit->setSingleShot(true);
    // Each read has its own flag, so a process killed at the limit that finishes late cannot
    // answer the callers of a newer read.
    auto answered = std::make_shared<bool>(false);
    auto answer = [this, answered](ServiceStatus status) {
        if (*answered) return;
        *answered = true;
        // The list is taken out before any callback runs: one that calls status() again then finds
        // it empty and starts a new read instead of joining this ended one.
        auto callers = std::move(waiting_);
        waiting_.clear();
        for (auto& caller : callers)
            if (caller) caller(status);
    };
    // The process is deleted only once it has ended: deleting a running QProcess waits for it.
    connect(process, &QProcess::finished, this, [process, answer](int, QProcess::ExitStatus exitStatus) {
        process->deleteLater();
        if (exitStatus != QProcess::NormalExit) {
            answer(ServiceStatus::unknown);
            return;
        }
        // The exit code is not looked at: is-enabled also exits nonzero for plain answers such as
        // disabled.
        answer(statusFromIsEnabled(process->readAllStandardOutput().toStdString(),
                                   process->readAllStandardError().toStdString(), true));
    });
    connect(process, &QProcess::errorOccurred, this, [process, answer](QProcess::ProcessError error) {
        // A crash, as after kill(), also emits finished, which does the deleting; a failed start
        // never does.
        if (error != QProcess::FailedToStart) return;
        process->deleteLater();
        answer(statusFromIsEnabled({}, {}, false));
    });
    connect(limit, &QTimer::timeout, this, [process, answer] {
        process->kill();  // finished follows and deletes it
        answer(ServiceStatus::unknown);
    });
    process->setProgram(programs_.systemctl);
    process->setArguments(
        {QStringLiteral("is-enabled"),
         QString::fromUtf8(KivoHelperInfo::socketUnit.data(), qsizetype(KivoHelperInfo::socketUnit.size()))});
    process->setStandardInputFile(QProcess::nullDevice());
    limit->start(programs_.statusTimeLimit);
    process->start();
}

void SystemdServiceRegistry::registerService(std::function<void(std::optional<std::string>)> done) {
    runSetup("enable", std::move(done));
}

void SystemdServiceRegistry::unregisterService(std::function<void(std::optional<std::string>)> done) {
    runSetup("disable", std::move(done));
}

void SystemdServiceRegistry::runSetup(const char* verb, std::function<void(std::optional<std::string>)> done) {
    auto* process = new QProcess(this);
    // The handlers hold copies of answer; the shared flag keeps done to one call.
    auto answered = std::make_shared<bool>(false);
    auto answer = [answered, done = std::move(done)](std::optional<std::string> error) {
        if (*answered) return;
        *answered = true;
        if (done) done(std::move(error));
    };
    connect(process, &QProcess::finished, this, [process, answer](int exitCode, QProcess::ExitStatus exitStatus) {
        process->deleteLater();
        std::optional<std::string> result;
        if (exitStatus != QProcess::NormalExit || exitCode != 0) {
            // The program's own message comes first; without one, exit code 1 gives the prefix,
            // "1" and the suffix.
            result = trimmed(process->readAllStandardError());
            if (result->empty())
                result = fromView(texts::helperSetupFailedPrefix) + std::to_string(exitCode) +
                         fromView(texts::helperSetupFailedSuffix);
        }
        answer(std::move(result));
    });
    connect(process, &QProcess::errorOccurred, this, [process, answer](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart) return;
        // Deletion waits for the event loop, so errorString() can still be read below.
        process->deleteLater();
        answer(fromView(texts::helperSetupNotStartedPrefix) + process->errorString().toStdString());
    });
    if (programs_.setup.isEmpty()) {
        process->deleteLater();
        // Without the own executable's place there is no setup program to name; say so later, as
        // every answer comes.
        QMetaObject::invokeMethod(
            this, [answer] { answer(fromView(texts::helperSetupNotStartedPrefix) + std::strerror(ENOENT)); },
            Qt::QueuedConnection);
        return;
    }
    // Fixed arguments and no shell: polkit asks for an administrator through the desktop's agent,
    // which may take minutes, so there is no time limit here.
    process->setProgram(programs_.pkexec);
    process->setArguments({programs_.setup, QString::fromLatin1(verb)});
    process->setStandardInputFile(QProcess::nullDevice());
    process->start();
}

QString SystemdServiceRegistry::setupProgramFor(const QString& ownExecutable) {
    if (ownExecutable.isEmpty() || !ownExecutable.startsWith('/')) return {};
    QDir bin = QFileInfo(ownExecutable).absoluteDir();
    // /opt/kivo/bin/kivo gives /opt/kivo/libexec/kivo/kivo-helper-setup. The ".." is resolved as
    // text, so the result may name a file that does not exist.
    return QDir::cleanPath(bin.absoluteFilePath(QStringLiteral("../libexec/kivo/kivo-helper-setup")));
}

QString SystemdServiceRegistry::defaultSetupProgram() {
    // The link leads to the running executable, however it was started; an unreadable link gives
    // an empty path, which runSetup() answers with an error.
    const QString self = QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
    return setupProgramFor(self);
}

}  // namespace kivo::app
