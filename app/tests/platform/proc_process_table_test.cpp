// The process table over the real /proc: a program of ours shows up with its executable, start time
// and launcher hint; pid 1, this process and another user's processes never do; terminate() checks
// the start time and the owner before it signals.

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>

#include "copy_for_other_users.h"
#include "system_data_folder.h"
#include "platform/proc_process_table.h"

using namespace kivo::app;
using kivo::app::test::CopyForOtherUsers;

extern char** environ;

namespace {

const ProcessInfo* findPid(const std::vector<ProcessInfo>& list, pid_t pid) {
    auto it = std::find_if(list.begin(), list.end(), [&](const ProcessInfo& p) { return p.pid == pid; });
    return it == list.end() ? nullptr : &*it;
}

// Lists the table until the process shows as `settled` says (an exec may land just after the
// start, and is read again on the next call), for up to 5 s: the process in the last list, or null.
template <typename Settled>
const ProcessInfo* listUntil(ProcProcessTable& table, pid_t pid, std::vector<ProcessInfo>& list, Settled settled) {
    QElapsedTimer t;
    t.start();
    const ProcessInfo* info = nullptr;
    while (t.elapsed() < 5000) {
        list = table.list();
        info = findPid(list, pid);
        if (info && settled(*info)) break;
    }
    return info;
}

std::uint64_t startTimeOf(pid_t pid) {
    QFile f(QString("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly)) return 0;
    const QByteArray stat = f.readAll();
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    return fields.size() > 19 ? fields[19].toULongLong() : 0;
}

bool alive(pid_t pid) {
    QFile f(QString("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly)) return false;
    const QByteArray stat = f.readAll();
    const int close = stat.lastIndexOf(')');
    return close > 0 && stat.size() > close + 2 && stat[close + 2] != 'Z';
}

class ProcTable : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        sleeper = dir.path() + "/kivo-test-sleeper";
        ASSERT_TRUE(QFile::copy("/bin/sleep", sleeper));
        QFile::setPermissions(sleeper, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                                           QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
        sleeper = QFileInfo(sleeper).canonicalFilePath();
    }
    void TearDown() override {
        for (QProcess* p : processes) {
            p->kill();
            p->waitForFinished(5000);
            delete p;
        }
    }
    QProcess* start(const QString& program, const QStringList& args, const QStringList& extraEnv = {}) {
        auto* p = new QProcess;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove("GIO_LAUNCHED_DESKTOP_FILE");
        for (const QString& kv : extraEnv) env.insert(kv.section('=', 0, 0), kv.section('=', 1));
        p->setProcessEnvironment(env);
        p->start(program, args);
        EXPECT_TRUE(p->waitForStarted(5000));
        processes.push_back(p);
        return p;
    }

    QTemporaryDir dir;
    QString sleeper;
    std::vector<QProcess*> processes;
};

}  // namespace

TEST_F(ProcTable, ListsOurProgramWithItsHints) {
    QProcess* p = start(sleeper, {"30"}, {"GIO_LAUNCHED_DESKTOP_FILE=/usr/share/applications/sleepy.desktop"});
    const pid_t pid = static_cast<pid_t>(p->processId());
    ProcProcessTable table;

    std::vector<ProcessInfo> list;
    const ProcessInfo* info = listUntil(table, pid, list, [&](const ProcessInfo& i) {
        return i.programs.size() == 1 && i.programs[0].path == sleeper.toStdString();
    });
    ASSERT_NE(info, nullptr);
    ASSERT_EQ(info->programs.size(), 1u);
    EXPECT_EQ(info->programs[0].path, sleeper.toStdString());
    EXPECT_EQ(info->programs[0].identity, *fileIdentityAt(sleeper.toStdString()));
    EXPECT_FALSE(info->byLoader);
    EXPECT_EQ(info->startTime, startTimeOf(pid));
    EXPECT_EQ(info->launchedDesktopFile, std::optional<std::string>("/usr/share/applications/sleepy.desktop"));
    EXPECT_EQ(findPid(list, 1), nullptr);
    EXPECT_EQ(findPid(list, ::getpid()), nullptr);

    // Read from the cache the second time, with the same facts.
    auto again = table.list();
    ASSERT_NE(findPid(again, pid), nullptr);
    EXPECT_EQ(*findPid(again, pid), *info);
}

// An interpreter is listed with the script it runs (named absolutely, or relative to its working
// folder, after its options), and a process with the pid its launcher said it started.
TEST_F(ProcTable, AnInterpretersScriptAndTheLaunchedPid) {
    const QString script = dir.path() + "/kivo-test-script";
    QFile f(script);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("#!/bin/sh\nwhile :; do sleep 1; done\n");
    f.close();
    const std::string scriptPath = QFileInfo(script).canonicalFilePath().toStdString();
    ProcProcessTable table;
    struct Case {
        QStringList args;
        QString workingFolder;
    };
    for (const Case& c : std::vector<Case>{{{"-e", script}, {}}, {{"kivo-test-script"}, dir.path()}}) {
        auto* p = new QProcess;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("GIO_LAUNCHED_DESKTOP_FILE", "/usr/share/applications/scripted.desktop");
        env.insert("GIO_LAUNCHED_DESKTOP_FILE_PID", "4242");
        p->setProcessEnvironment(env);
        if (!c.workingFolder.isEmpty()) p->setWorkingDirectory(c.workingFolder);
        p->start("/bin/sh", c.args);
        ASSERT_TRUE(p->waitForStarted(5000));
        processes.push_back(p);
        const pid_t pid = static_cast<pid_t>(p->processId());
        std::vector<ProcessInfo> list;
        const ProcessInfo* info = listUntil(table, pid, list, [](const ProcessInfo& i) { return i.script.has_value(); });
        ASSERT_NE(info, nullptr) << c.args.join(' ').toStdString();
        ASSERT_TRUE(info->script.has_value()) << c.args.join(' ').toStdString();
        EXPECT_EQ(info->script->path.substr(info->script->path.rfind('/')), "/kivo-test-script");
        EXPECT_TRUE(info->script->identity.sameFile(*fileIdentityAt(scriptPath)));
        EXPECT_EQ(info->launchedDesktopFilePid, std::optional<pid_t>(4242));
    }
    // Not an interpreter: no script, whatever its arguments name.
    QProcess* s = start(sleeper, {"30"});
    const pid_t sleeperPid = static_cast<pid_t>(s->processId());
    std::vector<ProcessInfo> list;
    const ProcessInfo* info = listUntil(table, sleeperPid, list, [&](const ProcessInfo& i) {
        return !i.programs.empty() && i.programs[0].path == sleeper.toStdString();
    });
    ASSERT_NE(info, nullptr);
    EXPECT_FALSE(info->script.has_value());
}

// On an overlay whose layers lie on two file systems, a process's maps name the layer's device while
// stat names the overlay's (the inode agrees): the loader run by hand is still listed with the program
// it runs as stat sees it, the identity every other part of kivo compares with.
TEST_F(ProcTable, TheLoaderByHandOnAnOverlayIsListedWithStatsIdentity) {
    KIVO_REQUIRE_SYSTEM_DATA_FOLDER();  // root, in a mount namespace of this program's own
    QByteArray loader;
    for (const char* p : {"/lib64/ld-linux-x86-64.so.2", "/lib/ld-linux-aarch64.so.1"})
        if (QFile::exists(p)) loader = p;
    ASSERT_FALSE(loader.isEmpty());
    const QString lower = dir.path() + "/lower", layers = dir.path() + "/layers", merged = dir.path() + "/merged";
    for (const QString& d : {lower, layers, merged}) ASSERT_TRUE(QDir().mkpath(d));
    ASSERT_TRUE(QFile::copy(sleeper, lower + "/prog"));
    QFile::setPermissions(lower + "/prog", QFile::ReadOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther);
    const QByteArray layersPath = QFile::encodeName(layers), mergedPath = QFile::encodeName(merged);
    ASSERT_EQ(::mount("tmpfs", layersPath.constData(), "tmpfs", 0, "mode=0755"), 0) << std::strerror(errno);
    ASSERT_TRUE(QDir().mkpath(layers + "/upper") && QDir().mkpath(layers + "/work"));
    const QByteArray options = "lowerdir=" + QFile::encodeName(lower) + ",upperdir=" + layersPath + "/upper,workdir=" +
                               layersPath + "/work";
    ASSERT_EQ(::mount("overlay", mergedPath.constData(), "overlay", 0, options.constData()), 0) << std::strerror(errno);
    const std::string program = (merged + "/prog").toStdString();
    const FileIdentity byStat = *fileIdentityAt(program);

    QProcess* p = start(QString::fromUtf8(loader), {merged + "/prog", "30"});
    const pid_t pid = static_cast<pid_t>(p->processId());
    ProcProcessTable table;
    const ProgramFile* listed = nullptr;
    std::vector<ProcessInfo> list;
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 5000 && !listed) {
        list = table.list();
        const ProcessInfo* info = findPid(list, pid);
        if (!info || !info->byLoader) continue;
        for (const ProgramFile& f : info->programs)
            if (f.path == program) listed = &f;
    }
    ASSERT_NE(listed, nullptr);
    EXPECT_TRUE(listed->identity.sameFile(byStat));
    EXPECT_EQ(listed->identity.size, byStat.size);

    p->kill();
    p->waitForFinished(5000);
    ::umount2(mergedPath.constData(), MNT_DETACH);
    ::umount2(layersPath.constData(), MNT_DETACH);
}

TEST_F(ProcTable, TerminateChecksTheStartTime) {
    QProcess* p = start(sleeper, {"30"});
    const pid_t pid = static_cast<pid_t>(p->processId());
    const std::uint64_t started = startTimeOf(pid);
    ASSERT_GT(started, 0u);
    ProcProcessTable table;

    EXPECT_EQ(table.terminate(pid, started + 1), Termination::gone);  // another process that took the pid
    EXPECT_TRUE(alive(pid));
    EXPECT_EQ(table.terminate(1, startTimeOf(1)), Termination::refused);
    EXPECT_EQ(table.terminate(::getpid(), startTimeOf(::getpid())), Termination::refused);

    EXPECT_EQ(table.terminate(pid, started), Termination::signalled);
    ASSERT_TRUE(p->waitForFinished(5000));
    EXPECT_EQ(p->exitStatus(), QProcess::CrashExit);
    EXPECT_EQ(table.terminate(pid, started), Termination::gone);
    auto list = table.list();
    EXPECT_EQ(findPid(list, pid), nullptr);
}

TEST_F(ProcTable, AZombieIsNotListedAndIsGone) {
    // A child that has ended but is not reaped yet.
    char program[] = "/bin/true";
    char* argv[] = {program, nullptr};
    pid_t pid = -1;
    ASSERT_EQ(::posix_spawn(&pid, program, nullptr, nullptr, argv, environ), 0);
    QElapsedTimer t;
    t.start();
    while (alive(pid) && t.elapsed() < 5000) QThread::msleep(2);
    ASSERT_FALSE(alive(pid));
    const std::uint64_t started = startTimeOf(pid);
    ProcProcessTable table;
    auto list = table.list();
    EXPECT_EQ(findPid(list, pid), nullptr);
    EXPECT_EQ(table.terminate(pid, started), Termination::gone);
    ::waitpid(pid, nullptr, 0);
}

TEST_F(ProcTable, AnotherUsersProcessIsNeitherListedNorEnded) {
    if (::getuid() != 0) GTEST_SKIP() << "needs root to start a process as another user";
    CopyForOtherUsers copies;
    const QString foreignSleeper = QString::fromStdString(copies.add(sleeper.toStdString()).string());
    ASSERT_FALSE(foreignSleeper.isEmpty());
    QProcess* p = start("/usr/bin/setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups", foreignSleeper, "30"});
    const pid_t pid = static_cast<pid_t>(p->processId());
    // Wait until it runs as the other user.
    QElapsedTimer t;
    t.start();
    struct stat st {};
    while (t.elapsed() < 5000 &&
           (::stat(QString("/proc/%1").arg(pid).toUtf8().constData(), &st) != 0 || st.st_uid != 65534))
        QThread::msleep(5);
    ASSERT_EQ(st.st_uid, 65534u);

    ProcProcessTable table;
    auto list = table.list();
    EXPECT_EQ(findPid(list, pid), nullptr);
    // Looked at again whenever ours are (it might have become ours), and still not listed.
    const std::uint64_t checks = table.execChecks();
    for (int i = 0; i < 3 * ProcProcessTable::kExecCheckEvery; ++i) EXPECT_EQ(findPid(table.list(), pid), nullptr);
    EXPECT_GE(table.execChecks(), checks + 2);
    EXPECT_EQ(table.terminate(pid, startTimeOf(pid)), Termination::refused);
    EXPECT_TRUE(alive(pid));
}

namespace {

// The path /proc/<pid>/exe names now.
QString executableOf(pid_t pid) {
    return QFileInfo(QString("/proc/%1/exe").arg(pid)).symLinkTarget();
}

}  // namespace

TEST_F(ProcTable, AnExecOfAWatchedProgramShowsAtTheNextCallOfAnotherWithinAFewCalls) {
    // Another file than the watched one: the same program, another copy.
    const QString other = dir.path() + "/kivo-test-other";
    ASSERT_TRUE(QFile::copy(sleeper, other));
    QFile::setPermissions(other, QFile::ReadOwner | QFile::ExeOwner);
    ProcProcessTable table;
    table.watchPrograms({sleeper.toStdString()});

    QProcess* watchedShell = start("/bin/sh", {});
    QProcess* otherShell = start("/bin/sh", {});
    const pid_t watchedPid = static_cast<pid_t>(watchedShell->processId());
    const pid_t otherPid = static_cast<pid_t>(otherShell->processId());
    // Both are older than a moment: their executables are no longer looked at on every call.
    QElapsedTimer age;
    age.start();
    while (age.elapsed() < ProcProcessTable::kSettleTime.count() + 200) {
        table.list();
        QThread::msleep(20);
    }

    // Each exec lands just after a call that looked at every executable, so the next call would
    // not look again but for the watch.
    auto afterACheck = [&] {
        const std::uint64_t checks = table.execChecks();
        for (int i = 0; i < 2 * ProcProcessTable::kExecCheckEvery && table.execChecks() == checks; ++i) table.list();
        return table.execChecks() > checks;
    };
    auto execInto = [&](QProcess* shell, pid_t pid, const QString& program) {
        shell->write(("exec " + program + " 30\n").toUtf8());
        shell->waitForBytesWritten(5000);
        QElapsedTimer t;
        t.start();
        while (executableOf(pid) != program && t.elapsed() < 15000) QThread::msleep(2);
        return executableOf(pid) == program;
    };
    auto programOf = [&](pid_t pid) {
        const ProcessInfo* info = findPid(table.list(), pid);
        return info && info->programs.size() == 1 ? info->programs[0].path : std::string();
    };

    ASSERT_TRUE(afterACheck());
    ASSERT_TRUE(execInto(watchedShell, watchedPid, sleeper));
    EXPECT_EQ(programOf(watchedPid), sleeper.toStdString());

    // An exec of a file nobody watches shows when every executable is looked at again: within
    // kExecCheckEvery calls, not before.
    ASSERT_TRUE(afterACheck());
    ASSERT_TRUE(execInto(otherShell, otherPid, other));
    for (int call = 1; call < ProcProcessTable::kExecCheckEvery; ++call)
        EXPECT_NE(programOf(otherPid), other.toStdString()) << "call " << call;
    EXPECT_EQ(programOf(otherPid), other.toStdString());
}

TEST_F(ProcTable, AWatchedProgramReplacedOnDiskIsWatchedAgain) {
    ProcProcessTable table;
    table.watchPrograms({sleeper.toStdString()});
    QProcess* shell = start("/bin/sh", {});
    const pid_t pid = static_cast<pid_t>(shell->processId());
    QElapsedTimer age;
    age.start();
    while (age.elapsed() < ProcProcessTable::kSettleTime.count() + 200) {
        table.list();
        QThread::msleep(20);
    }

    // An update puts a new file at the path (written aside, renamed over the old one).
    const QString update = dir.path() + "/kivo-test-sleeper.new";
    ASSERT_TRUE(QFile::copy("/bin/sleep", update));
    QFile::setPermissions(update, QFile::ReadOwner | QFile::ExeOwner);
    ASSERT_EQ(::rename(QFile::encodeName(update).constData(), QFile::encodeName(sleeper).constData()), 0);
    table.list();

    const std::uint64_t checks = table.execChecks();
    for (int i = 0; i < 2 * ProcProcessTable::kExecCheckEvery && table.execChecks() == checks; ++i) table.list();
    ASSERT_GT(table.execChecks(), checks);
    shell->write(("exec " + sleeper + " 30\n").toUtf8());
    shell->waitForBytesWritten(5000);
    QElapsedTimer t;
    t.start();
    while (executableOf(pid) != sleeper && t.elapsed() < 15000) QThread::msleep(2);
    ASSERT_EQ(executableOf(pid), sleeper);
    const ProcessInfo* info = findPid(table.list(), pid);
    ASSERT_NE(info, nullptr);
    ASSERT_EQ(info->programs.size(), 1u);
    EXPECT_EQ(info->programs[0].path, sleeper.toStdString());
}

TEST_F(ProcTable, AProcessIsListedWithTheFilesItMapsAsCode) {
    // A launcher that is neither the loader nor a copy of it: the loader with one byte appended.
    QString loader;
    for (const char* path : {"/lib64/ld-linux-x86-64.so.2", "/lib/ld-linux-aarch64.so.1", "/lib/ld-linux-armhf.so.3",
                             "/lib/ld-linux.so.2"}) {
        if (QFile::exists(path)) {
            loader = path;
            break;
        }
    }
    ASSERT_FALSE(loader.isEmpty()) << "no dynamic loader found";
    QFile original(loader);
    ASSERT_TRUE(original.open(QIODevice::ReadOnly));
    const QString changed = dir.path() + "/ld-changed";
    QFile copy(changed);
    ASSERT_TRUE(copy.open(QIODevice::WriteOnly));
    copy.write(original.readAll() + "\n");
    copy.close();
    copy.setPermissions(QFile::ReadOwner | QFile::ExeOwner);
    const FileIdentity launcher = *fileIdentityAt(changed.toStdString());
    const FileIdentity program = *fileIdentityAt(sleeper.toStdString());

    QProcess* p = start(changed, {sleeper, "30"});
    const pid_t pid = static_cast<pid_t>(p->processId());
    ProcProcessTable table;
    auto maps = [](const ProcessInfo& info, const FileIdentity& file) {
        return std::any_of(info.mapped.begin(), info.mapped.end(),
                           [&](const ProgramFile& f) { return f.identity.sameFile(file); });
    };
    ProcessInfo info;
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 5000) {
        if (const ProcessInfo* found = findPid(table.list(), pid)) info = *found;
        if (maps(info, program)) break;
        QThread::msleep(5);
    }
    EXPECT_TRUE(maps(info, program)) << p->readAllStandardError().toStdString();
    EXPECT_FALSE(maps(info, launcher)) << "its executable is among its programs, not its mappings";
    EXPECT_FALSE(info.byLoader);
    ASSERT_EQ(info.programs.size(), 1u);
    EXPECT_TRUE(info.programs[0].identity.sameFile(launcher));
}
