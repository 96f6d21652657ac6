// Emergency exits: tickets, their waiting times, pauses and emergency ends.

#include <limits>

#include "engine/emergency_policy.h"
#include "engine_fixture.h"

using namespace kivo;
using namespace kivo::model;
using kivo::test::kT0;

namespace {

// Takes profiles through the emergency exits: a mutation activates a profile, a ticket is
// requested, the clock is moved to its ready time, and completing it pauses or ends the profile.
// Results are checked in four places: the engine's live queries, the record in local.json, the
// account state in state.json and the event log. A profile must be running on this device before a
// request, and the clock must reach ready_at before a completion, so the tests move the clock by
// hand between the two. The helpers wrap the repeated steps, and expected times are mostly offsets
// from kT0, where the fixture's clock starts.
class EmergencyTest : public kivo::test::EngineFixture {
protected:
    // A profile with the given strictness text, activated now; `here` false leaves this device out.
    void add_profile(const std::string& id, const std::string& strictness, bool here = true,
                     std::optional<uint32_t> max_min = std::nullopt, bool active = true) {
        // One mutation stores the profile and its activation together. The activation is dated
        // s.at, the time of that mutation, which is kT0 as long as the test has not moved the
        // clock.
        auto r = change([&](Engine& e, Snapshot& s) {
            ProfileRec p;
            p.id = id;
            p.name = id;
            p.icon = "i";
            p.color = "c";
            // Naming some other device still activates the profile for the account, but it does
            // not count as running here.
            p.device_ids = here ? std::vector<std::string>{e.device_id()} : std::vector<std::string>{"other-device"};
            p.max_duration_min = max_min;
            p.strictness = strictness;
            s.config.profiles.push_back(p);
            // With active false the profile exists in the config only, which is the idle case of
            // ProfilesNotRunningHere.
            if (active) e.activate(s, id, std::nullopt, s.at);
        });
        // A fatal assertion leaves only this helper, so the calling test runs on after a failed
        // setup.
        ASSERT_TRUE(r.ok());
    }

    // Starts a new activation of a running profile.
    void reactivate(const std::string& id) {
        // The end and the new start happen in one mutation, so no stored state ever shows the
        // profile stopped in between.
        auto r = change([&](Engine& e, Snapshot& s) {
            e.end_profile(s, id, s.at, "scan");
            e.activate(s, id, std::nullopt, s.at);
        });
        ASSERT_TRUE(r.ok());
    }

    // Searches the list the engine reports now, where record() shows what is stored. A paused
    // profile is still in this list; none means the profile is not running here.
    std::optional<ActiveProfile> active(const std::string& id) {
        for (auto& a : engine().active_profiles())
            if (a.profile_id == id) return a;
        return std::nullopt;
    }

    // Reads local.json again on each call, so it sees only what a mutation has stored. No record
    // at all is a different result from a record whose ticket is empty, and the tests tell the two
    // apart.
    std::optional<EmergencyRec> record(const std::string& id) {
        auto local = read_doc<LocalDoc>("local.json");
        auto it = local.emergency.find(id);
        if (it == local.emergency.end()) return std::nullopt;
        return it->second;
    }

    // Completing has effects even when it fails, such as dropping a ticket or clearing a flag, so
    // a second call may give another kind. An unexpected success returns NoAccount, which no test
    // here expects, so the caller's comparison fails as well.
    CoreError::Kind complete_error(const std::string& id) {
        auto r = engine().complete_emergency(id);
        EXPECT_FALSE(r.ok()) << id;
        return r.ok() ? CoreError::Kind::NoAccount : r.error().kind;
    }

    // Requests a pause, waits for it and takes it; returns the time the pause ends.
    int64_t take_pause(const std::string& id) {
        auto t = engine().request_emergency(id, EmergencyKind::Pause);
        EXPECT_TRUE(t.ok()) << (t.ok() ? "" : t.error().text());
        // Without a ticket there is no ready time to wait for. Callers assert that the result is
        // not 0, which stands for a failed pause.
        if (!t.ok()) return 0;
        // The clock stays at the ready time after the helper returns. For a normal profile asked
        // at kT0 it stands at kT0 + 300 and the returned end is kT0 + 900.
        clock->set(t->ready_at);
        auto c = engine().complete_emergency(id);
        EXPECT_TRUE(c.ok()) << (c.ok() ? "" : c.error().text());
        auto a = active(id);
        return a && a->paused_until ? *a->paused_until : 0;
    }
};

}  // namespace

// The first four values are the pause wait, the pause length, the pauses per activation and the
// end wait, with times in minutes. Normal has 5, 10, 3 and 30, which the next test sees as 300 s,
// 600 s, three pauses and 1800 s. An empty first value means that no pause can be had, while an
// empty third one means that pauses are unlimited.
TEST(EmergencyPolicyTable, FixedByStrictness) {
    EXPECT_EQ(emergency_policy_for(Strictness::Relaxed), (EmergencyPolicy{1, 15, std::nullopt, 5, 720}));
    EXPECT_EQ(emergency_policy_for(Strictness::Normal), (EmergencyPolicy{5, 10, 3, 30, 720}));
    EXPECT_EQ(emergency_policy_for(Strictness::Strict), (EmergencyPolicy{std::nullopt, 0, 0, 60, 1440}));
    EXPECT_EQ(kEndTicketWindowSeconds, 300);
}

TEST_F(EmergencyTest, TicketTimesAndPausesFollowTheStrictness) {
    struct Case {
        const char* strictness;
        std::optional<int64_t> pause_wait;  // none: a pause is refused
        int64_t pause_duration;
        std::optional<uint32_t> pauses_left_after_one;  // none: unlimited
        int64_t end_wait;
    };
    const Case cases[] = {
        {"relaxed", 60, 900, std::nullopt, 300},
        {"normal", 300, 600, 2u, 1800},
        {"strict", std::nullopt, 0, 0u, 3600},
        {"Strict", 300, 600, 2u, 1800},  // any text but exactly "relaxed" or "strict" is normal
    };
    // All cases share one core and one clock, so each gets its own profile id and the profiles of
    // earlier rounds are still running.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.strictness);
        const std::string id = std::string("p-") + c.strictness;
        add_profile(id, c.strictness);
        // Read anew in each round because the earlier rounds have moved the clock.
        const int64_t t = clock->now();

        auto pause = engine().request_emergency(id, EmergencyKind::Pause);
        // Only the strict case comes here. The refusal must come from the request itself, before
        // any ticket is stored.
        if (!c.pause_wait) {
            ASSERT_FALSE(pause.ok());
            EXPECT_EQ(pause.error().kind, CoreError::Kind::PauseNotAllowed);
            EXPECT_FALSE(record(id)) << "a refused request leaves no record behind";
            EXPECT_EQ(active(id)->pauses_left, std::optional<uint32_t>(0));
        } else {
            ASSERT_TRUE(pause.ok());
            // A pause ticket has no expiry, so its last field is empty; only end tickets lapse.
            EXPECT_EQ(*pause, (UnlockTicket{id, EmergencyKind::Pause, t, t + *c.pause_wait, std::nullopt}));
            clock->set(pause->ready_at);
            ASSERT_TRUE(engine().complete_emergency(id).ok());
            auto a = active(id);
            ASSERT_TRUE(a);
            // The pause runs from its completion, not from the request. The clock stands exactly
            // at the ready time here, so relaxed gives t + 60 + 900 = t + 960.
            EXPECT_EQ(a->paused_until, std::optional<int64_t>(t + *c.pause_wait + c.pause_duration));
            EXPECT_EQ(a->pauses_left, c.pauses_left_after_one);
        }

        // The clock has moved by the pause wait, so the end ticket is measured from a new start.
        // Except in the strict case the request is made while the pause is running, which is
        // allowed.
        const int64_t t2 = clock->now();
        auto end = engine().request_emergency(id, EmergencyKind::End);
        ASSERT_TRUE(end.ok());
        // The last 300 is kEndTicketWindowSeconds, the time an end ticket stays usable once ready.
        // For normal it is ready at t2 + 1800 and expires at t2 + 2100.
        EXPECT_EQ(*end, (UnlockTicket{id, EmergencyKind::End, t2, t2 + c.end_wait, t2 + c.end_wait + 300}));
        EXPECT_EQ(engine().pending_emergency(id), std::optional<UnlockTicket>(*end));
    }
}

TEST_F(EmergencyTest, RepeatedRequestKeepsTheTicketOtherKindReplacesIt) {
    add_profile("p", "normal");
    // Counted after the activation, which logs an event of its own.
    const size_t events_before = events().size();
    auto first = engine().request_emergency("p", EmergencyKind::End);
    ASSERT_TRUE(first.ok());

    clock->advance(120);
    auto again = engine().request_emergency("p", EmergencyKind::End);
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(*again, *first) << "asking again must not restart the wait";
    EXPECT_EQ(again->requested_at, kT0);

    // The other kind discards the end ticket and starts its own wait from the present: asked at
    // kT0 + 120 with a wait of 300 s, it is ready at kT0 + 420.
    auto pause = engine().request_emergency("p", EmergencyKind::Pause);
    ASSERT_TRUE(pause.ok());
    EXPECT_EQ(*pause, (UnlockTicket{"p", EmergencyKind::Pause, kT0 + 120, kT0 + 420, std::nullopt}));
    EXPECT_EQ(engine().pending_emergency("p"), std::optional<UnlockTicket>(*pause));
    EXPECT_EQ(record("p")->ticket->kind, TicketKind::Pause) << "one ticket per profile";

    // Going back to an end does not revive the first ticket. The 120 s already waited are lost,
    // and the request is dated kT0 + 120 instead of kT0.
    auto end = engine().request_emergency("p", EmergencyKind::End);
    ASSERT_TRUE(end.ok());
    EXPECT_EQ(end->requested_at, kT0 + 120);
    EXPECT_EQ(end->kind, EmergencyKind::End);
    EXPECT_EQ(events().size(), events_before) << "requests log nothing";
}

// A completion reports these flags as ClockTampered or TicketExpired. If a new request left them
// standing, the new ticket could be answered with the fate of an old one.
TEST_F(EmergencyTest, RequestsClearTheFlagsOfAnEarlierTicket) {
    add_profile("p", "relaxed");
    auto r = change([](Engine&, Snapshot& s) {
        // The flags are set by hand on the record of the running activation, whose start is the
        // profile's changed_at.
        auto& rec = Engine::emerg(s, "p", s.state.profiles.at("p").changed_at);
        rec.tamper_voided = true;
        rec.ticket_expired = true;
    });
    ASSERT_TRUE(r.ok());
    ASSERT_TRUE(engine().request_emergency("p", EmergencyKind::Pause).ok());
    auto rec = record("p");
    EXPECT_FALSE(rec->tamper_voided);
    EXPECT_FALSE(rec->ticket_expired);
}

TEST_F(EmergencyTest, PausesAreCountedPerActivation) {
    add_profile("p", "normal");
    // The normal policy allows three pauses, so the count left goes 2, 1, 0.
    for (uint32_t n = 1; n <= 3; ++n) {
        const int64_t until = take_pause("p");
        ASSERT_NE(until, 0);
        EXPECT_EQ(active("p")->pauses_left, std::optional<uint32_t>(3 - n));
        // The pause has to be over before the next round, since a request during a running pause
        // is refused for that reason and not for the count.
        clock->set(until);
        core->expire_due();
    }
    auto fourth = engine().request_emergency("p", EmergencyKind::Pause);
    ASSERT_FALSE(fourth.ok());
    EXPECT_EQ(fourth.error().kind, CoreError::Kind::PauseNotAllowed);
    // This also leaves a pending ticket behind, so that the check after the reactivation has
    // something to find if tickets were carried over.
    EXPECT_TRUE(engine().request_emergency("p", EmergencyKind::End).ok()) << "an end stays possible";

    reactivate("p");
    EXPECT_EQ(active("p")->pauses_left, std::optional<uint32_t>(3));
    EXPECT_FALSE(engine().pending_emergency("p")) << "a new activation starts without a ticket";
    EXPECT_TRUE(engine().request_emergency("p", EmergencyKind::Pause).ok());
}

TEST_F(EmergencyTest, RelaxedPausesAreUnlimited) {
    add_profile("p", "relaxed");
    for (int n = 0; n < 5; ++n) {
        const int64_t until = take_pause("p");
        ASSERT_NE(until, 0);
        // An empty pauses_left means no limit; it must not be read as zero.
        EXPECT_FALSE(active("p")->pauses_left);
        clock->set(until);
        core->expire_due();
    }
    // Used pauses are counted even where nothing limits them, and the count outlives the end of
    // each pause.
    EXPECT_EQ(record("p")->pauses_used, 5u);
}

TEST_F(EmergencyTest, CompletingAPauseWithoutPausesLeftIsRefusedAndDropsTheTicket) {
    // A pause ticket a policy does not allow (left from before the strictness changed).
    struct Case {
        const char* strictness;
        uint32_t pauses_used;
    };
    // Both cases have no pause left, by different ways: strict allows none at all, and normal has
    // used its three.
    for (const Case c : {Case{"strict", 0}, Case{"normal", 3}}) {
        SCOPED_TRACE(c.strictness);
        const std::string id = std::string("p-") + c.strictness;
        add_profile(id, c.strictness);
        auto r = change([&](Engine&, Snapshot& s) {
            // The ticket is planted in the record because a request would refuse to issue it.
            // Requested and ready are both s.at, so the completion cannot fail for being early and
            // only the policy is left to refuse it.
            auto& rec = Engine::emerg(s, id, s.state.profiles.at(id).changed_at);
            rec.pauses_used = c.pauses_used;
            rec.ticket = TicketRec{TicketKind::Pause, s.at, s.at, std::nullopt};
        });
        ASSERT_TRUE(r.ok());
        const size_t before = events().size();
        EXPECT_EQ(complete_error(id), CoreError::Kind::PauseNotAllowed);
        // The ticket goes although the call failed, so the refusal comes once and the next
        // completion finds nothing.
        EXPECT_FALSE(record(id)->ticket);
        EXPECT_FALSE(record(id)->paused_until);
        EXPECT_EQ(events().size(), before);
        EXPECT_EQ(complete_error(id), CoreError::Kind::NotFound);
    }
}

TEST_F(EmergencyTest, NoSecondPauseWhileOneRuns) {
    add_profile("p", "normal");
    const int64_t until = take_pause("p");
    ASSERT_EQ(active("p")->pauses_left, std::optional<uint32_t>(2));

    // Two pauses are left, so the error is InvalidInput for the running pause and not
    // PauseNotAllowed.
    auto again = engine().request_emergency("p", EmergencyKind::Pause);
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error(), CoreError::invalid_input("emergency pause already running"));
    EXPECT_FALSE(record("p")->ticket);
    EXPECT_TRUE(engine().request_emergency("p", EmergencyKind::End).ok()) << "an end may be asked during a pause";

    // The end of a pause is exclusive: at exactly this second a new one may be asked for. No
    // expire_due is needed first, as the request itself goes by the time. It also replaces the end
    // ticket asked for above.
    clock->set(until);
    EXPECT_TRUE(engine().request_emergency("p", EmergencyKind::Pause).ok()) << "the pause is over at its end";
}

TEST_F(EmergencyTest, CompletingBeforeReadyKeepsTheTicket) {
    add_profile("p", "normal");
    auto t = engine().request_emergency("p", EmergencyKind::Pause);
    ASSERT_TRUE(t.ok());
    // At kT0 + 299 the completion is one second early. The error carries the ready time, kT0 +
    // 300, so a caller knows how long to wait.
    clock->set(t->ready_at - 1);
    auto r = engine().complete_emergency("p");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), CoreError::unlock_not_ready(kT0 + 300));
    EXPECT_EQ(engine().pending_emergency("p"), std::optional<UnlockTicket>(*t));

    clock->advance(1);
    EXPECT_TRUE(engine().complete_emergency("p").ok());
    EXPECT_FALSE(engine().pending_emergency("p"));
}

// Two equal tickets stand on both sides of the limit. Both are ready at kT0 + 300 and expire at
// kT0 + 600; a is completed at that very second, while b is left until kT0 + 601 and has lapsed.
TEST_F(EmergencyTest, EndTicketLapsesThreeHundredSecondsAfterReady) {
    add_profile("a", "relaxed");
    add_profile("b", "relaxed");
    auto ta = engine().request_emergency("a", EmergencyKind::End);
    auto tb = engine().request_emergency("b", EmergencyKind::End);
    ASSERT_TRUE(ta.ok() && tb.ok());
    ASSERT_EQ(ta->expires_at, std::optional<int64_t>(ta->ready_at + 300));

    clock->set(ta->ready_at + 300);
    EXPECT_EQ(engine().pending_emergency("b"), std::optional<UnlockTicket>(*tb)) << "still usable at its last second";
    EXPECT_TRUE(engine().complete_emergency("a").ok());

    clock->advance(1);
    EXPECT_FALSE(engine().pending_emergency("b")) << "a lapsed ticket is gone for the query before any mutation";
    EXPECT_EQ(complete_error("b"), CoreError::Kind::TicketExpired);
    EXPECT_FALSE(record("b")->ticket);
    EXPECT_EQ(complete_error("b"), CoreError::Kind::NotFound) << "the lapse is reported once";
    // A lapsed end ticket has no effect on the profile, which keeps running for the account.
    EXPECT_TRUE(read_doc<StateDoc>("state.json").profiles.at("b").active);
}

TEST_F(EmergencyTest, EndTicketLapsedByAnEarlierMutationIsReportedOnce) {
    add_profile("p", "relaxed");
    auto t = engine().request_emergency("p", EmergencyKind::End);
    ASSERT_TRUE(t.ok());
    clock->set(*t->expires_at + 1);
    // The returned ids are not only profiles that ended: p is listed because its ticket lapsed,
    // while the profile runs on.
    EXPECT_EQ(core->expire_due(), std::vector<std::string>{"p"});
    EXPECT_TRUE(record("p")->ticket_expired);
    // The stored flag does not age, so an hour later the next completion still reports the lapse.
    clock->advance(3600);
    EXPECT_EQ(complete_error("p"), CoreError::Kind::TicketExpired);
    EXPECT_FALSE(record("p")->ticket_expired) << "the cleared flag is stored although the call failed";
    EXPECT_EQ(complete_error("p"), CoreError::Kind::NotFound);
}

TEST_F(EmergencyTest, TamperVoidedTicketIsReportedOnce) {
    add_profile("p", "relaxed");
    ASSERT_TRUE(engine().request_emergency("p", EmergencyKind::Pause).ok());
    // The ticket is ready by now, so without the jump the completion would succeed. Being ready
    // does not protect a ticket from being voided.
    clock->advance(60);
    clock->jump_wall(-3600);
    // No expire_due runs in between: the completion notices the backward jump itself, voids the
    // ticket, reports it and clears the flag.
    EXPECT_EQ(complete_error("p"), CoreError::Kind::ClockTampered);
    EXPECT_FALSE(record("p")->tamper_voided);
    EXPECT_EQ(complete_error("p"), CoreError::Kind::NotFound);
}

TEST_F(EmergencyTest, WallClockJumpDoesNotMakeATicketReadyEarly) {
    add_profile("p", "relaxed");
    clock->jump_wall(600);  // the largest forward step that is not a tamper
    auto t = engine().request_emergency("p", EmergencyKind::Pause);
    ASSERT_TRUE(t.ok());
    EXPECT_EQ(t->requested_at, kT0) << "ticket times use the trusted time";
    EXPECT_EQ(t->ready_at, kT0 + 60);

    // The tolerance holds for each step and not for the sum. The wall clock is now 1200 s ahead,
    // yet the ticket is kept and still waits for kT0 + 60, because no real time has passed.
    clock->jump_wall(600);
    auto early = engine().complete_emergency("p");
    ASSERT_FALSE(early.ok());
    EXPECT_EQ(early.error(), CoreError::unlock_not_ready(kT0 + 60));

    clock->jump_wall(86400);  // a jump that big voids the ticket
    EXPECT_EQ(complete_error("p"), CoreError::Kind::ClockTampered);

    // Even the day-long jump did not move the trusted time, so the new ticket is dated kT0 again.
    auto fresh = engine().request_emergency("p", EmergencyKind::Pause);
    ASSERT_TRUE(fresh.ok());
    EXPECT_EQ(fresh->requested_at, kT0);
    // Unlike jump_wall, advance lets real time pass, and only that brings the ticket to its ready
    // time.
    clock->advance(60);
    EXPECT_TRUE(engine().complete_emergency("p").ok()) << "real time makes it ready";
}

TEST_F(EmergencyTest, CompletedPauseShowsUntilLatestReachesItsEnd) {
    add_profile("p", "normal");
    const size_t before = events().size();
    auto t = engine().request_emergency("p", EmergencyKind::Pause);
    ASSERT_TRUE(t.ok());
    clock->set(t->ready_at);
    ASSERT_TRUE(engine().complete_emergency("p").ok());
    // The wait of 300 s and the pause of 600 s add up to kT0 + 900.
    const int64_t until = kT0 + 300 + 600;

    auto evs = events();
    ASSERT_EQ(evs.size(), before + 1) << "a pause logs one event and no block_end";
    EXPECT_EQ(evs.back().type, EventType::EmergencyPause);
    EXPECT_EQ(evs.back().profile_id, std::optional<std::string>("p"));
    EXPECT_EQ(evs.back().at, kT0 + 300);
    EXPECT_EQ(evs.back().until, std::optional<int64_t>(until));
    EXPECT_FALSE(evs.back().reason);
    EXPECT_EQ(evs.back().device_id, engine().device_id());

    EXPECT_EQ(active("p")->paused_until, std::optional<int64_t>(until));
    EXPECT_EQ(record("p")->pauses_used, 1u);
    EXPECT_FALSE(record("p")->ticket);
    // Blocking on this device stops during the pause, while the account state still has the
    // profile active.
    EXPECT_FALSE(engine().desktop_block().active);
    EXPECT_TRUE(read_doc<StateDoc>("state.json").profiles.at("p").active) << "a pause ends nothing for the account";

    // Moving the wall clock back does not lengthen the pause: it ends with the trusted time.
    clock->set(until - 1);
    clock->jump_wall(-60);
    EXPECT_TRUE(core->expire_due().empty());
    EXPECT_TRUE(active("p")->paused_until);
    // One more second brings the trusted time to the end of the pause, though the wall clock still
    // shows a minute less.
    clock->advance(1);
    // A pause that ran out is reported by id as well, and blocking resumes without a new
    // activation.
    EXPECT_EQ(core->expire_due(), std::vector<std::string>{"p"});
    EXPECT_FALSE(active("p")->paused_until);
    EXPECT_FALSE(record("p")->paused_until);
    EXPECT_TRUE(engine().desktop_block().active);
    EXPECT_EQ(events().size(), before + 1) << "the end of a pause logs nothing";
}

TEST_F(EmergencyTest, EmergencyEndEndsTheProfileForTheAccount) {
    // Strict grants no pauses, so an end is the only way out, and its 60 minutes of waiting date
    // everything below kT0 + 3600.
    add_profile("p", "strict");
    auto t = engine().request_emergency("p", EmergencyKind::End);
    ASSERT_TRUE(t.ok());
    const size_t before = events().size();
    clock->set(t->ready_at);
    ASSERT_TRUE(engine().complete_emergency("p").ok());

    auto st = read_doc<StateDoc>("state.json").profiles.at("p");
    EXPECT_FALSE(st.active);
    EXPECT_EQ(st.changed_at, kT0 + 3600);
    EXPECT_EQ(st.changed_by, engine().device_id());
    // The whole record is removed, not just its ticket, so nothing of this activation carries
    // over.
    EXPECT_FALSE(record("p"));
    EXPECT_TRUE(engine().active_profiles().empty());

    auto evs = events();
    // An emergency end logs two events in a fixed order: the ordinary block end, which carries the
    // reason, and then the emergency end without one.
    ASSERT_EQ(evs.size(), before + 2);
    EXPECT_EQ(evs[before].type, EventType::BlockEnd);
    EXPECT_EQ(evs[before].reason, std::optional<std::string>("emergency_end"));
    EXPECT_EQ(evs[before + 1].type, EventType::EmergencyEnd);
    EXPECT_FALSE(evs[before + 1].reason);
    for (size_t i = before; i < evs.size(); ++i) {
        EXPECT_EQ(evs[i].profile_id, std::optional<std::string>("p"));
        EXPECT_EQ(evs[i].at, kT0 + 3600);
        EXPECT_FALSE(evs[i].until);
    }
    EXPECT_EQ(complete_error("p"), CoreError::Kind::NotFound) << "nothing is running any more";
}

TEST_F(EmergencyTest, ProfilesNotRunningHere) {
    add_profile("elsewhere", "normal", /*here=*/false);
    add_profile("idle", "normal", true, std::nullopt, /*active=*/false);
    add_profile("deleted", "normal");
    // The profile is marked deleted only after its activation, so this case is a deleted profile
    // that was running.
    ASSERT_TRUE(change([](Engine&, Snapshot& s) {
                    s.config.profile_mut("deleted")->deleted = true;
                }).ok());
    struct Case {
        const char* id;
        CoreError::Kind request;  // what a request fails with
    };
    const Case cases[] = {
        {"missing", CoreError::Kind::NotFound},
        {"deleted", CoreError::Kind::NotFound},
        {"elsewhere", CoreError::Kind::InvalidInput},
        {"idle", CoreError::Kind::InvalidInput},
    };
    // A request tells an unknown or deleted profile (NotFound) from one that exists but does not
    // run here (InvalidInput), whereas a completion gives NotFound for all four.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        for (auto kind : {EmergencyKind::Pause, EmergencyKind::End}) {
            auto r = engine().request_emergency(c.id, kind);
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(r.error().kind, c.request);
            if (c.request == CoreError::Kind::InvalidInput) {
                EXPECT_EQ(r.error().msg, "profile is not active on this device");
            }
        }
        EXPECT_EQ(complete_error(c.id), CoreError::Kind::NotFound) << "not running here is NotFound on completion";
        EXPECT_FALSE(engine().pending_emergency(c.id));
        EXPECT_FALSE(record(c.id));
    }
}

TEST_F(EmergencyTest, CurrentSessionEndsAtTheAutomaticEnd) {
    add_profile("p", "normal", true, 30);
    auto s = engine().load_snapshot();
    ASSERT_TRUE(s.ok());
    // The time is an argument and the clock stays at kT0. Both calls use the same snapshot, so the
    // end follows from the time passed in and not from an expiry having run.
    auto in = engine().current_session(*s, "p", kT0 + 1799);
    ASSERT_TRUE(in.ok());
    EXPECT_EQ(in->since, kT0);
    EXPECT_EQ(in->auto_end_at, std::optional<int64_t>(kT0 + 1800));
    // The automatic end is exclusive: 30 minutes are 1800 s, so kT0 + 1799 is the last second of
    // the session.
    auto out = engine().current_session(*s, "p", kT0 + 1800);
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error(), CoreError::invalid_input("profile is not active on this device"));
}

TEST_F(EmergencyTest, CompleteWithoutTicketChangesNothing) {
    add_profile("p", "normal");
    // The whole map is compared, which also catches an empty record created just by looking one
    // up.
    const auto local_before = read_doc<LocalDoc>("local.json").emergency;
    EXPECT_EQ(complete_error("p"), CoreError::Kind::NotFound);
    EXPECT_EQ(read_doc<LocalDoc>("local.json").emergency, local_before) << "no empty record is left behind";
}

TEST_F(EmergencyTest, CancelDropsTheTicketAndItsFlagsButNotThePause) {
    add_profile("p", "relaxed");
    const int64_t until = take_pause("p");
    // Asked during the pause, so that the record holds a ticket and a running pause at once and
    // the cancel has to tell them apart.
    ASSERT_TRUE(engine().request_emergency("p", EmergencyKind::End).ok());
    engine().cancel_emergency("p");
    EXPECT_FALSE(engine().pending_emergency("p"));
    EXPECT_EQ(active("p")->paused_until, std::optional<int64_t>(until)) << "a running pause is not touched";

    // A voided ticket's flag goes too: the next completion no longer reports the tamper.
    clock->set(until);
    ASSERT_TRUE(engine().request_emergency("p", EmergencyKind::Pause).ok());
    clock->jump_wall(-3600);
    // The jump is noticed only when a mutation runs. This one voids the ticket and stores the
    // flag, so there is something for the cancel to clear.
    core->expire_due();
    ASSERT_TRUE(record("p")->tamper_voided);
    engine().cancel_emergency("p");
    EXPECT_FALSE(record("p")->tamper_voided);
    EXPECT_EQ(complete_error("p"), CoreError::Kind::NotFound);
}

TEST_F(EmergencyTest, CancelWithoutRecordChangesNothingAndTellsNobody) {
    add_profile("p", "normal");
    // Taken after the activation, which has already told the observer once.
    const int calls = observer->calls;
    const auto local_before = read_doc<LocalDoc>("local.json").emergency;
    // Covers a running profile without a ticket as well as ids that belong to no profile.
    for (const char* id : {"p", "missing", ""}) engine().cancel_emergency(id);
    EXPECT_EQ(read_doc<LocalDoc>("local.json").emergency, local_before);
    EXPECT_EQ(observer->calls, calls);
}

TEST_F(EmergencyTest, TicketTimesSaturateNearTheEndOfTime) {
    // Only 100 s are left before the largest int64_t. The strict wait of 3600 s and the window of
    // 300 s would overflow a plain sum, so both times stop at the maximum.
    clock->set(std::numeric_limits<int64_t>::max() - 100);
    add_profile("p", "strict");
    auto t = engine().request_emergency("p", EmergencyKind::End);
    ASSERT_TRUE(t.ok());
    EXPECT_EQ(t->requested_at, std::numeric_limits<int64_t>::max() - 100);
    EXPECT_EQ(t->ready_at, std::numeric_limits<int64_t>::max());
    EXPECT_EQ(t->expires_at, std::optional<int64_t>(std::numeric_limits<int64_t>::max()));
    // A ticket clamped this way is still pending, since the present lies before its expiry.
    EXPECT_EQ(engine().pending_emergency("p"), std::optional<UnlockTicket>(*t));
}
