// The app blocker over a fake process table and fixed desktop entries: what is exempt, when it
// sweeps and polls (never while nothing is blocked), one notice per app and sweep, each process ended
// once, and a process that is also kivo or part of the desktop never touched.

#include <gtest/gtest.h>

#include "agent/app_blocker.h"
#include "fake_desktop_entries.h"
#include "fake_process_table.h"
#include "manual_scheduler.h"

using namespace kivo::app;
using namespace kivo::app::test;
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
        fakeEntry("org.example.Panel", "Panel", {"/usr/bin/panel"}, {}, true),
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
                                 "org.example.Panel", "org.gnome.Shell", "polkit-gnome-authentication-agent-1"}) {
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
                                           {"org.example.Panel", true},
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

TEST_F(Blocker, EachProcessIsEndedOnce) {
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
}

TEST_F(Blocker, AnAppThatIsAlreadyEndingIsNotAnnounced) {
    table.add(35, "/opt/game/game");
    table.ending = {35};
    blocker.update({"org.example.Game"});
    EXPECT_EQ(table.terminated.size(), 1u);
    EXPECT_TRUE(notices.empty());
}

TEST_F(Blocker, ProcessesThatAreAlsoKivoOrTheDesktopAreLeftAlone) {
    // Runs a blocked program, but lives in kivo's own app unit (started by kivo) or is the file
    // manager by its launcher: never touched.
    table.add(40, "/opt/game/game").unitAppIds = {"com.tarnholm.kivo.mac"};
    table.add(41, "/opt/game/game").launchedDesktopFile = "/usr/share/applications/org.gnome.Files.desktop";
    // Started from a terminal: the terminal's hints and its own program; blocked as itself.
    ProcessInfo& fromTerminal = table.add(42, "/opt/game/game");
    fromTerminal.unitAppIds = {"org.gnome.Terminal"};
    blocker.update({"org.example.Game"});
    EXPECT_EQ(terminatedPids(), std::vector<pid_t>{42});
}

TEST_F(Blocker, NamesFallBackToTheId) {
    table.add(50, "/opt/nameless");
    table.addInUnit(51, "not.installed");
    blocker.update({"nameless", "not.installed"});
    EXPECT_EQ(notices, (std::vector<std::pair<std::string, std::string>>{{"nameless", "nameless"},
                                                                         {"not.installed", "not.installed"}}));
}
