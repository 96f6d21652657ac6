// Vop scans, direct switches, the running-profile list, the desktop block and bypass reports.

#include "engine_fixture.h"
#include "vopfmt/vopfmt.h"

using namespace kivo;
using namespace kivo::model;
using kivo::test::EngineFixture;

namespace {

class ActivationTest : public EngineFixture {
protected:
    // The base fixture has to run first because it provides the core. The account is needed by the
    // scans: without one, even a genuine tag is rejected as unknown. A fatal failure here keeps
    // the test body from running.
    void SetUp() override {
        EngineFixture::SetUp();
        ASSERT_TRUE(core->create_account().ok());
    }

    // A profile with the given selection for this device (nullopt: no entry for this device).
    std::string make_profile(const std::string& name, std::vector<std::string> apps = {}, std::vector<std::string> domains = {},
                             std::optional<uint32_t> max_min = std::nullopt, std::vector<std::string> devices = {}) {
        // The id is left unset, so each call creates a new profile, and the id handed out by
        // upsert_profile is returned. An empty string signals failure, because a fatal assertion
        // cannot be used in a function that returns a value.
        Profile p;
        p.name = name;
        p.apps = std::move(apps);
        p.domains = std::move(domains);
        p.max_duration_min = max_min;
        p.device_ids = std::move(devices);
        auto r = core->upsert_profile(p);
        EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().text());
        return r.ok() ? r->id : "";
    }

    // Registering a tag takes two steps: prepare_vop yields the id and the url, and
    // confirm_vop_written completes it. With nullopt the tag is registered but has no profile,
    // which a scan later rejects.
    std::string make_vop(const std::optional<std::string>& profile_id) {
        auto d = core->prepare_vop("tag", profile_id);
        EXPECT_TRUE(d.ok());
        EXPECT_TRUE(core->confirm_vop_written(d->vop_id, std::nullopt).ok());
        return d->url;
    }

    // This peer has no signing key, since these tests need only its id, name and platform.
    void add_peer(const std::string& id) {
        ASSERT_TRUE(change([&](Engine&, Snapshot& s) { s.config.devices.push_back(DeviceRec{id, "Phone", "ios", std::nullopt, s.now, false}); }).ok());
    }
};

}  // namespace

TEST_F(ActivationTest, ScanTogglesAndRejectsWithReasons) {
    std::string p = make_profile("Work");
    std::string url = make_vop(p);
    EXPECT_EQ(core->on_vop_scanned(url, std::nullopt), ScanOutcome::activated(p));
    EXPECT_EQ(read_doc<StateDoc>("state.json").profiles.at(p).vop_id, vopfmt::parse_url(url)->vop_id);
    // A second scan within the same second ends it one second later.
    EXPECT_EQ(core->on_vop_scanned(url, std::string("04AABBCC")), ScanOutcome::deactivated(p));
    auto st = read_doc<StateDoc>("state.json").profiles.at(p);
    EXPECT_FALSE(st.active);
    // The clock has not moved between the scans, yet the end is stamped kT0 + 1, so a profile's
    // changed_at still grows with each switch and the newer state can be told from the older.
    EXPECT_EQ(st.changed_at, test::kT0 + 1);
    auto evs = events();
    ASSERT_EQ(evs.size(), 2u);
    EXPECT_EQ(evs[1].reason, std::optional<std::string>("scan"));

    std::string unassigned = make_vop(std::nullopt);
    // This tag belongs to a real profile and its url is genuine; only the deletion makes the scan
    // fail, which separates UnknownVop from BadSignature.
    std::string deleted = make_vop(p);
    ASSERT_TRUE(core->delete_vop(vopfmt::parse_url(deleted)->vop_id).ok());
    std::string forged = url;
    // One character after the '#' is swapped for another that base32 also accepts. The url still
    // has the right form, so the scan gets as far as the signature check and fails there.
    char& mac0 = forged[forged.find('#') + 1];
    mac0 = mac0 == 'A' ? 'B' : 'A';
    struct Case {
        std::string url;
        RejectReason reason;
    };
    for (const auto& c : {Case{"https://example.com/", RejectReason::NotOurFormat}, Case{forged, RejectReason::BadSignature},
                          Case{unassigned, RejectReason::NoProfileAssigned}, Case{deleted, RejectReason::UnknownVop}})
        EXPECT_EQ(core->on_vop_scanned(c.url, std::nullopt), ScanOutcome::rejected(c.reason)) << c.url;
}

TEST_F(ActivationTest, ScanOfAProfileForAnotherDeviceTogglesWithoutEventsHere) {
    add_peer("phone");
    // The profile lists only the phone. A scan here still toggles the shared state, but this
    // device logs no event and blocks nothing.
    std::string p = make_profile("Phone only", {}, {}, std::nullopt, {"phone"});
    std::string url = make_vop(p);
    EXPECT_EQ(core->on_vop_scanned(url, std::nullopt), ScanOutcome::activated(p));
    EXPECT_EQ(core->on_vop_scanned(url, std::nullopt), ScanOutcome::deactivated(p));
    EXPECT_TRUE(events().empty());
    EXPECT_FALSE(core->desktop_block().active);
}

TEST_F(ActivationTest, ScanWithoutAccountIsUnknown) {
    std::string p = make_profile("Work");
    // The url is made while the account still exists, so the rejection comes from leaving and not
    // from a malformed tag.
    std::string url = make_vop(p);
    ASSERT_TRUE(core->leave_account().ok());
    EXPECT_EQ(core->on_vop_scanned(url, std::nullopt), ScanOutcome::rejected(RejectReason::UnknownVop));
}

TEST_F(ActivationTest, DirectSwitchRules) {
    std::string p = make_profile("Work");
    EXPECT_EQ(core->set_profile_active("nope", true).error(), CoreError::not_found());
    EXPECT_TRUE(core->set_profile_active(p, false).ok());
    EXPECT_TRUE(read_doc<StateDoc>("state.json").profiles.empty()) << "switching off an inactive profile does nothing";
    EXPECT_TRUE(core->set_profile_active(p, true).ok());
    // Switching on a running profile succeeds without starting it again, which is why the event
    // count at the end is still one.
    EXPECT_TRUE(core->set_profile_active(p, true).ok());
    // The direct switch can start a profile but not stop it while it is locked. A scan of its tag
    // can, as the toggle test shows.
    EXPECT_EQ(core->set_profile_active(p, false).error(), CoreError::profile_active());
    EXPECT_TRUE(core->is_profile_locked(p));
    EXPECT_EQ(events().size(), 1u);
}

TEST_F(ActivationTest, MaximumDurationEndsExactlyAtItsSecond) {
    std::string p = make_profile("Short", {}, {}, 30);
    ASSERT_TRUE(core->set_profile_active(p, true).ok());
    // The maximum is 30 minutes, or 1800 seconds, so this is the last second in which the profile
    // still runs.
    clock->advance(1799);
    auto list = core->active_profiles();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].auto_end_at, std::optional<int64_t>(test::kT0 + 1800));
    EXPECT_EQ(list[0].pauses_left, std::optional<uint32_t>(3));
    EXPECT_TRUE(core->desktop_block().active);
    // At second 1800 the profile is over: the end itself no longer belongs to the running time.
    // The read-only queries work this out from the clock, before anything is written.
    clock->advance(1);
    EXPECT_TRUE(core->active_profiles().empty()) << "past its end it is no longer listed, even before a mutation";
    EXPECT_FALSE(core->desktop_block().active);
    // This call writes the ending into the state and returns the ids it ended.
    EXPECT_EQ(core->expire_due(), std::vector<std::string>{p});
    auto evs = events();
    // The three events are the start, a BlockEnd with the reason "expired" and an AutoEnd, in that
    // order.
    ASSERT_EQ(evs.size(), 3u);
    EXPECT_EQ(evs[1].type, EventType::BlockEnd);
    EXPECT_EQ(evs[1].reason, std::optional<std::string>("expired"));
    EXPECT_EQ(evs[2].type, EventType::AutoEnd);
    EXPECT_EQ(evs[2].at, test::kT0 + 1800);
}

TEST_F(ActivationTest, DesktopBlockCombinesProfiles) {
    std::string apps_only = make_profile("Apps", {"firefox", "chromium"});
    std::string sites = make_profile("Sites", {"firefox"}, {"Example.com", "*.news.example.org", "x"});
    ASSERT_TRUE(core->set_profile_active(apps_only, true).ok());
    // Separate activation seconds give the lists below one definite order, oldest activation
    // first.
    clock->advance(1);
    ASSERT_TRUE(core->set_profile_active(sites, true).ok());
    DesktopBlock b = core->desktop_block();
    EXPECT_TRUE(b.active);
    EXPECT_FALSE(b.full_screen);
    EXPECT_EQ(b.profile_ids, (std::vector<std::string>{apps_only, sites}));
    // The apps of both profiles are merged, sorted and freed of duplicates: "firefox" is selected
    // twice but listed once.
    EXPECT_EQ(b.apps, (std::vector<std::string>{"chromium", "firefox"}));
    // Domains are lowercased and sorted but keep their wildcard; '*' sorts before letters.
    EXPECT_EQ(b.domains, (std::vector<std::string>{"*.news.example.org", "example.com", "x"}));
    EXPECT_EQ(b.hosts, (std::vector<std::string>{"example.com", "news.example.org", "www.example.com", "www.news.example.org"}));

    std::string screen = make_profile("Screen");
    clock->advance(1);
    ASSERT_TRUE(core->set_profile_active(screen, true).ok());
    EXPECT_TRUE(core->desktop_block().full_screen) << "one profile without a selection locks the whole screen";

    // A paused profile leaves the block but stays in the running list.
    ASSERT_TRUE(change([&](Engine&, Snapshot& s) { Engine::emerg(s, screen, s.state.profiles.at(screen).changed_at).paused_until = s.at + 600; }).ok());
    b = core->desktop_block();
    EXPECT_FALSE(b.full_screen);
    EXPECT_EQ(b.profile_ids.size(), 2u);
    auto list = core->active_profiles();
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[2].profile_id, screen);
    // The 2 comes from the two one-second steps taken before the activations; the pause then runs
    // 600 seconds from that moment.
    EXPECT_EQ(list[2].paused_until, std::optional<int64_t>(test::kT0 + 2 + 600));
}

TEST_F(ActivationTest, NothingActiveGivesTheEmptyBlock) {
    make_profile("Idle", {"x"});
    // The idle profile selects an app, so the empty result shows that a selection has no effect
    // until its profile runs.
    EXPECT_EQ(core->desktop_block(), DesktopBlock{});
}

TEST_F(ActivationTest, BypassReportsOncePerActivationAndHourly) {
    std::string p = make_profile("Work");
    ASSERT_TRUE(core->set_profile_active(p, true).ok());
    size_t base = events().size();
    // For a running profile the first report is logged and later ones are dropped until it is
    // activated again.
    core->report_bypass(p);
    core->report_bypass(p);
    EXPECT_EQ(events().size(), base + 1);
    // A report without a profile has its own limit, so it is logged although the profile's report
    // came in the same second.
    core->report_bypass(std::nullopt);
    EXPECT_EQ(events().size(), base + 2);
    clock->advance(3599);
    core->report_bypass(std::nullopt);
    // An id that is not running shares the hourly limit with reports that name no profile. It was
    // never reported before, yet it is dropped here because only 3599 seconds have passed since
    // the last one.
    core->report_bypass(std::string("not-active"));
    EXPECT_EQ(events().size(), base + 2);
    clock->advance(1);
    core->report_bypass(std::string("not-active"));
    auto evs = events();
    ASSERT_EQ(evs.size(), base + 3);
    EXPECT_EQ(evs.back().type, EventType::BypassDetected);
    // The id is recorded as reported, even though no such profile is running.
    EXPECT_EQ(evs.back().profile_id, std::optional<std::string>("not-active"));
}

TEST_F(ActivationTest, ConfigShowsLiveRecordsWithThisDevicesSelection) {
    add_peer("phone");
    std::string p = make_profile("Work", {"firefox"}, {"example.com"}, 60, {});
    std::string q = make_profile("Gone");
    // The deleted profile must not show up in the config below, which lists live records only.
    ASSERT_TRUE(core->delete_profile(q).ok());
    make_vop(p);
    Config c = core->config();
    EXPECT_EQ(c.self_device_id, engine().device_id());
    ASSERT_EQ(c.devices.size(), 2u);
    // The peer was stored with the platform text "ios", which the public config turns into the
    // enum value. This device comes first, so the peer is at index 1.
    EXPECT_EQ(c.devices[1], (Device{"phone", "Phone", Platform::Ios}));
    ASSERT_EQ(c.profiles.size(), 1u);
    EXPECT_EQ(c.profiles[0].apps, std::vector<std::string>{"firefox"});
    EXPECT_EQ(c.profiles[0].max_duration_min, std::optional<uint32_t>(60));
    ASSERT_EQ(c.vops.size(), 1u);
    EXPECT_EQ(c.vops[0].profile_id, std::optional<std::string>(p));
}
