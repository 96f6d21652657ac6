// The update check: which copies re-register the login item and the hosts helper, in which order,
// and when the installation is remembered.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSettings>
#include <sys/stat.h>

#include "agent/hosts_helper.h"
#include "agent/login_item.h"
#include "model_test_support.h"
#include "platform/autostart_record.h"
#include "platform/install_location.h"
#include "test_model.h"

namespace kivo::app::test {
namespace {

// Checks when a start re-registers the login item and the hosts helper for a changed installation,
// and when the new identity is stored. The table test reads the outcome from the autostart file,
// the registry's counters and the registeredInstall setting. The order test wires a model by hand
// around SnapshotRegistry, whose held answers let it look between the steps. The last test covers
// how the identity string is built.
const QString kOldExecutable = QStringLiteral("/opt/old/bin/kivo");

// An enabled autostart file written by an older copy.
void writeOldAutostartFile(const QString& dir) {
    QDir().mkpath(dir);
    QFile f(dir + "/" + AutostartRecord::kFileName);
    // A failed ASSERT leaves only this helper; the calling test runs on with the failure recorded.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(AutostartRecord::content(kOldExecutable, false));
}

// A missing or unreadable file gives an empty array, which the comparisons below count as not
// rewritten.
QByteArray autostartFile(const QString& dir) {
    QFile f(dir + "/" + AutostartRecord::kFileName);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// An absent key reads as an empty string, so "nothing stored" is checked by comparing with
// QString().
QString storedInstall(const QString& settingsFile) {
    return QSettings(settingsFile, QSettings::IniFormat).value("registeredInstall").toString();
}

void storeInstall(const QString& settingsFile, const QString& identity) {
    // The local QSettings writes its value out when it is destroyed, so the identity is on disk
    // before the model starts.
    QSettings s(settingsFile, QSettings::IniFormat);
    s.setValue("registeredInstall", identity);
}

TEST(ModelUpdateCheck, OnlyAnInstalledCopyStartedByHandWithANewIdentityReRegisters) {
    struct Case {
        const char* name;
        bool installed;
        bool agent;
        std::optional<QString> stored;
        bool reregisters;
    };
    // The whole identity string counts, not just the version: "0.1.0-1" and "0.1.0-4242" share
    // 0.1.0 and are still different installations.
    const Case cases[] = {
        {"installed, nothing stored", true, false, std::nullopt, true},
        {"installed, another installation stored", true, false, QString("0.1.0-1"), true},
        {"installed, this installation stored", true, false, QString("0.1.0-4242"), false},
        {"not installed (build folder)", false, false, std::nullopt, false},
        {"started by the login item", true, true, std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestModel t({.installed = c.installed, .launchedAsAgent = c.agent, .identity = "0.1.0-4242"});
        t.registry.currentStatus = ServiceStatus::enabled;
        // Each row begins with a file naming the old executable, so a rewrite shows up as
        // /usr/bin/kivo in its content.
        writeOldAutostartFile(t.autostartDir);
        if (c.stored) storeInstall(t.settingsFile, *c.stored);

        t.start();
        EXPECT_EQ(t.registry.statusCalls, 1);  // the start's status read only, so far
        drainEvents();
        // Five seconds cover two of the two-second ticks. That stays short of the fifth tick,
        // whose housekeeping would read the login item as well.
        t.scheduler.advance(5s);
        drainEvents();

        const bool rewritten = autostartFile(t.autostartDir) == AutostartRecord::content("/usr/bin/kivo", false);
        EXPECT_EQ(rewritten, c.reregisters);
        if (c.reregisters) {
            // Re-registering the helper reads its status again, on top of the one read made by the
            // start.
            EXPECT_GT(t.registry.statusCalls, 1);
            EXPECT_EQ(storedInstall(t.settingsFile), "0.1.0-4242");
        } else {
            // A copy that does not re-register must leave the setting alone, whether it held
            // another value or was absent.
            EXPECT_EQ(storedInstall(t.settingsFile), c.stored.value_or(QString()));
        }
        EXPECT_EQ(t.registry.registerCalls, 0);  // re-registering never asks for a password
    }
}

// A registry that notes, at every status read, whether the login item had already rewritten its
// file, and holds its answers until released.
class SnapshotRegistry final : public QObject, public ServiceRegistry {
public:
    explicit SnapshotRegistry(QString autostartDir) : dir_(std::move(autostartDir)) {}
    // One entry per status() call, in call order: index 0 is the start's own read, index 1 the
    // first one after it.
    std::vector<bool> fileRewrittenAtStatus;
    std::vector<std::function<void()>> held;

    void status(std::function<void(ServiceStatus)> done) override {
        // Noted when the question is asked, not when it is answered, since the order of the
        // questions is what the test is about.
        fileRewrittenAtStatus.push_back(autostartFile(dir_) == AutostartRecord::content("/usr/bin/kivo", false));
        // The caller gets no answer until release(), which freezes whatever step waits for this
        // status.
        held.push_back([done] { done(ServiceStatus::enabled); });
    }
    void registerService(std::function<void(std::optional<std::string>)> done) override { done(std::nullopt); }
    void unregisterService(std::function<void(std::optional<std::string>)> done) override { done(std::nullopt); }
    void release() {
        // The answers are moved out before they run, because an answer may lead to another
        // status() call that appends to held. Such a new entry waits for the next release() and
        // cannot disturb this loop.
        auto now = std::move(held);
        held.clear();
        for (auto& fn : now) fn();
    }

private:
    QString dir_;
};

TEST(ModelUpdateCheck, LoginItemFirstThenHelperThenTheIdentity) {
    QTemporaryDir dir;
    const QString autostart = dir.path() + "/autostart";
    const QString settings = dir.path() + "/kivo.conf";
    writeOldAutostartFile(autostart);
    ManualClock clock;
    ManualScheduler scheduler(clock);
    auto core = std::make_shared<FakeCore>(clock);
    FakeProcessTable processes;
    DesktopEntryIndex entries = DesktopEntryIndex::fromEntries({});
    SnapshotRegistry registry(autostart);
    FakeHelperTransport transport;
    transport.autoAnswer = true;

    AppModel::Parts parts;
    parts.makeCore = [&](const std::filesystem::path&, const std::string&) { return AppModel::CoreParts{core, core}; };
    parts.deviceName = [] { return std::string("Testrechner"); };
    parts.dataDir = std::filesystem::path(dir.path().toStdString()) / "kivo";
    parts.settingsFile = settings;
    parts.clock = &clock;
    parts.scheduler = &scheduler;
    parts.makeLanNetwork = [] { return std::make_unique<FakeLanNetwork>(); };
    parts.blocker = std::make_unique<AppBlocker>(processes, entries, scheduler);
    parts.desktopEntries = &entries;
    parts.helper = std::make_unique<HostsHelper>(registry, transport);
    parts.loginItem = std::make_unique<LoginItem>(
        scheduler, LoginItemEnvironment{autostart, QStringLiteral("/usr/bin/kivo"), UserManagerProbe{}, [] {}});
    parts.makeLock = [](AppModel&) { return std::unique_ptr<LockController>(); };
    parts.installation = {[] { return true; }, [] { return std::string("0.1.0-7"); }, [] { return false; }};
    // Declared last and so destroyed first: the model's parts refer to the clock, scheduler,
    // registry and transport above, which have to outlive it.
    AppModel model(std::move(parts));

    model.start();
    // The start's own status read, before anything was re-registered.
    ASSERT_EQ(registry.fileRewrittenAtStatus, std::vector<bool>{false});
    // Answers the start's read. The drains and the clock advance below then let the update check
    // run until the helper's next status read is held.
    registry.release();
    drainEvents();
    scheduler.advance(5s);
    drainEvents();

    // The helper asked only once the login item had rewritten its file; the identity waits for it.
    ASSERT_GE(registry.fileRewrittenAtStatus.size(), 2u);
    EXPECT_TRUE(registry.fileRewrittenAtStatus[1]);
    // The helper's answer is still held here, so a stored identity would mean the model had not
    // waited for it.
    EXPECT_EQ(storedInstall(settings), QString());

    // An answer may lead to a further status read, so answers are released round by round until
    // none is held. The limit of five ends the loop if the reads never stop.
    for (int i = 0; i < 5 && !registry.held.empty(); ++i) {
        registry.release();
        drainEvents();
    }
    EXPECT_EQ(storedInstall(settings), "0.1.0-7");
}

TEST(InstallLocation, IdentityIsVersionAndFileNumber) {
    QTemporaryDir dir;
    const std::string file = dir.path().toStdString() + "/kivo";
    writeFile(file, "binary");
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // The inode number tells two files of the same version apart; inode 4242 would give
    // "0.1.0-4242".
    EXPECT_EQ(InstallLocation::identityOf("0.1.0", file), "0.1.0-" + std::to_string(st.st_ino));
    // Unreadable: "?".
    EXPECT_EQ(InstallLocation::identityOf("0.1.0", dir.path().toStdString() + "/missing"), "0.1.0-?");
    // This program: the compiled-in version and its own executable.
    EXPECT_EQ(InstallLocation::identity().rfind(std::string(KIVO_VERSION) + "-", 0), 0u);
    // No "?" means that the running program could read the file number of its own executable.
    EXPECT_EQ(InstallLocation::identity().find('?'), std::string::npos);
}

}  // namespace
}  // namespace kivo::app::test
