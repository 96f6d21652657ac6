// The core object's construction and the mutation pipeline.

#include <sys/stat.h>

#include <filesystem>

#include "engine_fixture.h"

using namespace kivo;
using namespace kivo::model;
using kivo::test::EngineFixture;
namespace fs = std::filesystem;

namespace {
// Checks what building a core or running a mutation leaves on disk, and what it tells the event
// log, the observer and the transport, including runs that fail partway. Documents are put in
// place by a rename, so a rewritten file has a new inode number while an untouched one keeps its
// own. The tests therefore take the numbers before a step and compare them afterwards; a file that
// cannot be found counts as 0.
ino_t inode_of(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}
}  // namespace

TEST_F(EngineFixture, FreshDirectoryGetsDeviceIdAndOneDeviceEntry) {
    auto local = read_doc<LocalDoc>("local.json");
    EXPECT_EQ(local.device_id.size(), 36u);
    // In the 36-character text form of a UUID this position holds the version, so the id is a
    // random one of version 4.
    EXPECT_EQ(local.device_id[14], '4');
    EXPECT_EQ(local.device_id, engine().device_id());
    auto config = read_doc<ConfigDoc>("config.json");
    EXPECT_EQ(config.version, 1u);
    ASSERT_EQ(config.devices.size(), 1u);
    EXPECT_EQ(config.devices[0].id, local.device_id);
    EXPECT_EQ(config.devices[0].name, "Test Device");
    EXPECT_EQ(config.devices[0].platform, "linux");
    EXPECT_EQ(config.devices[0].updated_at, test::kT0);
    // These two files appear only with the first change that concerns them.
    EXPECT_FALSE(fs::exists(path("state.json")));
    EXPECT_FALSE(fs::exists(path("events.json")));

    // Reopening with the same name and platform writes nothing.
    ino_t local_ino = inode_of(path("local.json")), config_ino = inode_of(path("config.json"));
    // The name is trimmed before it is compared, so the added spaces and tab make no difference to
    // the stored entry.
    auto again = make_core("  Test Device\t");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->engine().device_id(), local.device_id);
    EXPECT_EQ(inode_of(path("local.json")), local_ino);
    EXPECT_EQ(inode_of(path("config.json")), config_ino);
}

TEST_F(EngineFixture, DeviceEntryFollowsNameAndPlatformKeepingItsKey) {
    // Puts a key into the entry by hand, so that the reopened cores below have something to keep.
    auto r = change([](Engine& e, Snapshot& s) { s.config.devices[0].sign_pub = "PUBKEY"; (void)e; });
    ASSERT_TRUE(r.ok());
    uint64_t v = read_doc<ConfigDoc>("config.json").version;

    struct Case {
        std::string name;
        Platform platform;
        std::string recorded;
        std::string platform_text;
    };
    // Each case differs from the entry left by the one before in its name or its platform, so
    // every reopening raises the version by exactly one.
    for (const Case& c : {Case{"Renamed", Platform::Linux, "Renamed", "linux"},
                          Case{" \xc2\xa0 ", Platform::Linux, "linux", "linux"},  // blank (incl. no-break space) -> platform text
                          Case{"Renamed", Platform::Windows, "Renamed", "windows"}}) {
        ASSERT_TRUE(make_core(c.name, c.platform));
        auto config = read_doc<ConfigDoc>("config.json");
        EXPECT_EQ(config.version, ++v) << c.name;
        ASSERT_EQ(config.devices.size(), 1u);
        EXPECT_EQ(config.devices[0].name, c.recorded);
        EXPECT_EQ(config.devices[0].platform, c.platform_text);
        EXPECT_EQ(config.devices[0].sign_pub, std::optional<std::string>("PUBKEY"));
    }
}

TEST_F(EngineFixture, BlankStorageDirectoryIsRefused) {
    for (const char* d : {"", "   ", "\t\n"}) {
        auto c = KivoCore::create(d, "x", Platform::Linux, secrets);
        ASSERT_FALSE(c.ok());
        EXPECT_EQ(c.error(), CoreError::invalid_input("storage_dir must not be empty"));
    }
}

TEST_F(EngineFixture, EmptyLocalDeviceIdIsReplaced) {
    // SetUp has already stored an id here. The file is overwritten behind that core, and the next
    // core on the same directory has to make a new id and store it.
    test::write_file(path("local.json"), R"({"device_id":""})");
    auto c = make_core("Test Device");
    ASSERT_TRUE(c);
    EXPECT_EQ(c->engine().device_id().size(), 36u);
    EXPECT_EQ(read_doc<LocalDoc>("local.json").device_id, c->engine().device_id());
}

TEST_F(EngineFixture, CorruptConfigFailsConstruction) {
    test::write_file(path("config.json"), "{");
    auto c = KivoCore::with_parts(dir.str(), "x", Platform::Linux, secrets, clock, transport);
    ASSERT_FALSE(c.ok());
    EXPECT_EQ(c.error().kind, CoreError::Kind::Storage);
    // A result of 0 from rfind with start 0 means that the message begins with this text. The rest
    // is the parser's own wording and is left open.
    EXPECT_EQ(c.error().msg.rfind("corrupt file " + path("config.json") + ": ", 0), 0u) << c.error().msg;
}

TEST_F(EngineFixture, ClockOnlyMutationWritesLocalAloneAndTellsNobody) {
    ino_t config_ino = inode_of(path("config.json"));
    ino_t local_ino = inode_of(path("local.json"));
    clock->advance(5);
    // Nothing is due, but the mutation still moves the stored clock mark forward, and that alone
    // rewrites local.json.
    EXPECT_TRUE(core->expire_due().empty());
    EXPECT_EQ(inode_of(path("config.json")), config_ino);
    EXPECT_NE(inode_of(path("local.json")), local_ino);
    EXPECT_FALSE(fs::exists(path("state.json")));
    EXPECT_FALSE(fs::exists(path("events.json")));
    EXPECT_EQ(read_doc<LocalDoc>("local.json").clock, (ClockMark{test::kT0 + 5, 1005, test::kT0 + 5}));
    EXPECT_EQ(observer->calls, 0);
    EXPECT_TRUE(transport->blobs.empty());
}

TEST_F(EngineFixture, ChangesRaiseVersionsNotifyButWithoutAccountPublishNothing) {
    add_active_profile("p1");
    // Construction wrote version 1 with the device entry, so the new profile makes it 2. The state
    // is written for the first time and starts at 1.
    EXPECT_EQ(read_doc<ConfigDoc>("config.json").version, 2u);
    auto state = read_doc<StateDoc>("state.json");
    EXPECT_EQ(state.version, 1u);
    EXPECT_TRUE(state.profiles.at("p1").active);
    auto evs = events();
    ASSERT_EQ(evs.size(), 1u);
    EXPECT_EQ(evs[0].type, EventType::BlockStart);
    EXPECT_EQ(evs[0].device_id, engine().device_id());
    EXPECT_EQ(evs[0].at, test::kT0);
    EXPECT_EQ(observer->calls, 1);
    EXPECT_TRUE(transport->blobs.empty());
}

TEST_F(EngineFixture, FailedOperationStillStoresWhatExpiryChanged) {
    add_active_profile("p1", 30);
    int calls = observer->calls;
    clock->advance(30 * 60);
    // Expiry runs before the operation. By then the 30 minutes are over, so the profile has ended
    // in the snapshot when the operation fails, and the failure must not undo that.
    auto r = engine().mutate([](Engine&, Snapshot&) -> CoreResult<Unit> { return err(CoreError::not_found()); });
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), CoreError::not_found());
    auto st = read_doc<StateDoc>("state.json").profiles.at("p1");
    EXPECT_FALSE(st.active);
    EXPECT_EQ(st.changed_at, test::kT0 + 1800);
    auto evs = events();
    // The first event is the start of the block; the automatic end adds a block end with its
    // reason and then the auto end.
    ASSERT_EQ(evs.size(), 3u);
    EXPECT_EQ(evs[1].type, EventType::BlockEnd);
    EXPECT_EQ(evs[1].reason, std::optional<std::string>("expired"));
    EXPECT_EQ(evs[2].type, EventType::AutoEnd);
    // The observer hears of the stored change even though the caller gets an error.
    EXPECT_EQ(observer->calls, calls + 1);
}

TEST_F(EngineFixture, ExpireDueReportsAutoEndsOnceButNotDeletions) {
    add_active_profile("p1", 30);
    add_active_profile("p2");
    // At 1799 s the limit of 1800 s is not reached, so p1 must not be reported yet.
    clock->advance(30 * 60 - 1);
    EXPECT_TRUE(core->expire_due().empty());
    auto r = change([](Engine&, Snapshot& s) { s.config.profiles[1].deleted = true; });
    ASSERT_TRUE(r.ok());
    clock->advance(1);
    // Only p1 reached its time limit. The deleted p2 becomes inactive too, but its id is not
    // returned.
    EXPECT_EQ(core->expire_due(), std::vector<std::string>{"p1"});
    EXPECT_TRUE(core->expire_due().empty());
    auto state = read_doc<StateDoc>("state.json");
    EXPECT_FALSE(state.profiles.at("p2").active);
    // p2 was deleted from the config, so no block_end is logged for it on this device.
    for (const auto& e : events()) EXPECT_FALSE(e.type == EventType::BlockEnd && e.profile_id == std::optional<std::string>("p2"));
}

TEST_F(EngineFixture, WriteFailureStopsThePipelineKeepingEarlierWrites) {
    int calls = observer->calls;
    // Only the rename of state.json fails, so writes that come before it stay on disk and later
    // ones do not happen. The missing events.json and the silent observer show that both come
    // after the state.
    engine().store().set_fault_hook([](std::string_view name, std::string_view step) {
        return name == "state.json" && step == "rename" ? EIO : 0;
    });
    auto r = change([](Engine& e, Snapshot& s) {
        model::ProfileRec p;
        p.id = "p1";
        s.config.profiles.push_back(p);
        e.activate(s, "p1", std::nullopt, s.at);
    });
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, CoreError::Kind::Storage);
    EXPECT_EQ(r.error().msg, "io error at " + path("state.json") + ": " + std::generic_category().message(EIO) + " (os error 5)");
    EXPECT_FALSE(fs::exists(path("state.json")));
    EXPECT_EQ(read_doc<ConfigDoc>("config.json").profiles.size(), 1u) << "config.json was written before the failure";
    EXPECT_FALSE(fs::exists(path("events.json")));
    EXPECT_EQ(observer->calls, calls);
}

// The activation has to add an event, so the log must be read. That happens before the first
// write: otherwise the config and the state could change with no event to go with them.
TEST_F(EngineFixture, UnreadableEventLogFailsBeforeAnythingIsWritten) {
    test::write_file(path("events.json"), "{\"events\":[");
    ino_t config_ino = inode_of(path("config.json"));
    ino_t local_ino = inode_of(path("local.json"));
    auto r = change([](Engine& e, Snapshot& s) {
        model::ProfileRec p;
        p.id = "p1";
        p.device_ids = {e.device_id()};
        s.config.profiles.push_back(p);
        e.activate(s, "p1", std::nullopt, s.at);
    });
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, CoreError::Kind::Storage);
    EXPECT_EQ(r.error().msg.rfind("corrupt file " + path("events.json"), 0), 0u);
    EXPECT_EQ(inode_of(path("config.json")), config_ino);
    // Not even the clock mark is stored, unlike in a mutation whose operation fails.
    EXPECT_EQ(inode_of(path("local.json")), local_ino);
    EXPECT_FALSE(fs::exists(path("state.json")));
    EXPECT_EQ(observer->calls, 0);
}

TEST_F(EngineFixture, ObserverCanBeRemovedAndMayQueryTheCore) {
    // The callback calls back into the core, which would block or fail if the store were still
    // locked. The inner expire_due changes only the clock mark at most, so it does not notify
    // again and the count stays at 1.
    observer->during = [&] {
        // A query and even a mutation from inside the callback: the store lock is already released.
        EXPECT_TRUE(engine().load_snapshot().ok());
        core->expire_due();
    };
    add_active_profile("p1");
    EXPECT_EQ(observer->calls, 1);
    core->set_observer(nullptr);
    add_active_profile("p2");
    EXPECT_EQ(observer->calls, 1);
}

TEST_F(EngineFixture, SwitchTimesAlwaysMoveForward) {
    add_active_profile("p1");
    // The clock has not moved since the activation, so both switches ask for kT0. The second is
    // stored as kT0 + 1, which keeps the order of the two readable from changed_at.
    auto r = change([](Engine& e, Snapshot& s) { e.end_profile(s, "p1", s.at, "scan"); });
    ASSERT_TRUE(r.ok());
    auto st = read_doc<StateDoc>("state.json").profiles.at("p1");
    EXPECT_FALSE(st.active);
    EXPECT_EQ(st.changed_at, test::kT0 + 1) << "a second switch within one second is dated one second later";
}
