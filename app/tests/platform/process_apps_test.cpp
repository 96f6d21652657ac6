// Which blocked app a process is, over fake processes, entries, file facts and a fake package
// database: an app's programs found at first sight (a script's package programs, what its own launches
// ran, an interpreter running its script), never another app's program (copies and shared tools,
// other packages, web-app shortcuts), never the loader or a library, an identity checked before it
// matches (a freed inode reused), and maps whose device differs from stat's.

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "event_loop_wait.h"
#include "fake_desktop_entries.h"
#include "fake_package_database.h"
#include "fake_process_table.h"
#include "fake_program_facts.h"
#include "platform/app_identity.h"
#include "platform/process_apps.h"
#include "platform/program_facts.h"

using namespace kivo::app;
using namespace kivo::app::test;

namespace {

const std::string kApps = "/usr/share/applications/";

// Processes, entries, facts and packages of one case, and the component over them.
struct World {
    FakeProcessTable table;
    std::shared_ptr<FakeProgramFacts> facts = std::make_shared<FakeProgramFacts>();
    std::shared_ptr<FakePackageDatabase> packages;
    std::vector<DesktopEntry> entries;
    DesktopEntryIndex index = DesktopEntryIndex::fromEntries({});
    std::unique_ptr<ProcessApps> apps;
    pid_t nextPid = 100;

    // Starts answering for `blocked`, with the package database read (when there is one).
    void block(const std::set<std::string>& blocked, const std::string& learnedFile = {}) {
        index = fakeDesktopEntries(entries);
        apps.reset();  // a restart: the one before has ended (and written what it learned)
        apps = std::make_unique<ProcessApps>(table, index, ProgramSources{packages, learnedFile, facts});
        apps->setBlocked(blocked);
        if (packages) {
            ASSERT_TRUE(waitUntil([&] { return !apps->readingPackages(); }));
        }
    }
    ProgramFile file(const std::string& path) {
        return {facts->identityAt(path).value_or(fakeProgramFile(path)), path};
    }
    ProcessInfo running(const std::string& path) {
        ProcessInfo p;
        p.pid = ++nextPid;
        p.startTime = 1000;
        p.programs = {file(path)};
        return p;
    }
    std::optional<std::string> appOf(const ProcessInfo& p) { return apps->blockedAppOf(p).app; }
};

// A system entry whose program (a file the system installed) is of the given kind.
DesktopEntry entryRunning(World& w, const std::string& id, const std::string& program, ProgramKind kind) {
    w.facts->add(program, kind);
    return fakeEntry(id, id, {program});
}

}  // namespace

TEST(ProcessApps, AScriptEntrysProgramsComeFromItsPackageAtFirstSight) {
    World w;
    w.packages = std::make_shared<FakePackageDatabase>();
    // Debian's chromium and thunderbird, Google Chrome's own package: a script in the entry, the
    // ELF programs elsewhere.
    w.entries = {entryRunning(w, "chromium", "/usr/bin/chromium", ProgramKind::script),
                 entryRunning(w, "thunderbird", "/usr/bin/thunderbird", ProgramKind::script),
                 entryRunning(w, "google-chrome", "/opt/google/chrome/google-chrome", ProgramKind::script)};
    w.packages->install("chromium", {kApps + "chromium.desktop", "/usr/bin/chromium"},
                        {"/usr/lib/chromium/chromium", "/usr/lib/chromium/chrome_crashpad_handler",
                         "/usr/lib/chromium/libEGL.so"});
    w.packages->install("thunderbird", {kApps + "thunderbird.desktop", "/usr/bin/thunderbird"},
                        {"/usr/lib/thunderbird/thunderbird", "/usr/lib/thunderbird/thunderbird-bin"});
    w.packages->install("google-chrome-stable", {kApps + "google-chrome.desktop", "/opt/google/chrome/google-chrome"},
                        {"/opt/google/chrome/chrome"});
    for (const char* elf : {"/usr/lib/chromium/chromium", "/usr/lib/chromium/chrome_crashpad_handler",
                            "/usr/lib/thunderbird/thunderbird", "/usr/lib/thunderbird/thunderbird-bin",
                            "/opt/google/chrome/chrome", "/usr/bin/bash", "/opt/other/other"})
        w.facts->add(elf);
    w.facts->add("/usr/lib/chromium/libEGL.so", ProgramKind::library);
    w.facts->add("/usr/local/bin/other-script", ProgramKind::script);
    w.block({"chromium", "thunderbird", "google-chrome"});
    EXPECT_GT(w.packages->questions.load(), 0);

    struct Case {
        const char* what;
        std::string program;
        std::optional<std::string> script;  // an interpreter's script argument
        std::optional<std::string> app;
    };
    const std::vector<Case> cases = {
        {"chromium's ELF, no hint", "/usr/lib/chromium/chromium", {}, "chromium"},
        {"chromium's crash handler", "/usr/lib/chromium/chrome_crashpad_handler", {}, "chromium"},
        {"thunderbird's launcher ELF", "/usr/lib/thunderbird/thunderbird", {}, "thunderbird"},
        {"thunderbird-bin", "/usr/lib/thunderbird/thunderbird-bin", {}, "thunderbird"},
        {"Chrome's ELF", "/opt/google/chrome/chrome", {}, "google-chrome"},
        {"a library of the package", "/usr/lib/chromium/libEGL.so", {}, std::nullopt},
        {"bash running chromium's script", "/usr/bin/bash", "/usr/bin/chromium", "chromium"},
        {"bash running Chrome's script", "/usr/bin/bash", "/opt/google/chrome/google-chrome", "google-chrome"},
        {"bash running another script", "/usr/bin/bash", "/usr/local/bin/other-script", std::nullopt},
        {"another program", "/opt/other/other", {}, std::nullopt},
    };
    for (const Case& c : cases) {
        ProcessInfo p = w.running(c.program);
        if (c.script) p.script = w.file(*c.script);
        EXPECT_EQ(w.appOf(p), c.app) << c.what;
    }
    // The table watches the package's programs too.
    const std::vector<std::string> watched = w.apps->programPaths();
    EXPECT_NE(std::find(watched.begin(), watched.end(), "/usr/lib/chromium/chromium"), watched.end());
}

TEST(ProcessApps, TheProgramALaunchRanIsRememberedForLaterStarts) {
    QTemporaryDir state;
    ASSERT_TRUE(state.isValid());
    const std::string code = "/usr/share/code/code";
    struct Case {
        const char* what;
        std::function<void(World&, ProcessInfo&)> launch;  // makes the hinted process of the launch
        bool learned;
    };
    auto hinted = [](World&, ProcessInfo& p) {
        p.launchedDesktopFile = kApps + "code.desktop";
        p.launchedDesktopFilePid = p.pid;
    };
    const std::vector<Case> cases = {
        {"the launched pid itself (GIO_LAUNCHED_DESKTOP_FILE_PID)", hinted, true},
        {"the launched pid itself (the scope's number)",
         [](World&, ProcessInfo& p) {
             p.unitAppIds = {"code"};
             p.unitLaunchPid = p.pid;
         },
         true},
        {"a child that only inherited the hint",
         [](World&, ProcessInfo& p) {
             p.launchedDesktopFile = kApps + "code.desktop";
             p.launchedDesktopFilePid = p.pid - 1;
         },
         false},
        {"a program the user made",
         [&](World& w, ProcessInfo& p) {
             hinted(w, p);
             w.facts->files[code].system = false;
         },
         false},
        {"another app's program",
         [&](World& w, ProcessInfo& p) {
             hinted(w, p);
             w.entries.push_back(fakeEntry("org.example.Other", "Other", {code}));
             w.index = fakeDesktopEntries(w.entries);
         },
         false},
        {"a shell, still running the script", [&](World& w, ProcessInfo& p) {
             hinted(w, p);
             p.programs = {w.file("/usr/bin/bash")};
         },
         false},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string learnedFile = state.filePath(QString("launched-%1.json").arg(++n)).toStdString();
        World w;
        w.entries = {entryRunning(w, "code", "/usr/share/code/bin/code", ProgramKind::script)};
        w.facts->add(code);
        w.facts->add("/usr/bin/bash");
        w.block({"code"}, learnedFile);
        ProcessInfo launch = w.running(code);
        c.launch(w, launch);
        w.apps->blockedAppOf(launch);
        // A later start without any hint; and after a restart of kivo, from the remembered file.
        const ProcessInfo later = w.running(code);
        EXPECT_EQ(w.appOf(later), c.learned ? std::optional<std::string>("code") : std::nullopt) << c.what;
        w.facts->files[code].system = true;
        w.block({"code"}, learnedFile);
        EXPECT_EQ(w.appOf(w.running(code)), c.learned ? std::optional<std::string>("code") : std::nullopt)
            << c.what << " (remembered)";
    }
}

TEST(ProcessApps, AnotherAppsProgramIsThatAppsNeverTheBlockedOnes) {
    struct Case {
        const char* what;
        std::string blocked;
        std::string program;
        bool hinted;  // launched from the blocked entry (GIO_LAUNCHED_DESKTOP_FILE)
        bool closed;
        bool packages = true;  // false: a system without a package database
    };
    const std::vector<Case> cases = {
        // Exec=git gui in git-gui's entry: git is the git package's, used by every git the user runs.
        {"git hash-object while git-gui is blocked", "git-gui", "/usr/bin/git", false, false},
        {"git gui launched from its entry", "git-gui", "/usr/bin/git", true, true},
        // The user's web-app shortcut: Exec=google-chrome --app-id=…
        {"the browser by its own command", "chrome-xyz-Default", "/opt/google/chrome/google-chrome", false, false},
        {"the browser's ELF", "chrome-xyz-Default", "/opt/google/chrome/chrome", false, false},
        {"the web app launched from its shortcut", "chrome-xyz-Default", "/opt/google/chrome/chrome", true, true},
        // Without a package database, the browser's own entry still says whose program it is.
        {"the browser by its own command, no package database", "chrome-xyz-Default",
         "/opt/google/chrome/google-chrome", false, false, false},
        {"the web app launched from its shortcut, no package database", "chrome-xyz-Default",
         "/opt/google/chrome/google-chrome", true, true, false},
        // The user's entry: Exec=xterm -e htop.
        {"a terminal while the user's htop entry is blocked", "htop-in-a-terminal", "/usr/bin/xterm", false, false},
        // One package's two entries of one program: its URL handler is the same app.
        {"the game while its URL handler is blocked", "org.example.Game.Url", "/opt/game/game", false, true},
        {"the game itself", "org.example.Game", "/opt/game/game", false, true},
        // Another package's entry that runs the editor's program (Exec=editor --tools) does not take
        // the program from the editor's own package.
        {"the editor from a terminal while another package's entry runs it too", "org.example.Editor",
         "/usr/bin/editor", false, true},
        {"the editor while the other package's entry running it is blocked", "editor-tools", "/usr/bin/editor",
         false, false},
        {"the other package's entry launched", "editor-tools", "/usr/bin/editor", true, true},
    };
    for (const Case& c : cases) {
        World w;
        w.packages = std::make_shared<FakePackageDatabase>();
        DesktopEntry gitGui = entryRunning(w, "git-gui", "/usr/bin/git", ProgramKind::program);
        gitGui.execArguments = true;
        DesktopEntry webApp = asUserEntry(
            entryRunning(w, "chrome-xyz-Default", "/opt/google/chrome/google-chrome", ProgramKind::script));
        webApp.execArguments = true;
        DesktopEntry terminal = asUserEntry(entryRunning(w, "htop-in-a-terminal", "/usr/bin/xterm", ProgramKind::program));
        terminal.execArguments = true;
        DesktopEntry editorTools = entryRunning(w, "editor-tools", "/usr/bin/editor", ProgramKind::program);
        editorTools.execArguments = true;
        w.entries = {gitGui,
                     webApp,
                     terminal,
                     editorTools,
                     entryRunning(w, "org.example.Editor", "/usr/bin/editor", ProgramKind::program),
                     entryRunning(w, "google-chrome", "/opt/google/chrome/google-chrome", ProgramKind::script),
                     entryRunning(w, "org.example.Game", "/opt/game/game", ProgramKind::program),
                     entryRunning(w, "org.example.Game.Url", "/opt/game/game", ProgramKind::program)};
        w.packages->install("git-gui", {kApps + "git-gui.desktop"});
        w.packages->install("git", {"/usr/bin/git"});
        w.packages->install("xterm", {"/usr/bin/xterm"});
        w.packages->install("editor", {kApps + "org.example.Editor.desktop", "/usr/bin/editor"});
        w.packages->install("editor-tools", {kApps + "editor-tools.desktop"});
        w.packages->install("google-chrome-stable", {kApps + "google-chrome.desktop", "/opt/google/chrome/google-chrome"},
                            {"/opt/google/chrome/chrome"});
        w.packages->install("game", {kApps + "org.example.Game.desktop", kApps + "org.example.Game.Url.desktop",
                                     "/opt/game/game"});
        w.facts->add("/opt/google/chrome/chrome");
        if (!c.packages) w.packages = nullptr;
        w.block({c.blocked});
        ProcessInfo p = w.running(c.program);
        if (c.hinted) {
            const DesktopEntry* entry = w.index.find(c.blocked);
            ASSERT_NE(entry, nullptr);
            p.launchedDesktopFile = entry->path.toStdString();
        }
        EXPECT_EQ(w.appOf(p), c.closed ? std::optional<std::string>(c.blocked) : std::nullopt) << c.what;
    }
}

TEST(ProcessApps, NoMatchByFileIsMadeBeforeThePackageDatabaseHasAnswered) {
    World w;
    w.packages = std::make_shared<FakePackageDatabase>();
    w.entries = {entryRunning(w, "git-gui", "/usr/bin/git", ProgramKind::program)};
    w.packages->install("git-gui", {kApps + "git-gui.desktop"});
    w.packages->install("git", {"/usr/bin/git"});
    w.index = fakeDesktopEntries(w.entries);
    ProcessApps apps(w.table, w.index, ProgramSources{w.packages, {}, w.facts});
    apps.setBlocked({"git-gui"});
    ProcessInfo git = w.running("/usr/bin/git");
    // The answers come back as a queued call: until then the database may still say git is another
    // package's tool. Not sure yet, never closed.
    ASSERT_TRUE(apps.readingPackages());
    const ProcessApps::Answer early = apps.blockedAppOf(git);
    EXPECT_FALSE(early.app.has_value());
    EXPECT_TRUE(early.notSureYet);
    bool changed = false;
    QObject::connect(&apps, &ProcessApps::programsChanged, [&] { changed = true; });
    ASSERT_TRUE(waitUntil([&] { return changed; }));
    EXPECT_FALSE(apps.readingPackages());
    const ProcessApps::Answer answer = apps.blockedAppOf(git);
    EXPECT_FALSE(answer.app.has_value());
    EXPECT_FALSE(answer.notSureYet);
}

TEST(ProcessApps, ACopyByContentIsNeverAnotherAppsOrTheSystemsFile) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Two apps on one runtime's launcher: the same bytes under two names; and a copy the user made.
    auto write = [&](const char* name) {
        QFile f(dir.filePath(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("the runtime's launcher, release 1");
        f.close();
        return dir.filePath(name).toStdString();
    };
    const std::string a = write("a"), b = write("b"), bHelper = write("b-helper"), copy = write("copy");
    struct Case {
        const char* what;
        std::string program;
        bool closed;
    };
    const std::vector<Case> cases = {
        {"the other app's program, of the same bytes", b, false},
        {"a system file of the same bytes that no entry names", bHelper, false},
        {"the user's copy of the blocked program", copy, true},
    };
    for (const Case& c : cases) {
        World w;
        for (const std::string& path : {a, b, bHelper, copy}) w.facts->add(path).identity = fileIdentityAt(path);
        w.facts->files[copy].system = false;
        DesktopEntry appA = fakeEntry("org.example.A", "A", {a});
        appA.programFiles = {*fileIdentityAt(a)};
        DesktopEntry appB = fakeEntry("org.example.B", "B", {b});
        appB.programFiles = {*fileIdentityAt(b)};
        w.entries = {appA, appB};
        w.block({"org.example.A"});
        const ProcessInfo p = w.running(c.program);
        ProcessApps::Answer answer = w.apps->blockedAppOf(p);
        if (answer.notSureYet) {
            ASSERT_TRUE(waitUntil([&] { return !w.apps->hashing(); }));
            answer = w.apps->blockedAppOf(p);
        }
        EXPECT_EQ(answer.app, c.closed ? std::optional<std::string>("org.example.A") : std::nullopt) << c.what;
    }
}

TEST(ProcessApps, TheLoaderAndLibrariesAreNeverAnAppsProgram) {
    World w;
    // A user's entry that names libc, or the loader, as its program (a parser that let them through).
    w.entries = {asUserEntry(entryRunning(w, "libc-app", "/usr/lib/x86_64-linux-gnu/libc.so.6", ProgramKind::library)),
                 asUserEntry(entryRunning(w, "loader-app", "/usr/lib64/ld-linux-x86-64.so.2", ProgramKind::library)),
                 asUserEntry(entryRunning(w, "foo", "/opt/foo/bin/foo", ProgramKind::program))};
    w.facts->add("/usr/bin/sleep");
    w.block({"libc-app", "loader-app", "foo"});
    ProcessInfo sleep = w.running("/usr/bin/sleep");
    sleep.mapped = {w.file("/usr/lib/x86_64-linux-gnu/libc.so.6"), w.file("/usr/lib64/ld-linux-x86-64.so.2")};
    EXPECT_EQ(w.appOf(sleep), std::nullopt);
    // The loader run by hand launches the program it is given: that program is the app.
    ProcessInfo byHand = w.running("/usr/lib64/ld-linux-x86-64.so.2");
    byHand.byLoader = true;
    byHand.programs = {w.file("/opt/foo/bin/foo"), w.file("/usr/lib/x86_64-linux-gnu/libc.so.6")};
    EXPECT_EQ(w.appOf(byHand), std::optional<std::string>("foo"));
}

TEST(ProcessApps, AFileIsTheProgramOnlyWhileItsIdentityHolds) {
    const std::string program = "/opt/app/app";
    const FileIdentity learned{7, 4242, 100, 1, 5};
    struct Case {
        const char* what;
        FileIdentity atPath;  // what the program's path names when the process is looked at
        std::string path;     // the file the process runs or maps
        FileIdentity file;    // as stat gives it
        bool mapped;
        bool closed;
    };
    const FileIdentity updated{7, 5151, 120, 2, 9};
    const FileIdentity reused{7, 4242, 50, 3, 10};  // a library made after the update got the old inode
    const std::vector<Case> cases = {
        {"the program", learned, program, learned, false, true},
        {"the program, mapped by a launcher", learned, program, learned, true, true},
        {"a hard link made since (a new change time)", {7, 4242, 100, 1, 8}, "/home/u/link", {7, 4242, 100, 1, 8}, false,
         true},
        {"a library that got the freed inode, mapped", updated, "/usr/lib/libnew.so", reused, true, false},
        {"a program that got the freed inode", updated, "/home/u/new", reused, false, false},
        {"the updated program, learned again", updated, program, updated, false, true},
    };
    for (const Case& c : cases) {
        World w;
        w.facts->add(program).identity = learned;
        w.entries = {fakeEntry("org.example.App", "App", {program})};
        w.block({"org.example.App"});
        // The disk as it is now.
        w.facts->files[program].identity = c.atPath;
        w.facts->add(c.path).identity = c.file;
        ProcessInfo p = w.running(c.mapped ? "/home/u/launcher" : c.path);
        if (c.mapped) p.mapped = {{{c.file.device, c.file.inode, 0, 0, 0}, c.path}};
        EXPECT_EQ(w.appOf(p), c.closed ? std::optional<std::string>("org.example.App") : std::nullopt) << c.what;
    }
}

TEST(ProcessApps, MapsThatNameAnotherDeviceThanStatStillMatch) {
    World w;
    w.entries = {entryRunning(w, "foo", "/opt/foo/bin/foo", ProgramKind::program)};
    w.block({"foo"});
    const FileIdentity onDisk = *w.facts->identityAt("/opt/foo/bin/foo");
    struct Case {
        const char* what;
        std::uint64_t device;
        std::string path;
        bool closed;
    };
    const std::vector<Case> cases = {
        {"the device stat gives", onDisk.device, "/opt/foo/bin/foo", true},
        {"a btrfs subvolume's other device", onDisk.device + 1, "/opt/foo/bin/foo", true},
        // The same inode number on another file system, at a path that names another file.
        {"another file system's file of that inode", onDisk.device + 1, "/mnt/other/foo", false},
    };
    for (const Case& c : cases) {
        w.facts->add("/mnt/other/foo").identity = FileIdentity{onDisk.device + 1, onDisk.inode + 1, 10, 1, 1};
        ProcessInfo p = w.running("/home/u/launcher");
        p.mapped = {{{c.device, onDisk.inode, 0, 0, 0}, c.path}};
        EXPECT_EQ(w.appOf(p), c.closed ? std::optional<std::string>("foo") : std::nullopt) << c.what;
    }
}

TEST(ProcessApps, TheScopeNamesTheLaunchedPid) {
    const std::vector<std::pair<std::string, std::optional<pid_t>>> cases = {
        {"0::/user.slice/user-1000.slice/user@1000.service/app.slice/app-gnome-chromium-4242.scope\n", 4242},
        {"0::/user.slice/user-1000.slice/user@1000.service/app.slice/app-org.kde.konsole-77.scope\n", 77},
        {"0::/user.slice/user-1000.slice/user@1000.service/app.slice/app-gnome-firefox@12.service\n", std::nullopt},
        {"0::/user.slice/user-1000.slice/user@1000.service/app.slice/app-gnome-x-abc.scope\n", std::nullopt},
        {"0::/init.scope\n", std::nullopt},
    };
    for (const auto& [text, pid] : cases) EXPECT_EQ(launchPidFromCgroup(text), pid) << text;
}

TEST(ProcessApps, ProgramKindsOfRealFiles) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QFile script(dir.filePath("script"));
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.write("#!/bin/sh\nexec /usr/lib/app/app \"$@\"\n");
    script.close();
    DiskProgramFacts facts;
    EXPECT_EQ(facts.kindOf(dir.filePath("script").toStdString()), ProgramKind::script);
    EXPECT_EQ(facts.kindOf("/bin/sleep"), ProgramKind::program);
    EXPECT_EQ(facts.kindOf("/lib64/ld-linux-x86-64.so.2"), ProgramKind::library);
    EXPECT_EQ(facts.kindOf("/lib/x86_64-linux-gnu/libc.so.6"), ProgramKind::library);
    EXPECT_EQ(facts.kindOf("/lib/x86_64-linux-gnu/libm.so.6"), ProgramKind::library);
    EXPECT_EQ(facts.kindOf(dir.filePath("missing").toStdString()), ProgramKind::other);
}

// The remembered programs survive a restart; a file that is not what kivo wrote is an empty memory,
// and what is remembered next is written whole.
TEST(LaunchedProgramsFile, KeepsWhatWasSeenAndStartsAgainFromAnythingElse) {
    QTemporaryDir state;
    ASSERT_TRUE(state.isValid());
    const std::string file = state.filePath("kivo/launched-programs.json").toStdString();
    const ProgramFile code{{7, 42, 1000, 1, 2}, "/usr/share/code/code"};
    {
        LaunchedPrograms programs(file);
        EXPECT_TRUE(programs.remember("code", code));
        EXPECT_FALSE(programs.remember("code", code));  // nothing new: not written again
    }
    EXPECT_EQ(LaunchedPrograms(file).programsOf("code"), std::vector<ProgramFile>{code});
    for (const QByteArray& garbage : {QByteArray("not json"), QByteArray("{\"apps\": {\"code\": [{\"path\": 5}]}}"),
                                      QByteArray("{\"apps\": {\"code\": [{\"path\": \"relative\", \"device\": \"1\"}]}}"),
                                      QByteArray("[]")}) {
        QFile f(QString::fromStdString(file));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(garbage);
        f.close();
        LaunchedPrograms programs(file);
        EXPECT_TRUE(programs.programsOf("code").empty()) << garbage.toStdString();
        EXPECT_TRUE(programs.remember("code", code));
        programs.waitForWrites();
        EXPECT_EQ(LaunchedPrograms(file).programsOf("code"), std::vector<ProgramFile>{code}) << garbage.toStdString();
    }
    // Bounded per app: the oldest goes.
    LaunchedPrograms programs(file);
    for (std::size_t i = 0; i < LaunchedPrograms::kMaxPerApp + 3; ++i)
        programs.remember("many", {{7, 100 + i, 1, 1, 1}, "/opt/many/" + std::to_string(i)});
    EXPECT_EQ(programs.programsOf("many").size(), LaunchedPrograms::kMaxPerApp);
    EXPECT_EQ(programs.programsOf("many").back().path, "/opt/many/" + std::to_string(LaunchedPrograms::kMaxPerApp + 2));
}
