// The desktop-entry index over folders of the test's own: which folder wins an id, every entry of
// an id kept, ids of entries in sub-folders, the German name, the programs an entry names (through
// env, quoting, PATH and symbolic links, never a generic launcher), the flags the picker and the
// exemption read, which entries and programs are the system's (in a private root-owned folder, see
// system_data_folder.h), and the folders read whatever the session names.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/desktop_entries.h"
#include "system_data_folder.h"

using namespace kivo::app;

static const bool kSystemFolder = kivo::app::test::enterPrivateSystemDataFolder();

namespace {

void writeFile(const QString& path, const QByteArray& content, QFile::Permissions perms = {}) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    f.write(content);
    f.close();
    if (perms) f.setPermissions(perms);
}

const QFile::Permissions kExecutable = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                                       QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther;

class DesktopEntries : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        root = dir.path();
        user = root + "/user/applications";
        system = root + "/system/applications";
        bin = root + "/bin";
        writeFile(bin + "/realprog", "#!/bin/sh\n", kExecutable);
        QFile::link(bin + "/realprog", bin + "/linkprog");
        writeFile(root + "/with space/prog$1", "#!/bin/sh\n", kExecutable);
        savedPath = std::getenv("PATH") ? std::getenv("PATH") : "";
        setenv("PATH", (bin.toStdString() + ":/usr/bin:/bin").c_str(), 1);
    }
    void TearDown() override { setenv("PATH", savedPath.c_str(), 1); }

    std::string real(const QString& path) { return QFileInfo(path).canonicalFilePath().toStdString(); }
    FileIdentity file(const QString& path) { return *fileIdentityAt(real(path)); }

    QTemporaryDir dir;
    QString root, user, system, bin;
    std::string savedPath;
};

}  // namespace

TEST_F(DesktopEntries, FoldersIdsNamesAndFlags) {
    writeFile(user + "/foo.desktop", "[Desktop Entry]\nType=Application\nName=Foo (user)\nExec=realprog\n");
    writeFile(system + "/foo.desktop", "[Desktop Entry]\nType=Application\nName=Foo (system)\nExec=realprog\n");
    writeFile(system + "/kde/bar.desktop",
              "[Desktop Entry]\nType=Application\nName=Bar\nName[de]=Balken\nName[de_DE]=Stange\nIcon=bar-icon\n"
              "Categories=Utility;Settings;\nNoDisplay=true\n");
    writeFile(system + "/de.desktop", "# comment\n[Desktop Entry]\nName=English\nName[de]=Deutsch\nType=Link\n");
    writeFile(system + "/hidden.desktop",
              "[Desktop Entry]\nType=Application\nName=Hidden\nHidden=true\nExec=realprog\n");
    writeFile(system + "/not-an-entry.desktop", "just text\n");

    DesktopEntryIndex index({user, system});
    ASSERT_NE(index.find("foo"), nullptr);
    EXPECT_EQ(index.find("foo")->name, "Foo (user)");  // the first folder wins
    EXPECT_EQ(index.find("foo")->path, user + "/foo.desktop");

    const DesktopEntry* bar = index.find("kde-bar");  // sub-folder: "/" becomes "-"
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->name, "Stange");
    EXPECT_EQ(bar->icon, "bar-icon");
    EXPECT_EQ(bar->categories, (std::vector<std::string>{"Utility", "Settings"}));
    EXPECT_TRUE(bar->noDisplay);
    EXPECT_FALSE(bar->hidden);

    ASSERT_NE(index.find("de"), nullptr);
    EXPECT_EQ(index.find("de")->name, "Deutsch");
    EXPECT_EQ(index.find("de")->type, "Link");
    ASSERT_NE(index.find("hidden"), nullptr);
    EXPECT_TRUE(index.find("hidden")->hidden);
    EXPECT_EQ(index.find("not-an-entry"), nullptr);

    // The entry the first folder shadows is kept, after it.
    const std::vector<const DesktopEntry*> foos = index.entriesOf("foo");
    ASSERT_EQ(foos.size(), 2u);
    EXPECT_EQ(foos[0], index.find("foo"));
    EXPECT_EQ(foos[1]->path, system + "/foo.desktop");
    EXPECT_EQ(index.entries().size(), 5u);
    EXPECT_TRUE(index.entriesOf("nowhere").empty());
    // Below /tmp, which everybody may write to: nobody's entries vouch for anything.
    for (const DesktopEntry& e : index.entries()) EXPECT_FALSE(e.system) << e.path.toStdString();

    // Program lookup: Application entries of every folder, hidden ones too, each id once.
    EXPECT_EQ(index.idsForFile(file(bin + "/realprog")), (std::vector<std::string>{"foo", "hidden"}));
    EXPECT_EQ(index.idsForFile(file(bin + "/linkprog")), (std::vector<std::string>{"foo", "hidden"}));
    EXPECT_EQ(index.entriesForFile(file(bin + "/realprog")).size(), 3u);
    EXPECT_EQ(index.find("foo")->programFiles, std::vector<FileIdentity>{file(bin + "/realprog")});
    EXPECT_EQ(index.idForFile((system + "/kde/bar.desktop").toStdString()), std::optional<std::string>("kde-bar"));
    EXPECT_EQ(index.idForFile("/nowhere.desktop"), std::nullopt);

    // An app installed later is found by the next scan.
    writeFile(system + "/new.desktop", "[Desktop Entry]\nType=Application\nName=New\nExec=linkprog\n");
    EXPECT_EQ(index.find("new"), nullptr);
    index.rescan();
    ASSERT_NE(index.find("new"), nullptr);
    EXPECT_EQ(index.idsForFile(file(bin + "/realprog")), (std::vector<std::string>{"foo", "hidden", "new"}));

    // The program replaced on disk (an update): a process of the new file is found through the path
    // the entry names, and only when that path names the new file in our view.
    const FileIdentity before = file(bin + "/realprog");
    writeFile(bin + "/realprog.new", "#!/bin/sh\n# new version\n", kExecutable);
    ASSERT_EQ(::rename(QFile::encodeName(bin + "/realprog.new").constData(), QFile::encodeName(bin + "/realprog").constData()), 0);
    const FileIdentity after = file(bin + "/realprog");
    ASSERT_FALSE(after.sameFile(before));
    EXPECT_TRUE(index.idsForFile(after).empty());
    EXPECT_EQ(index.idsForFile(after, real(bin + "/realprog")), (std::vector<std::string>{"foo", "hidden", "new"}));
    EXPECT_EQ(index.idsForFile(after), (std::vector<std::string>{"foo", "hidden", "new"}));
    writeFile(bin + "/impostor", "#!/bin/sh\n", kExecutable);
    EXPECT_TRUE(index.idsForFile(file(bin + "/impostor"), real(bin + "/realprog")).empty());
}

TEST_F(DesktopEntries, ProgramsAnEntryNames) {
    const std::string realprog = real(bin + "/realprog");
    const std::string spaced = real(root + "/with space/prog$1");
    struct Case {
        QByteArray exec;
        std::vector<std::string> programs;
    };
    const std::vector<Case> cases = {
        {"Exec=realprog %U", {realprog}},
        {"Exec=linkprog", {realprog}},  // a symbolic link: the real file, as /proc/<pid>/exe shows it
        {"Exec=" + (bin + "/realprog").toUtf8() + " --new-window", {realprog}},
        {"Exec=env GDK_BACKEND=x11 -u FOO BAR=1 realprog %F", {realprog}},
        // Quoted, with a space and a "$" (escaped for Exec, then for the key file).
        {"Exec=\"" + (root + "/with space/prog\\\\$1").toUtf8() + "\" %f", {spaced}},
        {"TryExec=realprog\nExec=sh -c \"realprog; sleep 1\"", {realprog}},
        // Generic launchers say nothing about which app a process is.
        {"Exec=sh -c \"realprog\"", {}},
        {"Exec=/usr/bin/env python3 /opt/tool.py", {}},
        {"Exec=flatpak run org.example.App", {}},
        {"Exec=no-such-program-anywhere", {}},
        {"Exec=relative/realprog", {}},
        {"Exec=", {}},
    };
    int n = 0;
    for (const Case& c : cases) {
        const QString path = system + "/case" + QString::number(n++) + ".desktop";
        writeFile(path, "[Desktop Entry]\nType=Application\nName=Case\n" + c.exec +
                            "\n[Desktop Action new]\nExec=" + (bin + "/otherprog").toUtf8() + "\n");
        auto entry = DesktopEntryIndex::parseFile(path);
        ASSERT_TRUE(entry.has_value()) << c.exec.toStdString();
        EXPECT_EQ(entry->programs, c.programs) << c.exec.toStdString();
    }
}

// The loader run by hand launches the program after its options; the loader and libraries are
// mapped by every process and never an entry's program. Whether Exec hands arguments of its own.
TEST_F(DesktopEntries, TheLoaderLaunchesItsProgramAndLibrariesAreNoProgram) {
    auto firstThere = [](std::initializer_list<const char*> paths) {
        for (const char* p : paths)
            if (QFile::exists(p)) return QByteArray(p);
        return QByteArray();
    };
    const QByteArray loader = firstThere({"/lib64/ld-linux-x86-64.so.2", "/lib/ld-linux-aarch64.so.1"});
    const QByteArray libc = firstThere({"/lib/x86_64-linux-gnu/libc.so.6", "/lib/aarch64-linux-gnu/libc.so.6"});
    ASSERT_FALSE(loader.isEmpty());
    ASSERT_FALSE(libc.isEmpty());
    const std::string realprog = real(bin + "/realprog");
    const QByteArray prog = (bin + "/realprog").toUtf8();
    struct Case {
        QByteArray exec;
        std::vector<std::string> programs;
        bool arguments;
    };
    const std::vector<Case> cases = {
        {"Exec=" + loader + " " + prog, {realprog}, false},
        {"Exec=" + loader + " --library-path /opt/lib --inhibit-cache " + prog + " %U", {realprog}, false},
        {"Exec=" + loader, {}, false},
        {"Exec=" + libc, {}, false},
        {"Exec=realprog %U", {realprog}, false},
        {"Exec=realprog --app-id=abc %U", {realprog}, true},
        {"Exec=realprog -e htop", {realprog}, true},
    };
    int n = 0;
    for (const Case& c : cases) {
        const QString path = system + "/loader" + QString::number(n++) + ".desktop";
        writeFile(path, "[Desktop Entry]\nType=Application\nName=Case\n" + c.exec + "\n");
        auto entry = DesktopEntryIndex::parseFile(path);
        ASSERT_TRUE(entry.has_value()) << c.exec.toStdString();
        EXPECT_EQ(entry->programs, c.programs) << c.exec.toStdString();
        EXPECT_EQ(entry->execArguments, c.arguments) << c.exec.toStdString();
    }
}

TEST_F(DesktopEntries, EveryEntryOfAnIdAndWhichAreTheSystems) {
    KIVO_REQUIRE_SYSTEM_DATA_FOLDER();
    const QString systemApps = QString(kivo::app::test::kSystemDataFolder) + "/applications";
    const QByteArray head = "[Desktop Entry]\nType=Application\n";
    // The system's: a file manager running an installed program, and an app named by its program's
    // name, which the user's PATH finds in a folder of the user's.
    writeFile(systemApps + "/files.desktop",
              head + "Name=Dateien\nExec=/bin/sleep 1\nCategories=System;FileManager;\n");
    writeFile(systemApps + "/game.desktop", head + "Name=Spiel\nExec=realprog\n");
    // The user's copies of both, shadowing them: one hidden that runs the game through a shell.
    writeFile(user + "/game.desktop", head + "Name=Spiel\nHidden=true\nExec=sh -c \"realprog --fast\"\n");
    writeFile(user + "/files.desktop", head + "Name=Meine Dateien\nExec=linkprog\nCategories=FileManager;\n");
    const FileIdentity sleepFile = file("/bin/sleep");
    const FileIdentity gameFile = file(bin + "/realprog");

    DesktopEntryIndex index({user, systemApps});
    const std::vector<const DesktopEntry*> games = index.entriesOf("game");
    ASSERT_EQ(games.size(), 2u);
    EXPECT_EQ(index.find("game"), games[0]);
    EXPECT_TRUE(games[0]->hidden);
    EXPECT_TRUE(games[0]->programs.empty());
    EXPECT_FALSE(games[0]->system);
    EXPECT_TRUE(games[1]->system);
    EXPECT_EQ(games[1]->programs, std::vector<std::string>{real(bin + "/realprog")});
    EXPECT_EQ(games[1]->systemPrograms, std::vector<bool>{false});
    EXPECT_FALSE(games[1]->runsSystemProgram(gameFile));

    const std::vector<const DesktopEntry*> files = index.entriesOf("files");
    ASSERT_EQ(files.size(), 2u);
    EXPECT_FALSE(files[0]->system);
    EXPECT_EQ(files[0]->systemPrograms, std::vector<bool>{false});
    EXPECT_FALSE(files[0]->runsSystemProgram(gameFile));
    EXPECT_TRUE(files[1]->system);
    EXPECT_EQ(files[1]->systemPrograms, std::vector<bool>{true});
    EXPECT_TRUE(files[1]->runsSystemProgram(sleepFile));
    EXPECT_FALSE(files[1]->runsSystemProgram(gameFile));

    // The game's program is the game's through the shadowed entry, and the user's file manager's.
    EXPECT_EQ(index.idsForFile(gameFile), (std::vector<std::string>{"files", "game"}));
    EXPECT_EQ(index.idsForFile(sleepFile), std::vector<std::string>{"files"});

    // An entry in a system folder the session leaves out is found all the same.
    writeFile(systemApps + "/out-of-view.desktop", head + "Name=Abseits\nExec=/bin/sleep 2\n");
    const QByteArray savedDirs = qgetenv("XDG_DATA_DIRS");
    setenv("XDG_DATA_DIRS", (root + "/system").toUtf8().constData(), 1);
    DesktopEntryIndex standard;
    qputenv("XDG_DATA_DIRS", savedDirs);
    const DesktopEntry* outOfView = standard.find("out-of-view");
    ASSERT_NE(outOfView, nullptr);
    EXPECT_TRUE(outOfView->system);
}

TEST(DesktopEntryDirectories, FollowXdgVariablesAndAlwaysReadTheSystemFolders) {
    const QByteArray savedHome = qgetenv("XDG_DATA_HOME");
    setenv("XDG_DATA_HOME", "/data/home", 1);
    const QString home = QDir::homePath();
    // After the session's folders, whatever it names: the system's usual ones and the user's Flatpak
    // exports, each once.
    const std::vector<QString> always = {"/usr/local/share/applications",
                                         "/usr/share/applications",
                                         "/var/lib/flatpak/exports/share/applications",
                                         "/var/lib/snapd/desktop/applications",
                                         "/data/home/flatpak/exports/share/applications",
                                         home + "/.local/share/flatpak/exports/share/applications"};
    struct Case {
        const char* dataDirs;  // nullptr: unset
        std::vector<QString> session;
    };
    const std::vector<Case> cases = {
        {"/a:relative:/b/", {"/data/home/applications", "/a/applications", "/b/applications"}},
        {nullptr, {"/data/home/applications"}},  // the default: /usr/local/share:/usr/share
        {"/opt/x:/usr/share/:/usr//share:/opt/x", {"/data/home/applications", "/opt/x/applications",
                                                   "/usr/share/applications"}},
        {"/var/lib/flatpak/exports/share", {"/data/home/applications", "/var/lib/flatpak/exports/share/applications"}},
    };
    for (const Case& c : cases) {
        if (c.dataDirs) setenv("XDG_DATA_DIRS", c.dataDirs, 1);
        else unsetenv("XDG_DATA_DIRS");
        std::vector<QString> expected = c.session;
        for (const QString& dir : always)
            if (std::find(expected.begin(), expected.end(), dir) == expected.end()) expected.push_back(dir);
        EXPECT_EQ(DesktopEntryIndex::standardDirectories(), expected) << (c.dataDirs ? c.dataDirs : "(unset)");
    }
    unsetenv("XDG_DATA_DIRS");
    qputenv("XDG_DATA_HOME", savedHome);
}
