// dpkg's database over a tree of its own: which package installed a file, in either spelling of a
// merged /usr and through links, and which of a package's files are its programs; lists that are
// empty, odd or missing cost nothing and break nothing. Then the machine's own database, once, with
// the time one full reading takes.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/package_database.h"
#include "wrapper_support.h"

using namespace kivo::app;
namespace fs = std::filesystem;

namespace {

// The first bytes of an ELF file of this type (2 = a program, 3 = a position-independent program
// or a shared library, 1 = a relocatable object), little-endian, 64-bit.
std::string elf(int type) {
    std::string header = std::string("\x7f" "ELF\x02\x01\x01", 7) + std::string(9, '\0');
    header += static_cast<char>(type);
    header += '\0';
    return header + std::string(46, '\0') + "kivo test program";
}

class PackageTree : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        root = dir.path().toStdString();
        fs::create_directories(root + "/usr/bin");
        fs::create_directories(root + "/usr/lib");
        fs::create_directories(root + "/var/lib/dpkg/info");
        // A merged /usr, with relative links as Debian makes them.
        fs::create_directory_symlink("usr/bin", root + "/bin");
        fs::create_directory_symlink("usr/lib", root + "/lib");
    }

    void file(const std::string& path, const std::string& content, mode_t mode) {
        fs::create_directories(fs::path(root + path).parent_path());
        std::ofstream(root + path, std::ios::binary) << content;
        ASSERT_EQ(::chmod((root + path).c_str(), mode), 0) << path;
    }
    void link(const std::string& path, const std::string& target) {
        fs::create_directories(fs::path(root + path).parent_path());
        fs::create_symlink(target, root + path);
    }
    // A package's file list as dpkg writes it: folders and files, one a line.
    void list(const std::string& name, const std::vector<std::string>& paths) {
        std::string text;
        for (const std::string& p : paths) text += p + "\n";
        file("/var/lib/dpkg/info/" + name + ".list", text, 0644);
    }

    // chromium as Debian lays it out: a script in /usr/bin that execs the program hidden in
    // /usr/lib/chromium, among files that are no programs.
    void installChromium() {
        file("/usr/bin/chromium", "#!/bin/sh\nexec /usr/lib/chromium/chromium \"$@\"\n", 0755);
        file("/usr/lib/chromium/chromium", elf(3), 0755);
        file("/usr/lib/chromium/chrome_crashpad_handler", elf(2), 0755);
        file("/usr/lib/chromium/libEGL.so", elf(3), 0755);
        file("/usr/lib/chromium/libvulkan.so.1", elf(3), 0755);
        file("/usr/lib/chromium/resources.pak", "PAK", 0755);
        file("/usr/lib/chromium/not-executable", elf(3), 0644);
        file("/usr/lib/chromium/object.o", elf(1), 0755);
        file("/usr/lib/chromium/tiny", "\x7f" "EL", 0755);
        link("/usr/lib/chromium/chromium-link", "chromium");
        file("/usr/share/applications/chromium.desktop", "[Desktop Entry]\nExec=/usr/bin/chromium %U\n", 0644);
        list("chromium", {"/.", "/usr", "/usr/bin", "/usr/bin/chromium", "/usr/lib", "/usr/lib/chromium",
                          "/usr/lib/chromium/chromium", "/usr/lib/chromium/chrome_crashpad_handler",
                          "/usr/lib/chromium/libEGL.so", "/usr/lib/chromium/libvulkan.so.1",
                          "/usr/lib/chromium/resources.pak", "/usr/lib/chromium/not-executable",
                          "/usr/lib/chromium/object.o", "/usr/lib/chromium/tiny", "/usr/lib/chromium/chromium-link",
                          "/usr/lib/chromium/gone", "/usr/share", "/usr/share/applications",
                          "/usr/share/applications/chromium.desktop"});
    }

    QTemporaryDir dir;
    std::string root;
};

}  // namespace

TEST_F(PackageTree, TheOwnerOfAFileInEverySpelling) {
    installChromium();
    // bash lists its program in the old spelling; the file lies in /usr/bin.
    file("/usr/bin/bash", elf(3), 0755);
    list("bash", {"/.", "/bin", "/bin/bash"});
    // Google Chrome: a link of the package's in /usr/bin to its script in /opt.
    file("/opt/google/chrome/google-chrome", "#!/bin/bash\nexec -a \"$0\" \"$HERE/chrome\" \"$@\"\n", 0755);
    file("/opt/google/chrome/chrome", elf(3), 0755);
    link("/usr/bin/google-chrome-stable", "../../opt/google/chrome/google-chrome");
    list("google-chrome-stable", {"/.", "/opt", "/opt/google", "/opt/google/chrome", "/opt/google/chrome/chrome",
                                  "/opt/google/chrome/google-chrome", "/usr", "/usr/bin",
                                  "/usr/bin/google-chrome-stable"});
    // One package for two architectures: a file both list is still that package's.
    list("libfoo1:amd64", {"/usr/share/doc/libfoo1/copyright", "/usr/lib/x86_64-linux-gnu/libfoo.so.1"});
    list("libfoo1:i386", {"/usr/share/doc/libfoo1/copyright", "/usr/lib/i386-linux-gnu/libfoo.so.1"});
    // A file two packages name (a diverted or moved file) is neither's.
    list("alpha", {"/usr/share/common/file", "/usr/share/alpha"});
    list("beta", {"/usr/share/common/file"});
    // A link of the user's to chromium's program.
    link("/home/user/my-browser", "../../usr/lib/chromium/chromium");

    const DpkgPackageDatabase packages(root);
    struct Case {
        const char* path;
        const char* owner;
    };
    const std::vector<Case> cases = {
        {"/usr/lib/chromium/chromium", "chromium"},
        {"/usr/bin/chromium", "chromium"},
        {"/usr/share/applications/chromium.desktop", "chromium"},
        {"/usr//lib/./chromium/chromium", "chromium"},
        {"/lib/chromium/chromium", "chromium"},  // the other spelling of a merged /usr
        {"/home/user/my-browser", "chromium"},   // its real path
        {"/bin/bash", "bash"},
        {"/usr/bin/bash", "bash"},
        {"/usr/bin/google-chrome-stable", "google-chrome-stable"},
        {"/opt/google/chrome/google-chrome", "google-chrome-stable"},
        {"/opt/google/chrome/chrome", "google-chrome-stable"},
        {"/usr/share/doc/libfoo1/copyright", "libfoo1"},
        {"/usr/lib/i386-linux-gnu/libfoo.so.1", "libfoo1"},
        {"/usr/share/common/file", ""},
        {"/usr/bin", ""},  // a folder every package names (bash as /bin)
        {"/usr/share/alpha", "alpha"},
        {"/usr/lib/chromium/unknown", ""},
        {"/nowhere/at/all", ""},
        {"usr/lib/chromium/chromium", ""},  // not absolute
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(packages.ownerOf(c.path), c.owner) << c.path;
}

TEST_F(PackageTree, APackagesProgramsAreItsExecutableElfFilesOutsideTheCommandFolders) {
    installChromium();
    // Commands in every shared command folder, in both spellings; a program of the package's own
    // below /lib, which the list names in the old spelling.
    const std::vector<std::string> commands = {"/usr/bin/tool", "/bin/tool2", "/usr/sbin/toold", "/sbin/toold2",
                                               "/usr/local/bin/tool3", "/usr/local/sbin/tool4", "/usr/games/toolgame"};
    fs::create_directories(root + "/usr/sbin");
    fs::create_directory_symlink("usr/sbin", root + "/sbin");
    for (const std::string& c : commands) file(c, elf(3), 0755);
    file("/usr/lib/tool/helper", elf(3), 0711);
    file("/usr/lib/tool/group-only", elf(2), 0710);
    std::vector<std::string> toolList = commands;
    toolList.push_back("/lib/tool/helper");
    toolList.push_back("/usr/lib/tool/group-only");
    list("tool", toolList);
    // One program for each of two architectures.
    file("/usr/lib/multi/prog-amd64", elf(3), 0755);
    file("/usr/lib/multi/prog-i386", elf(3), 0755);
    list("multi:amd64", {"/usr/lib/multi/prog-amd64"});
    list("multi:i386", {"/usr/lib/multi/prog-i386"});

    const DpkgPackageDatabase packages(root);
    EXPECT_EQ(packages.programsOf("chromium"),
              (std::vector<std::string>{"/usr/lib/chromium/chrome_crashpad_handler", "/usr/lib/chromium/chromium"}));
    EXPECT_EQ(packages.programsOf("tool"), (std::vector<std::string>{"/usr/lib/tool/group-only", "/usr/lib/tool/helper"}));
    EXPECT_EQ(packages.programsOf("multi"),
              (std::vector<std::string>{"/usr/lib/multi/prog-amd64", "/usr/lib/multi/prog-i386"}));
    EXPECT_TRUE(packages.programsOf("multi:amd64").empty());  // a package is named without its architecture
    EXPECT_TRUE(packages.programsOf("unknown").empty());
    EXPECT_TRUE(packages.programsOf("").empty());
}

TEST_F(PackageTree, OddListsNeitherBreakNorHangTheReading) {
    installChromium();
    list("empty", {});
    // A line longer than any path, without an end, then a real one.
    file("/usr/lib/odd/prog", elf(3), 0755);
    file("/var/lib/dpkg/info/odd.list", std::string(3 * 1024 * 1024, 'x') + "\n/usr/lib/odd/prog\n/usr/lib/odd", 0644);
    // A path that ends the file without a newline, and lines that are no paths.
    file("/var/lib/dpkg/info/last.list", std::string("relative/path\n\n\r\n/usr/lib/last/prog"), 0644);
    file("/usr/lib/last/prog", elf(3), 0755);
    // Things named like lists that are not files: a folder, a FIFO (reading one would wait forever),
    // a link to a list, a list named only ".list".
    fs::create_directory(root + "/var/lib/dpkg/info/folder.list");
    ASSERT_EQ(::mkfifo((root + "/var/lib/dpkg/info/fifo.list").c_str(), 0644), 0);
    fs::create_symlink("chromium.list", root + "/var/lib/dpkg/info/linked.list");
    file("/var/lib/dpkg/info/.list", "/usr/lib/chromium/chromium\n", 0644);
    // Not a list at all.
    file("/var/lib/dpkg/info/chromium.md5sums", "0 usr/lib/other\n", 0644);

    const DpkgPackageDatabase packages(root);
    EXPECT_EQ(packages.ownerOf("/usr/lib/chromium/chromium"), "chromium");
    EXPECT_EQ(packages.ownerOf("/usr/lib/odd/prog"), "odd");
    EXPECT_EQ(packages.programsOf("odd"), std::vector<std::string>{"/usr/lib/odd/prog"});
    EXPECT_EQ(packages.ownerOf("/usr/lib/last/prog"), "last");
    EXPECT_EQ(packages.programsOf("last"), std::vector<std::string>{"/usr/lib/last/prog"});
    EXPECT_EQ(packages.ownerOf("/usr/lib/other"), "");
    EXPECT_TRUE(packages.programsOf("empty").empty());
    EXPECT_TRUE(packages.programsOf("fifo").empty());
    EXPECT_TRUE(packages.programsOf("folder").empty());

    // No database at all.
    const DpkgPackageDatabase none(root + "/missing");
    EXPECT_EQ(none.ownerOf("/usr/lib/chromium/chromium"), "");
    EXPECT_TRUE(none.programsOf("chromium").empty());
    EXPECT_EQ(none.indexedPaths(), 0u);
}

TEST_F(PackageTree, ThreadsAskingAtOnceGetTheSameAnswers) {
    installChromium();
    const DpkgPackageDatabase packages(root);
    std::vector<std::string> owners(8);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < owners.size(); ++i)
        threads.emplace_back([&, i] { owners[i] = packages.ownerOf("/usr/lib/chromium/chromium"); });
    for (std::thread& t : threads) t.join();
    for (const std::string& owner : owners) EXPECT_EQ(owner, "chromium");
}

// The machine's own database (a Debian system): dpkg's own program is dpkg's, in either spelling of
// a merged /usr. Prints how long one full reading of the lists took.
TEST(DpkgDatabaseOfThisMachine, FindsDpkgsOwnProgram) {
    if (::access("/var/lib/dpkg/info/dpkg.list", R_OK) != 0) {
        if (kivo::app::test::ciRun()) FAIL() << "no dpkg database on this machine";
        GTEST_SKIP() << "no dpkg database on this machine";
    }
    const DpkgPackageDatabase packages;
    const auto start = std::chrono::steady_clock::now();
    const std::size_t paths = packages.indexedPaths();
    const auto took = std::chrono::steady_clock::now() - start;
    std::printf("[ FIGURE   ] dpkg lists read: %zu paths in %.1f ms\n", paths,
                std::chrono::duration<double, std::milli>(took).count());
    EXPECT_GT(paths, 1000u);
    EXPECT_EQ(packages.ownerOf("/usr/bin/dpkg"), "dpkg");
    EXPECT_EQ(packages.ownerOf("/bin/dpkg"), "dpkg");
    EXPECT_TRUE(packages.programsOf("dpkg").empty());  // its programs are commands
}
