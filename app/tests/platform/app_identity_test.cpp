// Which app a process belongs to: the systemd unit names launchers give apps, the cgroup lines that
// carry them, and the union of every hint a process has.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_desktop_entries.h"
#include "platform/app_identity.h"

using namespace kivo::app;
using kivo::app::test::fakeDesktopEntries;
using kivo::app::test::fakeEntry;
using kivo::app::test::fakeProgramFile;

namespace {

struct UnitCase {
    std::string unit;
    std::vector<std::string> ids;  // the expected ids, first one the proper reading
};

}  // namespace

TEST(AppIdentity, UnitNamesTable) {
    const std::vector<UnitCase> cases = {
        // GNOME, escaped dash in the id; launcher "gnome" gives a second reading that names no app.
        {"app-gnome-firefox\\x2desr-12345.scope", {"firefox-esr", "gnome-firefox-esr"}},
        {"app-org.gnome.Nautilus-2222.scope", {"org.gnome.Nautilus"}},
        {"app-flatpak-org.mozilla.firefox-3333.scope", {"org.mozilla.firefox", "flatpak-org.mozilla.firefox"}},
        {"app-org.gnome.Terminal@f00d.service", {"org.gnome.Terminal"}},
        {"app-kde-org.kde.dolphin@1a2b.service", {"org.kde.dolphin", "kde-org.kde.dolphin"}},
        {"app-firefox.service", {"firefox"}},
        // A launcher that did not escape the id's dashes: both readings.
        {"app-gnome-google-chrome-4444.scope", {"google-chrome", "gnome-google-chrome"}},
        {"snap.firefox.firefox.1f2e3d4c-aaaa.scope", {"firefox_firefox"}},
        // Not app units.
        {"vte-spawn-1234.scope", {}},
        {"session-2.scope", {}},
        {"app.slice", {}},
        {"app-org.gnome.Terminal.slice", {}},
        {"user@1000.service", {}},
        {"app-.scope", {}},
        {"app--1.scope", {}},
        {"app-firefox-.scope", {}},
        {"snap.firefox.scope", {}},
        {"", {}},
    };
    for (const UnitCase& c : cases) EXPECT_EQ(appIdsFromUnitName(c.unit), c.ids) << c.unit;
}

TEST(AppIdentity, CgroupTextsTable) {
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
        {"0::/user.slice/user-1000.slice/user@1000.service/app.slice/app-gnome-firefox\\x2desr-12345.scope\n",
         {"firefox-esr", "gnome-firefox-esr"}},
        // Hybrid hierarchy: the unified line says nothing, the systemd tree does.
        {"12:pids:/user.slice\n1:name=systemd:/user.slice/user-1000.slice/user@1000.service/app.slice/"
         "app-org.gnome.Nautilus-99.scope\n0::/\n",
         {"org.gnome.Nautilus"}},
        // An app's own sub-group below its unit.
        {"0::/user.slice/user-1000.slice/user@1000.service/app.slice/app-org.gnome.Epiphany-7.scope/tab-3\n",
         {"org.gnome.Epiphany"}},
        // A terminal's child runs in a scope of its own, below the terminal's slice: no app.
        {"0::/user.slice/user-1000.slice/user@1000.service/app.slice/app-org.gnome.Terminal.slice/"
         "vte-spawn-1a.scope\n",
         {}},
        {"0::/init.scope\n", {}},
        {"0::/\n", {}},
        {"", {}},
        {"garbage without colons", {}},
    };
    for (const auto& [text, ids] : cases) EXPECT_EQ(appIdsFromCgroup(text), ids) << text;
}

TEST(AppIdentity, AProcessCarriesEveryHintItHas) {
    DesktopEntryIndex index = fakeDesktopEntries({
        fakeEntry("org.gnome.Terminal", "Terminal", {"/usr/libexec/gnome-terminal-server"}),
        fakeEntry("sleepy", "Sleepy", {"/opt/sleepy/bin/sleepy"}),
        fakeEntry("sleepy-too", "Sleepy too", {"/opt/sleepy/bin/sleepy"}),
    });

    // Started from a terminal that was launched from the menu: the terminal's hints, and itself.
    ProcessInfo p;
    p.pid = 42;
    p.unitAppIds = {"org.gnome.Terminal"};
    p.launchedDesktopFile = "/usr/share/applications/org.gnome.Terminal.desktop";
    p.programs = {{fakeProgramFile("/opt/sleepy/bin/sleepy"), "/opt/sleepy/bin/sleepy"}};
    EXPECT_EQ(appIdsOf(p, index), (std::vector<std::string>{"org.gnome.Terminal", "sleepy", "sleepy-too"}));

    // A launched desktop file that the index does not hold still names its id.
    ProcessInfo q;
    q.launchedDesktopFile = "/home/u/.local/share/applications/gone.desktop";
    q.programs = {{fakeProgramFile("/usr/bin/unknown"), "/usr/bin/unknown"}};
    EXPECT_EQ(appIdsOf(q, index), std::vector<std::string>{"gone"});

    // A path alone is no file: the same path with another file is not the entry's program.
    ProcessInfo s;
    s.programs = {{fakeProgramFile("/elsewhere/sleepy"), "/opt/sleepy/bin/sleepy"}};
    EXPECT_TRUE(appIdsOf(s, index).empty());

    // No hint at all: no app, never touched.
    ProcessInfo r;
    r.programs = {{fakeProgramFile("/usr/bin/bash"), "/usr/bin/bash"}};
    EXPECT_TRUE(appIdsOf(r, index).empty());
}
