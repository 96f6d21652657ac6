// The app blocker against apps installed the way Debian's packages lay them out: real .deb packages,
// built with dpkg-deb and installed with dpkg in the program's own package system (an overlay over
// /usr and /opt, a private copy of dpkg's database: see private_package_system.h). The blocker runs
// as in kivo (the real /proc, the real scheduler, the package database read from dpkg's lists),
// except that it sees and closes only the test's own processes (see FencedTable).
//
// Apps whose entry runs a wrapper script (chromium: a sh script that execs the program in
// /usr/lib/chromium; thunderbird: a bash script, then a script, then thunderbird-bin; Google Chrome:
// a link in /usr/bin to a script in /opt that execs its program under the link's name) are closed at
// first sight, with the block on before any launch of them was seen, however they are started. And
// the block never touches another app: one whose program has the same bytes, a shared tool that a
// blocked entry runs, the browser behind a blocked web-app shortcut, the programs that map the loader
// when a blocked entry runs the loader by hand, a file that got the freed inode of a replaced program.
//
// Each program is a copy of one small fixture program with a tail of its own, so every app's program
// is an ELF file of its own content. Processes are of the test's own user (root), as kivo's are.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "agent/app_blocker.h"
#include "event_loop_wait.h"
#include "fenced_process_table.h"
#include "platform/package_database.h"
#include "platform/proc_process_table.h"
#include "private_package_system.h"
#include "process_ended.h"
#include "wrapper_support.h"

using namespace kivo::app;
using kivo::app::test::ended;
using kivo::app::test::FencedTable;
using namespace std::chrono_literals;
using kivo::app::test::waitUntil;
using Clock = std::chrono::steady_clock;

static const bool kPackages = kivo::app::test::enterPrivatePackageSystem();

namespace {

constexpr auto kDeadline = 20s;  // generous: the machine may be heavily loaded
// Sweeps of the blocker after which a process that was there before them has been looked at.
constexpr int kSweepsThatLook = 4;

// Names of this run alone (packages, files, desktop ids): other test programs may run blockers
// meanwhile.
const QString kRun = "kivo-test-" + QString::number(::getpid());
QString named(const char* what) { return kRun + "-" + what; }

// A file of a package: its content, or the target of a symbolic link.
struct PackageFile {
    QString path;
    QByteArray content;
    mode_t mode = 0644;
    QString linkTo = {};
};
struct Package {
    QString name;
    std::vector<PackageFile> files;
    QString version = "1";
};

// A distinct ELF program: the fixture program with a tail of its own.
QByteArray program(const QString& tail) {
    QFile f(KIVO_PACKAGE_PROGRAM);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll() + "\nkivo package test program: " + tail.toUtf8() + " " + kRun.toUtf8() + "\n";
}

QByteArray desktopEntry(const QString& name, const QString& exec) {
    return "[Desktop Entry]\nType=Application\nName=" + name.toUtf8() + "\nExec=" + exec.toUtf8() + "\n";
}

// The desktop file of an app installed by a package.
QString systemEntry(const QString& id) { return "/usr/share/applications/" + id + ".desktop"; }

// Runs a command to its end; "" when it succeeded, else what went wrong with its output.
std::string run(const QStringList& argv) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("PATH", "/usr/sbin:/usr/bin:/sbin:/bin");
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(argv.first(), argv.mid(1));
    if (!p.waitForStarted(10000)) return "cannot start " + argv.join(' ').toStdString();
    if (!p.waitForFinished(120000)) {
        p.kill();
        p.waitForFinished(5000);
        return argv.join(' ').toStdString() + ": did not end";
    }
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return argv.join(' ').toStdString() + " failed (" + std::to_string(p.exitCode()) +
               "): " + p.readAll().toStdString();
    return {};
}

// The dynamic loader of this machine.
QString loaderPath() {
    for (const char* path : {"/lib64/ld-linux-x86-64.so.2", "/lib/ld-linux-aarch64.so.1", "/lib/ld-linux-armhf.so.3",
                             "/lib/ld-linux.so.2"})
        if (QFile::exists(path)) return path;
    return {};
}

// A process the test started, and how to tell that the blocker ended it.
struct Started {
    QProcess* process = nullptr;
    // Where the process that runs the app wrote its pid, when it is not `process` itself.
    QString pidFile = {};
    // Its pid, taken at its start (QProcess forgets it once the process has ended).
    pid_t pid = process ? static_cast<pid_t>(process->processId()) : 0;
};

class PackagedApps : public ::testing::Test {
protected:
    void SetUp() override {
        KIVO_REQUIRE_PACKAGE_SYSTEM();
        for (const char* tool : {"/usr/bin/dpkg-deb", "/usr/bin/dpkg"}) {
            if (::access(tool, X_OK) != 0) {
                if (kivo::app::test::ciRun()) FAIL() << "missing " << tool;
                GTEST_SKIP() << "missing " << tool;
            }
        }
        ASSERT_TRUE(dir.isValid());
        ASSERT_FALSE(program("check").isEmpty()) << "no fixture program at " << KIVO_PACKAGE_PROGRAM;
        userApps = QString::fromLocal8Bit(qgetenv("XDG_DATA_HOME")) + "/applications";
        ASSERT_FALSE(qgetenv("XDG_DATA_HOME").isEmpty());
        ASSERT_TRUE(QDir().mkpath(userApps));
        // Programs whose parent ends stay the test's own (see FencedTable).
        ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    }
    void TearDown() override {
        blocker.reset();
        for (auto& p : processes) {
            p->kill();
            p->waitForFinished(5000);
        }
        for (pid_t pid : orphans) ::kill(pid, SIGKILL);
    }

    // Builds the packages with dpkg-deb and installs them with one dpkg run.
    void install(const std::vector<Package>& packages) {
        QStringList debs;
        for (const Package& package : packages) {
            const QString tree = dir.path() + "/build/" + package.name + "-" + package.version;
            ASSERT_TRUE(QDir().mkpath(tree + "/DEBIAN"));
            writeFile(tree + "/DEBIAN/control",
                      "Package: " + package.name.toUtf8() + "\nVersion: " + package.version.toUtf8() +
                          "\nArchitecture: all\nMaintainer: kivo tests <tests@kivo.invalid>\n"
                          "Description: an app laid out as Debian lays it out, for kivo's tests\n",
                      0644);
            for (const PackageFile& file : package.files) {
                const QString path = tree + file.path;
                ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
                if (!file.linkTo.isEmpty()) ASSERT_TRUE(QFile::link(file.linkTo, path)) << path.toStdString();
                else writeFile(path, file.content, file.mode);
            }
            debs << dir.path() + "/" + package.name + "_" + package.version + ".deb";
            ASSERT_EQ(run({"dpkg-deb", "--root-owner-group", "-Znone", "--build", tree, debs.back()}), "");
        }
        // No log in the machine's /var/log, no triggers of the machine's packages.
        ASSERT_EQ(run(QStringList{"dpkg", "--log=/dev/null", "--no-triggers", "-i"} + debs), "");
    }
    static void writeFile(const QString& path, const QByteArray& content, mode_t mode) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
        f.write(content);
        f.close();
        ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0) << path.toStdString();
    }

    // A new blocker of these ids, over the user's entries and the system's, with dpkg's database as
    // it is now; returns once the database has been read for the list.
    void startBlocker(const std::vector<std::string>& blocked) {
        blocker.reset();
        index = std::make_unique<DesktopEntryIndex>(std::vector<QString>{userApps, "/usr/share/applications"});
        ProgramSources sources;
        sources.packages = std::make_shared<DpkgPackageDatabase>();
        sources.learnedFile = (dir.path() + "/launched-programs-" + QString::number(++blockers) + ".json").toStdString();
        blocker = std::make_unique<AppBlocker>(table, *index, Scheduler::system(), sources);
        notices.clear();
        blocker->onBlocked = [this](const std::string&, const std::string& id) { notices.push_back(id); };
        blocker->update(blocked);
        ASSERT_EQ(blocker->blocked(), std::set<std::string>(blocked.begin(), blocked.end()));
        ASSERT_TRUE(waitUntil([&] { return !blocker->readingPackages(); }, kDeadline)) << "the packages were never read";
    }
    // Until the blocker has swept a few times more and has nothing left to read: every process that
    // was there before has been looked at.
    void waitUntilLookedAt() {
        const int seen = table.calls;
        EXPECT_TRUE(waitUntil(
            [&] { return table.calls >= seen + kSweepsThatLook && !blocker->hashing() && !blocker->readingPackages(); },
            kDeadline))
            << "the blocker did not sweep";
    }

    // Starts a command as a shell would: no launcher hint but those given.
    QProcess* start(const QStringList& argv, const QStringList& extraEnv = {}) {
        auto p = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove("GIO_LAUNCHED_DESKTOP_FILE");
        env.remove("GIO_LAUNCHED_DESKTOP_FILE_PID");
        for (const QString& kv : extraEnv) env.insert(kv.section('=', 0, 0), kv.section('=', 1, -1));
        p->setProcessEnvironment(env);
        p->start(argv.first(), argv.mid(1));
        EXPECT_TRUE(p->waitForStarted(5000)) << argv.join(' ').toStdString();
        processes.push_back(std::move(p));
        return processes.back().get();
    }
    // Starts a command as a launcher starts a desktop file's app: with the hints naming the file and
    // the very process it started.
    QProcess* launch(const QString& desktopFile, const QStringList& argv) {
        return start(QStringList{"/bin/sh", "-c", "GIO_LAUNCHED_DESKTOP_FILE_PID=$$; export GIO_LAUNCHED_DESKTOP_FILE_PID; "
                                                  "exec \"$@\"",
                                 "sh"} + argv,
                     {"GIO_LAUNCHED_DESKTOP_FILE=" + desktopFile});
    }

    // The pid of the process that runs the app.
    pid_t target(const Started& s, Clock::time_point until) {
        if (s.pidFile.isEmpty()) return s.pid;
        if (!waitUntil([&] { return QFile(s.pidFile).size() > 0; }, left(until))) return 0;
        QFile f(s.pidFile);
        if (!f.open(QIODevice::ReadOnly)) return 0;
        const pid_t pid = static_cast<pid_t>(f.readAll().trimmed().toInt());
        if (pid > 1) orphans.push_back(pid);
        return pid;
    }
    static std::chrono::milliseconds left(Clock::time_point until) {
        return std::max(std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()), 1ms);
    }
    // "" when the blocker ended it (SIGKILL, status 137) by `until`, else what happened.
    std::string endedByTheBlocker(const Started& s, Clock::time_point until = Clock::now() + kDeadline) {
        const pid_t pid = target(s, until);
        if (pid <= 1) return "no pid written: " + s.process->readAllStandardError().toStdString();
        if (!waitUntil([&] { return ended(pid); }, left(until)))
            return "still running after the deadline: pid " + std::to_string(pid);
        if (!waitUntil([&] { return s.process->state() == QProcess::NotRunning; }, kDeadline))
            return "its shell did not end";
        // The shell that waited for a program in the background reports its end as 128 + signal.
        if (!s.pidFile.isEmpty()) {
            return s.process->exitCode() == 128 + SIGKILL
                       ? ""
                       : "ended with " + std::to_string(s.process->exitCode()) + ": " +
                             s.process->readAllStandardError().toStdString();
        }
        if (s.process->exitStatus() == QProcess::CrashExit && s.process->exitCode() == SIGKILL) return "";
        return std::string(s.process->exitStatus() == QProcess::CrashExit ? "signal " : "exit ") +
               std::to_string(s.process->exitCode()) + ": " + s.process->readAllStandardError().toStdString();
    }
    static bool running(QProcess* p) { return p->state() == QProcess::Running && !ended(static_cast<pid_t>(p->processId())); }

    QTemporaryDir dir;
    QString userApps;
    FencedTable table;
    std::unique_ptr<DesktopEntryIndex> index;
    std::unique_ptr<AppBlocker> blocker;
    int blockers = 0;
    std::vector<std::string> notices;
    std::vector<std::unique_ptr<QProcess>> processes;
    std::vector<pid_t> orphans;
};

// An app as Debian packages it: the command its entry runs, the ELF program behind it.
struct PackagedApp {
    QString id;
    QString command;
    QString program;
};

// chromium: the entry runs /usr/bin/chromium, a sh script ending in an exec of the program in
// /usr/lib/chromium.
Package chromium(PackagedApp& app) {
    app = {named("chromium"), "/usr/bin/" + named("chromium"), "/usr/lib/" + named("chromium") + "/chromium"};
    return {named("chromium"),
            {{systemEntry(app.id), desktopEntry("Chromium", app.command + " %U")},
             {app.command, "#!/bin/sh\nexport CHROME_WRAPPER=\"$(readlink -f \"$0\")\"\nexec " + app.program.toUtf8() + " \"$@\"\n", 0755},
             {app.program, program("chromium"), 0755}}};
}

// thunderbird: a bash script in /usr/bin, which execs a script in /usr/lib/thunderbird, which execs
// thunderbird-bin.
Package thunderbird(PackagedApp& app) {
    const QString folder = "/usr/lib/" + named("thunderbird");
    app = {named("thunderbird"), "/usr/bin/" + named("thunderbird"), folder + "/thunderbird-bin"};
    return {named("thunderbird"),
            {{systemEntry(app.id), desktopEntry("Thunderbird", app.command + " %u")},
             {app.command, "#!/bin/bash\nset -e\nexec " + folder.toUtf8() + "/thunderbird \"$@\"\n", 0755},
             {folder + "/thunderbird", "#!/bin/sh\nexec \"$(dirname \"$0\")/thunderbird-bin\" \"$@\"\n", 0755},
             {app.program, program("thunderbird"), 0755}}};
}

// Google Chrome: /usr/bin/google-chrome-stable is a link to /opt/google/chrome/google-chrome, a
// script that execs the program beside it under the name it was called by.
Package chrome(PackagedApp& app) {
    const QString folder = "/opt/" + named("google") + "/chrome";
    app = {named("google-chrome"), "/usr/bin/" + named("google-chrome-stable"), folder + "/chrome"};
    return {named("google-chrome-stable"),
            {{systemEntry(app.id), desktopEntry("Google Chrome", app.command + " %U")},
             {app.command, {}, 0777, folder + "/google-chrome"},
             {folder + "/google-chrome",
              "#!/bin/bash\nreadonly A=\"$(readlink -f \"$0\")\"\nreadonly HERE=\"$(dirname \"$A\")\"\n"
              "exec -a \"$0\" \"$HERE/chrome\" \"$@\"\n",
              0755},
             {app.program, program("chrome"), 0755}}};
}

// An app nobody blocks, whose process opens links in the others.
Package viewer(PackagedApp& app) {
    app = {named("viewer"), "/usr/lib/" + named("viewer") + "/viewer", "/usr/lib/" + named("viewer") + "/viewer"};
    return {named("viewer"),
            {{systemEntry(app.id), desktopEntry("Betrachter", app.program)}, {app.program, program("viewer"), 0755}}};
}

}  // namespace

TEST_F(PackagedApps, AnAppBehindAWrapperScriptIsClosedAtFirstSightHoweverItIsStarted) {
    PackagedApp chromiumApp, thunderbirdApp, chromeApp, viewerApp;
    ASSERT_NO_FATAL_FAILURE(
        install({chromium(chromiumApp), thunderbird(thunderbirdApp), chrome(chromeApp), viewer(viewerApp)}));
    const QString home = QDir::homePath();

    // The block is on before any launch of these apps was seen.
    startBlocker({chromiumApp.id.toStdString(), thunderbirdApp.id.toStdString(), chromeApp.id.toStdString()});
    struct Row {
        QString what;
        Started started;
    };
    std::vector<Row> rows;
    for (const PackagedApp* app : {&chromiumApp, &thunderbirdApp, &chromeApp}) {
        const QString name = app->id.section('-', 3, -1);
        const QString link = home + "/" + name + "-link", copy = home + "/" + name + "-copy";
        ASSERT_TRUE(QFile::link(app->program, link));
        ASSERT_TRUE(QFile::copy(app->program, copy));
        const QString pidFile = dir.path() + "/" + name + "-from-another-app.pid";
        rows.push_back({name + " by its command from a terminal", {start({app->command})}});
        rows.push_back({name + "'s program by its path", {start({app->program})}});
        rows.push_back({name + "'s program through a link the user made", {start({link})}});
        rows.push_back({name + "'s program copied by the user", {start({copy})}});
        // A link opened in another app: that app's process, with that app's hints, runs the command.
        rows.push_back({name + " by its command started by another app's process",
                        {start({"/bin/sh", "-c",
                                "GIO_LAUNCHED_DESKTOP_FILE_PID=$$; export GIO_LAUNCHED_DESKTOP_FILE_PID; "
                                "\"$0\" & echo $! > \"$1\"; wait $!",
                                app->command, pidFile},
                               {"GIO_LAUNCHED_DESKTOP_FILE=" + systemEntry(viewerApp.id)}),
                         pidFile}});
    }
    // All were started at once; they share one deadline.
    const Clock::time_point until = Clock::now() + kDeadline;
    for (const Row& row : rows) EXPECT_EQ(endedByTheBlocker(row.started, until), "") << row.what.toStdString();
    for (const PackagedApp* app : {&chromiumApp, &thunderbirdApp, &chromeApp})
        EXPECT_NE(std::find(notices.begin(), notices.end(), app->id.toStdString()), notices.end())
            << "not announced: " << app->id.toStdString();
}

// What a block never touches, each with its own block. The survivors start first; once the blocker
// has looked at them, a launch of the blocked entry itself is started and must be closed; the
// survivors must still run after the blocker has looked at everything again.
TEST_F(PackagedApps, ABlockNeverClosesAnotherApp) {
    const QString loader = loaderPath();
    ASSERT_FALSE(loader.isEmpty()) << "no dynamic loader found";
    PackagedApp chromeApp;
    // Two apps on one runtime: programs of the same bytes, in two packages.
    const QByteArray runtime = program("runtime");
    const QString electronA = "/usr/lib/" + named("electron-a") + "/electron-a";
    const QString electronB = "/usr/lib/" + named("electron-b") + "/electron-b";
    // A tool in /usr/bin, and an entry of another package that runs `tool gui`.
    const QString tool = "/usr/bin/" + named("tool");
    // A program run by the loader by hand in a user's entry.
    const QString foo = "/opt/" + named("foo") + "/bin/foo";
    ASSERT_NO_FATAL_FAILURE(install({
        chrome(chromeApp),
        {named("electron-a"),
         {{systemEntry(named("electron-a")), desktopEntry("Elektron A", electronA + " %U")}, {electronA, runtime, 0755}}},
        {named("electron-b"),
         {{systemEntry(named("electron-b")), desktopEntry("Elektron B", electronB + " %U")}, {electronB, runtime, 0755}}},
        {named("tool"), {{tool, program("tool"), 0755}}},
        {named("tool-gui"), {{systemEntry(named("tool-gui")), desktopEntry("Werkzeug", named("tool") + " gui")}}},
        {named("foo"), {{foo, program("foo"), 0755}}},
    }));
    // The user's web-app shortcut, as a browser writes it, and a user's entry running the loader.
    const QString appId = "kivotestappidkivotestappidabcdef";
    const QString webApp = "chrome-" + appId + "-" + kRun + "-Default";
    const QStringList webAppArgs = {"--profile-directory=Default", "--app-id=" + appId};
    writeFile(userApps + "/" + webApp + ".desktop",
              desktopEntry("Kalender", chromeApp.command + " " + webAppArgs.join(' ')), 0644);
    const QString byLoader = named("foo-by-loader");
    writeFile(userApps + "/" + byLoader + ".desktop", desktopEntry("Foo", loader + " " + foo), 0644);

    struct Row {
        QString what;
        QString blocked;  // a desktop id
        std::vector<QStringList> survivors;
        QString controlEntry;  // the blocked entry's file, whose launch must be closed
        QStringList control;
    };
    const std::vector<Row> rows = {
        {"an app of another package whose program has the same bytes", named("electron-a"), {{electronB}},
         systemEntry(named("electron-a")), {electronA}},
        {"the tool run from a terminal while the entry running `tool gui` is blocked", named("tool-gui"),
         {{tool, "600"}, {named("tool"), "600"}}, systemEntry(named("tool-gui")), {tool, "gui"}},
        {"the browser by its own command while the user's web-app shortcut to it is blocked", webApp,
         {{chromeApp.command}, {chromeApp.program}}, userApps + "/" + webApp + ".desktop",
         QStringList{chromeApp.command} + webAppArgs},
        {"/bin/sleep and bash while a user's entry running the loader by hand is blocked", byLoader,
         {{"/bin/sleep", "600"}, {"/bin/bash"}}, userApps + "/" + byLoader + ".desktop", {loader, foo}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what.toStdString());
        ASSERT_NO_FATAL_FAILURE(startBlocker({row.blocked.toStdString()}));
        std::vector<QProcess*> survivors;
        for (const QStringList& argv : row.survivors) survivors.push_back(start(argv));
        waitUntilLookedAt();
        QProcess* control = launch(row.controlEntry, row.control);
        EXPECT_EQ(endedByTheBlocker({control}), "") << "the blocked entry's own launch was not closed";
        waitUntilLookedAt();
        for (std::size_t i = 0; i < survivors.size(); ++i) {
            EXPECT_TRUE(running(survivors[i]))
                << row.survivors[i].join(' ').toStdString() << " was closed (exit "
                << survivors[i]->exitCode() << ")";
            survivors[i]->kill();
            survivors[i]->waitForFinished(5000);
        }
        blocker->update({});
    }
}

// A package update renames the new program over the blocked one; the old file's inode is freed, and
// ext4 gives it to the next file made. A process that loads such a file is no app: one whose loader
// maps it as a library (a file that got the inode of version 1), one that runs it (a file that got
// the inode of version 2). On a small ext4 file system of the test's own, mounted from an image.
TEST_F(PackagedApps, AFileThatGotTheFreedInodeOfAReplacedProgramIsNoApp) {
    for (const char* tool : {"/usr/sbin/mkfs.ext4", "/usr/bin/mount", "/usr/bin/umount"}) {
        if (::access(tool, X_OK) != 0) {
            if (kivo::app::test::ciRun()) FAIL() << "missing " << tool;
            GTEST_SKIP() << "missing " << tool;
        }
    }
    QFile libraryFile(KIVO_PACKAGE_LIBRARY);
    ASSERT_TRUE(libraryFile.open(QIODevice::ReadOnly)) << KIVO_PACKAGE_LIBRARY;
    const QByteArray library = libraryFile.readAll() + "\nkivo package test library " + kRun.toUtf8() + "\n";
    const QString image = dir.path() + "/ext4.img";
    const QString mountPoint = "/opt/" + named("inode");
    ASSERT_EQ(run({"mkfs.ext4", "-q", "-F", image, "16M"}), "");
    ASSERT_TRUE(QDir().mkpath(mountPoint));
    ASSERT_EQ(run({"mount", "-o", "loop", image, mountPoint}), "");
    struct Unmount {
        QString at;
        ~Unmount() { run({"umount", "-l", at}); }
    } unmount{mountPoint};

    const QString id = named("inode-app");
    const QString app = mountPoint + "/bin/app";
    auto install = [&](const QString& version) {
        ASSERT_NO_FATAL_FAILURE(this->install({Package{
            id, {{systemEntry(id), desktopEntry("Knoten", app)}, {app, program("inode app " + version), 0755}}, version}}));
    };
    auto inodeOfApp = [&] {
        struct stat st {};
        EXPECT_EQ(::stat(QFile::encodeName(app).constData(), &st), 0);
        return st;
    };
    // New files until one has this inode: the next one made, once nothing holds the old file.
    const QString folder = mountPoint + "/lib";
    ASSERT_TRUE(QDir().mkpath(folder));
    int made = 0;
    auto fileWithInode = [&](const struct stat& freed, const QByteArray& content) -> QString {
        std::vector<unsigned long> inodes;
        for (int n = 0; n < 64; ++n) {
            const QString path = folder + QString("/libunrelated-%1.so").arg(++made);
            writeFile(path, content, 0755);
            struct stat st {};
            if (::stat(QFile::encodeName(path).constData(), &st) != 0) return {};
            if (st.st_ino == freed.st_ino && st.st_dev == freed.st_dev) return path;
            inodes.push_back(st.st_ino);
            waitUntil([] { return false; }, 20ms);  // whatever still holds the old file may let go
        }
        ADD_FAILURE() << "no new file got inode " << freed.st_ino << " (got " << inodes.front() << " to "
                      << inodes.back() << ")";
        return {};
    };

    ASSERT_NO_FATAL_FAILURE(install("1"));
    startBlocker({id.toStdString()});
    EXPECT_EQ(endedByTheBlocker({start({app})}), "") << "version 1 was not closed";
    const struct stat first = inodeOfApp();

    ASSERT_NO_FATAL_FAILURE(install("2"));
    const struct stat second = inodeOfApp();
    ASSERT_NE(second.st_ino, first.st_ino) << "the update did not replace the file";
    EXPECT_EQ(endedByTheBlocker({start({app})}), "") << "version 2 was not closed";
    const QString reusedLibrary = fileWithInode(first, library);
    ASSERT_FALSE(reusedLibrary.isEmpty());
    QProcess* loading = start({"/bin/sleep", "600"}, {"LD_PRELOAD=" + reusedLibrary});
    // Its loader has mapped the library.
    ASSERT_TRUE(waitUntil(
        [&] {
            QFile maps(QString("/proc/%1/maps").arg(loading->processId()));
            return !running(loading) || (maps.open(QIODevice::ReadOnly) && maps.readAll().contains(QFile::encodeName(reusedLibrary)));
        },
        kDeadline));
    ASSERT_TRUE(running(loading)) << loading->readAllStandardError().toStdString();

    ASSERT_NO_FATAL_FAILURE(install("3"));
    ASSERT_NE(inodeOfApp().st_ino, second.st_ino) << "the update did not replace the file";
    const QString reusedProgram = fileWithInode(second, program("unrelated"));
    ASSERT_FALSE(reusedProgram.isEmpty());
    QProcess* runner = start({reusedProgram});

    waitUntilLookedAt();
    // The program as updated is the app: a start of it is closed.
    EXPECT_EQ(endedByTheBlocker({start({app})}), "") << "version 3 was not closed";
    waitUntilLookedAt();
    EXPECT_TRUE(running(loading)) << "the process whose loader mapped the file with the reused inode was closed";
    EXPECT_TRUE(running(runner)) << "the process that runs the file with the reused inode was closed";
}
