// The life of a vop, shared vops, chip classification and write passwords.

#include "engine_fixture.h"
#include "vopfmt/vopfmt.h"
#include "vopfmt/voplock.h"

using namespace kivo;
using namespace kivo::model;
using kivo::test::EngineFixture;

namespace {

// Follows vops from draft to confirmed record to tombstone, and checks who a scanned URL belongs
// to and how write passwords are derived. The fixture gives each of its tests an account and one
// inactive profile, since preparing a vop needs an account. prepare_vop puts a draft with a URL
// into local.json, confirm_vop_written turns it into a record in config.json, and classification,
// sharing and scanning then work from the URL. Once the profile is active, calls that would add a
// vop to it or take one away are refused.
class VopTest : public EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        ASSERT_TRUE(core->create_account().ok());
        Profile p;
        p.name = "Work";
        profile = core->upsert_profile(p)->id;
    }

    // A URL of another account's vop.
    static std::string foreign_url() {
        // A fixed key gives the same URL on every call, so tests can build it again and still mean
        // the same vop. It is not the key of the fixture's account.
        auto key = crypto::SecretKey::from(std::vector<uint8_t>(32, 0x42)).value();
        return vopfmt::build_url(key, "0123456789ABCDEF");
    }

    // The id of the "Work" profile made in SetUp; it stays inactive until a test activates it or
    // scans a vop assigned to it.
    std::string profile;
};

}  // namespace

TEST(VopLock, UidForms) {
    EXPECT_EQ(voplock::normalize_uid("04:a2:3b:c4").value(), "04A23BC4");
    // Colons, dashes and spaces may be mixed. This input has ten bytes, the upper limit.
    EXPECT_EQ(voplock::normalize_uid("04-A2 3B:C4:11:22:33:44:55:66").value(), "04A23BC4112233445566");
    // In order: three bytes, eleven bytes, an odd number of digits, nothing, a digit that is not
    // hex, and separators alone.
    for (const char* bad : {"04a23b", "04a23bc4112233445566ff", "04a23bc", "", "04a23bg4", " : - "})
        EXPECT_EQ(voplock::normalize_uid(bad).error(), CoreError::invalid_input("chip_uid must be 4\xe2\x80\x93" "10 bytes as hex")) << bad;
    EXPECT_EQ(engine::normalize_uid("0g"), std::nullopt);
    // The engine's own form is looser than the one in voplock: it checks the digits but not the
    // length, so three digits pass.
    EXPECT_EQ(engine::normalize_uid("ab:c"), std::optional<std::string>("ABC"));
    EXPECT_EQ(engine::normalize_uid("-"), std::nullopt);
}

TEST(VopLock, WriteKeyIsStablePerChipAndAccount) {
    std::vector<uint8_t> account(32, 1);
    auto a = voplock::derive_write_key(account, "04:a2:3b:c4");
    // The uid is normalised before the key is derived, so another spelling of the same chip must
    // give the same key.
    auto b = voplock::derive_write_key(account, "04A23BC4");
    ASSERT_TRUE(a.ok() && b.ok());
    EXPECT_EQ(*a, *b);
    EXPECT_EQ(a->pwd.size(), 4u);
    EXPECT_EQ(a->pack.size(), 2u);
    // One changed digit in the uid, or another account key, must change the result.
    EXPECT_NE(*a, *voplock::derive_write_key(account, "04A23BC5"));
    EXPECT_NE(*a, *voplock::derive_write_key(std::vector<uint8_t>(32, 2), "04A23BC4"));
    // An account key that is not 32 bytes long counts as having no account.
    EXPECT_EQ(voplock::derive_write_key(std::vector<uint8_t>(31, 1), "04A23BC4").error(), CoreError::no_account());
}

TEST_F(VopTest, DraftsConfirmationAndExpiry) {
    auto a = core->prepare_vop("  Desk ", profile);
    auto b = core->prepare_vop("", std::nullopt);
    ASSERT_TRUE(a.ok() && b.ok());
    EXPECT_NE(a->vop_id, b->vop_id);
    EXPECT_EQ(a->vop_id.size(), 16u);
    EXPECT_EQ(vopfmt::parse_url(a->url)->vop_id, a->vop_id);
    EXPECT_EQ(read_doc<LocalDoc>("local.json").vop_drafts.at(a->vop_id).label, "Desk");
    EXPECT_TRUE(read_doc<ConfigDoc>("config.json").vops.empty()) << "a draft stays on this device";

    // Both drafts are now one second short of the limit, so the next draft makes three.
    clock->advance(604799);
    ASSERT_TRUE(core->prepare_vop("x", std::nullopt).ok());
    EXPECT_EQ(read_doc<LocalDoc>("local.json").vop_drafts.size(), 3u) << "604,799 s old drafts survive";
    clock->advance(1);
    ASSERT_TRUE(core->prepare_vop("y", std::nullopt).ok());
    auto drafts = read_doc<LocalDoc>("local.json").vop_drafts;
    // The first two drafts have reached 604,800 s and are gone. "x" is one second old and stays,
    // and "y" is new.
    EXPECT_EQ(drafts.size(), 2u);
    EXPECT_EQ(drafts.count(a->vop_id), 0u);
    EXPECT_EQ(core->confirm_vop_written(a->vop_id, std::nullopt).error(), CoreError::not_found());

    auto c = core->prepare_vop("Door", profile);
    ASSERT_TRUE(core->confirm_vop_written(c->vop_id, std::string("04:aa:bb:cc")).ok());
    // Confirming again is accepted, and the later uid replaces the earlier one in normalised form.
    ASSERT_TRUE(core->confirm_vop_written(c->vop_id, std::string("04aabbdd")).ok());
    auto config = read_doc<ConfigDoc>("config.json");
    const VopRec* v = config.vop(c->vop_id);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->uid, std::optional<std::string>("04AABBDD"));
    EXPECT_EQ(v->profile_id, std::optional<std::string>(profile));
    EXPECT_EQ(v->label, "Door");
}

TEST_F(VopTest, ActiveProfilesGuardTheirVops) {
    auto d = core->prepare_vop("Desk", profile);
    ASSERT_TRUE(core->confirm_vop_written(d->vop_id, std::nullopt).ok());
    // Has to be prepared before the activation, since a new draft for an active profile is
    // refused.
    auto pending = core->prepare_vop("Later", profile);
    ASSERT_TRUE(core->set_profile_active(profile, true).ok());

    EXPECT_EQ(core->prepare_vop("x", profile).error(), CoreError::profile_active());
    EXPECT_EQ(core->confirm_vop_written(pending->vop_id, std::nullopt).error(), CoreError::profile_active());
    EXPECT_EQ(read_doc<LocalDoc>("local.json").vop_drafts.count(pending->vop_id), 1u) << "the draft stays";
    EXPECT_EQ(core->delete_vop(d->vop_id).error(), CoreError::profile_active());
    // Carries no profile, so this update would take the vop away from the active profile. With the
    // profile set again below, only the label differs and the update passes.
    Vop v{d->vop_id, "Renamed", std::nullopt, std::nullopt, 0};
    EXPECT_EQ(core->update_vop(v).error(), CoreError::profile_active());
    v.profile_id = profile;
    EXPECT_TRUE(core->update_vop(v).ok()) << "renaming keeps the assignment";
    EXPECT_EQ(read_doc<ConfigDoc>("config.json").vop(d->vop_id)->label, "Renamed");
}

TEST_F(VopTest, DeletedVopClassifiesAsOwnUnknown) {
    auto d = core->prepare_vop("Desk", std::nullopt);
    ASSERT_TRUE(core->confirm_vop_written(d->vop_id, std::string("04aabbcc")).ok());
    EXPECT_EQ(core->classify_chip(d->url), (ChipOwnership{ChipOwnership::Kind::OwnKnown, d->vop_id, "Desk"}));
    ASSERT_TRUE(core->delete_vop(d->vop_id).ok());
    EXPECT_EQ(core->delete_vop(d->vop_id).error(), CoreError::not_found());
    // The URL still belongs to this account, but its record is now a tombstone, so the id is known
    // and the label is empty.
    EXPECT_EQ(core->classify_chip(d->url), (ChipOwnership{ChipOwnership::Kind::OwnUnknown, d->vop_id, ""}));
    auto tomb = read_doc<ConfigDoc>("config.json").vops.at(0);
    EXPECT_TRUE(tomb.deleted);
    EXPECT_TRUE(tomb.label.empty());
    EXPECT_FALSE(tomb.uid);
    EXPECT_EQ(core->classify_chip(foreign_url()).kind, ChipOwnership::Kind::Foreign);
    EXPECT_EQ(core->classify_chip(std::string("https://example.com")).kind, ChipOwnership::Kind::Empty);
    EXPECT_EQ(core->classify_chip(std::nullopt).kind, ChipOwnership::Kind::Empty);

    ASSERT_TRUE(core->leave_account().ok());
    // Without the account, its own URL can no longer be told from anyone else's.
    EXPECT_EQ(core->classify_chip(d->url).kind, ChipOwnership::Kind::Foreign);
    EXPECT_EQ(core->classify_chip(std::nullopt).kind, ChipOwnership::Kind::Empty);
    EXPECT_EQ(core->prepare_vop("x", std::nullopt).error(), CoreError::no_account());
    EXPECT_EQ(core->vop_write_key("04aabbcc").error(), CoreError::no_account());
}

TEST_F(VopTest, SharedVopsUpdateOneRecordAndScan) {
    auto own = core->prepare_vop("Own", std::nullopt);
    // The vop is only a draft here; being signed by this account is already enough to refuse it.
    EXPECT_EQ(core->share_vop(own->url, "x", std::nullopt).error(), CoreError::invalid_input("own vop: set it up instead of sharing it"));
    EXPECT_EQ(core->share_vop("kivo://nope", "x", std::nullopt).error(), CoreError::invalid_input("not an kivo vop"));
    EXPECT_EQ(core->share_vop(foreign_url(), std::string(101, 'a'), std::nullopt).error(), CoreError::invalid_input("label too long (max 100)"));

    auto first = core->share_vop(foreign_url(), "Friend's tag", std::nullopt);
    ASSERT_TRUE(first.ok());
    clock->advance(3);
    auto second = core->share_vop(foreign_url(), "Shared", profile);
    ASSERT_TRUE(second.ok());
    EXPECT_EQ(second->label, "Shared");
    // Sharing the same vop again updates its record: the creation time stays, while label, profile
    // and update time change.
    EXPECT_EQ(second->created_at, first->created_at);
    auto vops = read_doc<ConfigDoc>("config.json").vops;
    ASSERT_EQ(vops.size(), 1u);
    EXPECT_EQ(vops[0].shared_mac, vopfmt::parse_url(foreign_url())->mac);
    EXPECT_EQ(vops[0].updated_at, test::kT0 + 3);
    EXPECT_EQ(core->shared_vop_ids(), std::vector<std::string>{"0123456789ABCDEF"});
    EXPECT_EQ(core->shared_vop_for_url(foreign_url()), std::optional<std::string>("0123456789ABCDEF"));
    EXPECT_EQ(core->shared_vop_for_url(own->url), std::nullopt);

    // A shared vop starts its profile like an own one.
    EXPECT_EQ(core->on_vop_scanned(foreign_url(), std::nullopt), ScanOutcome::activated(profile));
    // The scan made the profile active, and sharing without a profile would remove the vop from
    // it.
    EXPECT_EQ(core->share_vop(foreign_url(), "Other", std::nullopt).error(), CoreError::profile_active());
}

TEST_F(VopTest, WriteKeyNeedsAValidUid) {
    auto k = core->vop_write_key("04:AA:BB:CC");
    ASSERT_TRUE(k.ok());
    EXPECT_EQ(k->pwd.size(), 4u);
    EXPECT_EQ(core->vop_write_key("04AABB").error().kind, CoreError::Kind::InvalidInput);
}
