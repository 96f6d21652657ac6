// One whole day of a desktop, played with a fixed clock: a profile made on the phone is started by
// a vop scan, the desktop blocks, the user takes an emergency pause, the profile ends at its
// maximum, and the day's statistics show the blocked time without the pause.

#include "engine_fixture.h"

using namespace kivo;
using namespace kivo::model;
using kivo::test::EngineFixture;

TEST_F(EngineFixture, WholeDayWithScanPauseAndAutoEnd) {
    // 2023-11-14 in a zone one hour east of UTC: the day starts at 23:00 UTC the evening before.
    const int64_t local_midnight = 1'699'916'400;
    clock->set(local_midnight + 8 * 3600);  // 08:00 local
    ASSERT_TRUE(core->create_account().ok());

    // The profile arrives as the phone made it: the phone's device entry and a profile that names
    // this desktop, with websites for it and a four-hour maximum.
    const std::string desktop = engine().device_id();
    ASSERT_TRUE(change([&](Engine&, Snapshot& s) {
        s.config.devices.push_back(DeviceRec{"phone-1", "Phone", "ios", std::nullopt, s.now, false});
        ProfileRec p;
        p.id = "deep-work";
        p.name = "Deep work";
        p.icon = "brain";
        p.color = "#112233";
        p.device_ids = {"phone-1", desktop};
        p.per_device[desktop].domains = {"news.example.com"};
        p.per_device["phone-1"].ios_selection_ref = "sel";
        p.max_duration_min = 240;
        p.updated_at = s.now;
        s.config.profiles.push_back(p);
    }).ok());
    auto draft = core->prepare_vop("Desk", std::string("deep-work"));
    ASSERT_TRUE(draft.ok());
    ASSERT_TRUE(core->confirm_vop_written(draft->vop_id, std::string("04:11:22:33")).ok());

    clock->advance(3600);  // 09:00: the scan
    const int64_t start = clock->now();
    ASSERT_EQ(core->on_vop_scanned(draft->url, std::nullopt), ScanOutcome::activated("deep-work"));
    DesktopBlock block = core->desktop_block();
    EXPECT_TRUE(block.active);
    EXPECT_FALSE(block.full_screen);
    EXPECT_EQ(block.hosts, (std::vector<std::string>{"news.example.com", "www.news.example.com"}));

    clock->advance(3600);  // 10:00: ask for a pause, wait for it, take it
    auto ticket = core->request_emergency("deep-work", EmergencyKind::Pause);
    ASSERT_TRUE(ticket.ok());
    EXPECT_EQ(ticket->ready_at, clock->now() + 5 * 60);
    EXPECT_EQ(core->complete_emergency("deep-work").error(), CoreError::unlock_not_ready(ticket->ready_at));
    for (int i = 0; i < 150; ++i) {  // the app's two-second tick for five minutes
        clock->advance(2);
        core->expire_due();
    }
    ASSERT_TRUE(core->complete_emergency("deep-work").ok());
    const int64_t pause_start = clock->now();
    EXPECT_FALSE(core->desktop_block().active);
    auto running = core->active_profiles();
    ASSERT_EQ(running.size(), 1u);
    EXPECT_EQ(running[0].paused_until, std::optional<int64_t>(pause_start + 600));
    EXPECT_EQ(running[0].pauses_left, std::optional<uint32_t>(2));

    clock->advance(600);  // the pause is over: the block is back
    EXPECT_EQ(core->expire_due(), std::vector<std::string>{"deep-work"});
    EXPECT_TRUE(core->desktop_block().active);

    clock->set(start + 4 * 3600);  // 13:00: the maximum ends it
    EXPECT_EQ(core->expire_due(), std::vector<std::string>{"deep-work"});
    EXPECT_FALSE(core->desktop_block().active);
    EXPECT_FALSE(read_doc<StateDoc>("state.json").profiles.at("deep-work").active);

    clock->set(local_midnight + 22 * 3600);
    Stats stats = core->stats("2023-11-14", "2023-11-14");
    ASSERT_EQ(stats.days.size(), 1u);
    const DayStat& day = stats.days[0];
    EXPECT_EQ(day.day, "2023-11-14");
    EXPECT_EQ(day.blocked_seconds, 4u * 3600 - 600);
    EXPECT_EQ(day.emergency_pauses, 1u);
    EXPECT_EQ(day.emergency_unlocks, 1u);
    EXPECT_EQ(day.auto_ended, 1u);
    EXPECT_EQ(day.ended_without_vop, 0u);
    EXPECT_EQ(stats.total_blocked_seconds, 4u * 3600 - 600);
}
