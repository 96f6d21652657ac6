// The helper's registration through systemd, with stand-ins for systemctl and pkexec: the
// is-enabled table, one read shared by callers who ask meanwhile, a read that hangs, no systemctl,
// the machine's own systemctl where systemd does not run, and the setup program's outcomes.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <optional>

#include "event_loop_wait.h"
#include "platform/systemd_service_registry.h"

using namespace kivo::app;
using namespace std::chrono_literals;
using kivo::app::test::waitUntil;

namespace {

QString readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

class Registry : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    // A stand-in program: logs its arguments, one line per run, then runs `body`.
    QString script(const QString& name, const QString& body) {
        const QString path = dir.path() + "/" + name;
        // The file must be closed before it is run, because Linux refuses to execute a file that
        // is still open for writing. QFile creates it without execute permission, hence the
        // setPermissions afterwards.
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        // The log line is written before the body runs, so a run that fails or gets killed still
        // counts. Appending keeps one line per run, and "$@" shows the arguments joined by spaces.
        f.write(("#!/bin/sh\necho \"$@\" >> '" + dir.path() + "/" + name + ".log'\n" + body + "\n").toUtf8());
        f.close();
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return path;
    }
    QString log(const QString& name) { return readAll(dir.path() + "/" + name + ".log"); }

    SystemdServiceRegistry::Programs programs(const QString& systemctl, const QString& pkexec = "/nonexistent") {
        SystemdServiceRegistry::Programs p;
        p.systemctl = systemctl;
        p.pkexec = pkexec;
        p.setup = "/opt/kivo/libexec/kivo/kivo-helper-setup";
        return p;
    }

    // Returns nullopt if no answer came during the wait. That compares unequal to every
    // ServiceStatus, so the caller's EXPECT_EQ fails.
    std::optional<ServiceStatus> readStatus(SystemdServiceRegistry& registry) {
        std::optional<ServiceStatus> status;
        registry.status([&](ServiceStatus s) { status = s; });
        EXPECT_FALSE(status.has_value()) << "answered from inside the call";
        waitUntil([&] { return status.has_value(); });
        return status;
    }

    QTemporaryDir dir;
};

}  // namespace

TEST(RegistryStatusTable, IsEnabledAnswers) {
    // Columns: standard output, standard error, whether systemctl ran, expected status. Empty
    // output alone decides nothing: the error text separates a missing unit from a refused read,
    // and the flag marks a program that never started.
    const std::vector<std::tuple<std::string, std::string, bool, ServiceStatus>> cases = {
        {"enabled\n", "", true, ServiceStatus::enabled},
        {"enabled-runtime\n", "", true, ServiceStatus::enabled},
        {"disabled\n", "", true, ServiceStatus::notRegistered},
        {"linked\n", "", true, ServiceStatus::notRegistered},
        {"linked-runtime\n", "", true, ServiceStatus::notRegistered},
        {"indirect\n", "", true, ServiceStatus::notRegistered},
        {"masked\n", "", true, ServiceStatus::requiresApproval},
        {"masked-runtime\n", "", true, ServiceStatus::requiresApproval},
        {"not-found\n", "", true, ServiceStatus::notFound},
        {"static\n", "", true, ServiceStatus::notFound},
        {"", "Failed to get unit file state for com.tarnholm.kivo.mac.helper.socket: No such file or directory\n", true,
         ServiceStatus::notFound},
        {"", "", false, ServiceStatus::notFound},  // no systemctl at all
        {"", "Access denied\n", true, ServiceStatus::unknown},
        {"generated\n", "", true, ServiceStatus::unknown},
        {"alias\n", "", true, ServiceStatus::unknown},
    };
    for (const auto& [out, err, ran, expected] : cases)
        EXPECT_EQ(SystemdServiceRegistry::statusFromIsEnabled(out, err, ran), expected) << out << "|" << err;
}

TEST_F(Registry, ReadsTheSocketUnitAndSharesOneRead) {
    // The 0.3 s sleep keeps the first read running while the loop below asks twice more, so all
    // three callers meet the same read.
    SystemdServiceRegistry registry(programs(script("systemctl", "sleep 0.3; echo masked")));
    std::vector<ServiceStatus> answers;
    for (int i = 0; i < 3; ++i) registry.status([&](ServiceStatus s) { answers.push_back(s); });
    ASSERT_TRUE(waitUntil([&] { return answers.size() == 3; }));
    EXPECT_EQ(answers, std::vector<ServiceStatus>(3, ServiceStatus::requiresApproval));
    EXPECT_EQ(log("systemctl"), "is-enabled com.tarnholm.kivo.mac.helper.socket\n");  // one run for three callers
    // A later read runs again.
    EXPECT_EQ(readStatus(registry), ServiceStatus::requiresApproval);
    // One line from the shared read plus one from the later read: an answer kept from the first
    // read would leave the count at 1.
    EXPECT_EQ(log("systemctl").count('\n'), 2);
}

TEST_F(Registry, AHangingReadIsKilledAndUnknown) {
    // exec replaces the shell with sleep, so killing the started process ends the sleep itself and
    // leaves no child behind that holds the output pipes open.
    auto p = programs(script("systemctl", "exec sleep 30"));
    p.statusTimeLimit = 200ms;
    SystemdServiceRegistry registry(p);
    QElapsedTimer t;
    t.start();
    EXPECT_EQ(readStatus(registry), ServiceStatus::unknown);
    // Far above the 200 ms limit to allow for a slow machine, yet well below the 30 s sleep, so an
    // answer in this time can't come from the program ending by itself.
    EXPECT_LT(t.elapsed(), 5000);
    // The killed program is reaped without anyone waiting on the main thread.
    EXPECT_TRUE(waitUntil([&] {
        // Finds processes that are children of the registry. Finding none also counts as done, so
        // it doesn't matter whether a finished process is deleted or kept.
        for (QProcess* p : registry.findChildren<QProcess*>())
            if (p->state() != QProcess::NotRunning) return false;
        return true;
    }));
}

TEST_F(Registry, NoSystemctlIsNotFound) {
    SystemdServiceRegistry registry(programs(dir.path() + "/no-systemctl-here"));
    EXPECT_EQ(readStatus(registry), ServiceStatus::notFound);
}

TEST_F(Registry, TheMachinesSystemctlWithoutTheUnitIsNotFoundNotAHang) {
    for (const char* unitDir : {"/etc/systemd/system", "/run/systemd/system", "/usr/local/lib/systemd/system",
                                "/lib/systemd/system", "/usr/lib/systemd/system"}) {
        // An installed unit could be enabled, disabled or masked, and the expected notFound would
        // then depend on the machine.
        if (QFile::exists(QString(unitDir) + "/com.tarnholm.kivo.mac.helper.socket"))
            GTEST_SKIP() << "the helper's units are installed on this machine";
    }
    // Where systemd is not PID 1 (CI), is-enabled still reads unit files; without systemctl the read
    // does not start. Both give notFound, within the time limit.
    SystemdServiceRegistry registry(programs("/usr/bin/systemctl"));
    QElapsedTimer t;
    t.start();
    EXPECT_EQ(readStatus(registry), ServiceStatus::notFound);
    EXPECT_LT(t.elapsed(), 5000);
}

TEST_F(Registry, SetupRunsThroughPkexecWithFixedArguments) {
    struct Case {
        QString body;
        std::optional<std::string> error;
    };
    // nullopt means success. On failure the program's error output, trimmed, becomes the message;
    // with no error output, as for exit 126, a general text names the exit status.
    const std::vector<Case> cases = {
        {"exit 0", std::nullopt},
        {"echo '  Fehler beim Einrichten  ' >&2; exit 1", std::string("Fehler beim Einrichten")},
        // Dismissed without a word.
        {"exit 126", std::string("Das Einrichtungsprogramm ist fehlgeschlagen (Exit-Status 126).")},
    };
    int n = 0;
    for (const Case& c : cases) {
        // A new name for each case, pkexec0 to pkexec2, gives each its own log, so the comparison
        // below sees only this case's two runs.
        const QString name = "pkexec" + QString::number(n++);
        SystemdServiceRegistry registry(programs("/nonexistent", script(name, c.body)));
        // The outer optional tells whether the callback came, the inner one holds the error. A
        // success is thus an outer value containing nullopt, distinct from no answer yet.
        std::optional<std::optional<std::string>> registered, unregistered;
        registry.registerService([&](std::optional<std::string> e) { registered = e; });
        EXPECT_FALSE(registered.has_value());
        ASSERT_TRUE(waitUntil([&] { return registered.has_value(); }));
        EXPECT_EQ(*registered, c.error);
        // Started only after registering has answered, which fixes the order of the log lines. A
        // failed enable doesn't keep disable from running.
        registry.unregisterService([&](std::optional<std::string> e) { unregistered = e; });
        ASSERT_TRUE(waitUntil([&] { return unregistered.has_value(); }));
        EXPECT_EQ(*unregistered, c.error);
        EXPECT_EQ(
            log(name),
            "/opt/kivo/libexec/kivo/kivo-helper-setup enable\n/opt/kivo/libexec/kivo/kivo-helper-setup disable\n");
    }
}

TEST_F(Registry, SetupThatCannotStart) {
    SystemdServiceRegistry registry(programs("/nonexistent", dir.path() + "/no-pkexec"));
    std::optional<std::optional<std::string>> result;
    registry.registerService([&](std::optional<std::string> e) { result = e; });
    ASSERT_TRUE(waitUntil([&] { return result.has_value(); }));
    ASSERT_TRUE(result->has_value());
    // rfind with position 0 matches only at the start, so this checks the prefix and leaves the
    // reason after it open.
    EXPECT_EQ(result->value().rfind("Das Einrichtungsprogramm ließ sich nicht starten: ", 0), 0u) << **result;

    auto p = programs("/nonexistent", script("pkexec", "exit 0"));
    p.setup.clear();  // the own executable was not found
    SystemdServiceRegistry noSetup(p);
    // Clears the answer of the first registry, which would otherwise pass for one from noSetup.
    result.reset();
    noSetup.registerService([&](std::optional<std::string> e) { result = e; });
    // Even a failure that needs no process is reported later from the event loop, never from
    // inside the call.
    EXPECT_FALSE(result.has_value());
    ASSERT_TRUE(waitUntil([&] { return result.has_value(); }));
    EXPECT_EQ(*result, std::optional<std::string>(
                           "Das Einrichtungsprogramm ließ sich nicht starten: No such file or directory"));
    // pkexec could have started here, so the empty log shows that an empty setup path stops the
    // call before any program runs.
    EXPECT_EQ(log("pkexec"), "");
}

TEST(RegistrySetupProgram, LivesBesideTheInstalledProgram) {
    // The program's name and its bin folder are dropped and the rest is the prefix: /usr/bin/kivo
    // gives /usr, then libexec/kivo/kivo-helper-setup is added.
    EXPECT_EQ(SystemdServiceRegistry::setupProgramFor("/usr/bin/kivo"), "/usr/libexec/kivo/kivo-helper-setup");
    EXPECT_EQ(SystemdServiceRegistry::setupProgramFor("/opt/kivo/bin/kivo"),
              "/opt/kivo/libexec/kivo/kivo-helper-setup");
    // Without a folder in the path there is no prefix to derive, and the result is empty, the same
    // value SetupThatCannotStart puts into p.setup.
    EXPECT_EQ(SystemdServiceRegistry::setupProgramFor(""), "");
    EXPECT_EQ(SystemdServiceRegistry::setupProgramFor("kivo"), "");
}
