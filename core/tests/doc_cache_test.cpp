// The documents the store keeps between calls: served only for the very file they came from, so a
// change by anyone is seen; the store's own writes replace them; readers on other threads never
// get an older document than one they already saw.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <thread>
#include <vector>

#include "engine_fixture.h"
#include "storage/doc_cache.h"
#include "storage/store.h"
#include "test_support.h"

using namespace kivo;
using kivo::storage::DocCache;
using kivo::storage::FileId;
using kivo::storage::Store;
using kivo::storage::StorageError;
namespace fs = std::filesystem;

namespace {

// The made-up times below are multiples of this, so 100 * kSecondNs is second 100 in the
// nanoseconds that FileId and the cache count in.
constexpr int64_t kSecondNs = 1'000'000'000;

// The version is stored twice, as the document's version and as the profile's changed_at, so a
// check of both notices a document mixed from two writes. Versions 2 and 3 give JSON of equal
// length; 12345 adds four digits in each of the two places, eight bytes in all.
model::StateDoc state_with_version(uint64_t version) {
    model::StateDoc s;
    s.version = version;
    s.profiles["p"] = model::ProfileState{true, static_cast<int64_t>(version), "d", std::nullopt};
    return s;
}

FileId stat_id(const fs::path& p) {
    struct stat st {};
    // EXPECT rather than ASSERT, because ASSERT returns without a value and this function has to
    // return one. After a failed stat the result is built from the zeroed struct.
    EXPECT_EQ(::stat(p.c_str(), &st), 0);
    return FileId::of(st);
}

}  // namespace

// ---- The cache's own rules, on made-up files and times

TEST(DocCache, ASettledEntryIsServedOnlyForExactlyTheSameFileAndType) {
    DocCache cache;
    const int64_t now = 100 * kSecondNs;
    // Both times lie 10 seconds before now. The test relies on that being past the settle margin,
    // so put() alone is enough for settled() to answer.
    const FileId id{1, 2, 300, now - 10 * kSecondNs, now - 10 * kSecondNs};
    auto doc = std::make_shared<const int>(7);
    cache.put("state.json", typeid(int), id, doc, "bytes", now);
    // This compares shared pointers, so the very object that was put must come back, not just an
    // equal one.
    EXPECT_EQ(cache.settled("state.json", typeid(int), id), doc);

    // Each change moves one field by one, the smallest difference there can be, so a comparison
    // that skipped a field would fail at exactly that index.
    const std::vector<std::function<void(FileId&)>> changes = {
        [](FileId& f) { f.dev += 1; },     [](FileId& f) { f.ino += 1; },      [](FileId& f) { f.size += 1; },
        [](FileId& f) { f.mtime_ns += 1; }, [](FileId& f) { f.ctime_ns += 1; },
    };
    for (size_t i = 0; i < changes.size(); ++i) {
        // A fresh copy for each round keeps the changes from adding up; otherwise the first
        // changed field would hide whether the later ones are compared.
        FileId other = id;
        changes[i](other);
        EXPECT_EQ(cache.settled("state.json", typeid(int), other), nullptr) << "identity field " << i;
        // Equal bytes do not make up for another identity: same_content() also needs every field
        // to match before it looks any further.
        EXPECT_EQ(cache.same_content("state.json", typeid(int), other, "bytes", now), nullptr) << "identity field " << i;
    }
    // The type belongs to the key as much as the name does. Without it, a document parsed as one
    // type could be handed out as another.
    EXPECT_EQ(cache.settled("state.json", typeid(long), id), nullptr);
    EXPECT_EQ(cache.settled("config.json", typeid(int), id), nullptr);
    // The identity still matches here, so it is forget() alone that makes the next lookup come
    // back empty.
    cache.forget("state.json");
    EXPECT_EQ(cache.settled("state.json", typeid(int), id), nullptr);
}

TEST(DocCache, ARecentFileIsServedOnlyWhileItsBytesAreTheSameUntilItSettles) {
    DocCache cache;
    const int64_t written = 100 * kSecondNs;
    // The times equal the moment of the put, so the entry has age zero and another write could
    // still leave the same times behind.
    const FileId id{1, 2, 5, written, written};
    auto doc = std::make_shared<const int>(7);
    cache.put("local.json", typeid(int), id, doc, "bytes", written);

    // Changed in place within the file system's time granularity: same identity, other bytes.
    EXPECT_EQ(cache.settled("local.json", typeid(int), id), nullptr);
    // The other bytes have the same length, 5, as the identity says, so size cannot tell them
    // apart and the content has to be compared.
    EXPECT_EQ(cache.same_content("local.json", typeid(int), id, "BYTES", written + 1), nullptr);
    // The mismatch just before did not drop the entry: the right bytes still find it. One
    // nanosecond on, it is still far too young to settle.
    EXPECT_EQ(cache.same_content("local.json", typeid(int), id, "bytes", written + 1), doc);
    // Still recent: checked again next time.
    EXPECT_EQ(cache.settled("local.json", typeid(int), id), nullptr);

    // Found unchanged once its times are older than the margin: from then on the identity suffices.
    const int64_t later = written + DocCache::kSettleMarginNs;
    // The age is now exactly kSettleMarginNs, so the boundary itself counts as old enough. This
    // call has to come before settled(), which is given no time and so cannot find out by itself
    // that the margin has passed.
    EXPECT_EQ(cache.same_content("local.json", typeid(int), id, "bytes", later), doc);
    EXPECT_EQ(cache.settled("local.json", typeid(int), id), doc);
}

TEST(DocCache, FilesTooLargeToKeepAreNotKept) {
    DocCache cache;
    const int64_t now = 100 * kSecondNs;
    const FileId id{1, 2, 3, now - 10 * kSecondNs, now - 10 * kSecondNs};
    // A small entry goes in first, so that the end of the test shows the oversized put removing
    // what was there and not merely being ignored.
    cache.put("events.json", typeid(int), id, std::make_shared<const int>(1), "small", now);
    ASSERT_NE(cache.settled("events.json", typeid(int), id), nullptr);
    // One byte over the limit is the smallest text that is too large. The identity is unchanged,
    // so if the old entry were left in place it would be served as if it were the new document.
    cache.put("events.json", typeid(int), id, std::make_shared<const int>(2), std::string(DocCache::kMaxKeptBytes + 1, ' '),
              now);
    EXPECT_EQ(cache.settled("events.json", typeid(int), id), nullptr);
}

TEST(DocCache, FileIdentityChangesWithEveryChangeInPlace) {
    test::TempDir tmp;
    const fs::path p = tmp.path() / "f";
    test::write_file(p, "12345");
    const FileId first = stat_id(p);

    // One more byte changes the size, so the identities differ even when both writes fall into the
    // same tick of the file system's clock.
    test::write_file(p, "123456");  // longer
    const FileId longer = stat_id(p);
    EXPECT_FALSE(longer == first);

    // The same length with the modification time set back to what it was: the change time moves.
    struct stat st {};
    // The times must be taken before the next write, since they are what gets put back afterwards.
    ASSERT_EQ(::stat(p.c_str(), &st), 0);
    test::write_file(p, "abcdef");
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    // Setting the times is itself a change to the inode, so the system moves the change time
    // forward, and utimensat() offers no way to set that one.
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
    const FileId restored = stat_id(p);
    EXPECT_EQ(restored.size, longer.size);
    EXPECT_EQ(restored.mtime_ns, longer.mtime_ns);
    // Size and modification time were just found equal, so the difference has to come from another
    // field of the identity.
    EXPECT_FALSE(restored == longer);

    // The old file is renamed, not deleted, so its inode stays in use under the new name. After a
    // delete the file system could give the same number to the next file, and the comparison below
    // would fail by chance.
    fs::rename(p, tmp.path() / "g");
    test::write_file(p, "abcdef");
    EXPECT_NE(stat_id(p).ino, restored.ino);
}

// ---- Through the store

TEST(StoreCache, ADocumentChangedBehindTheStoresBackIsSeenAtTheNextRead) {
    // A change gets the path for direct edits of the file and the directory for opening another
    // store on it. The expectation runs on two reads in a row.
    struct Case {
        const char* what;
        std::function<void(const fs::path& file, const std::string& dir)> change;
        std::function<void(const storage::StorageResult<std::optional<model::StateDoc>>&)> expect;
    };
    // Builds the check for one version. Looking at changed_at as well as the version shows that
    // the whole document is the new one. A failing ASSERT in here leaves just the lambda, so the
    // loop goes on to the next read.
    auto expect_version = [](uint64_t v) {
        return [v](const storage::StorageResult<std::optional<model::StateDoc>>& r) {
            ASSERT_TRUE(r.ok()) << r.error().text();
            ASSERT_TRUE(r->has_value());
            EXPECT_EQ((*r)->version, v);
            EXPECT_EQ((*r)->profiles.at("p").changed_at, static_cast<int64_t>(v));
        };
    };
    // Version 3 in place of the stored version 2 changes digits but not the length, so the size
    // gives the rewrite away in neither of the same-size cases.
    const std::string same_size = model::to_json_text(state_with_version(3), true);
    const std::vector<Case> cases = {
        {"replaced by another process's store",
         [](const fs::path&, const std::string& dir) {
             auto other = Store::open(dir);
             ASSERT_TRUE(other.ok());
             ASSERT_TRUE(other->write("state.json", state_with_version(3)).ok());
         },
         expect_version(3)},
        {"rewritten in place, same size",
         [&](const fs::path& file, const std::string&) { test::write_file(file, same_size); }, expect_version(3)},
        {"rewritten in place, same size, modification time restored",
         [&](const fs::path& file, const std::string&) {
             // The times are read while the old content is still there. Once they are restored,
             // size and modification time both match the document the store has kept.
             struct stat st {};
             ASSERT_EQ(::stat(file.c_str(), &st), 0);
             test::write_file(file, same_size);
             const struct timespec times[2] = {st.st_atim, st.st_mtim};
             ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
         },
         expect_version(3)},
        {"rewritten in place, longer",
         [](const fs::path& file, const std::string&) {
             test::write_file(file, model::to_json_text(state_with_version(12345), true));
         },
         expect_version(12345)},
        {"deleted",
         [](const fs::path& file, const std::string&) { fs::remove(file); },
         [](const auto& r) {
             // A file that is gone is an ordinary result without a value, not an error, and the
             // kept version 2 must not stand in for it.
             ASSERT_TRUE(r.ok());
             EXPECT_FALSE(r->has_value());
         }},
        {"made corrupt",
         [](const fs::path& file, const std::string&) { test::write_file(file, "{"); },
         [](const auto& r) {
             ASSERT_FALSE(r.ok());
             EXPECT_EQ(r.error().kind, StorageError::Kind::Corrupt);
         }},
        {"replaced by a directory",
         [](const fs::path& file, const std::string&) {
             // The file has to go first, because a directory cannot be created over an existing
             // file.
             fs::remove(file);
             fs::create_directory(file);
         },
         [](const auto& r) {
             // The path exists but cannot be read as a file, which has to be reported as an Io
             // error, apart from both a missing file and a corrupt one.
             ASSERT_FALSE(r.ok());
             EXPECT_EQ(r.error().kind, StorageError::Kind::Io);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets its own directory, so a deleted or corrupted file does not carry over
        // into the next one.
        test::TempDir tmp;
        auto store = Store::open(tmp.str());
        ASSERT_TRUE(store.ok());
        const fs::path file = fs::path(store->dir()) / "state.json";
        ASSERT_TRUE(store->write("state.json", state_with_version(2)).ok());
        // This read gives the store a document to keep. Without it the later reads would have
        // nothing outdated to serve by mistake, and the case would prove little.
        auto first = store->read<model::StateDoc>("state.json");
        ASSERT_TRUE(first.ok() && first->has_value());
        ASSERT_EQ((*first)->version, 2u);

        c.change(file, tmp.str());
        c.expect(store->read<model::StateDoc>("state.json"));
        // And again, now that the changed file was read once.
        c.expect(store->read<model::StateDoc>("state.json"));
    }
}

TEST(StoreCache, UnchangedFilesAreServedFromMemoryAndOwnWritesReplaceThem) {
    test::TempDir tmp;
    auto store = Store::open(tmp.str());
    ASSERT_TRUE(store.ok());
    ASSERT_TRUE(store->write("state.json", state_with_version(1)).ok());
    auto a = store->read_shared<model::StateDoc>("state.json");
    auto b = store->read_shared<model::StateDoc>("state.json");
    // Beyond success, both pointers must be set, since the lines below dereference them.
    ASSERT_TRUE(a.ok() && b.ok() && *a && *b);
    EXPECT_EQ(a->get(), b->get());  // the same parsed document, not a second parse
    EXPECT_EQ((*a)->version, 1u);

    // The first document is still held through a while this write replaces the kept one, so the
    // checks below can see both versions side by side.
    ASSERT_TRUE(store->write("state.json", state_with_version(2)).ok());
    auto c = store->read_shared<model::StateDoc>("state.json");
    ASSERT_TRUE(c.ok() && *c);
    EXPECT_EQ((*c)->version, 2u);
    EXPECT_EQ((*a)->version, 1u);  // a document handed out is never changed

    // Bytes written directly replace it too.
    ASSERT_TRUE(store->write_bytes("state.json", model::to_json_text(state_with_version(4), true)).ok());
    auto d = store->read<model::StateDoc>("state.json");
    ASSERT_TRUE(d.ok() && d->has_value());
    EXPECT_EQ((*d)->version, 4u);

    // A read that fails (here by the fault hook) serves nothing kept either.
    store->set_fault_hook([](std::string_view, std::string_view step) { return step == "read" ? EIO : 0; });
    // The hook returns EIO at the step named "read" and 0 at others. The file is intact and
    // version 4 was just read from it, so an answer from memory would show up here as a success.
    EXPECT_FALSE(store->read<model::StateDoc>("state.json").ok());
}

TEST(StoreCache, ReadersOnOtherThreadsNeverSeeAnOlderDocumentThanBefore) {
    test::TempDir tmp;
    auto store = Store::open(tmp.str());
    ASSERT_TRUE(store.ok());
    ASSERT_TRUE(store->write("state.json", state_with_version(1)).ok());
    constexpr uint64_t kWrites = 60;
    std::atomic<bool> done{false};
    std::atomic<int> faults{0};
    // Each thread runs its own call of this lambda and so has its own seen; the order is checked
    // per reader, not between readers. Reading the same version again is fine, a lower one is a
    // fault.
    auto reader = [&] {
        uint64_t seen = 0;
        while (!done.load()) {
            auto r = store->read_shared<model::StateDoc>("state.json");
            // Version 1 was written before the threads started, so a reader that finds no document
            // has caught a write halfway, and that counts as a fault too.
            if (!r.ok() || !*r) {
                ++faults;
                continue;
            }
            const model::StateDoc& doc = **r;
            if (doc.version < seen || doc.profiles.at("p").changed_at != static_cast<int64_t>(doc.version)) ++faults;
            seen = doc.version;
        }
    };
    std::thread r1(reader), r2(reader);
    for (uint64_t v = 2; v <= kWrites; ++v) {
        if (!store->write("state.json", state_with_version(v)).ok()) {
            // The loop is left with break because an ASSERT would return from the test at once,
            // and destroying threads that are not yet joined ends the whole program.
            ADD_FAILURE() << "write " << v << " failed";
            break;
        }
    }
    // This has to come before the joins, since the readers loop until they see it.
    done = true;
    r1.join();
    r2.join();
    EXPECT_EQ(faults.load(), 0);
    auto last = store->read<model::StateDoc>("state.json");
    ASSERT_TRUE(last.ok() && last->has_value());
    EXPECT_EQ((*last)->version, kWrites);
}

// ---- Through the core

class CoreCacheTest : public test::EngineFixture {
protected:
    // Another process's view of the same store directory.
    Store other_store() {
        // Each call opens the fixture's directory anew. The check is an EXPECT because the helper
        // returns a value.
        auto s = Store::open(dir.str());
        EXPECT_TRUE(s.ok());
        return std::move(s).value();
    }
};

TEST_F(CoreCacheTest, DocumentsChangedBehindTheCoresBackAreUsedByQueriesAndMutations) {
    auto r = change([](Engine& e, Snapshot& s) {
        model::ProfileRec p;
        p.id = "work";
        p.name = "Work";
        p.icon = "i";
        p.color = "c";
        // The profile is bound to this engine's own device, whose desktop block is looked at
        // before and after the outside change.
        p.device_ids = {e.device_id()};
        s.config.profiles.push_back(p);
    });
    ASSERT_TRUE(r.ok());
    // Idle ticks: everything kept in memory now.
    for (int i = 0; i < 3; ++i) {
        clock->advance(2);
        EXPECT_TRUE(core->expire_due().empty());
        EXPECT_FALSE(core->desktop_block().active);
    }

    // Another process switches the profile on and renames it.
    Store other = other_store();
    auto config = other.read<model::ConfigDoc>("config.json");
    ASSERT_TRUE(config.ok() && config->has_value());
    // Starting from a copy of the stored configuration keeps everything but the name and version
    // as the core wrote it, so the later comparison of whole documents is exact.
    model::ConfigDoc changed = **config;
    changed.profiles[0].name = "Arbeit";
    changed.version += 1;
    ASSERT_TRUE(other.write("config.json", changed).ok());
    model::StateDoc state;
    state.version = 1;
    // The switch-on is stamped with the test's clock, so to the core it happened now and not at
    // some real time far from its own.
    state.profiles["work"] = model::ProfileState{true, clock->now(), "elsewhere", std::nullopt};
    ASSERT_TRUE(other.write("state.json", state).ok());

    // Nothing tells the core about the two writes. The queries themselves have to notice that the
    // files are different.
    EXPECT_TRUE(core->desktop_block().active);
    EXPECT_TRUE(core->is_profile_locked("work"));
    ASSERT_EQ(core->config().profiles.size(), 1u);
    EXPECT_EQ(core->config().profiles[0].name, "Arbeit");

    // A mutation works on the new documents and leaves them as they are.
    clock->advance(2);
    EXPECT_TRUE(core->expire_due().empty());
    // Whole documents are compared, so a mutation that wrote back its older copy, or merely raised
    // a version, would fail here.
    EXPECT_EQ(read_doc<model::ConfigDoc>("config.json"), changed);
    EXPECT_EQ(read_doc<model::StateDoc>("state.json"), state);
    // A store opened just now is asked as well, so the answer does not depend on what the fixture
    // has read before.
    auto fresh = Store::open(dir.str());
    ASSERT_TRUE(fresh.ok());
    auto on_disk = fresh->read<model::ConfigDoc>("config.json");
    ASSERT_TRUE(on_disk.ok() && on_disk->has_value());
    EXPECT_EQ(**on_disk, changed);
}

TEST_F(CoreCacheTest, AMutationAfterAnUnchangedOneStillSeesItsOwnChanges) {
    // The second mutation may reuse the first one's copy of the configuration; it must be the
    // configuration as stored, and a change to it must be stored.
    clock->advance(2);
    // The first mutation finds nothing due and changes nothing, which is the situation in which
    // its copy may be reused by the next one.
    ASSERT_TRUE(core->expire_due().empty());
    auto r = change([](Engine& e, Snapshot& s) {
        model::ProfileRec p;
        p.id = "a";
        p.name = "A";
        p.icon = "i";
        p.color = "c";
        p.device_ids = {e.device_id()};
        s.config.profiles.push_back(p);
    });
    ASSERT_TRUE(r.ok());
    clock->advance(2);
    // Another mutation without changes runs after the profile was added. A copy left from before
    // that would lack the profile, and the next change would then work on it.
    ASSERT_TRUE(core->expire_due().empty());
    clock->advance(2);
    ASSERT_TRUE(change([](Engine&, Snapshot& s) {
                    // Exactly one profile: none would mean an outdated copy, two that the addition
                    // was applied twice.
                    ASSERT_EQ(s.config.profiles.size(), 1u);
                    s.config.profiles[0].name = "B";
                }).ok());
    // The stored file and the core's own view are checked separately, since either could have the
    // new name without the other.
    const auto stored = read_doc<model::ConfigDoc>("config.json");
    ASSERT_EQ(stored.profiles.size(), 1u);
    EXPECT_EQ(stored.profiles[0].name, "B");
    EXPECT_EQ(core->config().profiles.at(0).name, "B");
}
