// The desktop-entry index over folders of the test's own: which folder wins an id, ids of entries in
// sub-folders, the German name, the programs an entry names (through env, quoting, PATH and
// symbolic links, never a generic launcher), and the flags the picker and the exemption read.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/desktop_entries.h"

using namespace kivo::app;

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

    // Program lookup: only shown Application entries, both when two name the same program.
    EXPECT_EQ(index.idsForFile(file(bin + "/realprog")), std::vector<std::string>{"foo"});
    EXPECT_EQ(index.idsForFile(file(bin + "/linkprog")), std::vector<std::string>{"foo"});
    EXPECT_EQ(index.find("foo")->programFiles, std::vector<FileIdentity>{file(bin + "/realprog")});
    EXPECT_EQ(index.idForFile((system + "/kde/bar.desktop").toStdString()), std::optional<std::string>("kde-bar"));
    EXPECT_EQ(index.idForFile("/nowhere.desktop"), std::nullopt);

    // An app installed later is found by the next scan.
    writeFile(system + "/new.desktop", "[Desktop Entry]\nType=Application\nName=New\nExec=linkprog\n");
    EXPECT_EQ(index.find("new"), nullptr);
    index.rescan();
    ASSERT_NE(index.find("new"), nullptr);
    EXPECT_EQ(index.idsForFile(file(bin + "/realprog")), (std::vector<std::string>{"foo", "new"}));

    // The program replaced on disk (an update): a process of the new file is found through the path
    // the entry names, and only when that path names the new file in our view.
    const FileIdentity before = file(bin + "/realprog");
    writeFile(bin + "/realprog.new", "#!/bin/sh\n# new version\n", kExecutable);
    ASSERT_EQ(::rename(QFile::encodeName(bin + "/realprog.new").constData(), QFile::encodeName(bin + "/realprog").constData()), 0);
    const FileIdentity after = file(bin + "/realprog");
    ASSERT_FALSE(after.sameFile(before));
    EXPECT_TRUE(index.idsForFile(after).empty());
    EXPECT_EQ(index.idsForFile(after, real(bin + "/realprog")), (std::vector<std::string>{"foo", "new"}));
    EXPECT_EQ(index.idsForFile(after), (std::vector<std::string>{"foo", "new"}));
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

TEST(DesktopEntryDirectories, FollowXdgVariables) {
    const QByteArray savedHome = qgetenv("XDG_DATA_HOME");
    setenv("XDG_DATA_HOME", "/data/home", 1);
    setenv("XDG_DATA_DIRS", "/a:relative:/b/", 1);
    EXPECT_EQ(DesktopEntryIndex::standardDirectories(),
              (std::vector<QString>{"/data/home/applications", "/a/applications", "/b/applications"}));
    unsetenv("XDG_DATA_DIRS");
    EXPECT_EQ(
        DesktopEntryIndex::standardDirectories(),
        (std::vector<QString>{"/data/home/applications", "/usr/local/share/applications", "/usr/share/applications"}));
    qputenv("XDG_DATA_HOME", savedHome);
}
