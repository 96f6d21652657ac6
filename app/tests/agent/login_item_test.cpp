// The login item over an autostart folder of the test's own: the agent flag, the status of each kind
// of file, switching on and off (with the system's error text when there is nothing to switch off),
// a file the user switched off or that kivo did not write, and the re-registration after an update.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "agent/login_item.h"
#include "manual_scheduler.h"

using namespace kivo::app;
using namespace kivo::app::test;
using namespace std::chrono_literals;

namespace {

QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeFile(const QString& path, const QByteArray& content) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(content);
}

class Login : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    LoginItemEnvironment env(std::optional<QString> executable = QString("/opt/kivo/bin/kivo"),
                             UserManagerProbe manager = {}) {
        LoginItemEnvironment e;
        e.autostartDir = dir.path() + "/autostart";
        e.executable = std::move(executable);
        e.userManager = std::move(manager);
        e.openStartupSettings = [this] { ++settingsOpened; };
        return e;
    }
    QString file() const { return dir.path() + "/autostart/com.tarnholm.kivo.mac.agent.desktop"; }

    QTemporaryDir dir;
    ManualClock clock;
    ManualScheduler scheduler{clock};
    int settingsOpened = 0;
};

}  // namespace

TEST(LoginItemAgentFlag, OnlyExactlyOne) {
    const QByteArray saved = qgetenv("KIVO_AGENT");
    const bool wasSet = qEnvironmentVariableIsSet("KIVO_AGENT");
    qunsetenv("KIVO_AGENT");
    EXPECT_FALSE(LoginItem::launchedAsAgent());
    for (const auto& [value, expected] : std::vector<std::pair<QByteArray, bool>>{
             {"1", true}, {"true", false}, {"01", false}, {"", false}, {"1 ", false}}) {
        qputenv("KIVO_AGENT", value);
        EXPECT_EQ(LoginItem::launchedAsAgent(), expected) << value.constData();
    }
    if (wasSet)
        qputenv("KIVO_AGENT", saved);
    else
        qunsetenv("KIVO_AGENT");
}

TEST_F(Login, StatusOfEachKindOfFile) {
    LoginItem item(scheduler, env());
    item.refresh();
    EXPECT_EQ(item.status(), ServiceStatus::notRegistered);

    const std::vector<std::pair<QByteArray, ServiceStatus>> cases = {
        {AutostartRecord::content("/opt/kivo/bin/kivo", false), ServiceStatus::enabled},
        {AutostartRecord::content("/opt/kivo/bin/kivo", false) + "Hidden=true\n", ServiceStatus::requiresApproval},
        {"[Desktop Entry]\nExec=kivo\nX-GNOME-Autostart-enabled=false\n", ServiceStatus::requiresApproval},
        {"[Desktop Entry]\nExec=kivo\n", ServiceStatus::enabled},
    };
    for (const auto& [content, status] : cases) {
        writeFile(file(), content);
        item.refresh();
        EXPECT_EQ(item.status(), status) << content.toStdString();
    }

    // Without an own executable, or without a place for the file: not found.
    LoginItem noProgram(scheduler, env(std::nullopt));
    noProgram.refresh();
    EXPECT_EQ(noProgram.status(), ServiceStatus::notFound);
    writeFile(dir.path() + "/blocker", "a file where the folder should be");
    auto blocked = env();
    blocked.autostartDir = dir.path() + "/blocker/autostart";
    LoginItem noFolder(scheduler, blocked);
    noFolder.refresh();
    EXPECT_EQ(noFolder.status(), ServiceStatus::notFound);
}

TEST_F(Login, SwitchOnAndOff) {
    LoginItem item(scheduler, env(QString("/opt/my apps/ki$vo")));
    item.setEnabled(true);
    EXPECT_EQ(item.status(), ServiceStatus::enabled);
    EXPECT_EQ(item.lastError(), std::nullopt);
    EXPECT_EQ(readAll(file()), AutostartRecord::content("/opt/my apps/ki$vo", false));
    EXPECT_TRUE(readAll(file()).contains("Exec=env KIVO_AGENT=1 \"/opt/my apps/ki\\\\$vo\"\n"));

    item.setEnabled(false);
    EXPECT_EQ(item.status(), ServiceStatus::notRegistered);
    EXPECT_FALSE(QFile::exists(file()));
    EXPECT_EQ(item.lastError(), std::nullopt);

    // Nothing to switch off: the system's error text, and the status read again.
    item.setEnabled(false);
    EXPECT_EQ(item.lastError(), std::optional<std::string>("No such file or directory"));
    EXPECT_EQ(item.status(), ServiceStatus::notRegistered);
    EXPECT_EQ(settingsOpened, 0);

    // With a user manager: the crash-restart form.
    LoginItem restarting(scheduler, env(QString("/opt/kivo/bin/kivo"), UserManagerProbe{"/usr/bin/systemd-run", true}));
    restarting.setEnabled(true);
    EXPECT_EQ(readAll(file()), AutostartRecord::content("/opt/kivo/bin/kivo", true));
    EXPECT_EQ(restarting.lastError(), std::nullopt);
}

TEST_F(Login, FilesTheUserSwitchedOffOrKivoDidNotWrite) {
    QDir().mkpath(dir.path() + "/autostart");
    const QByteArray off = AutostartRecord::content("/opt/kivo/bin/kivo", false) + "Hidden=true\n";
    writeFile(file(), off);
    LoginItem item(scheduler, env());
    item.setEnabled(true);  // not overridden: the user's startup settings are shown
    EXPECT_EQ(readAll(file()), off);
    EXPECT_EQ(item.status(), ServiceStatus::requiresApproval);
    EXPECT_EQ(settingsOpened, 1);

    const QByteArray foreign = "[Desktop Entry]\nType=Application\nExec=something-else\n";
    writeFile(file(), foreign);
    item.setEnabled(false);
    EXPECT_EQ(readAll(file()), foreign);
    EXPECT_EQ(item.lastError(),
              std::optional<std::string>(
                  "Die Autostart-Datei von kivo wurde nicht von kivo angelegt und bleibt unverändert."));
    EXPECT_EQ(item.status(), ServiceStatus::enabled);
}

TEST_F(Login, ReregisterRewritesAnEnabledFileForTheNewProgram) {
    // Not enabled: nothing at all.
    LoginItem fresh(scheduler, env(QString("/opt/kivo-2/bin/kivo")));
    bool done = false;
    fresh.reregister([&] { done = true; });
    EXPECT_TRUE(done);
    EXPECT_FALSE(QFile::exists(file()));

    QDir().mkpath(dir.path() + "/autostart");
    writeFile(file(), AutostartRecord::content("/opt/kivo-1/bin/kivo", false));
    done = false;
    fresh.reregister([&] { done = true; });
    scheduler.advance(5s);
    EXPECT_TRUE(done);
    EXPECT_EQ(readAll(file()), AutostartRecord::content("/opt/kivo-2/bin/kivo", false));
    EXPECT_EQ(fresh.status(), ServiceStatus::enabled);
    EXPECT_EQ(fresh.lastError(), std::nullopt);
}

TEST(LoginItemExecutable, OnlyAnAbsoluteUtf8PathCanBeNamed) {
    const std::vector<std::pair<QByteArray, std::optional<QString>>> cases = {
        {"/usr/local/bin/kivo", QString("/usr/local/bin/kivo")},
        {"/usr/local/bin/kivo (deleted)", QString("/usr/local/bin/kivo")},
        {"/opt/Gr\xc3\xbc\xc3\x9f" "e/kivo", QString::fromUtf8("/opt/Grüße/kivo")},
        // Latin-1 "ü": an autostart file could only name it as U+FFFD, a program that does not exist.
        {"/opt/Gr\xfc" "e/kivo", std::nullopt},
        {"kivo", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [link, expected] : cases) EXPECT_EQ(executableFromLink(link), expected) << link.toStdString();
}

TEST_F(Login, APathTheExecLineCannotStartIsRefusedAndNeverShownAsOn) {
    // `env` takes every argument with a "=" for a variable: without a user manager such a path
    // cannot be started, with systemd-run it can.
    const QString withEquals("/opt/a=2/bin/kivo");
    LoginItem plain(scheduler, env(withEquals));
    plain.setEnabled(true);
    EXPECT_FALSE(QFile::exists(file()));
    EXPECT_EQ(plain.lastError(), std::optional<std::string>(
                                     "Autostart-Datei nicht gespeichert: Der Programmpfad von kivo lässt sich so nicht starten."));
    EXPECT_EQ(plain.status(), ServiceStatus::notFound);

    // A file written earlier (say with a user manager) is no login item for the plain form either.
    LoginItem restarting(scheduler, env(withEquals, UserManagerProbe{"/usr/bin/systemd-run", true}));
    restarting.setEnabled(true);
    EXPECT_EQ(restarting.lastError(), std::nullopt);
    EXPECT_EQ(restarting.status(), ServiceStatus::enabled);
    EXPECT_EQ(readAll(file()), AutostartRecord::content(withEquals, true));
    plain.refresh();
    EXPECT_EQ(plain.status(), ServiceStatus::notFound);

    // An executable that cannot be named at all (unknown, or not UTF-8).
    LoginItem unknown(scheduler, env(std::nullopt));
    unknown.setEnabled(true);
    EXPECT_EQ(unknown.lastError(), plain.lastError());
}

TEST_F(Login, AFileWhereTheAutostartFolderShouldBeIsNamedAsSuch) {
    writeFile(dir.path() + "/autostart", "a file where the folder should be");
    LoginItem item(scheduler, env());
    item.setEnabled(true);
    EXPECT_EQ(item.lastError(), std::optional<std::string>("Autostart-Datei nicht gespeichert: Not a directory"));
    EXPECT_EQ(item.status(), ServiceStatus::notFound);

    auto deeper = env();
    deeper.autostartDir = dir.path() + "/autostart/below";
    LoginItem below(scheduler, deeper);
    below.setEnabled(true);
    EXPECT_EQ(below.lastError(), std::optional<std::string>("Autostart-Datei nicht gespeichert: Not a directory"));
}
