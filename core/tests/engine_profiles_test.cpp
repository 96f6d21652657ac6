// Creating, editing and deleting profiles, and what may change while one is active.

#include "engine_fixture.h"

using namespace kivo;
using namespace kivo::model;
using kivo::test::EngineFixture;

namespace {

// Creates, edits, activates and deletes profiles through the core, then checks the returned
// records, the refusals and what config.json holds afterwards. Most tests follow one path:
// upsert_profile gives back a record, its id goes into set_profile_active or delete_profile, and a
// changed copy of the record is upserted again. A profile must be stored before it can be
// activated, and active before an edit is refused for that reason. Time comes from a clock the
// tests move by hand, so expected stamps are exact offsets from kT0.
Profile named(const std::string& name) {
    Profile p;
    p.name = name;
    return p;
}

// The count is in copies, not bytes. A two-byte character repeated 100 times is 200 bytes but 100
// scalars, which is how the name limit is shown to count characters.
std::string repeat(const std::string& s, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += s;
    return out;
}

}  // namespace

TEST(NormalizeDomain, Forms) {
    struct Case {
        const char* in;
        const char* out;
    };
    // Schemes are stripped repeatedly, as the doubled one in the fourth row shows. Path, query,
    // fragment and trailing dots go, while a port and a user part stay. Input made of dots alone
    // ends up empty.
    const Case cases[] = {
        {"  HTTPS://Example.COM/path?q=1", "example.com"},
        {"example.com.", "example.com"},
        {"http://example.com#frag", "example.com"},
        {"https://http://x.org", "x.org"},
        {"www.Example.com:8080", "www.example.com:8080"},
        {"user@host.example", "user@host.example"},
        {"\xc2\xa0M\xc3\x9c" "NCHEN.de\xe2\x80\x83", "m\xc3\xbc" "nchen.de"},  // Unicode white space and lowercase
        {"\xc4\xb0stanbul.tr", "i\xcc\x87stanbul.tr"},                         // full mapping: İ -> i + combining dot
        {"...", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(engine::normalize_domain(c.in), c.out) << c.in;
    // The first occurrence decides the position and empty entries are dropped: b, "", a, b, a
    // becomes b, a.
    EXPECT_EQ(engine::dedupe({"b", "", "a", "b", "a"}), (std::vector<std::string>{"b", "a"}));
}

TEST_F(EngineFixture, UpsertValidation) {
    struct Case {
        const char* what;
        Profile p;
        std::string error;  // empty: accepted
    };
    // Starts from a profile that is valid by itself, so the one edited field decides whether the
    // row is accepted.
    auto with = [](std::function<void(Profile&)> f) {
        Profile p = named("ok");
        f(p);
        return p;
    };
    // Limits are tested on both sides: 1 and 10080 minutes pass, 0 and 10081 do not. A profile
    // from named() has no maximum, so setting Strict alone is enough to be refused, while Relaxed
    // without a maximum is accepted.
    const std::vector<Case> cases = {
        {"100 scalars", named(repeat("\xc3\xa9", 100)), ""},
        {"101 scalars", named(repeat("\xc3\xa9", 101)), "name too long (max 100)"},
        {"blank name", named(" \t "), "name must not be empty"},
        {"max 0", with([](Profile& p) { p.max_duration_min = 0; }), "max_duration_min must be 1..=10080 or null"},
        {"max 10081", with([](Profile& p) { p.max_duration_min = 10081; }), "max_duration_min must be 1..=10080 or null"},
        {"max 1", with([](Profile& p) { p.max_duration_min = 1; }), ""},
        {"max 10080", with([](Profile& p) { p.max_duration_min = 10080; }), ""},
        {"strict unlimited", with([](Profile& p) { p.strictness = Strictness::Strict; }),
         "unlimited max duration is not allowed for strictness Strict"},
        {"relaxed unlimited", with([](Profile& p) { p.strictness = Strictness::Relaxed; }), ""},
        {"id of 64 bytes", with([](Profile& p) { p.id = std::string(64, 'a'); }), ""},
        {"id of 65 bytes", with([](Profile& p) { p.id = std::string(65, 'a'); }), "id too long"},
        {"removed device", with([](Profile& p) { p.device_ids = {"ghost"}; }), "unknown device id ghost"},
    };
    for (const auto& c : cases) {
        auto r = core->upsert_profile(c.p);
        if (c.error.empty()) {
            EXPECT_TRUE(r.ok()) << c.what << ": " << (r.ok() ? "" : r.error().text());
        } else {
            // Must stop the test here, because a result that holds a value has no error for the
            // next line to read.
            ASSERT_FALSE(r.ok()) << c.what;
            EXPECT_EQ(r.error(), CoreError::invalid_input(c.error)) << c.what;
        }
    }
}

TEST_F(EngineFixture, UpsertNormalisesAndDefaults) {
    Profile p = named("  Work ");
    // Trimming has to come before the duplicate check: only then do " firefox " and "firefox"
    // count as one entry.
    p.apps = {" firefox ", "firefox", "", "chromium"};
    // Three spellings of one host, which normalise to the same text and so collapse into a single
    // entry.
    p.domains = {"HTTPS://Example.com/a?b", "example.com.", "http://example.com#x"};
    auto r = core->upsert_profile(p);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->id.size(), 36u);
    EXPECT_EQ(r->name, "Work");
    EXPECT_EQ(r->icon, "lock");
    EXPECT_EQ(r->color, "#4F46E5");
    EXPECT_EQ(r->apps, (std::vector<std::string>{"firefox", "chromium"}));
    EXPECT_EQ(r->domains, std::vector<std::string>{"example.com"});
    // An empty device list on input is filled with this device.
    EXPECT_EQ(r->device_ids, std::vector<std::string>{engine().device_id()});
    EXPECT_EQ(r->strictness, Strictness::Normal);
    auto config_doc = read_doc<ConfigDoc>("config.json");
    auto stored = config_doc.profile(r->id);
    ASSERT_TRUE(stored);
    // The stored record keeps apps and domains per device, under the device id, while the returned
    // profile shows them flat.
    EXPECT_EQ(stored->per_device.at(engine().device_id()).domains, std::vector<std::string>{"example.com"});
    EXPECT_FALSE(stored->per_device.at(engine().device_id()).ios_selection_ref) << "a linux desktop keeps no phone reference";
    EXPECT_EQ(stored->updated_at, test::kT0);

    // An edit with the clock set back still carries a later time, and moves the record to the end.
    auto other = core->upsert_profile(named("Other"));
    ASSERT_TRUE(other.ok());
    clock->jump_wall(-100);
    Profile edit = *r;
    edit.name = "Renamed";
    ASSERT_TRUE(core->upsert_profile(edit).ok());
    auto config = read_doc<ConfigDoc>("config.json");
    EXPECT_EQ(config.profiles.back().id, r->id);
    // The wall clock now reads kT0 - 100, so the stamp is taken from the record's previous time
    // plus one. A plain clock reading would make the edit look older than what it replaces.
    EXPECT_EQ(config.profiles.back().updated_at, test::kT0 + 1);
}

TEST_F(EngineFixture, EditsOfAnActiveProfileMayOnlyTighten) {
    Profile base = named("Focus");
    base.apps = {"firefox"};
    base.domains = {"example.com"};
    base.max_duration_min = 120;
    auto created = core->upsert_profile(base);
    ASSERT_TRUE(created.ok());
    base.id = created->id;
    ASSERT_TRUE(core->set_profile_active(base.id, true).ok());

    struct Case {
        const char* what;
        std::function<void(Profile&)> edit;
        bool allowed;
    };
    // The rows run in order against one active profile. Strict can be accepted in the last row
    // because the maximum of 120 is still set; any change to that maximum is refused, even the
    // small step to 121.
    const std::vector<Case> cases = {
        {"rename", [](Profile& p) { p.name = "Deep focus"; }, true},
        {"add an app", [](Profile& p) { p.apps.push_back("chromium"); }, true},
        {"remove an app", [](Profile& p) { p.apps.clear(); }, false},
        {"remove a domain", [](Profile& p) { p.domains.clear(); }, false},
        {"lower strictness", [](Profile& p) { p.strictness = Strictness::Relaxed; }, false},
        {"change maximum", [](Profile& p) { p.max_duration_min = 121; }, false},
        {"drop maximum", [](Profile& p) { p.max_duration_min.reset(); }, false},
        {"raise strictness", [](Profile& p) { p.strictness = Strictness::Strict; }, true},
    };
    for (const auto& c : cases) {
        Profile p = base;
        c.edit(p);
        auto r = core->upsert_profile(p);
        EXPECT_EQ(r.ok(), c.allowed) << c.what;
        if (!c.allowed) {
            EXPECT_EQ(r.error(), CoreError::profile_active()) << c.what;
        }
        // An accepted edit becomes the base for the rows after it. Otherwise the last row would
        // also take chromium away again, and be refused for that instead of testing the
        // strictness.
        if (r.ok()) base = *r;
    }
    // A wall clock moved forward does not unlock edits.
    clock->jump_wall(86400);
    Profile p = base;
    p.apps.clear();
    EXPECT_EQ(core->upsert_profile(p).error(), CoreError::profile_active());
}

TEST_F(EngineFixture, WholeScreenProfileCannotBeNarrowedWhileActive) {
    auto created = core->upsert_profile(named("Screen"));
    ASSERT_TRUE(created.ok());
    ASSERT_TRUE(core->set_profile_active(created->id, true).ok());
    Profile p = *created;
    // A profile without apps and domains covers the whole screen, so its first domain narrows the
    // block although the list grows.
    p.domains = {"example.com"};
    EXPECT_EQ(core->upsert_profile(p).error(), CoreError::profile_active());
    // No maximum means "no maximum" also from none to a value.
    p = *created;
    p.max_duration_min = 60;
    EXPECT_EQ(core->upsert_profile(p).error(), CoreError::profile_active());
}

TEST_F(EngineFixture, MovingAnActiveProfileOnAndOffThisDeviceLogsIt) {
    // The phone is written straight into the config, because a profile may only name device ids
    // that the config knows.
    ASSERT_TRUE(change([](Engine&, Snapshot& s) { s.config.devices.push_back(DeviceRec{"phone", "Phone", "ios", std::nullopt, s.now, false}); }).ok());
    Profile p = named("Elsewhere");
    p.device_ids = {"phone"};
    auto created = core->upsert_profile(p);
    ASSERT_TRUE(created.ok());
    ASSERT_TRUE(core->set_profile_active(created->id, true).ok());
    // The profile is active but assigned to the phone alone, so nothing starts on this device and
    // nothing is logged.
    EXPECT_TRUE(events().empty());
    p = *created;
    p.device_ids = {"phone", engine().device_id()};
    ASSERT_TRUE(core->upsert_profile(p).ok());
    auto evs = events();
    ASSERT_EQ(evs.size(), 1u);
    EXPECT_EQ(evs[0].type, EventType::BlockStart);
}

TEST_F(EngineFixture, DeleteProfileRules) {
    EXPECT_EQ(core->delete_profile("nope").error(), CoreError::not_found());
    auto active = core->upsert_profile(named("Active"));
    ASSERT_TRUE(core->set_profile_active(active->id, true).ok());
    EXPECT_EQ(core->delete_profile(active->id).error(), CoreError::profile_active());

    // The account is needed for prepare_vop, which gives the profile a vop whose assignment the
    // deletion has to clear.
    ASSERT_TRUE(core->create_account().ok());
    auto gone = core->upsert_profile(named("Gone"));
    auto draft = core->prepare_vop("tag", gone->id);
    ASSERT_TRUE(core->confirm_vop_written(draft->vop_id, std::nullopt).ok());
    // Moves the time so that the tombstone's stamp can be told from the creation stamp.
    clock->advance(5);
    ASSERT_TRUE(core->delete_profile(gone->id).ok());
    EXPECT_EQ(core->delete_profile(gone->id).error(), CoreError::not_found());
    auto config = read_doc<ConfigDoc>("config.json");
    const ProfileRec* tomb = nullptr;
    for (const auto& p : config.profiles)
        if (p.id == gone->id) tomb = &p;
    ASSERT_TRUE(tomb);
    EXPECT_TRUE(tomb->deleted);
    // The tombstone keeps its name but gives up the selections of all devices.
    EXPECT_TRUE(tomb->per_device.empty());
    EXPECT_EQ(tomb->name, "Gone");
    EXPECT_EQ(tomb->updated_at, test::kT0 + 5);
    // The vop itself survives the deletion and only loses its profile.
    EXPECT_FALSE(config.vop(draft->vop_id)->profile_id);
    // An upsert with the id of a tombstone brings it back.
    Profile again = *gone;
    ASSERT_TRUE(core->upsert_profile(again).ok());
    EXPECT_TRUE(read_doc<ConfigDoc>("config.json").profile(gone->id));
}
