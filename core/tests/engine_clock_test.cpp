// Trusted time and the clock-tamper check across mutations.

#include "engine_fixture.h"

using namespace kivo;
using namespace kivo::model;
using kivo::test::EngineFixture;

namespace {

int tamper_events(const std::vector<Event>& evs) {
    int n = 0;
    for (const auto& e : evs) n += e.type == EventType::ClockTampered;
    return n;
}

}  // namespace

TEST_F(EngineFixture, DriftLimitsWithinOneBoot) {
    struct Case {
        const char* what;
        int64_t mono_step;  // both clocks move by this much
        int64_t wall_jump;  // then the wall clock alone moves by this much
        bool tamper;
    };
    const Case cases[] = {
        {"forward 600 beyond monotonic", 60, 600, false},
        {"forward 601 beyond monotonic", 60, 601, true},
        {"back 60", 60, -60, false},
        {"back 61", 60, -61, true},
    };
    for (const auto& c : cases) {
        // This makes each case start from a mark that matches both clocks, so drift left by the
        // case before does not add up.
        core->expire_due();  // renew the mark
        size_t before = events().size();
        clock->advance(c.mono_step);
        // What counts is how far the wall clock moved beyond the monotonic one. In the first case
        // wall moves 660 and monotonic 60, a drift of 600, which is still allowed; 601 is not.
        // Backwards the limit is 60.
        clock->jump_wall(c.wall_jump);
        core->expire_due();
        auto evs = events();
        EXPECT_EQ(evs.size() - before, c.tamper ? 1u : 0u) << c.what;
        if (c.tamper) {
            EXPECT_FALSE(evs.back().profile_id) << "no emergency records: one device-wide event";
            EXPECT_EQ(evs.back().at, clock->now()) << "nothing at stake: trusted time is the wall time";
        }
        // A jump is reported once: the next mutation compares against the renewed mark.
        core->expire_due();
        EXPECT_EQ(events().size(), evs.size()) << c.what;
    }
}

TEST_F(EngineFixture, AfterARebootOnlyABackwardJumpIsATamper) {
    add_active_profile("p1");  // makes the mark carry trusted time
    clock->advance(100);
    core->expire_due();
    const auto mark = *read_doc<LocalDoc>("local.json").clock;
    const auto saved = test::read_file(path("local.json"));
    struct Case {
        int64_t wall_jump;
        bool tamper;
    };
    for (const Case c : {Case{-60, false}, Case{-61, true}, Case{86400, false}}) {
        test::write_file(path("local.json"), saved);  // every case starts from the same mark
        // The count is taken after the mark is restored and compared as a difference, so events
        // from earlier cases do not matter.
        size_t before = tamper_events(events());
        // The wall time is set relative to the trusted time in the mark. A reboot makes the old
        // monotonic reading useless, so only this distance can be judged: 60 seconds back passes,
        // 61 does not, and a day forward could simply be time spent switched off.
        clock->set(*mark.trusted + c.wall_jump);
        clock->reboot();
        core->expire_due();
        EXPECT_EQ(tamper_events(events()) - before, c.tamper ? 1u : 0u) << c.wall_jump;
    }
}

TEST_F(EngineFixture, TamperVoidsTicketsAndPauses) {
    add_active_profile("a");
    add_active_profile("b");
    add_active_profile("c");
    auto r = change([](Engine&, Snapshot& s) {
        for (const char* id : {"a", "b", "c"}) {
            auto& rec = Engine::emerg(s, id, s.state.profiles.at(id).changed_at);
            rec.paused_until = s.at + 600;
            // All three profiles get a running pause, but "c" gets no ticket, so the checks below
            // can tell the two effects apart.
            if (std::string(id) != "c") rec.ticket = TicketRec{TicketKind::Pause, s.at, s.at + 60, std::nullopt};
        }
    });
    ASSERT_TRUE(r.ok());
    size_t before = events().size();
    clock->jump_wall(-3600);
    auto affected = core->expire_due();
    // Nothing has expired here; the ids are returned because their emergency records were changed.
    // Each affected profile also gets its own event, in place of the single device-wide one.
    EXPECT_EQ(affected, (std::vector<std::string>{"a", "b", "c"}));
    auto evs = events();
    ASSERT_EQ(evs.size() - before, 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(evs[before + i].type, EventType::ClockTampered);
        EXPECT_EQ(evs[before + i].profile_id, std::optional<std::string>(std::string(1, char('a' + i))));
    }
    auto local = read_doc<LocalDoc>("local.json");
    EXPECT_TRUE(local.emergency.at("a").tamper_voided);
    EXPECT_TRUE(local.emergency.at("b").tamper_voided);
    // The flag is set only where a ticket was voided. Profile "c" merely loses its pause.
    EXPECT_FALSE(local.emergency.at("c").tamper_voided);
    for (const char* id : {"a", "b", "c"}) {
        EXPECT_FALSE(local.emergency.at(id).paused_until) << id;
        EXPECT_FALSE(local.emergency.at(id).ticket) << id;
    }
}

TEST_F(EngineFixture, MovingTheWallClockForwardBringsNoDeadlineCloser) {
    add_active_profile("p1", 60);
    clock->jump_wall(86400);
    EXPECT_TRUE(core->expire_due().empty());
    auto snap = engine().load_snapshot();
    ASSERT_TRUE(snap.ok());
    // Deadlines are measured against at, the trusted time, which ignores the jump; latest follows
    // the wall clock a day ahead.
    EXPECT_EQ(snap->at, test::kT0);
    EXPECT_EQ(snap->latest, test::kT0 + 86400);
    EXPECT_TRUE(Engine::locked_at(*snap, "p1", snap->at));
    EXPECT_TRUE(read_doc<StateDoc>("state.json").profiles.at("p1").active);
    // Real time still ends it, at its maximum.
    clock->advance(3600);
    EXPECT_EQ(core->expire_due(), std::vector<std::string>{"p1"});
    // The end is stamped in trusted time, 60 minutes after the start, and not with the wall time,
    // which is a day further on.
    EXPECT_EQ(read_doc<StateDoc>("state.json").profiles.at("p1").changed_at, test::kT0 + 3600);
}

TEST_F(EngineFixture, MarkFollowsWallTimeWhenNothingIsAtStake) {
    clock->jump_wall(-30);
    clock->advance(10);
    core->expire_due();
    auto mark = *read_doc<LocalDoc>("local.json").clock;
    EXPECT_EQ(mark.trusted, std::optional<int64_t>(mark.wall));
    // With nothing running, trusted time may even go backwards with the wall clock: -30 + 10 gives
    // kT0 - 20. The jump is within the 60 seconds allowed.
    EXPECT_EQ(mark.wall, test::kT0 - 20);
}

TEST_F(EngineFixture, WithoutMonotonicClockTheRebootRuleDecides) {
    add_active_profile("p1");
    clock->set_monotonic_available(false);
    clock->advance(100);
    core->expire_due();
    auto mark = *read_doc<LocalDoc>("local.json").clock;
    // With no monotonic reading to store, elapsed time cannot be measured, so trusted time is the
    // later of the old base and the wall time.
    EXPECT_FALSE(mark.mono);
    EXPECT_EQ(mark.trusted, std::optional<int64_t>(test::kT0 + 100)) << "max(base, now)";
    EXPECT_EQ(tamper_events(events()), 0);
}

TEST(TrustedTime, SaturatesOnExtremeStoredMarks) {
    Snapshot s;
    s.now = 0;
    s.mono = INT64_MAX;
    // An emergency record puts something at stake. Without one, trusted time would just be the
    // wall time, 0 here, and the arithmetic would not be reached.
    s.local.emergency["p"] = EmergencyRec{};
    // The monotonic clock has advanced by INT64_MAX since the mark, and the trusted base is
    // already INT64_MAX. A plain signed addition would overflow, which is undefined in C++, so the
    // sum has to stop at the maximum.
    s.local.clock = ClockMark{INT64_MIN, 0, INT64_MAX};
    EXPECT_EQ(trusted_time(s), INT64_MAX);
    // With neither a monotonic nor a trusted value in the mark, its wall time serves as the base,
    // and the larger of INT64_MAX and 0 wins.
    s.local.clock = ClockMark{INT64_MAX, std::nullopt, std::nullopt};
    EXPECT_EQ(trusted_time(s), INT64_MAX);
}
