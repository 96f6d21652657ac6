/*
 * Checks how kivo's managed block is removed from, composed into and written to a hosts file. The
 * first tests call the three text functions on literal strings and need no files. The rest run
 * applyHostList on files in a temporary folder, where file text, inode number and a flush counter
 * together show whether a request rewrote the file, left it alone or was refused. A request passes
 * when its outcome is empty; a refusal carries a description, compared word for word with the
 * expected German text.
 */
#include "hosts_rewrite.h"

#include "test_support.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>

namespace kivo {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::TempDir;
using test::writeFile;
using test::managedBlock;

// The exact begin line is spelled out once, so the compose test pins its wording and its U+2013
// dash without relying on managedBlock. The strip cases show that "# >>> kivo" at the start of a
// line is already enough to open a block.
const std::string kFirstLine = "# >>> kivo \u2013 automatisch von kivo verwaltet, nicht bearbeiten\n";

class CountingFlusher : public CacheFlusher {
public:
    void flush() override { ++count; }
    int count = 0;
};

// --- pure text functions -------------------------------------------------------------------------

struct StripCase {
    const char* what;
    std::string input;
    std::string expected;
};

TEST(StripManagedBlock, RemovesEveryBlockAndKeepsOtherLines) {
    // Where a block is closed, the line feed of the line before it survives: "a\n" plus a block
    // gives "a\n". A block that is never closed takes everything after it, and the expected rest
    // is "a" without a line feed. Trailing blank lines shrink to one line feed, so "\n\n\n"
    // becomes "\n" and not an empty text.
    const StripCase cases[] = {
        {"empty", "", ""},
        {"no block", "127.0.0.1 localhost\n", "127.0.0.1 localhost\n"},
        {"no final line feed", "127.0.0.1 localhost", "127.0.0.1 localhost"},
        {"block at the end", "a\n" + managedBlock({"x.com"}), "a\n"},
        {"block in the middle", "a\n" + managedBlock({"x.com"}) + "b\n", "a\nb\n"},
        {"two blocks", "a\n" + managedBlock({"x.com"}) + "b\n" + managedBlock({"y.com"}), "a\nb\n"},
        {"begin marker indented with spaces and tabs", "a\n \t# >>> kivo\n0.0.0.0 x.com\n# <<< kivo\nb\n", "a\nb\n"},
        {"begin marker indented with no-break space", "a\n\u00A0\u3000# >>> kivo\nx\n# <<< kivo\n", "a\n"},
        {"begin marker with more text", "a\n# >>> kivo and more\nx\n# <<< kivo\n", "a\n"},
        {"begin marker without end drops the rest", "a\n# >>> kivo\nb\nc\n", "a"},
        {"stray end marker is dropped", "a\n# <<< kivo\nb\n", "a\nb\n"},
        {"other white space is kept on kept lines", "  a\t\nb  \n", "  a\t\nb  \n"},
        {"trailing blank lines become one line feed", "a\n\n\n\n", "a\n"},
        {"blank lines left by a removed block", "a\n\n" + managedBlock({"x.com"}) + "\n", "a\n"},
        {"only blank lines", "\n\n\n", "\n"},
        {"marker not at line start after text", "x # >>> kivo\n", "x # >>> kivo\n"},
    };
    // All cases fail at the same source line, so the streamed text is what tells which one broke.
    for (const StripCase& c : cases) EXPECT_EQ(stripManagedBlock(c.input), c.expected) << c.what;
}

TEST(ComposeHostsText, AppendsOneBlockAtTheEnd) {
    EXPECT_EQ(composeHostsText("", {}), "");
    EXPECT_EQ(composeHostsText("a\n", {}), "a\n");
    // The missing last line feed is added even when there is no block to append. This is why an
    // empty request still rewrites a file that holds just "a".
    EXPECT_EQ(composeHostsText("a", {}), "a\n");
    EXPECT_EQ(composeHostsText("", {"a.com"}), managedBlock({"a.com"}));
    // Each name yields two lines, one for IPv4 and one for IPv6, and the names keep the order they
    // were passed in.
    EXPECT_EQ(composeHostsText("127.0.0.1 localhost", {"a.com", "b.com"}),
              "127.0.0.1 localhost\n" + kFirstLine + "0.0.0.0 a.com\n:: a.com\n0.0.0.0 b.com\n:: b.com\n# <<< kivo\n");
    // What was composed strips back to the text it was composed from.
    EXPECT_EQ(stripManagedBlock(composeHostsText("a\n", {"x.com"})), "a\n");
}

TEST(NormalizeHostList, LowerCasesFiltersDeduplicatesAndSorts) {
    struct Case {
        const char* what;
        std::vector<std::string> input;
        std::vector<std::string> expected;
    };
    // Byte order puts "a-b.com" before "a.b.com" because '-' (0x2D) is less than '.' (0x2E), and
    // "a.b.com" before "a.com" because 'b' is less than 'c'. Names that break the rule are dropped
    // silently, so a list can come out empty without an error.
    const Case cases[] = {
        {"mixed case and duplicates", {"Example.COM", "example.com", "EXAMPLE.com"}, {"example.com"}},
        {"invalid names are dropped", {"localhost", "a..b.com", "ex_ample.com", "ok.com", ""}, {"ok.com"}},
        {"byte order",
         {"b.com", "a.com", "9.com", "a-b.com", "a.b.com"},
         {"9.com", "a-b.com", "a.b.com", "a.com", "b.com"}},
        // Full lower-casing: the Kelvin sign becomes "k"; other letters stay outside the rule.
        {"Unicode lower-casing", {"\u212Aivo.com", "B\u00DCCHER.de", "\u0130stanbul.com"}, {"kivo.com"}},
        {"not UTF-8", {"a\xff.com", "\xc3(.com"}, {}},
        {"no line can be injected", {"a.com\n0.0.0.0 evil.com", "a.com 1.2.3.4"}, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(normalizeHostList(c.input), c.expected) << c.what;
}

// --- the whole request against real files ---------------------------------------------------------

class ApplyHostList : public ::testing::Test {
protected:
    // The expected owner is the process's own user and group, so the ownership checks also hold
    // when the tests run without root.
    HostsTarget target() const { return HostsTarget{hosts, ::geteuid(), ::getegid()}; }
    HelperOutcome apply(const std::vector<std::string>& names) { return applyHostList(names, target(), flusher); }
    // Uses lstat, so a symbolic link would give its own number and not that of its target. A
    // missing file gives 0.
    ino_t inode(const fs::path& p) const {
        struct stat st {};
        return ::lstat(p.c_str(), &st) == 0 ? st.st_ino : 0;
    }

    // Must stay declared before hosts, whose initializer uses it; members are initialized in
    // declaration order.
    TempDir dir;
    fs::path hosts = dir / "hosts";
    CountingFlusher flusher;
};

TEST_F(ApplyHostList, WritesTheBlockAndFlushes) {
    // Starts at 0600 so that the 0644 expected below must come from the rewrite and not from the
    // old file's mode.
    writeFile(hosts, "127.0.0.1 localhost\n", 0600);
    EXPECT_FALSE(apply({"b.com", "A.com"}));
    EXPECT_EQ(readFile(hosts), "127.0.0.1 localhost\n" + managedBlock({"a.com", "b.com"}));
    EXPECT_EQ(flusher.count, 1);
    struct stat st {};
    ASSERT_EQ(::stat(hosts.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_EQ(st.st_uid, ::geteuid());
    EXPECT_EQ(st.st_gid, ::getegid());
    EXPECT_FALSE(fs::exists(dir / ".hosts.kivo.tmp"));
}

TEST_F(ApplyHostList, LeavesAnUnchangedFileAloneAndFlushesNothing) {
    const std::string text = "127.0.0.1 localhost\n" + managedBlock({"a.com", "b.com"});
    writeFile(hosts, text);
    const ino_t before = inode(hosts);
    // All three lists normalize to a.com, b.com: order, case, a duplicate and an invalid name make
    // no difference, so the composed text equals the file and nothing is replaced.
    const std::vector<std::vector<std::string>> sameNames = {
        {"a.com", "b.com"}, {"b.com", "a.com"}, {"B.COM", "a.com", "A.com", "bad_name"}};
    for (const auto& names : sameNames) EXPECT_FALSE(apply(names));
    EXPECT_EQ(inode(hosts), before);
    EXPECT_EQ(readFile(hosts), text);
    EXPECT_EQ(flusher.count, 0);
}

TEST_F(ApplyHostList, EmptyRequestTidiesOnlyWhatNeedsIt) {
    struct Case {
        const char* what;
        std::string before;
        std::string after;
        // True when the file must be replaced, which is also when exactly one flush is expected.
        bool rewritten;
        std::vector<std::string> names = {};
    };
    const Case cases[] = {
        {"one final line feed", "a\n", "a\n", false},
        {"last line without line feed", "a", "a\n", true},
        {"trailing blank lines", "a\n\n\n", "a\n", true},
        {"block removed", "a\n" + managedBlock({"x.com"}), "a\n", true},
        {"all names invalid removes the block", "a\n" + managedBlock({"x.com"}), "a\n", true, {"localhost", "*.x.com"}},
    };
    for (const Case& c : cases) {
        writeFile(hosts, c.before);
        const ino_t before = inode(hosts);
        // The flusher is shared by all cases, so its count has to start again for each one.
        flusher.count = 0;
        EXPECT_FALSE(apply(c.names)) << c.what;
        EXPECT_EQ(readFile(hosts), c.after) << c.what;
        EXPECT_EQ(flusher.count, c.rewritten ? 1 : 0) << c.what;
        // The old and the new file exist side by side until the rename, so a replacement cannot
        // have the old inode number.
        EXPECT_EQ(inode(hosts) != before, c.rewritten) << c.what;
    }
}

TEST_F(ApplyHostList, MovesOldBlocksToOneAtTheEnd) {
    // The unmanaged lines a, b and c keep their order, and the blank line after c goes before the
    // new block is appended.
    writeFile(hosts, "a\n" + managedBlock({"old.com"}) + "b\n" + managedBlock({"older.com"}) + "c\n\n");
    EXPECT_FALSE(apply({"new.com"}));
    EXPECT_EQ(readFile(hosts), "a\nb\nc\n" + managedBlock({"new.com"}));
}

TEST_F(ApplyHostList, MissingFileIsCreatedOnlyForABlock) {
    EXPECT_FALSE(apply({}));
    EXPECT_FALSE(fs::exists(hosts));
    EXPECT_EQ(flusher.count, 0);
    EXPECT_FALSE(apply({"a.com"}));
    EXPECT_EQ(readFile(hosts), managedBlock({"a.com"}));
    EXPECT_EQ(flusher.count, 1);
}

TEST_F(ApplyHostList, AcceptsFiveThousandNamesAndRefusesMoreUnread) {
    std::vector<std::string> names;
    for (int i = 0; i < 5000; ++i) names.push_back("host" + std::to_string(i) + ".example.com");
    writeFile(hosts, "a\n");
    EXPECT_FALSE(apply(names));
    std::string text = readFile(hosts);
    // One line for "a", two marker lines and two lines for each of the 5000 names: 1 + 2 + 10000.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1 + 10002);

    // A FIFO would give another error if it were opened; the count is checked before anything is read.
    fs::path fifo = dir / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    names.push_back("one-more.example.com");
    // The list now holds 5002 entries but 5001 distinct names after lower-casing, and 5001 is the
    // number the message must show.
    names.push_back("ONE-MORE.example.com");  // a duplicate does not count
    HelperOutcome outcome = applyHostList(names, HostsTarget{fifo, ::geteuid(), ::getegid()}, flusher);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->description, "zu viele Einträge (5001)");
}

TEST_F(ApplyHostList, RefusesFilesItCannotReadSafely) {
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> make;
        std::string error;
    };
    const Case cases[] = {
        {"FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); },
         "hosts nicht lesbar: keine reguläre Datei"},
        {"directory", [](const fs::path& p) { fs::create_directory(p); }, "hosts nicht lesbar: keine reguläre Datei"},
        {"too large",
         [](const fs::path& p) {
             // Truncating an empty file upwards gives it a size one byte over the limit without
             // writing that much data.
             writeFile(p, "");
             ASSERT_EQ(::truncate(p.c_str(), static_cast<off_t>(kMaxHostsFileBytes + 1)), 0);
         },
         "hosts nicht lesbar: zu groß"},
        {"not UTF-8", [](const fs::path& p) { writeFile(p, "127.0.0.1 caf\xe9\n"); }, "hosts nicht lesbar: kein UTF-8"},
    };
    for (const Case& c : cases) {
        // Each case puts a different kind of file at the same name, so each gets a folder of its
        // own.
        TempDir caseDir;
        fs::path path = caseDir / "hosts";
        c.make(path);
        CountingFlusher caseFlusher;
        HelperOutcome outcome = applyHostList({"a.com"}, HostsTarget{path, ::geteuid(), ::getegid()}, caseFlusher);
        ASSERT_TRUE(outcome) << c.what;
        EXPECT_EQ(outcome->description, c.error) << c.what;
        EXPECT_EQ(caseFlusher.count, 0) << c.what;
        EXPECT_FALSE(fs::exists(caseDir / ".hosts.kivo.tmp")) << c.what;
    }
}

TEST_F(ApplyHostList, ReplacesTheFileBehindASymbolicLinkAndKeepsTheLink) {
    fs::create_directory(dir / "real");
    writeFile(dir / "real" / "hosts", "a\n");
    // A relative link target is resolved from the folder that holds the link. The chain is hosts,
    // then middle, then real/hosts, and only the last may be replaced.
    fs::create_symlink("real/hosts", dir / "middle");
    fs::create_symlink(dir / "middle", hosts);
    EXPECT_FALSE(apply({"a.com"}));
    EXPECT_TRUE(fs::is_symlink(hosts));
    EXPECT_TRUE(fs::is_symlink(dir / "middle"));
    EXPECT_EQ(readFile(dir / "real" / "hosts"), "a\n" + managedBlock({"a.com"}));
    EXPECT_FALSE(fs::exists(dir / "real" / ".hosts.kivo.tmp"));

    // A link to a file that does not exist yet: the file is created where the link points.
    fs::create_symlink("real/later", dir / "dangling");
    EXPECT_FALSE(applyHostList({"b.com"}, HostsTarget{dir / "dangling", ::geteuid(), ::getegid()}, flusher));
    EXPECT_TRUE(fs::is_symlink(dir / "dangling"));
    EXPECT_EQ(readFile(dir / "real" / "later"), managedBlock({"b.com"}));
}

TEST_F(ApplyHostList, NeverWritesThroughALinkAtTheTemporaryName) {
    writeFile(hosts, "a\n");
    writeFile(dir / "victim", "precious\n");
    // Opening this name for writing and following the link would overwrite victim. The link itself
    // has to be gone afterwards, with victim unchanged.
    fs::create_symlink(dir / "victim", dir / ".hosts.kivo.tmp");
    EXPECT_FALSE(apply({"a.com"}));
    EXPECT_EQ(readFile(dir / "victim"), "precious\n");
    EXPECT_EQ(readFile(hosts), "a\n" + managedBlock({"a.com"}));
    EXPECT_FALSE(fs::exists(dir / ".hosts.kivo.tmp"));
}

TEST_F(ApplyHostList, TemporaryFileThatCannotBeCreatedLeavesHostsUntouched) {
    writeFile(hosts, "a\n");
    // A non-empty directory at the temporary name can be neither removed nor opened as a file.
    fs::create_directories(dir / ".hosts.kivo.tmp" / "occupied");
    HelperOutcome outcome = apply({"a.com"});
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->description, "Temp-Datei nicht schreibbar");
    EXPECT_EQ(readFile(hosts), "a\n");
    EXPECT_EQ(flusher.count, 0);
}

TEST_F(ApplyHostList, FailedRenameLeavesNoTemporaryFile) {
    if (!test::isRoot()) GTEST_SKIP() << "needs root to prepare a file that another user cannot replace";
    // In a sticky directory, a user may create files but not replace root's: the rename fails.
    ASSERT_EQ(::chmod(dir.path().c_str(), 01777), 0);
    writeFile(hosts, "a\n", 0644);
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    pid_t child = ::fork();
    if (child == 0) {
        ::close(report[0]);
        // The group must change first, because after setuid the process no longer has the right to
        // change it. Exit status 3 separates a failed switch of user from a result of
        // applyHostList.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
        CountingFlusher childFlusher;
        HelperOutcome outcome = applyHostList({"a.com"}, HostsTarget{hosts, 65534, 65534}, childFlusher);
        // Expectations that fail in the forked child would not reach the parent's test result, so
        // the child sends its outcome as text through the pipe and the parent does the comparing.
        std::string text = outcome ? outcome->description : "success";
        // The suffix would make the comparison in the parent fail, so that one check also proves
        // that no flush took place.
        text += childFlusher.count ? " flushed" : "";
        ssize_t ignored = ::write(report[1], text.data(), text.size());
        (void)ignored;
        ::_exit(0);
    }
    ::close(report[1]);
    std::string text;
    char buffer[256];
    // Reading ends when no write end is open any more. That is why the parent closes its own copy
    // first; otherwise this loop would wait forever after the child has exited.
    for (ssize_t n; (n = ::read(report[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(n));
    ::close(report[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(text, "hosts nicht ersetzt: Operation not permitted");
    EXPECT_EQ(readFile(hosts), "a\n");
    EXPECT_FALSE(fs::exists(dir / ".hosts.kivo.tmp"));
}

}  // namespace
}  // namespace kivo
