// The document store: locking, whole reads, atomic replaces, and the error texts of every failure.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "model/doc_json.h"
#include "storage/store.h"
#include "test_support.h"

using namespace kivo;
using kivo::storage::Store;
using kivo::storage::StorageError;
namespace fs = std::filesystem;

namespace {

// Directory iteration has no fixed order, so the names are sorted to compare equal to a sorted
// list. Dot files are listed too, which is how a leftover temporary or a .lock shows up in the
// tests below.
std::vector<std::string> dir_entries(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

TEST(Store, FreshDirectoryIsCreatedWithParentsAndReadsNothing) {
    test::TempDir tmp;
    auto store = Store::open((tmp.path() / "a" / "b").string());
    ASSERT_TRUE(store.ok());
    EXPECT_EQ(store->dir(), (tmp.path() / "a" / "b" / "kivo-core").string());
    EXPECT_TRUE(fs::is_directory(store->dir()));
    // A missing document is not an error: the result is ok and holds an empty optional. That is
    // why ok() and has_value() are checked separately here and in the later reads.
    auto r = store->read<model::ConfigDoc>("config.json");
    ASSERT_TRUE(r.ok());
    EXPECT_FALSE(r->has_value());
    {
        auto guard = store->lock();
        ASSERT_TRUE(guard.ok());
    }
    EXPECT_TRUE(fs::exists(fs::path(store->dir()) / ".lock"));
    // Opening again on an existing directory is fine.
    EXPECT_TRUE(Store::open((tmp.path() / "a" / "b").string()).ok());
}

TEST(Store, OpenFailsWhenAFileStandsInTheWay) {
    test::TempDir tmp;
    test::write_file(tmp.path() / "kivo-core", "x");
    auto store = Store::open(tmp.str());
    ASSERT_FALSE(store.ok());
    EXPECT_EQ(store.error().kind, StorageError::Kind::Io);
    // The error names the store's own directory, where the file stands, not the base directory
    // that was passed to open().
    EXPECT_EQ(store.error().path, (tmp.path() / "kivo-core").string());
}

TEST(Store, WriteLeavesOnlyThePrettyDocument) {
    test::TempDir tmp;
    auto store = Store::open(tmp.str());
    ASSERT_TRUE(store.ok());
    model::StateDoc s;
    s.version = 2;
    ASSERT_TRUE(store->write("state.json", s).ok());
    // The exact listing also shows that neither this open() nor write() makes .lock. A caller that
    // needs exclusion has to call lock() itself.
    EXPECT_EQ(dir_entries(store->dir()), std::vector<std::string>{"state.json"});
    // The text is compared byte for byte: two-space indent, an empty map as {}, and no newline at
    // the end. Any change to the output format has to be made here as well.
    EXPECT_EQ(test::read_file(fs::path(store->dir()) / "state.json"), "{\n  \"schema\": 1,\n  \"version\": 2,\n  \"profiles\": {}\n}");
    auto back = store->read<model::StateDoc>("state.json");
    ASSERT_TRUE(back.ok() && back->has_value());
    EXPECT_EQ(**back, s);
}

TEST(Store, CorruptAndUnreadableFilesNameTheirPath) {
    test::TempDir tmp;
    auto store = Store::open(tmp.str());
    ASSERT_TRUE(store.ok());
    fs::path dir = store->dir();
    // A byte-order mark is not whitespace: a document behind one is not one JSON value.
    for (const char* content : {"{", "", "\xEF\xBB\xBF{}"}) {
        // The empty string makes a file that exists with no bytes. That counts as Corrupt, unlike
        // a missing file, which reads as ok with no value.
        test::write_file(dir / "config.json", content);
        auto r = store->read<model::ConfigDoc>("config.json");
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().kind, StorageError::Kind::Corrupt);
        // rfind with start 0 can match only at the very beginning, so it returns 0 exactly when
        // the text starts with this prefix. The detail after the colon is left open.
        EXPECT_EQ(r.error().text().rfind("corrupt file " + (dir / "config.json").string() + ": ", 0), 0u) << r.error().text();
        EXPECT_EQ(test::read_file(dir / "config.json"), content) << "a corrupt file is left as it is";
    }
    // The name exists but offers no bytes to parse, so the kind is Io and not Corrupt.
    fs::create_directory(dir / "state.json");
    auto r = store->read<model::StateDoc>("state.json");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, StorageError::Kind::Io);
    EXPECT_EQ(r.error().text().rfind("io error at " + (dir / "state.json").string() + ": ", 0), 0u) << r.error().text();
}

TEST(Store, DeeplyNestedDocumentsAreCorrupt) {
    test::TempDir tmp;
    auto store = Store::open(tmp.str());
    ASSERT_TRUE(store.ok());
    const fs::path dir = store->dir();
    // Well-formed JSON whose only fault is its depth, under a key the reader would skip.
    const std::string deep = R"({"schema":1,"x":)" + std::string(200'000, '[') + std::string(200'000, ']') + "}";
    // The outer object plus 200,000 arrays makes 200,001 levels against a limit of 64. A parser
    // that recursed once per level without a limit could exhaust the stack and end the whole test
    // process instead of returning an error.
    test::write_file(dir / "events.json", deep);
    EXPECT_FALSE(store->read<model::EventsDoc>("events.json").ok());
    test::write_file(dir / "config.json", deep);
    auto r = store->read<model::ConfigDoc>("config.json");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, StorageError::Kind::Corrupt);
    // The whole message is compared, so the limit of 64 is part of what this test fixes.
    EXPECT_EQ(r.error().text(), "corrupt file " + (dir / "config.json").string() + ": nesting deeper than 64 levels");
    EXPECT_EQ(test::read_file(dir / "config.json"), deep) << "a corrupt file is left as it is";
}

TEST(Store, FailedRenameNamesTargetKeepsOldAndLeavesNoTemp) {
    test::TempDir tmp;
    auto store = Store::open(tmp.str());
    ASSERT_TRUE(store.ok());
    fs::path dir = store->dir();
    // A non-empty directory in the target's place makes the rename fail.
    fs::create_directories(dir / "events.json" / "keep");
    auto w = store->write("events.json", model::EventsDoc{});
    ASSERT_FALSE(w.ok());
    EXPECT_EQ(w.error().kind, StorageError::Kind::Io);
    // The temporary was already written when the rename failed, yet the error names the document
    // the caller asked for. The listing below shows that the temporary was removed again.
    EXPECT_EQ(w.error().path, (dir / "events.json").string());
    EXPECT_TRUE(fs::exists(dir / "events.json" / "keep"));
    EXPECT_EQ(dir_entries(dir), std::vector<std::string>{"events.json"});
}

TEST(Store, OpeningRemovesItsOwnStaleTemporariesAndNothingElse) {
    test::TempDir tmp;
    auto first = Store::open(tmp.str());
    ASSERT_TRUE(first.ok());
    const fs::path dir = first->dir();
    const std::string id = "0123456789abcdef0123456789abcdef";
    const std::vector<std::string> stale = {".local.json." + id + ".tmp", ".config.json." + id + ".tmp",
                                            ".state.json." + id + ".tmp", ".events.json." + id + ".tmp",
                                            ".peers.json." + id + ".tmp"};
    // Each entry is a near miss of the accepted form: a dot, a document's name, a dot, 32
    // lower-case hex digits and .tmp. The last one has nothing between its leading dot and
    // ".json".
    const std::vector<std::string> foreign = {
        ".notes.json." + id + ".tmp",                   // not a document of the store
        ".config.json.0123456789ABCDEF0123456789ABCDEF.tmp",  // upper case: not a name the store makes
        ".config.json." + id.substr(1) + ".tmp",        // 31 digits
        ".config.json." + id + ".tmp.bak",
        "config.json." + id + ".tmp",                   // no leading dot
        ".config.json" + id + ".tmp",                   // no dot before the digits
        "..json." + id + ".tmp",
    };
    for (const auto& name : stale) test::write_file(dir / name, "{\"half");
    for (const auto& name : foreign) test::write_file(dir / name, "mine");
    // A directory and a link under a store's name are not what a write leaves behind.
    const std::string as_dir = ".state.json.ffffffffffffffffffffffffffffffff.tmp";
    const std::string as_link = ".state.json.eeeeeeeeeeeeeeeeeeeeeeeeeeeeeeee.tmp";
    // Both names have the accepted form, so only the file type keeps these two entries. A matching
    // name alone is not enough for removal.
    fs::create_directory(dir / as_dir);
    test::write_file(tmp.path() / "target", "kept");
    fs::create_symlink(tmp.path() / "target", dir / as_link);

    // This second open does the removal. The first store is still alive but holds no lock, so
    // there is nothing to wait for.
    ASSERT_TRUE(Store::open(tmp.str()).ok());
    std::vector<std::string> expected = foreign;
    expected.push_back(as_dir);
    expected.push_back(as_link);
    expected.push_back(".lock");  // taken for the removal
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(dir_entries(dir), expected) << "the stale temporaries are gone, nothing else";
    // The link's target is checked too, since a removal or write that followed the link would have
    // changed it.
    EXPECT_EQ(test::read_file(tmp.path() / "target"), "kept");
    for (const auto& name : stale) EXPECT_TRUE(Store::is_temporary_name(name)) << name;
    for (const auto& name : foreign) EXPECT_FALSE(Store::is_temporary_name(name)) << name;
}

TEST(Store, OpeningLeavesTheTemporaryOfAWriteUnderWayAlone) {
    test::TempDir tmp;
    ASSERT_TRUE(Store::open(tmp.str()).ok());
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t pid = fork();
    if (pid == 0) {
        // A writer in the middle of its write: lock held, temporary file made, rename still to come.
        auto s = Store::open(tmp.str());
        auto g = s->lock();
        const std::string temp = s->dir() + "/.config.json.0123456789abcdef0123456789abcdef.tmp";
        // The name has the form that open() removes, so only the held lock protects this file
        // until the rename.
        test::write_file(temp, "{}");
        char c = 'w';
        (void)!write(ready[1], &c, 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        // _exit runs no destructors. The child's copy of the TempDir therefore does not delete the
        // directory the parent still uses, and the guard's lock ends only with the process, after
        // the rename.
        _exit(::rename(temp.c_str(), (s->dir() + "/config.json").c_str()) == 0 ? 0 : 1);
    }
    char c;
    // Blocks until the child has both the lock and its temporary file, so the open below cannot
    // run too early.
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    auto store = Store::open(tmp.str());  // waits for the writer's lock
    ASSERT_TRUE(store.ok());
    int status = 0;
    waitpid(pid, &status, 0);
    // Had the open removed the temporary, rename would have failed and the child would have exited
    // with 1.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the writer's rename found its file";
    EXPECT_EQ(test::read_file(fs::path(store->dir()) / "config.json"), "{}");
    close(ready[0]);
    close(ready[1]);
}

TEST(Store, LockDescriptorIsNotInheritedByChildren) {
    test::TempDir tmp;
    auto store = Store::open(tmp.str());
    ASSERT_TRUE(store.ok());
    // The guard stays alive until the test ends, so the lock file is open in this process when it
    // forks.
    auto guard = store->lock();
    ASSERT_TRUE(guard.ok());
    // A child that execs keeps no copy of the lock file open.
    pid_t pid = fork();
    if (pid == 0) {
        // fork copies every descriptor, and exec closes those marked close-on-exec. The shell
        // exits with 1 if a remaining one leads to a path ending in /.lock, otherwise with 0; the
        // 2 below means that exec itself failed.
        execl("/bin/sh", "sh", "-c", "for f in /proc/self/fd/*; do readlink \"$f\"; done | grep -q '/.lock$' && exit 1; exit 0", (char*)nullptr);
        _exit(2);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(Store, SecondProcessWaitsForTheLock) {
    test::TempDir tmp;
    auto store = Store::open(tmp.str());
    ASSERT_TRUE(store.ok());
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t pid = fork();
    if (pid == 0) {
        auto s = Store::open(tmp.str());
        auto g = s->lock();
        char c = 'l';
        (void)!write(ready[1], &c, 1);
        // Keeps the lock held while the parent reaches lock(). If that call did not wait, the
        // parent would find no state.json yet and the has_value() check would fail.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        // Written while holding the lock: the parent may only see it after it gets the lock.
        (void)s->write("state.json", model::StateDoc{1, 42, {}});
        _exit(0);
    }
    char c;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    {
        auto g = store->lock();
        ASSERT_TRUE(g.ok());
        auto r = store->read<model::StateDoc>("state.json");
        ASSERT_TRUE(r.ok() && r->has_value());
        EXPECT_EQ((*r)->version, 42u);
    }
    int status;
    waitpid(pid, &status, 0);
    close(ready[0]);
    close(ready[1]);
}

TEST(Store, EveryFailedWriteStepLeavesTheOldFileAndNoTemp) {
    test::TempDir tmp;
    auto store = Store::open(tmp.str());
    ASSERT_TRUE(store.ok());
    fs::path dir = store->dir();
    ASSERT_TRUE(store->write("peers.json", model::PeersDoc{}).ok());
    // Taken before a fault hook is set, as the reference each failed write is compared with.
    const std::string old = test::read_file(dir / "peers.json");
    for (const char* step : {"create", "write", "sync", "rename"}) {
        // The hook receives the step's name as its second argument. Returning 0 lets the step go
        // on, and an errno value makes it fail. With "sync", for example, create and write succeed
        // first, so there is a temporary to clean up.
        store->set_fault_hook([&](std::string_view, std::string_view s) { return s == step ? ENOSPC : 0; });
        model::PeersDoc changed;
        // Makes the new document differ from the old one, so a replace that happened despite the
        // error would show in the comparison.
        changed.peers["x"] = {};
        auto w = store->write("peers.json", changed);
        ASSERT_FALSE(w.ok()) << step;
        bool names_target = std::string_view(step) == "rename";
        // Failures in create, write and sync name the temporary, whose name starts with
        // .peers.json. and so matches the search. A failed rename names peers.json itself, so
        // there the search must find nothing.
        EXPECT_EQ(w.error().path.find("/.peers.json.") != std::string::npos, !names_target) << step << ": " << w.error().path;
        EXPECT_EQ(test::read_file(dir / "peers.json"), old) << step;
        EXPECT_EQ(dir_entries(dir), std::vector<std::string>{"peers.json"}) << step;
    }
}
