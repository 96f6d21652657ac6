// The app blocker for real: a desktop entry whose program is a renamed copy of /bin/sleep, the real
// /proc and the real scheduler. A blocked copy is ended as soon as it starts and announced once per
// sweep; the same program run by another user is never touched.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <memory>

#include "agent/app_blocker.h"
#include "event_loop_wait.h"
#include "platform/proc_process_table.h"

using namespace kivo::app;
using namespace std::chrono_literals;
using kivo::app::test::waitUntil;

namespace {

class RealBlocker : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        ::chmod(QFile::encodeName(dir.path()).constData(), 0755);  // another user runs the copy too
        QDir().mkpath(dir.path() + "/applications");
        program = dir.path() + "/kivo-test-sleepy";
        ASSERT_TRUE(QFile::copy("/bin/sleep", program));
        QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                                           QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
        QFile entry(dir.path() + "/applications/kivo-test-sleepy.desktop");
        ASSERT_TRUE(entry.open(QIODevice::WriteOnly));
        entry.write(("[Desktop Entry]\nType=Application\nName=Schläfer\nExec=" + program + " 30\n").toUtf8());
        entry.close();

        index = std::make_unique<DesktopEntryIndex>(std::vector<QString>{dir.path() + "/applications"});
        blocker = std::make_unique<AppBlocker>(table, *index, Scheduler::system());
        blocker->onBlocked = [this](const std::string& name, const std::string& id) { notices.emplace_back(name, id); };
    }
    void TearDown() override {
        blocker.reset();
        for (auto& p : processes) {
            p->kill();
            p->waitForFinished(5000);
        }
    }

    QProcess* start(const QStringList& argv) {
        auto p = std::make_unique<QProcess>();
        // Launched the way a shell would: no launcher hint of the test's own environment.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove("GIO_LAUNCHED_DESKTOP_FILE");
        p->setProcessEnvironment(env);
        p->start(argv.first(), argv.mid(1));
        EXPECT_TRUE(p->waitForStarted(5000));
        processes.push_back(std::move(p));
        return processes.back().get();
    }
    static bool ended(QProcess* p) { return p->state() == QProcess::NotRunning; }

    QTemporaryDir dir;
    QString program;
    ProcProcessTable table;
    std::unique_ptr<DesktopEntryIndex> index;
    std::unique_ptr<AppBlocker> blocker;
    std::vector<std::pair<std::string, std::string>> notices;
    std::vector<std::unique_ptr<QProcess>> processes;
};

}  // namespace

TEST_F(RealBlocker, ABlockedProgramEndsAtOnceAndIsNamedOncePerSweep) {
    // Two copies already running when the block begins: one sweep, one notice.
    QProcess* first = start({program, "30"});
    QProcess* second = start({program, "30"});
    blocker->update({"kivo-test-sleepy"});
    ASSERT_TRUE(waitUntil([&] { return ended(first) && ended(second); }));
    EXPECT_EQ(first->exitStatus(), QProcess::CrashExit);
    EXPECT_EQ(notices, (std::vector<std::pair<std::string, std::string>>{{"Schläfer", "kivo-test-sleepy"}}));

    // Started while the block runs: found by the poll.
    QProcess* later = start({program, "30"});
    ASSERT_TRUE(waitUntil([&] { return ended(later); }, 5s));
    EXPECT_EQ(notices.size(), 2u);

    blocker->update({});
    EXPECT_FALSE(blocker->polling());
}

TEST_F(RealBlocker, AnotherUsersCopyIsUntouched) {
    if (::getuid() != 0) GTEST_SKIP() << "needs root to start a process as another user";
    QProcess* foreign = start({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", program, "30"});
    const QString procDir = QString("/proc/%1").arg(foreign->processId());
    ASSERT_TRUE(waitUntil([&] {
        struct stat st {};
        return ::stat(QFile::encodeName(procDir).constData(), &st) == 0 && st.st_uid == 65534 &&
               QFileInfo(procDir + "/exe").symLinkTarget() == QFileInfo(program).canonicalFilePath();
    }));

    blocker->update({"kivo-test-sleepy"});
    // Our own copy, started after the other user's: when it has been ended, the sweeps that ended it
    // have seen the other user's copy too.
    QProcess* own = start({program, "30"});
    ASSERT_TRUE(waitUntil([&] { return ended(own); }, 5s));
    EXPECT_EQ(foreign->state(), QProcess::Running);
    EXPECT_EQ(notices.size(), 1u);
}
