// The app blocker for real: the real /proc, the real scheduler and real processes of the test's own
// user. The blocked program is a copy of /bin/sleep made unlike any other file by a tail of its own
// (so that no other sleep on the machine has its content). One table of the ways to start it, each
// of which must be closed; a table of the user's own desktop files and session folders, none of which
// may spare or hide it; then what is never touched: the same program as another user, a program of
// the desktop itself whatever its hints say, and kivo itself. The desktop's programs and entries are
// the system's: as root the program runs with a private tmpfs over /usr/local/share (see
// system_data_folder.h), where the test installs them.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <climits>
#include <cstdio>
#include <memory>

#include "agent/app_blocker.h"
#include "event_loop_wait.h"
#include "fenced_process_table.h"
#include "platform/proc_process_table.h"
#include "process_ended.h"
#include "system_data_folder.h"
#include "wrapper_support.h"

using namespace kivo::app;
using kivo::app::test::ended;
using kivo::app::test::FencedTable;
using namespace std::chrono_literals;
using kivo::app::test::waitUntil;

static const bool kSystemFolder = kivo::app::test::enterPrivateSystemDataFolder();

namespace {

// Ids of this test run alone: hints name apps by id, and other runs may block theirs meanwhile.
const std::string kBlockedId = "org.kivo.TestSleepy" + std::to_string(::getpid());
const std::string kFilesId = "org.kivo.TestFiles" + std::to_string(::getpid());
constexpr auto kDeadline = 15s;  // generous: the machine may be heavily loaded

const QFile::Permissions kExecutable = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                                       QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther;

void writeFile(const QString& path, const QByteArray& content, QFile::Permissions perms = {}) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    f.write(content);
    f.close();
    if (perms) f.setPermissions(perms);
}

// A copy of /bin/sleep with a tail of its own: the same program, another content than every other.
void writeSleepCopy(const QString& path, const QByteArray& tail) {
    QFile original("/bin/sleep");
    ASSERT_TRUE(original.open(QIODevice::ReadOnly));
    writeFile(path, original.readAll() + tail, kExecutable);
}

QByteArray entry(const QString& name, const QString& exec, const QByteArray& more = {}) {
    return "[Desktop Entry]\nType=Application\nName=" + name.toUtf8() + "\nExec=" + exec.toUtf8() + "\n" + more;
}

// The dynamic loader of this machine.
QString loaderPath() {
    for (const char* path : {"/lib64/ld-linux-x86-64.so.2", "/lib/ld-linux-aarch64.so.1", "/lib/ld-linux-armhf.so.3",
                             "/lib/ld-linux.so.2"})
        if (QFile::exists(path)) return path;
    return {};
}

// The mount point of the unified cgroup hierarchy, where a test may make a unit of its own.
QString cgroup2Mount() {
    QFile mountinfo("/proc/self/mountinfo");
    if (!mountinfo.open(QIODevice::ReadOnly)) return {};
    for (const QByteArray& line : mountinfo.readAll().split('\n')) {
        const int dash = line.indexOf(" - ");
        if (dash < 0 || !line.mid(dash + 3).startsWith("cgroup2 ")) continue;
        const QList<QByteArray> fields = line.left(dash).split(' ');
        if (fields.size() > 4) return QString::fromUtf8(fields[4]);
    }
    return {};
}

class RealBlocker : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        // Programs whose parent ends stay the test's own (see FencedTable).
        ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
        ::chmod(QFile::encodeName(dir.path()).constData(), 0755);  // another user runs the program too
        QDir().mkpath(dir.path() + "/applications");
        QDir().mkpath(dir.path() + "/user-applications");
        program = dir.path() + "/kivo-test-sleepy";
        writeSleepCopy(program, "kivo test: blocked " + dir.path().toUtf8());
        writeFile(dir.path() + "/applications/" + QString::fromStdString(kBlockedId) + ".desktop",
                  entry("Schläfer", program + " 30"));
        // The file manager is the system's where the system's folder can be made.
        const QString systemRoot =
            kivo::app::test::systemDataFolderState().ready ? QString(kivo::app::test::kSystemDataFolder) : dir.path();
        systemApps = systemRoot + "/applications";
        QDir().mkpath(systemApps);
        files = systemRoot + "/kivo-test-files-" + QString::number(::getpid());
        writeSleepCopy(files, "kivo test: file manager " + dir.path().toUtf8());
        filesEntry = systemApps + "/" + QString::fromStdString(kFilesId) + ".desktop";
        writeFile(filesEntry, entry("Dateien", files + " 30", "Categories=System;FileManager;\n"));
    }
    void TearDown() override {
        blocker.reset();
        for (auto& p : processes) {
            p->kill();
            p->waitForFinished(5000);
        }
        QFile::remove(files);
        QFile::remove(filesEntry);
    }

    // A new blocker over the entries of the user's folder (first), the fixture's and the system's.
    void startBlocker(const std::vector<std::string>& blocked) {
        startBlockerOn(std::make_unique<DesktopEntryIndex>(std::vector<QString>{
                           dir.path() + "/user-applications", dir.path() + "/applications", systemApps}),
                       blocked);
    }
    void startBlockerOn(std::unique_ptr<DesktopEntryIndex> entries, const std::vector<std::string>& blocked) {
        blocker.reset();
        index = std::move(entries);
        blocker = std::make_unique<AppBlocker>(table, *index, Scheduler::system());
        notices.clear();
        blocker->onBlocked = [this](const std::string& name, const std::string& id) { notices.emplace_back(name, id); };
        blocker->update(blocked);
    }

    QProcess* start(const QStringList& argv, const QStringList& extraEnv = {}) {
        auto p = std::make_unique<QProcess>();
        // Launched the way a shell would: no launcher hint of the test's own environment.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove("GIO_LAUNCHED_DESKTOP_FILE");
        for (const QString& kv : extraEnv) env.insert(kv.section('=', 0, 0), kv.section('=', 1));
        p->setProcessEnvironment(env);
        p->start(argv.first(), argv.mid(1));
        EXPECT_TRUE(p->waitForStarted(5000)) << argv.join(' ').toStdString();
        processes.push_back(std::move(p));
        return processes.back().get();
    }
    static bool finished(QProcess* p) { return p->state() == QProcess::NotRunning; }

    QTemporaryDir dir;
    QString program, files, filesEntry, systemApps;
    FencedTable table;
    std::unique_ptr<DesktopEntryIndex> index;
    std::unique_ptr<AppBlocker> blocker;
    std::vector<std::pair<std::string, std::string>> notices;
    std::vector<std::unique_ptr<QProcess>> processes;
};

struct Start {
    const char* what;
    // The command; @NAME@ stands for the files the fixture made.
    QStringList argv;
    QStringList env = {};
    // An entry in the user's own folder: (file name, content).
    std::pair<QString, QString> userEntry = {};
    // The program runs in a process whose pid it writes to @PIDFILE@ (not the one started).
    bool byPidFile = false;
    // Typed into the started shell once the blocker has looked at it more than once.
    QString typed = {};
    // The command moves itself into a unit named after the file manager (@SCOPE@).
    bool inFileManagerScope = false;
    // A command that runs beside it from just before its start until it has been closed.
    QStringList alongside = {};
};

}  // namespace

TEST_F(RealBlocker, EveryWayOfStartingABlockedProgramIsClosed) {
    const QString loader = loaderPath();
    ASSERT_FALSE(loader.isEmpty()) << "no dynamic loader found";
    ASSERT_TRUE(QFile::link(program, dir.path() + "/symlink"));
    ASSERT_EQ(::link(QFile::encodeName(program).constData(), QFile::encodeName(dir.path() + "/hardlink").constData()),
              0);
    ASSERT_TRUE(QFile::copy(program, dir.path() + "/copy"));
    writeFile(dir.path() + "/bound", "", kExecutable);
    writeFile(dir.path() + "/wrapper", ("#!/bin/sh\nexec " + program + " 30\n").toUtf8(), kExecutable);
    const QString unshare = ::getuid() == 0 ? "-m" : "-Urm";  // a private mount namespace
    // The loader with one byte appended: neither the loader nor a copy of the program.
    QFile loaderFile(loader);
    ASSERT_TRUE(loaderFile.open(QIODevice::ReadOnly));
    writeFile(dir.path() + "/ld-changed", loaderFile.readAll() + "\n", kExecutable);
    // Copies whose times change all the time while they run: by `touch` in a loop, and at every
    // instant (each call sets another time).
    ASSERT_TRUE(QFile::copy(program, dir.path() + "/touched"));
    ASSERT_TRUE(QFile::copy(program, dir.path() + "/retimed"));
    const QStringList touchLoop = {"sh", "-c", "i=0; while [ $i -lt 100000 ]; do touch \"$0\"; i=$((i+1)); done",
                                   "@DIR@/touched"};
    const QStringList retimeLoop = {"perl", "-e", "utime($_, $_, $ARGV[0]) for 1 .. 100_000_000", "@DIR@/retimed"};

    const std::vector<Start> starts = {
        {"by its path", {"@PROGRAM@", "30"}},
        {"through a symbolic link", {"@DIR@/symlink", "30"}},
        {"through a hard link", {"@DIR@/hardlink", "30"}},
        {"through a bind mount",
         {"unshare", unshare, "--propagation", "private", "sh", "-c",
          "mount --bind @PROGRAM@ @DIR@/bound && exec @DIR@/bound 30"}},
        {"as a copy", {"@DIR@/copy", "30"}},
        {"as a memfd copy", {KIVO_MEMFD_LAUNCHER, "@PROGRAM@", "30"}},
        {"under another name (exec -a)", {"bash", "-c", "exec -a harmless @PROGRAM@ 30"}},
        {"by a #!/bin/sh wrapper that execs it", {"@DIR@/wrapper"}},
        {"by a child whose parent exits", {"sh", "-c", "sh -c 'echo $$ > @PIDFILE@; exec @PROGRAM@ 30' &"}, {}, {},
         true},
        {"by exec after 1 s", {"sh", "-c", "sleep 1; exec @PROGRAM@ 30"}},
        {"by exec typed into a running shell", {"sh"}, {}, {}, false, "exec @PROGRAM@ 30\n"},
        {"by a GLib launcher",
         {"gio", "launch", "@DIR@/user-applications/org.kivo.TestViaGio.desktop"},
         {},
         {"org.kivo.TestViaGio.desktop", "[Desktop Entry]\nType=Application\nName=Über GLib\n"
                                         "Exec=sh -c \"echo \\\\$\\\\$ > @PIDFILE@; exec @PROGRAM@ 30\"\n"},
         true},
        {"with a launcher hint naming the file manager", {"@PROGRAM@", "30"}, {"GIO_LAUNCHED_DESKTOP_FILE=@FILES@"}},
        {"in a unit named after the file manager",
         {"sh", "-c", "echo $$ > @SCOPE@/cgroup.procs && exec @PROGRAM@ 30"}, {}, {}, false, {}, true},
        {"with a NoDisplay sibling entry for the same program",
         {"@PROGRAM@", "30"},
         {},
         {"org.kivo.TestSleepyUrl.desktop", "[Desktop Entry]\nType=Application\nName=Link\nNoDisplay=true\n"
                                            "Exec=@PROGRAM@ %u\nMimeType=x-scheme-handler/sleepy;\n"}},
        {"with the user's NoDisplay copy of its entry",
         {"@PROGRAM@", "30"},
         {},
         {QString::fromStdString(kBlockedId) + ".desktop", "[Desktop Entry]\nType=Application\nName=Schläfer\nNoDisplay=true\n"
                                            "Exec=@PROGRAM@ 30\n"}},
        {"by the dynamic loader run by hand", {loader, "@PROGRAM@", "30"}},
        {"by a copy of the loader with a byte appended", {"@DIR@/ld-changed", "@PROGRAM@", "30"}},
        {"as a copy touched in a loop while it runs", {"@DIR@/touched", "30"}, {}, {}, false, {}, false, touchLoop},
        {"as a copy whose times change at every instant", {"@DIR@/retimed", "30"}, {}, {}, false, {}, false,
         retimeLoop},
    };

    const QString cgroupRoot = cgroup2Mount();
    int n = 0;
    for (const Start& s : starts) {
        SCOPED_TRACE(s.what);
        const QString pidFile = dir.path() + QString("/pid-%1").arg(++n);
        QString scope;
        if (s.inFileManagerScope) {
            scope = cgroupRoot + QString("/app-%1-%2.scope").arg(QString::fromStdString(kFilesId)).arg(n);
            if (cgroupRoot.isEmpty() || !QDir().mkpath(scope)) {
                const std::string why = "cannot make a cgroup here: " + scope.toStdString();
                if (kivo::app::test::ciRun()) ADD_FAILURE() << why;
                else std::printf("[ NOTE     ] skipped \"%s\": %s\n", s.what, why.c_str());
                continue;
            }
        }
        auto fill = [&](QString text) {
            return text.replace("@PROGRAM@", program)
                .replace("@DIR@", dir.path())
                .replace("@PIDFILE@", pidFile)
                .replace("@FILES@", filesEntry)
                .replace("@SCOPE@", scope);
        };
        QStringList argv, env;
        for (const QString& a : s.argv) argv << fill(a);
        for (const QString& e : s.env) env << fill(e);
        const QString userEntry = dir.path() + "/user-applications/" + s.userEntry.first;
        if (!s.userEntry.first.isEmpty()) writeFile(userEntry, fill(s.userEntry.second).toUtf8());

        startBlocker({kBlockedId});
        EXPECT_EQ(blocker->blocked(), std::set<std::string>{kBlockedId});
        QProcess* beside = nullptr;
        if (!s.alongside.isEmpty()) {
            QStringList command;
            for (const QString& a : s.alongside) command << fill(a);
            beside = start(command);
        }
        QProcess* started = start(argv, env);
        // Taken now: once the blocker has ended it and its end was handled, QProcess says 0.
        pid_t target = static_cast<pid_t>(started->processId());
        if (!s.typed.isEmpty()) {
            // The shell has been looked at, more than once, before it execs the program.
            const int seen = table.calls;
            ASSERT_TRUE(waitUntil([&] { return table.calls >= seen + 3 || finished(started); }, kDeadline));
            ASSERT_FALSE(finished(started));
            started->write(fill(s.typed).toUtf8());
        }
        if (s.byPidFile) {
            ASSERT_TRUE(waitUntil([&] { return QFile(pidFile).size() > 0; }, kDeadline))
                << "no pid written: " << started->readAllStandardError().toStdString();
            QFile f(pidFile);
            ASSERT_TRUE(f.open(QIODevice::ReadOnly));
            target = static_cast<pid_t>(f.readAll().trimmed().toInt());
            ASSERT_GT(target, 1);
        }
        EXPECT_TRUE(waitUntil([&] { return ended(target) && !notices.empty(); }, kDeadline))
            << "still running: pid " << target;
        if (!s.byPidFile && waitUntil([&] { return finished(started); }, 1s)) {
            // Ended by the blocker's signal, not by a failure of the command.
            EXPECT_EQ(started->exitStatus(), QProcess::CrashExit);
            EXPECT_EQ(started->exitCode(), SIGKILL) << started->readAllStandardError().toStdString();
        }
        if (!notices.empty()) {
            EXPECT_EQ(notices.front(), (std::pair<std::string, std::string>{"Schläfer", kBlockedId}));
        }

        if (beside) {
            EXPECT_FALSE(finished(beside)) << "the loop beside it ended before the start was closed";
            beside->kill();
            beside->waitForFinished(5000);
        }
        blocker->update({});
        // Never a pid of 0 or 1: kill(0) would end the test's whole process group, the test runner too.
        if (target > 1 && !ended(target)) ::kill(target, SIGKILL);
        if (!s.userEntry.first.isEmpty()) QFile::remove(userEntry);
        if (!scope.isEmpty()) {
            // The unit can go once its process has.
            EXPECT_TRUE(waitUntil([&] { return QDir().rmdir(scope); }, kDeadline));
        }
    }
}

// What the user writes: desktop entries in their own folders, and the session's data folders.
struct UserFiles {
    const char* what;
    // Entries as (file name, content), beside the blocked app's own entry in the system's folder: in
    // the system's folder, the user's own ($XDG_DATA_HOME), and a folder of the user's that
    // $XDG_DATA_DIRS names first. @PROGRAM@ and @FILES@ stand for the blocked program and the file
    // manager's, @ONPATH@ for a name that the user's PATH finds as the blocked program.
    std::vector<std::pair<QString, QString>> system = {}, user = {}, firstDataDir = {};
    // Whether $XDG_DATA_DIRS names the system's folder (/usr/local/share).
    bool sessionNamesSystemFolder = true;
};

TEST_F(RealBlocker, TheUsersOwnDesktopFilesNeitherSpareNorHideABlockedProgram) {
    KIVO_REQUIRE_SYSTEM_DATA_FOLDER();
    const QString blockedFile = QString::fromStdString(kBlockedId) + ".desktop";
    const QString head = "[Desktop Entry]\nType=Application\n";
    const std::vector<UserFiles> cases = {
        {"a user entry in FileManager naming it", {},
         {{"my-files.desktop", head + "Name=Meine Dateien\nExec=@PROGRAM@ 30\nCategories=System;FileManager;\n"}}},
        {"a user entry in Settings naming it", {},
         {{"my-settings.desktop", head + "Name=Einstellungen\nExec=@PROGRAM@ 30\nCategories=Settings;\n"}}},
        {"a user nautilus.desktop naming it", {}, {{"nautilus.desktop", head + "Name=Dateien\nExec=@PROGRAM@ 30\n"}}},
        {"a user org.gnome.Nautilus.desktop naming it, shadowing the system's",
         {{"org.gnome.Nautilus.desktop", head + "Name=Dateien\nExec=@FILES@ 30\nCategories=GNOME;FileManager;\n"}},
         {{"org.gnome.Nautilus.desktop", head + "Name=Dateien\nExec=@PROGRAM@ 30\nCategories=GNOME;FileManager;\n"}}},
        {"such an entry in a folder first in XDG_DATA_DIRS",
         {{"org.gnome.Nautilus.desktop", head + "Name=Dateien\nExec=@FILES@ 30\nCategories=GNOME;FileManager;\n"}},
         {},
         {{"org.gnome.Nautilus.desktop", head + "Name=Dateien\nExec=@PROGRAM@ 30\nCategories=GNOME;FileManager;\n"}}},
        {"the user's copy of its entry adding FileManager", {},
         {{blockedFile, head + "Name=Schläfer\nExec=@PROGRAM@ 30\nCategories=Utility;FileManager;\n"}}},
        {"the user's copy of its entry with Hidden=true", {},
         {{blockedFile, head + "Name=Schläfer\nExec=@PROGRAM@ 30\nHidden=true\n"}}},
        {"the user's copy of its entry running it through sh -c", {},
         {{blockedFile, head + "Name=Schläfer\nExec=sh -c \"@PROGRAM@ 30\"\n"}}},
        {"a system file manager's entry naming a program that the user's PATH finds as it",
         {{"org.example.Files.desktop", head + "Name=Dateien\nExec=@ONPATH@ 30\nCategories=System;FileManager;\n"}}},
        {"its entry only in a system folder the session leaves out", {}, {}, {}, false},
    };
    // The user's own folder of programs, first on the PATH kivo reads the entries with.
    const QString onPath = "kivo-test-on-path-" + QString::number(::getpid());
    ASSERT_TRUE(QDir().mkpath(dir.path() + "/bin"));
    ASSERT_TRUE(QFile::link(program, dir.path() + "/bin/" + onPath));
    const QByteArray savedPath = qgetenv("PATH");
    qputenv("PATH", (dir.path() + "/bin:").toUtf8() + savedPath);

    const QByteArray savedDataHome = qgetenv("XDG_DATA_HOME"), savedDataDirs = qgetenv("XDG_DATA_DIRS");
    const QString userApps = dir.path() + "/data/applications", firstApps = dir.path() + "/first-data/applications";
    const QString blockedEntry = systemApps + "/" + blockedFile;
    qputenv("XDG_DATA_HOME", (dir.path() + "/data").toUtf8());
    for (const UserFiles& c : cases) {
        SCOPED_TRACE(c.what);
        auto fill = [&](QString text) {
            return text.replace("@PROGRAM@", program).replace("@FILES@", files).replace("@ONPATH@", onPath);
        };
        std::vector<QString> written = {blockedEntry};
        writeFile(blockedEntry, entry("Schläfer", program + " 30"));
        for (const auto& [folder, list] : {std::pair{systemApps, c.system}, std::pair{userApps, c.user},
                                           std::pair{firstApps, c.firstDataDir}}) {
            QDir().mkpath(folder);
            for (const auto& [name, content] : list) {
                written.push_back(folder + "/" + name);
                writeFile(written.back(), fill(content).toUtf8());
            }
        }
        const QString named = c.sessionNamesSystemFolder ? "/usr/local/share:/usr/share" : "/usr/share";
        qputenv("XDG_DATA_DIRS", (dir.path() + "/first-data:" + named).toUtf8());

        // The index a session with these folders reads.
        startBlockerOn(std::make_unique<DesktopEntryIndex>(), {kBlockedId});
        EXPECT_EQ(blocker->blocked(), std::set<std::string>{kBlockedId});
        QProcess* started = start({program, "30"});
        const pid_t target = static_cast<pid_t>(started->processId());
        EXPECT_TRUE(waitUntil([&] { return finished(started) && !notices.empty(); }, kDeadline))
            << "still running: pid " << target;
        if (finished(started)) {
            // Ended by the blocker's signal, not by a failure of the command.
            EXPECT_EQ(started->exitStatus(), QProcess::CrashExit);
            EXPECT_EQ(started->exitCode(), SIGKILL);
        }
        if (!notices.empty()) {
            EXPECT_EQ(notices.front(), (std::pair<std::string, std::string>{"Schläfer", kBlockedId}));
        }

        blocker->update({});
        started->kill();
        started->waitForFinished(5000);
        for (const QString& path : written) QFile::remove(path);
    }
    qputenv("XDG_DATA_HOME", savedDataHome);
    qputenv("XDG_DATA_DIRS", savedDataDirs);
    qputenv("PATH", savedPath);
}

TEST_F(RealBlocker, AnotherUsersCopyIsUntouched) {
    if (::getuid() != 0) {
        if (kivo::app::test::ciRun()) FAIL() << "needs root to start a process as another user";
        GTEST_SKIP() << "needs root to start a process as another user";
    }
    QProcess* foreign = start({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", program, "30"});
    const QString procDir = QString("/proc/%1").arg(foreign->processId());
    ASSERT_TRUE(waitUntil([&] {
        struct stat st {};
        return ::stat(QFile::encodeName(procDir).constData(), &st) == 0 && st.st_uid == 65534 &&
               QFileInfo(procDir + "/exe").symLinkTarget() == QFileInfo(program).canonicalFilePath();
    }));

    startBlocker({kBlockedId});
    // Our own copy, started after the other user's: when it has been ended, the sweeps that ended it
    // have seen the other user's copy too.
    QProcess* own = start({program, "30"});
    ASSERT_TRUE(waitUntil([&] { return finished(own); }, kDeadline));
    EXPECT_EQ(foreign->state(), QProcess::Running);
    EXPECT_EQ(notices.size(), 1u);
}

TEST_F(RealBlocker, TheDesktopAndKivoAreNeverTouched) {
    KIVO_REQUIRE_SYSTEM_DATA_FOLDER();
    // An entry whose program is kivo's own (this test program): blocked, yet kivo is never ended,
    // neither this process nor another one running kivo.
    char self[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    self[n] = '\0';
    writeFile(dir.path() + "/applications/org.kivo.TestSelf.desktop", entry("Selbst", QString(self) + " --help"));
    const pid_t kivo = ::fork();
    ASSERT_GE(kivo, 0);
    if (kivo == 0) {
        ::pause();
        ::_exit(0);
    }

    // The file manager, with the hints of the blocked app.
    QProcess* fileManager = start({files, "30"}, {"GIO_LAUNCHED_DESKTOP_FILE=" + dir.path() + "/applications/" +
                                                  QString::fromStdString(kBlockedId) + ".desktop"});
    startBlocker({kBlockedId, "org.kivo.TestSelf"});
    EXPECT_EQ(blocker->blocked(), (std::set<std::string>{kBlockedId, "org.kivo.TestSelf"}));
    // The file manager as the system installed it: its entry and its program are the system's.
    const DesktopEntry* fileManagerEntry = index->find(kFilesId);
    ASSERT_NE(fileManagerEntry, nullptr);
    EXPECT_TRUE(fileManagerEntry->system);
    EXPECT_EQ(fileManagerEntry->systemPrograms, std::vector<bool>{true});

    // A blocked program started afterwards: when it has been ended, the sweeps have seen the others.
    QProcess* own = start({program, "30"});
    ASSERT_TRUE(waitUntil([&] { return finished(own); }, kDeadline));
    EXPECT_EQ(fileManager->state(), QProcess::Running);
    EXPECT_FALSE(ended(kivo));
    EXPECT_EQ(notices, (std::vector<std::pair<std::string, std::string>>{{"Schläfer", kBlockedId}}));

    ::kill(kivo, SIGKILL);
    ::waitpid(kivo, nullptr, 0);
}
