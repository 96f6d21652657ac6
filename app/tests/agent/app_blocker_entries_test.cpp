// The app blocker and the user's own desktop files, over a fake process table: only the system's
// entries can make an app part of the desktop (by its category, or an id of the fixed list), and
// spare a process only by a program the system installed; a blocked app's programs come from every
// entry of its id, the user's copies and the system's entry they shadow alike.

#include <gtest/gtest.h>

#include "agent/app_blocker.h"
#include "fake_desktop_entries.h"
#include "fake_process_table.h"
#include "manual_scheduler.h"

using namespace kivo::app;
using namespace kivo::app::test;

namespace {

const std::string kGame = "org.example.Game";
const std::string kGameProgram = "/opt/game/game";

// The system's entries every case starts from: the game, and the desktop's file manager.
std::vector<DesktopEntry> systemEntries() {
    return {fakeEntry(kGame, "Spiel", {kGameProgram}),
            fakeEntry("org.gnome.Nautilus", "Dateien", {"/usr/bin/nautilus"}, {"GNOME", "FileManager"})};
}

// An entry in the user's own folder.
DesktopEntry userEntry(const std::string& id, std::vector<std::string> programs,
                       std::vector<std::string> categories = {}) {
    return asUserEntry(fakeEntry(id, "Eigen", std::move(programs), std::move(categories)));
}

// The user's copy that hides an app from the menu, as menu editors write it.
DesktopEntry hiddenUserEntry(const std::string& id, std::vector<std::string> programs) {
    DesktopEntry e = userEntry(id, std::move(programs));
    e.hidden = true;
    return e;
}

}  // namespace

TEST(BlockerAndUserEntries, OnlyTheSystemsEntriesMakeAnAppPartOfTheDesktop) {
    struct Case {
        const char* what;
        std::vector<DesktopEntry> entries;
        std::string id;
        bool exempt;
    };
    const DesktopEntry systemFiles = fakeEntry("org.example.Files", "F", {}, {"FileManager"});
    const DesktopEntry systemTweaks = fakeEntry("org.example.Tweaks", "T", {}, {"Settings"});
    const std::vector<Case> cases = {
        {"a system entry in FileManager", {systemFiles}, "org.example.Files", true},
        {"a system entry in Settings", {systemTweaks}, "org.example.Tweaks", true},
        {"a user entry in FileManager", {userEntry("my-files", {kGameProgram}, {"FileManager"})}, "my-files", false},
        {"a user entry in Settings", {userEntry("my-settings", {kGameProgram}, {"Settings"})}, "my-settings", false},
        {"the user's copy of the game adding FileManager",
         {userEntry(kGame, {kGameProgram}, {"FileManager"}), fakeEntry(kGame, "Spiel", {kGameProgram})}, kGame, false},
        // The system's word stands, whatever the user's copy says.
        {"the user's copy of a settings app without its category",
         {userEntry("org.example.Tweaks", {}), systemTweaks}, "org.example.Tweaks", true},
        // An id of the fixed list is never blocked, whoever wrote an entry of it.
        {"a user nautilus.desktop", {userEntry("nautilus", {kGameProgram})}, "nautilus", true},
        {"the game with no entry in a category", systemEntries(), kGame, false},
    };
    for (const Case& c : cases) {
        DesktopEntryIndex index = fakeDesktopEntries(c.entries);
        EXPECT_EQ(AppBlocker::isExempt(c.id, index), c.exempt) << c.what;
    }
}

TEST(BlockerAndUserEntries, TheUsersEntriesNeitherSpareNorHideTheBlockedProgram) {
    struct Case {
        const char* what;
        std::vector<DesktopEntry> userEntries;  // before the system's entries: they shadow them
        std::string program;                    // what the process runs
        std::vector<std::string> unit;          // the app unit it runs in
        bool closed;
    };
    // A system file manager's entry that names its program by name, which the user's PATH finds as
    // the game.
    DesktopEntry systemFilesOnUserPath = fakeEntry("org.example.Files", "F", {kGameProgram}, {"FileManager"});
    systemFilesOnUserPath.systemPrograms = {false};
    const std::vector<Case> cases = {
        {"the game", {}, kGameProgram, {}, true},
        {"named by a user entry in FileManager", {userEntry("my-files", {kGameProgram}, {"FileManager"})},
         kGameProgram, {}, true},
        {"named by a user entry in Settings", {userEntry("my-settings", {kGameProgram}, {"Settings"})}, kGameProgram,
         {}, true},
        {"named by a user nautilus.desktop", {userEntry("nautilus", {kGameProgram})}, kGameProgram, {}, true},
        {"named by the user's org.gnome.Nautilus.desktop that shadows the system's",
         {userEntry("org.gnome.Nautilus", {kGameProgram}, {"FileManager"})}, kGameProgram, {}, true},
        {"named by a system file manager's entry as a file of the user's", {systemFilesOnUserPath}, kGameProgram, {},
         true},
        {"the user's copy of the game adding FileManager", {userEntry(kGame, {kGameProgram}, {"FileManager"})},
         kGameProgram, {}, true},
        {"the user's hidden copy of the game", {hiddenUserEntry(kGame, {kGameProgram})}, kGameProgram, {}, true},
        {"the user's copy of the game running it through a shell", {userEntry(kGame, {})}, kGameProgram, {}, true},
        {"the user's hidden copy naming a program of its own", {hiddenUserEntry(kGame, {"/home/user/bin/game"})},
         "/home/user/bin/game", {}, true},
        // The desktop's file manager stays, whatever hints it inherited and whatever the user wrote.
        {"the system's file manager in the game's unit", {}, "/usr/bin/nautilus", {kGame}, false},
        {"the system's file manager shadowed by the user's copy, in the game's unit",
         {userEntry("org.gnome.Nautilus", {"/home/user/bin/nautilus"})}, "/usr/bin/nautilus", {kGame}, false},
    };
    for (const Case& c : cases) {
        std::vector<DesktopEntry> entries = c.userEntries;
        for (DesktopEntry& e : systemEntries()) entries.push_back(std::move(e));
        DesktopEntryIndex index = fakeDesktopEntries(entries);
        ManualClock clock;
        ManualScheduler scheduler{clock};
        FakeProcessTable table;
        table.add(100, c.program).unitAppIds = c.unit;
        AppBlocker blocker{table, index, scheduler};
        std::vector<std::string> announced;
        blocker.onBlocked = [&](const std::string&, const std::string& id) { announced.push_back(id); };
        blocker.update({kGame});
        EXPECT_EQ(blocker.blocked(), std::set<std::string>{kGame}) << c.what;
        EXPECT_EQ(table.terminated.size(), c.closed ? 1u : 0u) << c.what;
        EXPECT_EQ(announced, c.closed ? std::vector<std::string>{kGame} : std::vector<std::string>{}) << c.what;
    }
}

TEST(BlockerAndUserEntries, EveryEntryOfABlockedIdGivesItsProgramsToWatch) {
    // The user's hidden copy names a program of its own and the game's; the system's entry, which it
    // shadows, the game's and a helper.
    DesktopEntryIndex index = fakeDesktopEntries({hiddenUserEntry(kGame, {"/home/user/bin/game", kGameProgram}),
                                                  userEntry("my-files", {"/usr/bin/other"}),
                                                  fakeEntry(kGame, "Spiel", {kGameProgram, "/opt/game/helper"})});
    ManualClock clock;
    ManualScheduler scheduler{clock};
    FakeProcessTable table;
    AppBlocker blocker{table, index, scheduler};
    blocker.update({kGame});
    // Each program once, though two entries name the game's; nothing of another id.
    std::vector<std::string> watched = table.watched;
    std::sort(watched.begin(), watched.end());
    EXPECT_EQ(watched, (std::vector<std::string>{"/home/user/bin/game", kGameProgram, "/opt/game/helper"}));
}
