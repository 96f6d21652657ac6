// The merge of peer documents: the pure merge rules, and how the engine takes a peer's documents,
// events and (on pairing) whole account in.

#include <gtest/gtest.h>

#include <random>

#include "engine_fixture.h"
#include "merge/merge.h"

using namespace kivo;
using namespace kivo::model;
using kivo::test::EngineFixture;

namespace {

// Icon, colour and device list are fixed, so two records with the same id differ only in name,
// time and flag, the values the tie-breaks are tested on. The adoption tests rely on the list
// being exactly "d1".
ProfileRec profile(const std::string& id, int64_t updated_at, const std::string& name = "P", bool deleted = false) {
    ProfileRec p;
    p.id = id;
    p.name = name;
    p.icon = "i";
    p.color = "c";
    p.device_ids = {"d1"};
    p.updated_at = updated_at;
    p.deleted = deleted;
    return p;
}

ProfileState st(bool active, int64_t at, const std::string& by, std::optional<std::string> vop = std::nullopt) {
    return ProfileState{active, at, by, std::move(vop)};
}

// Small random configs whose records collide often in id, time and flag.
ConfigDoc random_config(std::mt19937& rng) {
    // Returns 0 to n - 1. The small ranges are the point: with few possible values, equal ids,
    // times and flags come up often enough to reach each tie-break.
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    ConfigDoc c;
    c.schema = 1 + static_cast<uint32_t>(pick(2));
    c.version = static_cast<uint64_t>(pick(5));
    for (int i = pick(4); i > 0; --i)
        c.devices.push_back(DeviceRec{"dev" + std::to_string(pick(3)), "n" + std::to_string(pick(2)), "macos",
                                      pick(2) ? std::optional<std::string>("K" + std::to_string(pick(2))) : std::nullopt,
                                      pick(3), pick(4) == 0});
    // Up to four profiles share three possible ids, so a list can hold the same id twice. The
    // merge has to cope with duplicates inside one document as well as between two.
    for (int i = pick(5); i > 0; --i)
        c.profiles.push_back(profile("p" + std::to_string(pick(3)), pick(3), "n" + std::to_string(pick(3)), pick(4) == 0));
    for (int i = pick(4); i > 0; --i) {
        VopRec v;
        v.id = "V" + std::to_string(pick(3));
        v.label = "l" + std::to_string(pick(2));
        // The creation time is the same everywhere, so it can never decide between two records.
        v.created_at = 1;
        v.updated_at = pick(3);
        v.deleted = pick(4) == 0;
        c.vops.push_back(v);
    }
    return c;
}

}  // namespace

TEST(MergeConfig, TombstoneAndBytewiseTieBreaksGiveTheSameResultInEitherOrder) {
    ConfigDoc a, b;
    // Both pairs tie on time. For "p" the tombstone flag decides; for "q" the flags agree too, so
    // the records' JSON is compared, where the names are the first difference and "Beta" sorts
    // after "Alpha".
    a.profiles = {profile("p", 100, "Alpha"), profile("q", 100, "Alpha")};
    b.profiles = {profile("p", 100, "Beta", /*deleted=*/true), profile("q", 100, "Beta")};
    const ConfigDoc ab = merge::merge_config(a, b);
    const ConfigDoc ba = merge::merge_config(b, a);
    EXPECT_EQ(doc_bytes(ab), doc_bytes(ba));
    ASSERT_EQ(ab.profiles.size(), 2u);
    EXPECT_TRUE(ab.profiles[0].deleted) << "a tombstone beats a live record of the same time";
    // The winning record is taken whole: the name comes from the tombstone's side too and is not
    // mixed from both records.
    EXPECT_EQ(ab.profiles[0].name, "Beta");
    EXPECT_EQ(ab.profiles[1].name, "Beta") << "equal time and flag: the greater compact JSON";

    b.profiles[0].updated_at = 99;  // an older tombstone loses to a newer edit
    EXPECT_FALSE(merge::merge_config(a, b).profiles[0].deleted);
    EXPECT_FALSE(merge::merge_config(b, a).profiles[0].deleted);
}

TEST(MergeConfig, ListsComeOutSortedWithOneRecordPerIdAndTheGreaterVersionAndSchema) {
    ConfigDoc a, b;
    a.version = 9;
    b.schema = 3;
    b.version = 4;
    // "m" stands twice in this list and once in the other, at times 5, 7 and 6; the one at 7
    // survives. The order is bytewise, which puts the capital "B" before "a".
    a.profiles = {profile("z", 1), profile("m", 5, "old"), profile("m", 7, "new"), profile("B", 1)};
    b.profiles = {profile("a", 1), profile("m", 6, "mid")};
    const ConfigDoc m = merge::merge_config(a, b);
    // Version and schema are each taken as the greater of the two, independently: 9 comes from one
    // document, 3 from the other.
    EXPECT_EQ(m.version, 9u);
    EXPECT_EQ(m.schema, 3u);
    std::vector<std::string> ids;
    for (const auto& p : m.profiles) ids.push_back(p.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"B", "a", "m", "z"}));
    EXPECT_EQ(m.profiles[2].name, "new");
}

// Devices sync in pairs and in no fixed order. These three properties together make them end with
// the same bytes whichever exchanges come first or are repeated; if one broke, two devices could
// keep overwriting each other.
TEST(MergeConfig, IsCommutativeAssociativeAndIdempotentByteForByte) {
    std::mt19937 rng(7);
    for (int round = 0; round < 400; ++round) {
        const ConfigDoc a = random_config(rng), b = random_config(rng), c = random_config(rng);
        using merge::merge_config;
        ASSERT_EQ(doc_bytes(merge_config(a, b)), doc_bytes(merge_config(b, a))) << round;
        ASSERT_EQ(doc_bytes(merge_config(merge_config(a, b), c)), doc_bytes(merge_config(a, merge_config(b, c)))) << round;
        // Idempotence is checked on a merged document, not on a raw one: a random config may be
        // unsorted or hold an id twice, so merging it with itself could rightly change it.
        const ConfigDoc once = merge_config(a, b);
        ASSERT_EQ(doc_bytes(merge_config(once, once)), doc_bytes(once)) << round;
        ASSERT_EQ(doc_bytes(merge_config(once, a)), doc_bytes(once)) << "what was merged in adds nothing again";
    }
}

TEST(MergeState, NewerTimeThenGreaterDeviceThenActivationWins) {
    StateDoc local, peer;
    local.schema = 2;
    local.version = 3;
    peer.version = 8;
    // "a" and "b" tie on time and device with the flags swapped between the sides. "c" shows that
    // the device is compared before the flag: "n" beats "m" although it carries an end. "d" shows
    // that time comes first: 20 beats 19 despite the greater device "z".
    local.profiles = {{"a", st(false, 10, "x")}, {"b", st(true, 10, "x")}, {"c", st(true, 10, "m")},
                      {"d", st(true, 20, "x")}, {"only-local", st(true, 1, "x")}};
    peer.profiles = {{"a", st(true, 10, "x", "V")}, {"b", st(false, 10, "x")}, {"c", st(false, 10, "n")},
                     {"d", st(false, 19, "z")}, {"only-peer", st(false, 5, "y")}};
    const StateDoc m = merge::merge_state(local, peer);
    EXPECT_EQ(m.schema, 2u) << "the local schema stays";
    EXPECT_EQ(m.version, 8u);
    EXPECT_EQ(m.profiles.at("a"), st(true, 10, "x", "V")) << "an activation replaces an end of the same time and device";
    EXPECT_EQ(m.profiles.at("b"), st(true, 10, "x")) << "an end never replaces such an activation";
    EXPECT_EQ(m.profiles.at("c"), st(false, 10, "n")) << "the bytewise greater device wins a tie in time";
    EXPECT_EQ(m.profiles.at("d"), st(true, 20, "x"));
    EXPECT_TRUE(m.profiles.contains("only-local"));
    EXPECT_TRUE(m.profiles.contains("only-peer"));
}

namespace {

class LanApplyTest : public EngineFixture {
protected:
    const std::string& self() { return engine().device_id(); }
    // Reads the stored file and returns a copy, so a record taken before an apply can be compared
    // with the one after it. It needs an own record to exist, as the result is dereferenced
    // unchecked.
    DeviceRec own_record() { return *read_doc<ConfigDoc>("config.json").device(self()); }
    // The peer's document starts as a copy of this device's own, so the only differences are those
    // a test makes. Its devices[0] is this device's own record.
    ConfigDoc peer_config() { return read_doc<ConfigDoc>("config.json"); }
};

}  // namespace

TEST_F(LanApplyTest, OwnRecordStaysThisDevicesAndComesBackNewerThanThePeersCopy) {
    // The clock now reads kT0 + 100, well behind the peer's copy at kT0 + 5000. The expected kT0 +
    // 5001 can thus come only from the peer's time plus one, not from the clock.
    clock->advance(100);
    const DeviceRec mine = own_record();
    ConfigDoc peer = peer_config();
    peer.devices[0].name = "Renamed by peer";
    peer.devices[0].updated_at = kivo::test::kT0 + 5000;  // ahead of this device's clock
    auto r = engine().lan_apply(peer, std::nullopt);
    ASSERT_TRUE(r.ok());
    EXPECT_TRUE(*r);
    const DeviceRec after = own_record();
    EXPECT_EQ(after.name, mine.name);
    // One second above the peer's copy is enough for this record to win when the peer merges it,
    // which carries the right name back there.
    EXPECT_EQ(after.updated_at, kivo::test::kT0 + 5001);

    peer.devices[0].name = "Old copy";
    peer.devices[0].updated_at = 1;
    ASSERT_TRUE(engine().lan_apply(peer, std::nullopt).ok());
    EXPECT_EQ(own_record().updated_at, kivo::test::kT0 + 5001) << "already newer than the peer's copy + 1";

    peer.devices[0].updated_at = kivo::test::kT0 + 9000;
    peer.devices[0].deleted = true;  // a peer that removed this device does not remove it here
    ASSERT_TRUE(engine().lan_apply(peer, std::nullopt).ok());
    EXPECT_FALSE(own_record().deleted);
    // A deleted copy does not raise the time: it stays at kT0 + 5001 and does not become kT0 +
    // 9001. The peer's tombstone at kT0 + 9000 therefore remains the newer record in a merge.
    EXPECT_EQ(own_record().updated_at, kivo::test::kT0 + 5001);
}

TEST_F(LanApplyTest, WithoutAnOwnRecordThePeersCopyIsTaken) {
    // With the device list emptied there is no own record left to defend, so the peer's record for
    // this device is merged like that of the other device, and both arrive.
    ASSERT_TRUE(change([](Engine&, Snapshot& s) { s.config.devices.clear(); }).ok());
    ConfigDoc peer;
    peer.devices.push_back(DeviceRec{self(), "Seen by peer", "ios", std::nullopt, 5, false});
    peer.devices.push_back(DeviceRec{"a-peer", "Peer", "macos", "KEY", 5, false});
    ASSERT_TRUE(engine().lan_apply(peer, std::nullopt).ok());
    auto c = read_doc<ConfigDoc>("config.json");
    ASSERT_EQ(c.devices.size(), 2u);
    EXPECT_EQ(c.device(self())->name, "Seen by peer");
}

TEST_F(LanApplyTest, OnlyAHigherVersionStillCountsAsAChange) {
    ConfigDoc peer = peer_config();
    const uint64_t v = peer.version;
    peer.version = v + 10;
    auto r = engine().lan_apply(peer, std::nullopt);
    ASSERT_TRUE(r.ok());
    EXPECT_TRUE(*r);
    // The greater version, v + 10, is taken first, and storing the change adds one more.
    EXPECT_EQ(read_doc<ConfigDoc>("config.json").version, v + 11);
    r = engine().lan_apply(read_doc<ConfigDoc>("config.json"), std::nullopt);
    // If repeating a document counted as a change, each exchange would raise the version again,
    // and two devices in step would never come to rest.
    EXPECT_FALSE(*r) << "the same document again changes nothing";
}

TEST_F(LanApplyTest, RemoteActivationsLogStartAndEndAndThoseAlreadyRunOutEndQuietly) {
    const int64_t t = kivo::test::kT0;
    ConfigDoc peer = peer_config();
    peer.profiles = {profile("long", 1), profile("short", 1)};
    peer.profiles[0].device_ids = {self()};
    peer.profiles[1].device_ids = {self()};
    // "short" began 40 minutes ago with a maximum of 30, so it had already run out 10 minutes
    // before it arrived here. "long" has no such limit set and is still running.
    peer.profiles[1].max_duration_min = 30;
    StateDoc state;
    state.profiles = {{"long", st(true, t - 60, "peer")}, {"short", st(true, t - 40 * 60, "peer")}};
    auto r = engine().lan_apply(peer, state);
    ASSERT_TRUE(r.ok());
    auto stored = read_doc<StateDoc>("state.json");
    // The end is dated to the moment the maximum was reached, t - 2400 + 1800 = t - 600, not to
    // the time of the merge, and it is recorded as set by this device.
    EXPECT_EQ(stored.profiles.at("short"), st(false, t - 40 * 60 + 1800, self())) << "ended at its maximum";
    EXPECT_TRUE(stored.profiles.at("long").active);
    auto ev = events();
    ASSERT_EQ(ev.size(), 1u) << "no event for the run-out activation";
    EXPECT_EQ(ev[0].type, EventType::BlockStart);
    EXPECT_EQ(ev[0].profile_id, "long");
    EXPECT_FALSE(ev[0].reason);
    // The event carries the time at which this device took the activation in, not the peer's start
    // at t - 60.
    EXPECT_EQ(ev[0].at, t);

    // The peer re-activates it later: an end and a new start; then it ends it.
    clock->advance(100);
    // An emergency record is planted for the running block, so that the last check can show it
    // gone once the block has ended.
    ASSERT_TRUE(change([&](Engine&, Snapshot& s) {
        s.local.emergency["long"] = EmergencyRec{t - 60, 1, {}, {}, false, false, false};
    }).ok());
    // The state stays active, but its time moves from t - 60 to t + 50. That counts as a different
    // activation, so two events are logged; the end at t + 90 adds a third, giving four with the
    // first start.
    state.profiles["long"] = st(true, t + 50, "peer");
    ASSERT_TRUE(engine().lan_apply(std::nullopt, state).ok());
    state.profiles["long"] = st(false, t + 90, "peer");
    ASSERT_TRUE(engine().lan_apply(std::nullopt, state).ok());
    ev = events();
    ASSERT_EQ(ev.size(), 4u);
    EXPECT_EQ(ev[1].type, EventType::BlockEnd);
    EXPECT_EQ(ev[1].reason, "remote");
    EXPECT_EQ(ev[2].type, EventType::BlockStart);
    EXPECT_EQ(ev[3].type, EventType::BlockEnd);
    EXPECT_EQ(ev[3].reason, "remote");
    // The event names this device although the peer caused the end; the reason "remote" is what
    // records where it came from.
    EXPECT_EQ(ev[3].device_id, self());
    EXPECT_TRUE(read_doc<LocalDoc>("local.json").emergency.empty());
}

TEST_F(LanApplyTest, EventsAreTakenInOnceAndTheLogStaysSortedByTime) {
    EXPECT_EQ(*engine().lan_merge_events({}), 0u);
    EXPECT_FALSE(std::filesystem::exists(path("events.json"))) << "an empty batch touches nothing";

    auto ev = [](std::string id, int64_t at, std::string device = "peer") {
        return Event{std::move(id), EventType::BlockStart, "p", std::move(device), at, {}, {}};
    };
    ASSERT_EQ(*engine().lan_merge_events({ev("b", 50)}), 1u);
    // Six events go in and two are kept: "a" at 70 and the 64-character id. The second "a" repeats
    // an id in the batch, "b" is already stored, and an empty or 65-character id is skipped
    // without failing the others.
    auto r = engine().lan_merge_events({ev("a", 70, "first"), ev("a", 10, "second"), ev("b", 60), ev("", 1),
                                        ev(std::string(65, 'x'), 1), ev(std::string(64, 'y'), 5)});
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(*r, 2u);
    auto log = events();
    ASSERT_EQ(log.size(), 3u);
    // The stored times run 5, 50, 70, so new events are placed among those already there and not
    // just appended.
    EXPECT_EQ(log[0].id, std::string(64, 'y'));
    EXPECT_EQ(log[1].id, "b");
    EXPECT_EQ(log[1].at, 50) << "a stored event is not replaced";
    EXPECT_EQ(log[2].device_id, "first") << "the first of a batch wins";
    EXPECT_EQ(*engine().lan_merge_events({ev("b", 1)}), 0u);
}

namespace {

class LanAdoptTest : public EngineFixture {
protected:
    // The platform matters here: a desktop adds itself to the adopted profiles, while a phone,
    // tested further down, does not.
    void SetUp() override { core = make_core("Desk", Platform::Macos); }

    const std::string account = "6f9619ff-8b86-4d11-b42d-00c04fc964ff";
    const std::vector<uint8_t> key = std::vector<uint8_t>(32, 0x42);
};

}  // namespace

TEST_F(LanAdoptTest, DesktopJoinsEveryProfileThatIsNotRunning) {
    const std::string self = engine().device_id();
    ConfigDoc phone;
    phone.devices.push_back(DeviceRec{"phone", "Phone", "ios", "PUB", 1, false});
    // One profile for each case: free to join, currently active, deleted, and already listing this
    // desktop.
    phone.profiles = {profile("idle", 100), profile("running", 100), profile("gone", 100, "G", true),
                      profile("mine", 100)};
    phone.profiles[3].device_ids = {self};
    StateDoc state;
    state.profiles["running"] = st(true, kivo::test::kT0 - 10, "phone");

    ASSERT_TRUE(engine().lan_adopt(account, key, phone, state).ok());
    EXPECT_EQ(read_doc<LocalDoc>("local.json").account_id, account);
    EXPECT_EQ(secrets->load(Engine::kAccountKeyItem), key);
    EXPECT_TRUE(engine().has_account());
    auto c = read_doc<ConfigDoc>("config.json");
    EXPECT_EQ(c.profile("idle")->device_ids, (std::vector<std::string>{"d1", self}));
    // Joining edits the record, so its time moves from 100 to now. Without that the phone's older
    // copy would tie or win in a merge and the joined device could be lost again.
    EXPECT_EQ(c.profile("idle")->updated_at, kivo::test::kT0);
    // A running profile is left as it is, since adding this desktop to it would put it under a
    // block the moment it pairs.
    EXPECT_EQ(c.profile("running")->device_ids, (std::vector<std::string>{"d1"}));
    EXPECT_EQ(c.profile("mine")->device_ids, (std::vector<std::string>{self}));
    // This desktop was already listed, so nothing was edited and the time stays at 100.
    EXPECT_EQ(c.profile("mine")->updated_at, 100);
    // The deleted profile is still taken in with the rest, but this desktop does not add itself to
    // it.
    for (const auto& p : c.profiles)
        if (p.id == "gone") {
            EXPECT_EQ(p.device_ids, (std::vector<std::string>{"d1"}));
        }
    EXPECT_TRUE(events().empty()) << "joining starts no block";

    // The same account again passes; another account is refused before anything is written.
    ASSERT_TRUE(engine().lan_adopt(account, key, phone, state).ok());
    const std::string before = test::read_file(path("config.json"));
    // The refusal has to come before both writes: the config is compared byte for byte, and the
    // stored key must still be the first account's.
    auto other = engine().lan_adopt("7f9619ff-8b86-4d11-b42d-00c04fc964ff", std::vector<uint8_t>(32, 1), phone, state);
    EXPECT_EQ(other.error(), CoreError::invalid_input("device belongs to another account"));
    EXPECT_EQ(test::read_file(path("config.json")), before);
    EXPECT_EQ(secrets->load(Engine::kAccountKeyItem), key);
}

TEST_F(LanAdoptTest, PhonesDoNotJoinProfilesAndALostKeyIsRefused) {
    test::TempDir d;
    // A second core with its own directory but the fixture's secret store, clock and transport, so
    // its documents stay separate from those of the desktop.
    auto phone_core = KivoCore::with_parts(d.str(), "Phone", Platform::Ios, secrets, clock, transport).value();
    ConfigDoc cfg;
    cfg.profiles = {profile("idle", 100)};
    ASSERT_TRUE(phone_core->engine().lan_adopt(account, key, cfg, StateDoc{}).ok());
    auto c = phone_core->engine().store().read<ConfigDoc>("config.json");
    EXPECT_EQ((*c)->profile("idle")->device_ids, (std::vector<std::string>{"d1"}));

    // From here on the store does not keep what it is given. Adoption then fails and leaves the
    // account id unset, so no device ends up recorded in an account whose key it does not hold.
    secrets->persist = false;
    EXPECT_EQ(engine().lan_adopt(account, std::vector<uint8_t>(32, 9), cfg, StateDoc{}).error(),
              CoreError::storage("secret store did not persist the account key"));
    EXPECT_FALSE(read_doc<LocalDoc>("local.json").account_id);
    // The store is still failing, yet the error is about the length: the key is checked for its 32
    // bytes before anything is stored.
    EXPECT_EQ(engine().lan_adopt(account, std::vector<uint8_t>(31, 9), cfg, StateDoc{}).error(),
              CoreError::crypto("invalid key length"));
}
