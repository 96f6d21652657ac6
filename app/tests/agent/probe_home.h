#pragma once
// Private directories for a kivo process started by a test or a benchmark.

#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core_adapter.h"
#include "keychain_secret_store.h"

namespace kivo::app::test {

// Private XDG directories (the runtime directory 0700) for kivo processes: the lifecycle probes of
// one test, or the program a benchmark measures. prepareCore() makes a real core there (in the
// private keyring the calling program runs under) for the process to find.
class ProbeHome {
public:
    // The directories lie in a new folder below `parent` (by default the temporary folder).
    explicit ProbeHome(const QString& parent = QDir::tempPath()) : dir_(parent + QStringLiteral("/kivo-probe-XXXXXX")) {
        base = dir_.path().toStdString();
        for (const char* sub : {"home", "run", "data", "config", "cache"}) {
            std::filesystem::create_directories(base + "/" + sub);
        }
        ::chmod((base + "/run").c_str(), 0700);
        env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), QString::fromStdString(base + "/home"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), QString::fromStdString(base + "/run"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), QString::fromStdString(base + "/data"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), QString::fromStdString(base + "/config"));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), QString::fromStdString(base + "/cache"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.remove(QStringLiteral("KIVO_AGENT"));
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    }

    // A system bus address that leads nowhere: a process without a logind of its own must not reach
    // the machine's system bus.
    void noSystemBus() {
        env.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"),
                   QString::fromStdString("unix:path=" + base + "/no-system-bus"));
    }

    // Gives the directories to user `uid` (group `uid` too) for processes of that user, which load
    // the project's libraries from `libraryDir` and reach no session bus. False when a directory
    // could not be given.
    bool handTo(uid_t uid, const std::filesystem::path& libraryDir) {
        bool given = ::chown(base.c_str(), uid, uid) == 0;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(base))
            given = ::lchown(entry.path().c_str(), uid, uid) == 0 && given;
        env.insert(QStringLiteral("LD_LIBRARY_PATH"), QString::fromStdString(libraryDir.string()));
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                   QString::fromStdString("unix:path=" + base + "/no-session-bus"));
        noSystemBus();
        return given;
    }

    QProcessEnvironment agentEnv() const {
        QProcessEnvironment e = env;
        e.insert(QStringLiteral("KIVO_AGENT"), QStringLiteral("1"));
        return e;
    }

    std::filesystem::path kivoDir() const { return std::filesystem::path(base) / "data" / "kivo"; }
    std::filesystem::path runningFile() const { return kivoDir() / "running.json"; }
    std::filesystem::path eventsFile() const { return kivoDir() / "core" / "kivo-core" / "events.json"; }
    std::filesystem::path socketDir() const { return std::filesystem::path(base) / "run" / "kivo"; }
    std::filesystem::path socketFile() const { return socketDir() / "instance.sock"; }

    // A core with an account and `profiles` profiles for this computer, each blocking one app that
    // does not exist; the first is activated when `activate`. Returns the first profile's id.
    std::string prepareCore(int profiles, bool activate) const {
        std::filesystem::create_directories(kivoDir() / "core");
        CoreAdapter core(kivoDir() / "core", "Testrechner", std::make_shared<KeychainSecretStore>("kivo.core"),
                         Platform::linux);
        core.createAccount();
        std::string first;
        for (int i = 0; i < profiles; ++i) {
            Profile p;
            p.name = "Profil " + std::to_string(i + 1);
            p.icon = "moon";
            p.color = "#4F46E5";
            p.apps = {"org.example.kivo-test-absent-app"};
            const Profile stored = core.upsertProfile(p);
            if (first.empty()) first = stored.id;
        }
        if (activate) core.setProfileActive(first, true);
        return first;
    }

    std::string base;
    QProcessEnvironment env;

private:
    QTemporaryDir dir_;
};

}  // namespace kivo::app::test
