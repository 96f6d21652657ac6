// The app blocker over a fake process table and fixed desktop entries: what is exempt, when it
// sweeps and polls (never while nothing is blocked), one notice per app and sweep, each start ended
// once and an exec a new start, what spares a process (its own program only, never a hint), copies
// found by content off the caller's thread with each file read once (again at a later poll when it
// could not be read just now), a process that maps a blocked program's file, and the blocked
// programs handed to the table to watch; programs the package database shows close what already ran.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <QFile>
#include <QTemporaryDir>

#include "agent/app_blocker.h"
#include "event_loop_wait.h"
#include "fake_desktop_entries.h"
#include "fake_package_database.h"
#include "fake_process_table.h"
#include "fake_program_facts.h"
#include "manual_scheduler.h"

using namespace kivo::app;
using namespace kivo::app::test;
using kivo::app::test::waitUntil;
using namespace std::chrono_literals;

namespace {

class Blocker : public ::testing::Test {
protected:
    ManualClock clock;
    ManualScheduler scheduler{clock};
    FakeProcessTable table;
    DesktopEntryIndex index = fakeDesktopEntries({
        fakeEntry("org.example.Game", "Spiel", {"/opt/game/game"}),
        fakeEntry("org.example.Chat", "Chat", {"/opt/chat/chat"}),
        fakeEntry("org.gnome.Files", "Dateien", {"/usr/bin/files"}, {"GNOME", "FileManager"}),
        fakeEntry("org.example.Tweaks", "Optimierungen", {"/usr/bin/tweaks"}, {"Settings", "GTK"}),
        fakeEntry("org.gnome.Shell", "Shell", {"/usr/bin/shell"}, {}, true),
        // The game's URL handler: the same program, hidden from menus.
        fakeEntry("org.example.Game.Url", "Spiel-Link", {"/opt/game/game"}, {}, true),
        fakeEntry("nameless", "", {"/opt/nameless"}),
    });
    AppBlocker blocker{table, index, scheduler};
    std::vector<std::pair<std::string, std::string>> notices;

    void SetUp() override {
        blocker.onBlocked = [this](const std::string& name, const std::string& id) { notices.emplace_back(name, id); };
    }
    std::vector<pid_t> terminatedPids() const {
        std::vector<pid_t> pids;
        for (auto& [pid, start] : table.terminated) pids.push_back(pid);
        return pids;
    }
};

}  // namespace

TEST_F(Blocker, ExemptAppsAreNeverBlocked) {
    table.add(10, "/usr/bin/files");
    for (const std::string id : {"com.apple.finder", "com.tarnholm.kivo.mac", "org.gnome.Files", "org.example.Tweaks",
                                 "org.gnome.Shell", "gdm", "polkit-gnome-authentication-agent-1"}) {
        blocker.update({id});
        EXPECT_TRUE(blocker.blocked().empty()) << id;
        EXPECT_FALSE(blocker.polling()) << id;
    }
    EXPECT_EQ(table.listCalls, 0);
    EXPECT_TRUE(table.terminated.empty());

    struct Case {
        std::string id;
        bool exempt;
    };
    for (const Case& c : std::vector<Case>{{"com.apple.Spotlight", true},
                                           {"org.kde.dolphin", true},
                                           {"org.gnome.Files", true},
                                           {"org.example.Tweaks", true},
                                           {"sddm", true},
                                           {"org.kde.kscreenlocker_greet", true},
                                           // NoDisplay alone makes nothing part of the desktop.
                                           {"org.example.Game.Url", false},
                                           {"org.example.Game", false},
                                           {"not.installed", false}})
        EXPECT_EQ(AppBlocker::isExempt(c.id, index), c.exempt) << c.id;
}

TEST_F(Blocker, SweepsOnChangeAndNamesEachAppOnce) {
    table.add(10, "/opt/game/game");
    table.add(11, "/opt/game/game");
    table.addInUnit(12, "org.example.Game");
    table.add(13, "/opt/chat/chat");
    table.add(14, "/usr/bin/bash");

    blocker.update({"org.example.Game", "org.example.Game", "com.apple.finder"});
    EXPECT_EQ(blocker.blocked(), std::set<std::string>{"org.example.Game"});
    EXPECT_EQ(terminatedPids(), (std::vector<pid_t>{10, 11, 12}));
    EXPECT_EQ(notices, (std::vector<std::pair<std::string, std::string>>{{"Spiel", "org.example.Game"}}));
    EXPECT_TRUE(blocker.polling());

    // The same list again: no sweep of its own, nothing announced again.
    const int calls = table.listCalls;
    blocker.update({"org.example.Game"});
    EXPECT_EQ(table.listCalls, calls);
    EXPECT_EQ(notices.size(), 1u);
}

TEST_F(Blocker, PollsForNewProcessesOnlyWhileSomethingIsBlocked) {
    blocker.update({"org.example.Chat"});
    EXPECT_TRUE(notices.empty());
    ASSERT_TRUE(scheduler.nextDelay().has_value());
    EXPECT_NEAR(scheduler.nextDelay()->count(), 0.25, 1e-3);

    // Launched after the sweep: found by the next poll, 250 ms later at most.
    table.add(20, "/opt/chat/chat");
    table.add(21, "/opt/chat/chat");
    scheduler.advance(250ms);
    EXPECT_EQ(terminatedPids(), (std::vector<pid_t>{20, 21}));
    EXPECT_EQ(notices, (std::vector<std::pair<std::string, std::string>>{{"Chat", "org.example.Chat"}}));
    const int before = table.listCalls;
    scheduler.advance(1s);
    EXPECT_EQ(table.listCalls, before + 4);
    EXPECT_EQ(notices.size(), 1u);

    // The list shrinks to nothing: polling stops, later launches are left alone.
    blocker.update({});
    EXPECT_TRUE(blocker.blocked().empty());
    EXPECT_FALSE(blocker.polling());
    EXPECT_EQ(scheduler.pendingCount(), 0u);
    const int stopped = table.listCalls;
    table.add(22, "/opt/chat/chat");
    scheduler.advance(5s);
    EXPECT_EQ(table.listCalls, stopped);
    EXPECT_EQ(terminatedPids(), (std::vector<pid_t>{20, 21}));
}

TEST_F(Blocker, EachStartIsEndedOnceAndAnExecIsANewStart) {
    table.terminateSucceeds = false;  // the system refuses: not retried on every poll
    table.add(30, "/opt/game/game", 500);
    blocker.update({"org.example.Game"});
    scheduler.advance(1s);
    EXPECT_EQ(table.terminated.size(), 1u);
    EXPECT_EQ(notices.size(), 1u);  // announced whether or not the signal went through

    // The pid taken by a new process (another start time) is a new launch.
    table.processes.clear();
    table.add(30, "/opt/game/game", 900);
    scheduler.advance(250ms);
    EXPECT_EQ(table.terminated, (std::vector<std::pair<pid_t, std::uint64_t>>{{30, 500}, {30, 900}}));
    EXPECT_EQ(notices.size(), 2u);

    // A shell looked at long ago (not blocked) that execs the game: same pid and start time, a new
    // program, a new start however old the process is.
    table.terminateSucceeds = true;
    table.add(31, "/usr/bin/bash", 100);
    scheduler.advance(10s);
    EXPECT_EQ(table.terminated.size(), 2u);
    table.processes.back().programs = {{fakeProgramFile("/opt/game/game"), "/opt/game/game"}};
    scheduler.advance(250ms);
    EXPECT_EQ(table.terminated.back(), (std::pair<pid_t, std::uint64_t>{31, 100}));
}

TEST_F(Blocker, AnAppThatIsAlreadyEndingIsNotAnnounced) {
    table.add(35, "/opt/game/game");
    table.ending = {35};
    blocker.update({"org.example.Game"});
    EXPECT_EQ(table.terminated.size(), 1u);
    EXPECT_TRUE(notices.empty());
}

TEST_F(Blocker, OnlyItsOwnProgramSparesAProcessNeverAHint) {
    table.own = fakeProgramFile("/usr/bin/kivo");
    struct Case {
        std::string what;
        std::string program;
        std::vector<std::string> unit;
        std::optional<std::string> launchedFrom;
        bool byLoader;
        bool ended;
    };
    const std::vector<Case> cases = {
        {"the game in kivo's own unit", "/opt/game/game", {"com.tarnholm.kivo.mac"}, std::nullopt, false, true},
        {"the game with the file manager's launcher hint", "/opt/game/game", {},
         "/usr/share/applications/org.gnome.Files.desktop", false, true},
        {"the game in a scope named after the file manager", "/opt/game/game", {"org.gnome.Files"}, std::nullopt,
         false, true},
        {"the game started from a terminal", "/opt/game/game", {"org.gnome.Terminal"}, std::nullopt, false, true},
        {"the game by the loader, with the file manager mapped too", "/usr/bin/files", {}, std::nullopt, true, true},
        {"the file manager with the game's hints", "/usr/bin/files", {"org.example.Game"},
         "/usr/share/applications/org.example.Game.desktop", false, false},
        {"the shell with the game's hint", "/usr/bin/shell", {"org.example.Game"}, std::nullopt, false, false},
        {"kivo with the game's hints", "/usr/bin/kivo", {"org.example.Game"}, std::nullopt, false, false},
        {"an unknown program with no hint", "/usr/bin/unknown", {}, std::nullopt, false, false},
    };
    pid_t pid = 100;
    std::vector<pid_t> expected;
    for (const Case& c : cases) {
        ProcessInfo& p = table.add(++pid, c.program);
        p.unitAppIds = c.unit;
        p.launchedDesktopFile = c.launchedFrom;
        p.byLoader = c.byLoader;
        if (c.byLoader) p.programs.push_back({fakeProgramFile("/opt/game/game"), "/opt/game/game"});
        if (c.ended) expected.push_back(pid);
    }
    blocker.update({"org.example.Game"});
    EXPECT_EQ(terminatedPids(), expected);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const bool ended = std::find(expected.begin(), expected.end(), pid_t(101 + i)) != expected.end();
        EXPECT_EQ(std::count(table.terminated.begin(), table.terminated.end(),
                             std::pair<pid_t, std::uint64_t>{pid_t(101 + i), 1000}) == 1,
                  ended)
            << cases[i].what;
    }
}

TEST_F(Blocker, AProcessThatMapsABlockedProgramsFileRunsIt) {
    table.own = fakeProgramFile("/usr/bin/kivo");
    struct Case {
        std::string what;
        std::string executable;
        std::vector<std::string> mapped;
        bool ended;
    };
    const std::vector<Case> cases = {
        {"a changed copy of the loader that mapped the game", "/home/u/ld2",
         {"/usr/lib/libc.so.6", "/opt/game/game"}, true},
        {"a launcher of its own that mapped the game", "/home/u/launch", {"/opt/game/game"}, true},
        {"a program that mapped only libraries", "/usr/bin/unknown", {"/usr/lib/libc.so.6"}, false},
        {"a program that mapped another app's program", "/usr/bin/unknown", {"/opt/chat/chat"}, false},
        // What spares a process still does: its own executable.
        {"kivo, mapping the game", "/usr/bin/kivo", {"/opt/game/game"}, false},
        {"the file manager, mapping the game", "/usr/bin/files", {"/opt/game/game"}, false},
    };
    pid_t pid = 200;
    std::vector<pid_t> expected;
    for (const Case& c : cases) {
        ProcessInfo& p = table.add(++pid, c.executable);
        for (const std::string& file : c.mapped) p.mapped.push_back({fakeProgramFile(file), file});
        if (c.ended) expected.push_back(pid);
    }
    blocker.update({"org.example.Game"});
    EXPECT_EQ(terminatedPids(), expected);
    EXPECT_EQ(notices, (std::vector<std::pair<std::string, std::string>>{{"Spiel", "org.example.Game"}}));

    // Libraries mapped only after the first look (the exec had only just happened): a new look.
    table.add(300, "/home/u/ld2");
    scheduler.advance(250ms);
    EXPECT_EQ(terminatedPids(), expected);
    auto late = std::find_if(table.processes.begin(), table.processes.end(), [](auto& p) { return p.pid == 300; });
    ASSERT_NE(late, table.processes.end());
    late->mapped = {{fakeProgramFile("/opt/game/game"), "/opt/game/game"}};
    scheduler.advance(250ms);
    EXPECT_EQ(table.terminated.back(), (std::pair<pid_t, std::uint64_t>{300, 1000}));
}

TEST_F(Blocker, NamesFallBackToTheId) {
    table.add(50, "/opt/nameless");
    table.addInUnit(51, "not.installed");
    blocker.update({"nameless", "not.installed"});
    EXPECT_EQ(notices, (std::vector<std::pair<std::string, std::string>>{{"nameless", "nameless"},
                                                                         {"not.installed", "not.installed"}}));
}

TEST(BlockerByContent, ACopyIsFoundOffTheCallersThreadAndEachFileIsReadOnce) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    auto write = [&](const QString& name, const QByteArray& content) {
        QFile f(dir.path() + "/" + name);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
        f.close();
        const std::string path = f.fileName().toStdString();
        return ProgramFile{*fileIdentityAt(path), path};
    };
    const ProgramFile game = write("game", "the game's code, version 1");
    const ProgramFile copy = write("copy", "the game's code, version 1");
    const ProgramFile sameSize = write("other", "the other code, version 1!");
    const ProgramFile smaller = write("small", "tiny");
    const ProgramFile kivo = write("kivo", "kivo's own code");
    const ProgramFile kivoCopy = write("kivo-copy", "kivo's own code");
    ASSERT_EQ(game.identity.size, copy.identity.size);
    ASSERT_EQ(game.identity.size, sameSize.identity.size);

    DesktopEntry entry = fakeEntry("org.example.Game", "Spiel");
    entry.programs = {game.path};
    entry.programFiles = {game.identity};
    DesktopEntryIndex index = fakeDesktopEntries({entry});
    ManualClock clock;
    ManualScheduler scheduler{clock};
    FakeProcessTable table;
    // Two processes of each file: each file is read once, not once per process, even while both
    // wait for it.
    table.addRunning(1, copy);
    table.addRunning(2, sameSize);
    table.addRunning(3, smaller);
    table.addRunning(4, copy);
    table.addRunning(5, sameSize);
    // Another copy of kivo is kivo too, whatever its hints say; its program (the same size) is never
    // compared with the game's.
    table.own = kivo.identity;
    table.ownPath = kivo.path;
    table.addRunning(6, kivoCopy).unitAppIds = {"org.example.Game"};
    AppBlocker blocker{table, index, scheduler};
    blocker.update({"org.example.Game"});
    // The files are read on the worker: nothing is known yet when the sweep returns to this thread,
    // and nothing that waits for a hash has been ended.
    EXPECT_EQ(blocker.filesHashed(), 0);
    EXPECT_TRUE(table.terminated.empty());
    EXPECT_TRUE(blocker.hashing());

    // The hashes arrive later: the waiting processes are looked at again then, without a poll.
    ASSERT_TRUE(waitUntil([&] { return !blocker.hashing(); }));
    EXPECT_EQ(scheduler.pendingCount(), 1u);
    EXPECT_EQ(table.listCalls, 1);
    std::sort(table.terminated.begin(), table.terminated.end());
    EXPECT_EQ(table.terminated, (std::vector<std::pair<pid_t, std::uint64_t>>{{1, 1000}, {4, 1000}}));
    // The game, the copy and the other file of the same size, kivo and its copy; never the smaller.
    EXPECT_EQ(blocker.filesHashed(), 5);

    // More processes of the same files: nothing is read again, the copy is ended at once.
    table.addRunning(7, copy);
    table.addRunning(8, sameSize);
    scheduler.advance(250ms);
    EXPECT_FALSE(blocker.hashing());
    EXPECT_EQ(table.terminated.back(), (std::pair<pid_t, std::uint64_t>{7, 1000}));
    EXPECT_EQ(table.terminated.size(), 3u);
    EXPECT_EQ(blocker.filesHashed(), 5);
}

TEST(BlockerByContent, AProcessThatMayBeKivoIsNotEndedBeforeItsHashIsKnown) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // kivo's own program, and a file of its size that hints name the game with: only the hashes
    // can tell whether it is kivo.
    for (const char* name : {"kivo", "lookalike"}) {
        QFile f(dir.path() + "/" + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        const QByteArray code = QByteArray("code of ") + name;
        f.write(code + QByteArray(32 - code.size(), '.'));
    }
    const std::string kivo = (dir.path() + "/kivo").toStdString();
    const std::string lookalike = (dir.path() + "/lookalike").toStdString();
    DesktopEntryIndex index = fakeDesktopEntries({fakeEntry("org.example.Game", "Spiel", {"/opt/game/game"})});
    ManualClock clock;
    ManualScheduler scheduler{clock};
    FakeProcessTable table;
    table.own = *fileIdentityAt(kivo);
    table.ownPath = kivo;
    table.addRunning(1, {*fileIdentityAt(lookalike), lookalike}).unitAppIds = {"org.example.Game"};
    AppBlocker blocker{table, index, scheduler};
    blocker.update({"org.example.Game"});
    EXPECT_TRUE(table.terminated.empty());
    ASSERT_TRUE(waitUntil([&] { return !blocker.hashing(); }));
    EXPECT_EQ(table.terminated, (std::vector<std::pair<pid_t, std::uint64_t>>{{1, 1000}}));
}

namespace {

// Files of the game and a copy of it, for the tests of reading that goes wrong.
struct GameAndCopy {
    QTemporaryDir dir;
    ProgramFile game, copy;
    DesktopEntryIndex index;

    GameAndCopy() : index(DesktopEntryIndex::fromEntries({})) {
        for (const char* name : {"game", "copy"}) {
            QFile f(dir.path() + "/" + name);
            EXPECT_TRUE(f.open(QIODevice::WriteOnly));
            f.write("the game's code, version 1");
        }
        game = {*fileIdentityAt((dir.path() + "/game").toStdString()), (dir.path() + "/game").toStdString()};
        copy = {*fileIdentityAt((dir.path() + "/copy").toStdString()), (dir.path() + "/copy").toStdString()};
        DesktopEntry entry = fakeEntry("org.example.Game", "Spiel");
        entry.programs = {game.path};
        entry.programFiles = {game.identity};
        index = fakeDesktopEntries({entry});
    }
};

}  // namespace

TEST(BlockerByContent, ACopyWhoseTimesChangedSinceItWasListedIsFound) {
    GameAndCopy files;
    ManualClock clock;
    ManualScheduler scheduler{clock};
    FakeProcessTable table;
    table.addRunning(1, files.copy);
    // Touched after the list was made (a loop that touches it while it runs): another time, the
    // same file and content.
    const timespec times[2] = {{1'000'000, 0}, {1'000'000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, files.copy.path.c_str(), times, 0), 0);
    AppBlocker blocker{table, files.index, scheduler};
    blocker.update({"org.example.Game"});
    ASSERT_TRUE(waitUntil([&] { return !blocker.hashing(); }));
    EXPECT_EQ(table.terminated, (std::vector<std::pair<pid_t, std::uint64_t>>{{1, 1000}}));
}

TEST(BlockerByContent, AFileThatCouldNotBeOpenedJustNowIsReadAtALaterPollNeverInALoop) {
    GameAndCopy files;
    ManualClock clock;
    ManualScheduler scheduler{clock};
    FakeProcessTable table;
    table.addRunning(1, files.copy);
    table.failingOpens = 2;  // no descriptor left, twice
    AppBlocker blocker{table, files.index, scheduler};
    blocker.update({"org.example.Game"});
    // Failed at once: the process waits, and nothing is opened again before the next poll, also
    // not when the game's own hash arrives.
    EXPECT_EQ(table.openCalls, 1);
    ASSERT_TRUE(waitUntil([&] { return !blocker.hashing(); }));
    EXPECT_EQ(table.openCalls, 1);
    EXPECT_TRUE(table.terminated.empty());

    // Fails again at the next poll; then waits twice as long before the third try, which works.
    scheduler.advance(250ms);
    EXPECT_EQ(table.openCalls, 2);
    scheduler.advance(250ms);
    EXPECT_EQ(table.openCalls, 2);
    scheduler.advance(250ms);
    EXPECT_EQ(table.openCalls, 3);
    ASSERT_TRUE(waitUntil([&] { return !blocker.hashing(); }));
    EXPECT_EQ(table.terminated, (std::vector<std::pair<pid_t, std::uint64_t>>{{1, 1000}}));
}

TEST_F(Blocker, TheBlockedProgramsAreWatchedWhileBlocked) {
    blocker.update({"org.example.Game", "org.example.Chat"});
    std::vector<std::string> watched = table.watched;
    std::sort(watched.begin(), watched.end());
    EXPECT_EQ(watched, (std::vector<std::string>{"/opt/chat/chat", "/opt/game/game"}));
    blocker.update({"org.example.Chat"});
    EXPECT_EQ(table.watched, std::vector<std::string>{"/opt/chat/chat"});
    blocker.update({});
    EXPECT_TRUE(table.watched.empty());
}

// The package database is read off the poll: what it shows to be a blocked app's program is closed once
// it has answered, also when it was running before; what was closed already is not announced again.
TEST(BlockerAndPackages, WhatThePackageDatabaseShowsIsClosedOnceItHasAnswered) {
    ManualClock clock;
    ManualScheduler scheduler{clock};
    FakeProcessTable table;
    auto facts = std::make_shared<FakeProgramFacts>();
    facts->add("/usr/bin/chromium", ProgramKind::script);
    facts->add("/usr/lib/chromium/chromium");
    auto packages = std::make_shared<FakePackageDatabase>();
    packages->install("chromium", {"/usr/share/applications/chromium.desktop", "/usr/bin/chromium"},
                      {"/usr/lib/chromium/chromium"});
    DesktopEntryIndex index = fakeDesktopEntries({fakeEntry("chromium", "Chromium", {"/usr/bin/chromium"})});
    table.add(1, "/usr/lib/chromium/chromium");
    table.addInUnit(2, "chromium");
    // Signals are refused, so what was ended stays listed, as a process does for a moment after its
    // signal: it must not be ended and announced a second time when every process is looked at again.
    table.terminateSucceeds = false;
    AppBlocker blocker{table, index, scheduler, ProgramSources{packages, {}, facts}};
    std::vector<std::string> notices;
    blocker.onBlocked = [&](const std::string&, const std::string& id) { notices.push_back(id); };
    int read = 0;
    QObject::connect(&blocker, &AppBlocker::programsRead, [&] { ++read; });
    blocker.update({"chromium"});
    // The launch named the app: closed at once. Its real program only once the database has answered.
    EXPECT_EQ(table.terminated, (std::vector<std::pair<pid_t, std::uint64_t>>{{2, 1000}}));
    EXPECT_TRUE(blocker.readingPackages());
    ASSERT_TRUE(waitUntil([&] { return read == 1; }));
    EXPECT_FALSE(blocker.readingPackages());
    EXPECT_EQ(table.terminated, (std::vector<std::pair<pid_t, std::uint64_t>>{{2, 1000}, {1, 1000}}));
    EXPECT_EQ(notices, (std::vector<std::string>{"chromium", "chromium"}));
    // Watched from now on, and a later start is closed by the next poll.
    EXPECT_NE(std::find(table.watched.begin(), table.watched.end(), "/usr/lib/chromium/chromium"), table.watched.end());
    table.add(3, "/usr/lib/chromium/chromium");
    scheduler.advance(250ms);
    EXPECT_EQ(table.terminated.back(), (std::pair<pid_t, std::uint64_t>{3, 1000}));
    EXPECT_EQ(packages->questions.load() > 0, true);
}
