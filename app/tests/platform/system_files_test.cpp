// Which files are the system's: root's, below folders that are root's and nobody else may write to,
// outside the user's own folders, and a link only when the system placed it. The root-owned tree is
// a private tmpfs over /usr/local/share (see system_data_folder.h); the machine's own programs are
// the system's too.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <string>
#include <vector>

#include "platform/system_files.h"
#include "system_data_folder.h"

using namespace kivo::app;

static const bool kSystemFolder = kivo::app::test::enterPrivateSystemDataFolder();

namespace {

void makeFile(const std::string& path, mode_t mode, uid_t owner = 0) {
    QFile f(QString::fromStdString(path));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path;
    f.write("[Desktop Entry]\n");
    f.close();
    ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
    ASSERT_EQ(::chown(path.c_str(), owner, 0), 0) << path;
}

void makeFolder(const std::string& path, mode_t mode, uid_t owner = 0) {
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(path))) << path;
    ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
    ASSERT_EQ(::chown(path.c_str(), owner, 0), 0) << path;
}

void makeLink(const std::string& target, const std::string& link) {
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0) << link;
}

}  // namespace

TEST(SystemFiles, OnlyWhatRootAloneCouldHavePutThere) {
    KIVO_REQUIRE_SYSTEM_DATA_FOLDER();
    const std::string sys = std::string(kivo::app::test::kSystemDataFolder) + "/kivo-test";
    QTemporaryDir tmp;  // below /tmp, which every user may write to (sticky)
    ASSERT_TRUE(tmp.isValid());
    const std::string open = tmp.path().toStdString();
    ASSERT_EQ(::chmod(open.c_str(), 0755), 0);

    makeFolder(sys, 0755);
    makeFile(sys + "/app.desktop", 0644);
    makeFile(sys + "/group-writable.desktop", 0664);
    makeFile(sys + "/others.desktop", 0644, 65534);
    makeFolder(sys + "/group-folder", 0775);
    makeFile(sys + "/group-folder/app.desktop", 0644);
    makeFolder(sys + "/sticky-folder", 01777);
    makeFile(sys + "/sticky-folder/app.desktop", 0644);
    makeFolder(sys + "/others-folder", 0755, 65534);
    makeFile(sys + "/others-folder/app.desktop", 0644);
    makeFolder(sys + "/others-folder/deeper", 0755);
    makeFile(sys + "/others-folder/deeper/app.desktop", 0644);
    // Root's files in the user's own folder (kivo run as root: its home is root's).
    makeFolder(sys + "/home/.local/share/applications", 0755);
    makeFile(sys + "/home/.local/share/applications/app.desktop", 0644);
    makeFolder(sys + "/data/applications", 0755);
    makeFile(sys + "/data/applications/app.desktop", 0644);
    makeFile(open + "/in-tmp.desktop", 0644);
    // Links: placed by the system to a system file, to a file in /tmp, placed by a user.
    makeLink(sys + "/app.desktop", sys + "/link.desktop");
    makeLink(open + "/in-tmp.desktop", sys + "/link-to-tmp.desktop");
    makeLink(sys + "/app.desktop", sys + "/home/.local/share/applications/link.desktop");
    makeLink(sys + "/app.desktop", open + "/link.desktop");
    // A folder reached through a user's link: the file lies in the system's folder all the same.
    makeLink(sys, open + "/folder-link");

    struct Case {
        std::string path;
        bool system;
    };
    const std::vector<Case> cases = {
        {sys + "/app.desktop", true},
        {sys + "/link.desktop", true},
        {open + "/folder-link/app.desktop", true},
        {"/bin/sleep", true},  // an installed program, through the /bin link of a merged /usr
        {sys + "/group-writable.desktop", false},
        {sys + "/others.desktop", false},
        {sys + "/group-folder/app.desktop", false},
        {sys + "/sticky-folder/app.desktop", false},
        {sys + "/others-folder/app.desktop", false},
        {sys + "/others-folder/deeper/app.desktop", false},
        {sys + "/home/.local/share/applications/app.desktop", false},
        {sys + "/data/applications/app.desktop", false},
        {open + "/in-tmp.desktop", false},
        {sys + "/link-to-tmp.desktop", false},
        {sys + "/home/.local/share/applications/link.desktop", false},
        {open + "/link.desktop", false},
        {sys + "/missing.desktop", false},
        {sys, false},  // a folder
        {"app.desktop", false},
        {"", false},
    };
    SystemFiles files({sys + "/home", "/", "relative", sys + "/data/"});
    for (const Case& c : cases) EXPECT_EQ(files.isSystemFile(c.path), c.system) << c.path;
    // The same answers from the cache of folders.
    for (const Case& c : cases) EXPECT_EQ(files.isSystemFile(c.path), c.system) << c.path << " (again)";
}
