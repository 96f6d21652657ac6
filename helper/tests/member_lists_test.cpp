// The users' lists in-process: the list files and their folder, and the block as the union of the
// lists of the users a fake gate still admits.

#include "host_list_store.h"
#include "member_block.h"

#include "test_support.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <atomic>
#include <set>
#include <thread>

namespace kivo {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::TempDir;
using test::writeFile;
using test::managedBlock;

const std::string kFirstLine = "# >>> kivo \u2013 automatisch von kivo verwaltet, nicht bearbeiten\n";
const std::string kOriginal = "127.0.0.1 localhost\n";

// Names with one prefix and a running number, in sorted order and without duplicates, so a result
// can be compared directly with what decodeHostList returns or what the block should contain.
std::vector<std::string> generated(const std::string& prefix, int count) {
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) names.push_back(prefix + std::to_string(i) + ".example.com");
    // Byte order is not the order of the numbers: with prefix "h" the names run h0, h1, h10, h100
    // and so on, and h2 comes only after all that begin with h1. Unsorted, the encoded text would
    // be rejected by decodeHostList.
    std::sort(names.begin(), names.end());  // as the store writes them
    return names;
}

class CountingFlusher : public CacheFlusher {
public:
    // Touches no cache. Tests compare the count before and after a call to see whether the hosts
    // file was rewritten.
    void flush() override { ++count; }
    int count = 0;
};

// Admits its members; a uid in `failing` cannot be looked up, as when a directory service is down,
// and with `groupFailing` the group cannot (for every uid).
class MemberSet : public UserGate {
public:
    // Failures are tested before membership, so a uid in both `members` and `failing` gets the
    // failed lookup. The tests rely on this: 1000 stays a member while its lookup fails. Uid 0 has
    // no special place here and is admitted only when a test inserts it.
    GateVerdict admit(uid_t uid) const override {
        if (groupFailing || failing.count(uid)) {
            GateVerdict verdict{false, "lookup failed by the test", userDatabaseUnreachable("Input/output error"),
                                true};
            // Tells the two kinds of failure apart. A failed group lookup has to stop every
            // request, while a failed lookup of one other owner must only leave that owner's names
            // as they are.
            verdict.groupLookupFailed = groupFailing;
            return verdict;
        }
        if (members.count(uid)) return GateVerdict{true, {}, {}};
        return GateVerdict{false, "not a member", "Benutzer nicht in der Gruppe kivo"};
    }
    std::set<uid_t> members;
    std::set<uid_t> failing;
    bool groupFailing = false;
};

// Throws instead of using an ASSERT, because it returns a value and also initialises a fixture
// member, where gtest's fatal assertions cannot be used.
HostListStore openStore(const fs::path& folder) {
    std::string why;
    std::optional<HostListStore> store = HostListStore::open(folder, why);
    if (!store) throw std::runtime_error(why);
    return std::move(*store);
}

// --- file names and content --------------------------------------------------------------------

TEST(ListFileName, OnlyTheCanonicalDecimalUidNamesAList) {
    // 4294967294 is the highest uid accepted: 4294967295 is (uid_t)-1, which system calls such as
    // chown take as "no id". "01" and "+1" are refused because they would be second names for the
    // list of uid 1, and the names ending in .tmp because they are not finished lists.
    const std::pair<std::string, std::optional<uid_t>> cases[] = {
        {"0", 0u},           {"1000", 1000u},         {"4294967294", 4294967294u},
        {"4294967295", {}},  {"12345678901", {}},      {"01", {}},
        {"-1", {}},          {"+1", {}},               {"1a", {}},
        {"", {}},            {".1000.tmp", {}},        {"1000.tmp", {}},
    };
    for (const auto& [name, uid] : cases) EXPECT_EQ(uidOfListFile(name), uid) << name;
    EXPECT_EQ(listFileName(1000), "1000");
    EXPECT_EQ(uidOfListFile(listFileName(4294967294u)), 4294967294u);
}

TEST(ListFileContent, OnlyWhatTheStoreWritesIsRead) {
    const std::vector<std::string> names = {"a.example.com", "b.example.com"};
    EXPECT_EQ(encodeHostList(names), "a.example.com\nb.example.com\n");
    EXPECT_EQ(decodeHostList(encodeHostList(names)), names);
    // An empty text is a valid list without names. It must stay distinct from the empty optional
    // that stands for a corrupt one.
    EXPECT_EQ(decodeHostList(""), std::vector<std::string>{});
    EXPECT_EQ(decodeHostList(encodeHostList(generated("h", 5000))), generated("h", 5000));

    // Each text breaks one rule of the format. The first ends without a newline, which shows that
    // its last name may be incomplete; the last has one name more than the 5000 accepted above.
    const std::pair<const char*, std::string> corrupt[] = {
        {"cut short", "a.example.com\nb.exam"},
        {"not sorted", "b.example.com\na.example.com\n"},
        {"twice", "a.example.com\na.example.com\n"},
        {"upper case", "A.example.com\n"},
        {"an empty line", "a.example.com\n\n"},
        {"not a host name", "localhost\n"},
        {"carriage return", "a.example.com\r\n"},
        {"5001 names", encodeHostList(generated("h", 5001))},
    };
    // The whole text is refused, so the valid names before the bad part are not returned either.
    for (const auto& [what, text] : corrupt) EXPECT_FALSE(decodeHostList(text)) << what;
}

// --- the folder --------------------------------------------------------------------------------

TEST(HostListStore, CreatesItsFolderClosedAndClosesAnOpenOne) {
    TempDir dir;
    struct stat st {};
    openStore(dir / "lists");
    ASSERT_EQ(::stat((dir / "lists").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);

    ASSERT_EQ(::mkdir((dir / "open").c_str(), 0755), 0);
    // mkdir's mode is reduced by the umask, so chmod is needed to make the folder really open to
    // everybody before the store is opened on it.
    ASSERT_EQ(::chmod((dir / "open").c_str(), 0777), 0);
    openStore(dir / "open");
    ASSERT_EQ(::stat((dir / "open").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
}

TEST(HostListStore, RefusesALinkAFileAndAFolderOfSomebodyElse) {
    TempDir dir;
    ASSERT_EQ(::mkdir((dir / "real").c_str(), 0700), 0);
    // The link leads to a folder that would be accepted under its own name, so the refusal can
    // only come from the link itself.
    fs::create_directory_symlink(dir / "real", dir / "link");
    writeFile(dir / "file", "");
    std::string why;
    EXPECT_FALSE(HostListStore::open(dir / "link", why));
    EXPECT_FALSE(HostListStore::open(dir / "file", why));
    EXPECT_FALSE(HostListStore::open(dir / "missing" / "lists", why)) << "only the last part is created";
    // Giving a folder to another uid needs root, so this part is left out for other users.
    if (::geteuid() == 0) {
        ASSERT_EQ(::mkdir((dir / "foreign").c_str(), 0700), 0);
        ASSERT_EQ(::chown((dir / "foreign").c_str(), 65534, 65534), 0);
        EXPECT_FALSE(HostListStore::open(dir / "foreign", why));
        EXPECT_NE(why.find("belongs to uid 65534"), std::string::npos) << why;
    }
}

TEST(HostListStore, SavesReplacesRemovesAndReportsWhatItCannotRead) {
    TempDir dir;
    HostListStore store = openStore(dir / "lists");
    // An empty result means success for save and remove, hence EXPECT_FALSE on calls that should
    // work. The third save is for 1000 again and must replace the first list, not add to it.
    EXPECT_FALSE(store.save(1000, {"a.example.com", "b.example.com"}));
    EXPECT_FALSE(store.save(1001, {"c.example.com"}));
    EXPECT_FALSE(store.save(1000, {"d.example.com"}));
    EXPECT_EQ(readFile(dir / "lists" / "1000"), "d.example.com\n");
    struct stat st {};
    ASSERT_EQ(::stat((dir / "lists" / "1000").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    // Four entries the store did not write as lists: bad content under a valid name, a foreign
    // name, a leftover temporary file, and a folder where a list file should be.
    writeFile(dir / "lists" / "1002", "garbage\n");
    writeFile(dir / "lists" / "notes.txt", "anything");
    writeFile(dir / "lists" / ".1003.tmp", "e.example.com\n");
    ASSERT_EQ(::mkdir((dir / "lists" / "1004").c_str(), 0700), 0);
    std::vector<std::string> problems;
    HostListStore::Lists lists = store.load(problems);
    // 1000, 1001, 1002 and 1004. The foreign name and the temporary file are passed over without a
    // problem being reported, while an unreadable list keeps its key with no value, so a caller
    // can tell it from a user without a list.
    ASSERT_EQ(lists.size(), 4u);
    EXPECT_EQ(lists.at(1000), std::vector<std::string>{"d.example.com"});
    EXPECT_EQ(lists.at(1001), std::vector<std::string>{"c.example.com"});
    EXPECT_FALSE(lists.at(1002));
    EXPECT_FALSE(lists.at(1004));
    ASSERT_EQ(problems.size(), 2u);
    // Only the shared start "list of uid 100" is checked, as the folder may be read in any order
    // and either 1002 or 1004 may come first.
    EXPECT_EQ(problems[0].find("list of uid 100"), 0u) << problems[0];

    // Saving an empty list removes the file instead of leaving an empty one, as the check for
    // "1000" below shows.
    EXPECT_FALSE(store.save(1000, {}));
    EXPECT_FALSE(store.remove(1001));
    EXPECT_FALSE(store.remove(1001)) << "a list that is gone is what remove wants";
    EXPECT_FALSE(fs::exists(dir / "lists" / "1000"));
    EXPECT_FALSE(fs::exists(dir / "lists" / "1001"));
    EXPECT_FALSE(fs::exists(dir / "lists" / ".1000.tmp"));
}

TEST(HostListStore, OneLockHolderAtATime) {
    TempDir dir;
    HostListStore store = openStore(dir / "lists");
    // The lock must also exclude a second store opened on the same folder within one process,
    // which is why this does not reuse `store`.
    HostListStore other = openStore(dir / "lists");  // as the setup program opens it
    std::string why;
    std::optional<HostListStore::Lock> held = store.lock(why);
    ASSERT_TRUE(held) << why;
    std::atomic<bool> taken{false};
    std::thread second([&] {
        std::string whyNot;
        auto lock = other.lock(whyNot);
        // `lock` lives until the thread's function ends, so `taken` is set while the second lock
        // is held.
        taken = lock.has_value();
    });
    // The wait is expected to time out: for 300 ms the thread must not get the lock.
    EXPECT_FALSE(test::waitUntil([&] { return taken.load(); }, std::chrono::milliseconds(300)));
    // Has to come before the join. The thread waits for this lock, so joining first would hang the
    // test.
    held.reset();
    second.join();
    EXPECT_TRUE(taken);
}

// --- the block as the union ----------------------------------------------------------------------

class MemberBlock : public ::testing::Test {
protected:
    void SetUp() override {
        writeFile(target.path, kOriginal);
        gate.members = {1000, 1001, 1002};
    }
    // Runs the request in-process with the fixture's store, gate and flusher. An empty outcome
    // means it was done; otherwise its description is the answer for the user.
    HelperOutcome apply(uid_t caller, const std::vector<std::string>& names) {
        return applyMemberList(store, gate, caller, names, target, flusher, log);
    }
    // The files of the lists and the hosts file, to see that nothing changed.
    std::map<std::string, std::string> everything() const {
        // The key "hosts" cannot clash with a list, whose file name is a decimal uid. Temporary
        // files are included too, so one left behind makes a comparison fail.
        std::map<std::string, std::string> files{{"hosts", readFile(target.path)}};
        for (const auto& entry : fs::directory_iterator(dir / "lists")) {
            files[entry.path().filename().string()] = readFile(entry.path());
        }
        return files;
    }

    // Must stay the first member: members are initialised in the order of declaration, and `store`
    // and `target` build their paths from it. It is also destroyed last.
    TempDir dir;
    HostListStore store = openStore(dir / "lists");
    HostsTarget target{dir / "hosts", ::geteuid(), ::getegid()};
    MemberSet gate;
    CountingFlusher flusher;
    std::vector<std::string> log;
};

TEST_F(MemberBlock, EachRequestReplacesOnlyItsCallersList) {
    // The names are cleaned on the way in: "B.example.com" becomes lower case and "not valid" is
    // dropped without failing the request.
    EXPECT_FALSE(apply(1000, {"B.example.com", "a.example.com", "not valid"}));
    EXPECT_FALSE(apply(1001, {"b.example.com", "c.example.com"}));
    EXPECT_EQ(readFile(target.path), kOriginal + managedBlock({"a.example.com", "b.example.com", "c.example.com"}));
    // a.example.com goes with the old list, but b.example.com stays in the block because 1001
    // still lists it.
    EXPECT_FALSE(apply(1000, {"d.example.com"}));
    EXPECT_EQ(readFile(target.path), kOriginal + managedBlock({"b.example.com", "c.example.com", "d.example.com"}));
    EXPECT_FALSE(apply(1001, {}));
    EXPECT_EQ(readFile(target.path), kOriginal + managedBlock({"d.example.com"}));
    const int flushes = flusher.count;
    EXPECT_FALSE(apply(1001, {})) << "nothing of the caller's left to remove";
    EXPECT_EQ(flusher.count, flushes) << "an unchanged file is not rewritten";
    EXPECT_FALSE(apply(1000, {}));
    EXPECT_EQ(readFile(target.path), kOriginal);
    EXPECT_EQ(log, (std::vector<std::string>{"list of uid 1001 removed: emptied by its owner",
                                             "list of uid 1000 removed: emptied by its owner"}))
        << "every removal, and only a removal, is logged";
}

TEST_F(MemberBlock, AUserNoLongerAdmittedIsLeftOutAndKeepsTheirList) {
    EXPECT_FALSE(apply(1000, {"a.example.com"}));
    EXPECT_FALSE(apply(1001, {"b.example.com"}));
    gate.members.erase(1000);
    // Membership is asked again for every owner at each request, so another user's apply is enough
    // to take 1000's names out of the block.
    EXPECT_FALSE(apply(1001, {"b.example.com", "c.example.com"}));
    EXPECT_EQ(readFile(target.path), kOriginal + managedBlock({"b.example.com", "c.example.com"}));
    EXPECT_EQ(readFile(dir / "lists" / "1000"), "a.example.com\n") << "only its owner removes a list";
    EXPECT_TRUE(log.empty());
    gate.members.insert(1000);
    EXPECT_FALSE(apply(1001, {"b.example.com"}));
    EXPECT_EQ(readFile(target.path), kOriginal + managedBlock({"a.example.com", "b.example.com"}))
        << "admitted again, the list counts again";
}

TEST_F(MemberBlock, AFailedLookupOfTheCallerOrTheGroupChangesNothingAndAnswersWithTheError) {
    EXPECT_FALSE(apply(1000, {"a.example.com"}));
    EXPECT_FALSE(apply(1001, {"b.example.com"}));
    const auto before = everything();
    struct Case {
        const char* what;
        std::set<uid_t> failing;
        bool groupFailing;
        std::vector<std::string> names;
    };
    // 1000 is still in `members` in every case. The empty requests matter because they would
    // otherwise remove the caller's list, and a failed lookup must not be taken for a reason to
    // delete.
    const Case cases[] = {
        {"the caller", {1000}, false, {"c.example.com"}},
        {"the caller, empty request", {1000}, false, {}},
        {"the group", {}, true, {"c.example.com"}},
        {"the group, empty request", {}, true, {}},
    };
    for (const Case& c : cases) {
        gate.failing = c.failing;
        gate.groupFailing = c.groupFailing;
        HelperOutcome outcome = apply(1000, c.names);
        ASSERT_TRUE(outcome) << c.what;
        EXPECT_EQ(outcome->description, "Benutzerdatenbank nicht erreichbar: Input/output error") << c.what;
        EXPECT_EQ(everything(), before) << c.what;
    }
    const int flushes = flusher.count;
    gate.failing = {};
    gate.groupFailing = true;
    EXPECT_EQ(removeLeaversList(store, gate, 1000, target, flusher, log)->description,
              "Benutzerdatenbank nicht erreichbar: Input/output error");
    EXPECT_EQ(everything(), before) << "leaving changes nothing either, not even the leaver's list";
    EXPECT_EQ(flusher.count, flushes);
    // Removals are logged with the word "removed", so its absence confirms that no list was
    // deleted on the way.
    EXPECT_TRUE(std::none_of(log.begin(), log.end(), [](const std::string& l) { return l.find("removed") != l.npos; }));
}

TEST_F(MemberBlock, AnotherOwnerWhoCannotBeLookedUpKeepsTheirNamesAndStopsNobody) {
    gate.members.insert(0);  // root, as the daemon's gate admits it
    EXPECT_FALSE(apply(1000, {"a.example.com"}));
    EXPECT_FALSE(apply(1001, {"b.example.com"}));
    // 1001 remains a member but can't be looked up. Unlike a user known to be no member, whose
    // names leave the block, an owner of unknown standing keeps them.
    gate.failing = {1001};
    EXPECT_FALSE(apply(1000, {"c.example.com"}));
    EXPECT_EQ(readFile(target.path), kOriginal + managedBlock({"b.example.com", "c.example.com"}));
    EXPECT_FALSE(apply(0, {"r.example.com"})) << "root too";
    EXPECT_EQ(readFile(target.path), kOriginal + managedBlock({"b.example.com", "c.example.com", "r.example.com"}));
    EXPECT_FALSE(apply(1000, {}));
    // Uid 0 is still admitted here; removeLeaversList drops the given uid's list regardless. With
    // 1000's list emptied before, only 1001's name is left.
    EXPECT_FALSE(removeLeaversList(store, gate, 0, target, flusher, log));
    EXPECT_EQ(readFile(target.path), kOriginal + managedBlock({"b.example.com"})) << "the list stays as written";
    EXPECT_TRUE(std::any_of(log.begin(), log.end(),
                            [](const std::string& l) { return l.find("list of uid 1001 kept as written") != l.npos; }));
}

TEST_F(MemberBlock, ACallerNoLongerAdmittedWhenItsTurnComesWritesNothing) {
    EXPECT_FALSE(apply(1000, {"a.example.com"}));
    EXPECT_FALSE(apply(1001, {"b.example.com"}));
    const auto before = everything();
    gate.members.erase(1000);  // left after the request was accepted, before it got the lock
    using Names = std::vector<std::string>;
    // Both a new list and an empty one, since a clear would delete the stored list and needs the
    // same check as an apply.
    for (const Names& names : {Names{"c.example.com"}, Names{}}) {
        HelperOutcome outcome = apply(1000, names);
        ASSERT_TRUE(outcome);
        // The gate's message for the user with the refusal put in front of it; the gate's other
        // text, "not a member", does not reach the user.
        EXPECT_EQ(outcome->description, "Zugriff verweigert: Benutzer nicht in der Gruppe kivo");
        EXPECT_EQ(everything(), before);
    }
}

TEST_F(MemberBlock, TheLeaversListGoesAndTheOthersStay) {
    EXPECT_FALSE(apply(1000, {"a.example.com"}));
    EXPECT_FALSE(apply(1001, {"b.example.com"}));
    gate.members.erase(1000);
    // Works for a uid the gate no longer admits, where an apply by the same uid would be refused.
    EXPECT_FALSE(removeLeaversList(store, gate, 1000, target, flusher, log));
    EXPECT_FALSE(fs::exists(dir / "lists" / "1000"));
    EXPECT_EQ(readFile(dir / "lists" / "1001"), "b.example.com\n");
    EXPECT_EQ(readFile(target.path), kOriginal + managedBlock({"b.example.com"}));
    EXPECT_EQ(log, std::vector<std::string>{"list of uid 1000 removed: its owner left the group"});
}

TEST_F(MemberBlock, TheLimitHoldsForEachListNotForTheUnion) {
    EXPECT_EQ(apply(1000, generated("a", 5001))->description, "zu viele Einträge (5001)");
    EXPECT_EQ(readFile(target.path), kOriginal);
    EXPECT_FALSE(fs::exists(dir / "lists" / "1000")) << "a refused request keeps no list";
    EXPECT_FALSE(apply(1000, generated("a", 5000)));
    EXPECT_FALSE(apply(1001, generated("b", 5000))) << "one member's full list leaves room for another's";
    // a1.example.com is already in 1000's list, so the union has 5000 + 5000 + 1 = 10001 names,
    // twice the limit for one list.
    EXPECT_FALSE(apply(1002, {"a1.example.com", "c.example.com"}));
    std::vector<std::string> all = generated("a", 5000);
    for (const std::string& name : generated("b", 5000)) all.push_back(name);
    all.push_back("c.example.com");
    std::sort(all.begin(), all.end());
    // Compared inside EXPECT_TRUE because EXPECT_EQ would print both texts, each with some ten
    // thousand lines, on a failure.
    EXPECT_TRUE(readFile(target.path) == kOriginal + managedBlock(all)) << "all names of both, shared names once";

    const std::string before = readFile(target.path);
    EXPECT_EQ(apply(1001, generated("b", 5001))->description, "zu viele Einträge (5001)");
    EXPECT_EQ(readFile(target.path), before);
    EXPECT_EQ(decodeHostList(readFile(dir / "lists" / "1001")), generated("b", 5000))
        << "a refused request keeps the old list";
}

TEST_F(MemberBlock, ACorruptListCostsOnlyItsOwnersNamesAndStaysForItsOwner) {
    EXPECT_FALSE(apply(1000, {"a.example.com"}));
    EXPECT_FALSE(apply(1001, {"b.example.com"}));
    // The first line is still a valid name. The block below lacks it all the same, because a list
    // counts as a whole or not at all.
    writeFile(dir / "lists" / "1001", "b.example.com\nBROKEN\n");
    EXPECT_FALSE(apply(1002, {"c.example.com"}));
    EXPECT_EQ(readFile(target.path), kOriginal + managedBlock({"a.example.com", "c.example.com"}));
    EXPECT_EQ(readFile(dir / "lists" / "1000"), "a.example.com\n");
    EXPECT_TRUE(fs::exists(dir / "lists" / "1001"));
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0], "list of uid 1001 left out: not a list of host names");
    // The owner's next request replaces the corrupt file without needing to read it, which is how
    // the list recovers.
    EXPECT_FALSE(apply(1001, {"b.example.com"}));
    EXPECT_EQ(readFile(target.path), kOriginal + managedBlock({"a.example.com", "b.example.com", "c.example.com"}));
}

TEST_F(MemberBlock, AFailedRewriteKeepsTheFileAndReportsIt) {
    // The byte 0xff occurs nowhere in valid UTF-8, so the hosts file cannot be read as text and
    // must come through the request byte for byte.
    writeFile(target.path, std::string("bad \xff utf-8\n"));
    HelperOutcome failed = apply(1000, {"a.example.com"});
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->description, "hosts nicht lesbar: kein UTF-8");
    EXPECT_EQ(readFile(target.path), "bad \xff utf-8\n");
}

}  // namespace
}  // namespace kivo
