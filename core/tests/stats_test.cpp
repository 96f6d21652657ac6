/*
 * Checks how a log of timed events becomes blocked seconds and event counts per local day. Log
 * chains events together, local turns wall times into Unix times, and compute takes the result
 * with a clock that supplies the zone, the device whose events count, a rule for blocks still
 * open, and an inclusive day range. The first tests call compute and its helpers with explicit
 * clocks and rules, and the interval tests use bare numbers. The EngineStats tests go through the
 * engine, where the clock must be set before a profile is added, since that moment starts its
 * block.
 */
#include "stats/stats.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "clock/days.h"
#include "engine_fixture.h"
#include "tz_env.h"

namespace kivo::stats {
namespace {

using clock::Date;
using model::Event;
using model::EventType;

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
// Offsets are seconds east of UTC: CET is UTC+1 and CEST is UTC+2.
constexpr int32_t kCet = 3600;
constexpr int32_t kCest = 7200;
// Tests pass this id to compute as the device whose events count; EngineStats swaps it for the
// engine's real id before storing a log.
constexpr const char* kMe = "device-me";
constexpr const char* kOther = "device-other";

// The two days must stay adjacent: the tables expect one value for each, and blocks across
// midnight rely on it.
constexpr Date kDay{2024, 1, 10};
constexpr Date kNextDay{2024, 1, 11};

// Unix time of local hh:mm on `d` in a zone `offset` seconds east of UTC.
int64_t local(const Date& d, int h, int m = 0, int32_t offset = kCet) {
    // The offset is subtracted because local time runs ahead of UTC: 09:00 with kCet is 32400 -
    // 3600 = 28800 seconds into the UTC day, or 08:00 UTC. An offset of 0 makes h and m plain UTC.
    return clock::days_from_civil(d) * 86400 + h * 3600 + m * 60 - offset;
}

// Builds a log; ids ascend in the order the events are added.
struct Log {
    std::vector<Event> events;

    Log& add(EventType type, std::optional<std::string> profile, int64_t at, std::optional<int64_t> until = std::nullopt,
             const char* device = kMe) {
        Event e;
        char id[16];
        // The number is the event's index, padded with zeros so that byte order matches the order
        // of adding: "e00009" sorts before "e00010", where unpadded "e10" would sort before "e9".
        // This matters because ids decide between events at equal times.
        std::snprintf(id, sizeof id, "e%05zu", events.size());
        e.id = id;
        e.type = type;
        e.profile_id = std::move(profile);
        e.device_id = device;
        e.at = at;
        e.until = until;
        events.push_back(std::move(e));
        // Returning the log itself allows chains such as Log().start(...).end(...); a table row
        // then copies the finished log before the temporary ends.
        return *this;
    }
    Log& start(const char* p, int64_t at, const char* device = kMe) {
        return add(EventType::BlockStart, profile(p), at, std::nullopt, device);
    }
    Log& end(const char* p, int64_t at, const char* device = kMe) {
        return add(EventType::BlockEnd, profile(p), at, std::nullopt, device);
    }
    // `until` has no default, so a pause without an end has to be written out as std::nullopt.
    Log& pause(const char* p, int64_t at, std::optional<int64_t> until) {
        return add(EventType::EmergencyPause, profile(p), at, until);
    }
    // Gives the last event another id.
    Log& id(const char* id) {
        // Needs at least one event, as back() on an empty vector is undefined. It is chained
        // straight after the event it renames.
        events.back().id = id;
        return *this;
    }
    // A null pointer stands for an event without a profile. The check is needed because building a
    // std::string from a null pointer is undefined.
    static std::optional<std::string> profile(const char* p) { return p ? std::optional<std::string>(p) : std::nullopt; }
};

// Comparing the whole vector also catches a wrong number of days, not just wrong seconds.
std::vector<uint64_t> blocked_per_day(const Stats& s) {
    std::vector<uint64_t> out;
    for (const auto& d : s.days) out.push_back(d.blocked_seconds);
    return out;
}

// Gives no end for a block that is still open when the log runs out, so such a block adds nothing.
const OpenBlockEnd kNoOpenEnd = [](const std::string&) { return std::optional<int64_t>(); };

// The rows fix the rules for pairing and cutting. Blocks are paired per profile and then united,
// and pauses are taken out of that union whichever profile they belong to. An example is the pause
// of "b" from 09:30 to 11:30, which takes half an hour from each of two one-hour blocks of "a" and
// leaves 3600.
TEST(Stats, BlockedSecondsOnOrdinaryDays) {
    const FixedClock clk(0, kCet);
    const struct {
        const char* name;
        Log log;
        // Needs exactly two values, since the loop below adds expected[0] and expected[1]. For the
        // pause past midnight, the first day has 15 hours less 30 minutes (52200) and the second
        // has 2 hours less 30 minutes (5400).
        std::vector<uint64_t> expected;  // kDay, kNextDay
    } cases[] = {
        {"block 23:00 to 01:00 is cut at local midnight",
         Log().start("a", local(kDay, 23)).end("a", local(kNextDay, 1)), {3600, 3600}},
        {"a second block_start counts from the first",
         Log().start("a", local(kDay, 9)).start("a", local(kDay, 10)).end("a", local(kDay, 11)), {7200, 0}},
        {"block_end without a block_start adds nothing", Log().end("a", local(kDay, 11)), {0, 0}},
        {"block_end of another profile does not close the block",
         Log().start("a", local(kDay, 9)).end("b", local(kDay, 10)).end("a", local(kDay, 11)), {7200, 0}},
        {"emergency_unlock closes a block",
         Log().start("a", local(kDay, 9)).add(EventType::EmergencyUnlock, "a", local(kDay, 9, 30)), {1800, 0}},
        {"log order does not matter, times do",
         Log().end("a", local(kDay, 11)).start("a", local(kDay, 9)), {7200, 0}},
        // At 10:00 the start ("Z") sorts before the end ("a") in byte order, so the second start
        // finds the block still open and the end at 12:00 has nothing left to close.
        {"at equal times ids decide, in byte order",
         Log().start("a", local(kDay, 9)).end("a", local(kDay, 10)).id("a").start("a", local(kDay, 10)).id("Z")
             .end("a", local(kDay, 12)),
         {3600, 0}},
        {"events without a profile are ignored",
         Log().start(nullptr, local(kDay, 9)).end(nullptr, local(kDay, 10)), {0, 0}},
        {"overlapping profiles count once",
         Log().start("a", local(kDay, 9)).start("b", local(kDay, 10)).end("a", local(kDay, 11)).end("b", local(kDay, 12)),
         {10800, 0}},
        {"pause 10:00-10:10 inside block 09:00-12:00",
         Log().start("a", local(kDay, 9)).pause("a", local(kDay, 10), local(kDay, 10, 10)).end("a", local(kDay, 12)),
         {10200, 0}},
        {"pause cut by the block_end at 10:05",
         Log().start("a", local(kDay, 9)).pause("a", local(kDay, 10), local(kDay, 10, 10)).end("a", local(kDay, 10, 5)),
         {3600, 0}},
        {"pause without until does not count",
         Log().start("a", local(kDay, 9)).pause("a", local(kDay, 10), std::nullopt).end("a", local(kDay, 12)), {10800, 0}},
        {"pause cut by a later pause of the same profile",
         Log().start("a", local(kDay, 9)).pause("a", local(kDay, 10), local(kDay, 11)).pause("a", local(kDay, 10, 20), std::nullopt)
             .end("a", local(kDay, 12)),
         {9600, 0}},
        {"pause cut by clock_tampered of its profile",
         Log().start("a", local(kDay, 9)).pause("a", local(kDay, 10), local(kDay, 10, 30))
             .add(EventType::ClockTampered, "a", local(kDay, 10, 10)).end("a", local(kDay, 12)),
         {10200, 0}},
        {"pause not cut by events of another profile",
         Log().start("a", local(kDay, 9)).pause("a", local(kDay, 10), local(kDay, 10, 30)).end("b", local(kDay, 10, 10))
             .add(EventType::ClockTampered, std::nullopt, local(kDay, 10, 15)).end("a", local(kDay, 12)),
         {9000, 0}},
        {"pause that runs past midnight",
         Log().start("a", local(kDay, 9)).pause("a", local(kDay, 23, 30), local(kNextDay, 0, 30)).end("a", local(kNextDay, 2)),
         {14 * 3600 + 1800, 5400}},
        {"one pause spans the gap between two blocks",
         Log().start("a", local(kDay, 9)).end("a", local(kDay, 10)).start("a", local(kDay, 11)).end("a", local(kDay, 12))
             .pause("b", local(kDay, 9, 30), local(kDay, 11, 30)),
         {3600, 0}},
        {"pause outside any block changes nothing",
         Log().start("a", local(kDay, 9)).end("a", local(kDay, 10)).pause("b", local(kDay, 14), local(kDay, 15)), {3600, 0}},
        {"other devices' events change nothing",
         Log().start("a", local(kDay, 9)).start("b", local(kDay, 9), kOther).end("a", local(kDay, 10), kOther)
             .end("a", local(kDay, 11)).end("b", local(kDay, 20), kOther),
         {7200, 0}},
    };
    // For the pause cut by a later pause, the block lasts 10800 seconds. The first pause ends at
    // 10:20 instead of 11:00 and takes 1200, the second has no end and takes nothing, so 9600
    // remain.
    for (const auto& c : cases) {
        const Stats s = compute(clk, c.log.events, kMe, kNoOpenEnd, kDay, kNextDay);
        EXPECT_EQ(blocked_per_day(s), c.expected) << c.name;
        EXPECT_EQ(s.total_blocked_seconds, c.expected[0] + c.expected[1]) << c.name;
    }
}

// Days are cut at local midnight and not every 86400 seconds, so a fully blocked day gives 23 or
// 25 hours when the offset changes.
TEST(Stats, DaylightSavingDays) {
    // Europe/Berlin in 2024: CET until 03-31 01:00 UTC, CEST until 10-27 01:00 UTC.
    const int64_t spring_switch = local({2024, 3, 31}, 1, 0, 0);
    // The last argument of 0 makes this 01:00 UTC, the instant at which the offset changes.
    const int64_t autumn_switch = local({2024, 10, 27}, 1, 0, 0);
    // with_dst takes the offset before the switch, the switch instant, and the offset after it.
    const FixedClock spring = FixedClock::with_dst(0, kCet, spring_switch, kCest);
    const FixedClock autumn = FixedClock::with_dst(0, kCest, autumn_switch, kCet);
    // A zone whose clocks jump from 00:00 to 01:00: that day starts at its first existing second.
    const int64_t midnight_jump = local(kDay, 0, 0, 0);
    // Offset 0 applies until 00:00 UTC on kDay and 3600 after it, so the local time goes from
    // 23:59:59 to 01:00:00. The next local midnight is 23:00 UTC, which leaves kDay 23 hours, or
    // 82800 seconds.
    const FixedClock gap = FixedClock::with_dst(0, 0, midnight_jump, 3600);

    const struct {
        const char* name;
        // A reference, so the clocks above have to outlive the table.
        const FixedClock& clk;
        Log log;
        Date first, last;
        // One value per day from first to last. For the spring row these are 12 hours up to
        // midnight, 23 hours, and 12 hours from midnight to noon CEST.
        std::vector<uint64_t> expected;
    } cases[] = {
        {"spring day covered whole is 23 hours", spring,
         Log().start("a", local({2024, 3, 30}, 12, 0, kCet)).end("a", local({2024, 4, 1}, 12, 0, kCest)),
         {2024, 3, 30}, {2024, 4, 1}, {43200, 82800, 43200}},
        {"autumn day covered whole is 25 hours", autumn,
         Log().start("a", local({2024, 10, 26}, 12, 0, kCest)).end("a", local({2024, 10, 28}, 12, 0, kCet)),
         {2024, 10, 26}, {2024, 10, 28}, {43200, 90000, 43200}},
        {"midnight cut on the night before the spring change", spring,
         Log().start("a", local({2024, 3, 30}, 23, 0, kCet)).end("a", local({2024, 3, 31}, 1, 0, kCet)),
         {2024, 3, 30}, {2024, 3, 31}, {3600, 3600}},
        {"01:00 to 04:00 across the skipped hour is two hours", spring,
         Log().start("a", local({2024, 3, 31}, 1, 0, kCet)).end("a", local({2024, 3, 31}, 4, 0, kCest)),
         {2024, 3, 31}, {2024, 3, 31}, {7200}},
        {"midnight cut on the night of the autumn change", autumn,
         Log().start("a", local({2024, 10, 26}, 23, 0, kCest)).end("a", local({2024, 10, 27}, 1, 0, kCest)),
         {2024, 10, 26}, {2024, 10, 27}, {3600, 3600}},
        {"a day without a midnight starts at 01:00", gap,
         Log().start("a", local({2024, 1, 9}, 0, 0, 0)).end("a", local({2024, 1, 12}, 0, 0, 3600)),
         {2024, 1, 9}, {2024, 1, 11}, {86400, 82800, 86400}},
    };
    for (const auto& c : cases) {
        const Stats s = compute(c.clk, c.log.events, kMe, kNoOpenEnd, c.first, c.last);
        EXPECT_EQ(blocked_per_day(s), c.expected) << c.name;
    }
}

// Repeats the two switch days with the platform's own zone data in place of a hand-made offset
// change.
TEST(Stats, DaylightSavingWithTheSystemZone) {
    // Without the zone's data the C library would typically fall back to UTC, and both days would
    // come out as 24 hours.
    if (!test::zone_installed("Europe/Berlin")) GTEST_SKIP() << "zone database lacks Europe/Berlin";
    test::ScopedTz tz("Europe/Berlin");
    const SystemClock clk;
    // One block covers both switch days completely, so each result below is simply the length of
    // that day. The end uses kCet because CEST is over by 28 October.
    const Log log = Log().start("a", local({2024, 3, 30}, 12, 0, kCet)).end("a", local({2024, 10, 28}, 12, 0, kCet));
    const Stats spring = compute(clk, log.events, kMe, kNoOpenEnd, {2024, 3, 31}, {2024, 3, 31});
    const Stats autumn = compute(clk, log.events, kMe, kNoOpenEnd, {2024, 10, 27}, {2024, 10, 27});
    EXPECT_EQ(blocked_per_day(spring), std::vector<uint64_t>{82800});
    EXPECT_EQ(blocked_per_day(autumn), std::vector<uint64_t>{90000});
}

// Each event counts on the local day of its own time. The two AutoEnd events, at 23:59 and 00:00,
// are a minute apart but belong to different days.
TEST(Stats, CountsExitsAndAutoEndsPerLocalDay) {
    const FixedClock clk(0, kCet);
    Log log;
    log.pause("a", local(kDay, 9), local(kDay, 9, 10))
        .pause("a", local(kDay, 12), local(kDay, 12, 10))
        .add(EventType::EmergencyEnd, "a", local(kDay, 15))
        .add(EventType::AutoEnd, "b", local(kDay, 23, 59))
        // 23:30 UTC on kDay is already kNextDay in local time.
        .add(EventType::EmergencyUnlock, "a", local(kNextDay, 0, 30))
        .add(EventType::AutoEnd, "b", local(kNextDay, 0, 0))
        .add(EventType::BypassDetected, std::nullopt, local(kNextDay, 1))
        .add(EventType::EmergencyEnd, "a", local(kNextDay, 2), std::nullopt, kOther);
    const Stats s = compute(clk, log.events, kMe, kNoOpenEnd, kDay, kNextDay);
    ASSERT_EQ(s.days.size(), 2u);
    // Blocked seconds are 0 because the log has no block_start. The 3 is the sum of the exits,
    // made of the 2 pauses and 1 emergency end that follow it; the last value is the automatic
    // end.
    const DayStat first{"2024-01-10", 0, 3, 2, 1, 1};
    // The emergency unlock counts in the sum but in neither of the two values after it. The bypass
    // event adds nothing, and the emergency end belongs to another device.
    const DayStat second{"2024-01-11", 0, 1, 0, 0, 1};
    EXPECT_EQ(s.days[0], first);
    EXPECT_EQ(s.days[1], second);

    // The plain helper agrees, including at the local midnight boundary.
    const EventRefs mine = sorted(log.events, kMe);
    EXPECT_EQ(count_on_day(clk, mine, EventType::EmergencyPause, kDay), 2u);
    EXPECT_EQ(count_on_day(clk, mine, EventType::AutoEnd, kDay), 1u);
    EXPECT_EQ(count_on_day(clk, mine, EventType::AutoEnd, kNextDay), 1u);
    // The event exists in the log, but sorted was given kMe and so left out the other device's
    // entry.
    EXPECT_EQ(count_on_day(clk, mine, EventType::EmergencyEnd, kNextDay), 0u);
}

// The range includes both ends, so a span of 1099 between first and last means 1100 days, the
// longest range that is answered. A longer or reversed range gives an empty result and is not
// shortened.
TEST(Stats, RangeLimits) {
    const FixedClock clk(0, kCet);
    const Date first{2024, 1, 1};
    const Date last_allowed = clock::civil_from_days(clock::days_from_civil(first) + 1099);  // 2027-01-04
    // One hour on the first day and one on the last day of the longest range.
    const Log log = Log()
                        .start("a", local(first, 9))
                        .end("a", local(first, 10))
                        .start("a", local(last_allowed, 9))
                        .end("a", local(last_allowed, 10));
    const struct {
        const char* name;
        Date last;
        // Zero marks a refused range, for which the loop expects a Stats equal to a default one.
        size_t days;
        uint64_t total;
    } cases[] = {
        {"one day", first, 1, 3600},
        {"last day before the first", {2023, 12, 31}, 0, 0},
        {"1100 days (span of 1099)", last_allowed, 1100, 7200},
        {"1101 days (span of 1100)", clock::next_day(last_allowed), 0, 0},
    };
    for (const auto& c : cases) {
        const Stats s = compute(clk, log.events, kMe, kNoOpenEnd, first, c.last);
        EXPECT_EQ(s.days.size(), c.days) << c.name;
        EXPECT_EQ(s.total_blocked_seconds, c.total) << c.name;
        // Leaves the row here because front() and back() below are undefined on an empty vector.
        if (c.days == 0) {
            EXPECT_EQ(s, Stats{}) << c.name;
            continue;
        }
        EXPECT_EQ(s.days.front().day, "2024-01-01") << c.name;
        EXPECT_EQ(s.days.back().day, clock::format_day(c.last)) << c.name;
    }
    // Every day of the longest range is there once, in ascending order.
    const Stats longest = compute(clk, log.events, kMe, kNoOpenEnd, first, last_allowed);
    ASSERT_EQ(longest.days.back().day, "2027-01-04");
    // Starts at 1 because the table already checked the first day. Each expected text is computed
    // from the first day plus i, so a skipped or repeated day shows up at its own index.
    for (size_t i = 1; i < longest.days.size(); ++i) {
        ASSERT_EQ(longest.days[i].day, clock::format_day(clock::civil_from_days(clock::days_from_civil(first) + int64_t(i))));
    }
    // Shows that the last allowed day is computed in full and not merely listed.
    EXPECT_EQ(longest.days.back().blocked_seconds, 3600u);
}

// A block without an end in the log gets its end from the callback. Only "a" adds time, 09:00 to
// 10:00; "b" gets an end equal to its start and "z" gets none.
TEST(Stats, OpenBlocksEndWhereTheRuleSays) {
    const FixedClock clk(0, kCet);
    const Log log = Log().start("a", local(kDay, 9)).start("b", local(kDay, 20)).start("z", local(kDay, 22));
    // Records the calls, so the test also proves that the rule is asked once for each open
    // profile.
    std::vector<std::string> asked;
    const OpenBlockEnd rule = [&](const std::string& id) -> std::optional<int64_t> {
        asked.push_back(id);
        if (id == "a") return local(kDay, 10);
        if (id == "b") return local(kDay, 20);  // not after its start: nothing
        return std::nullopt;
    };
    const Stats s = compute(clk, log.events, kMe, rule, kDay, kDay);
    EXPECT_EQ(blocked_per_day(s), std::vector<uint64_t>{3600});
    EXPECT_EQ(asked, (std::vector<std::string>{"a", "b", "z"}));
}

// The end of an open block is the time in the state entry if the profile has ended. Otherwise it
// is now, or the start plus the profile's maximum if that comes first.
TEST(Stats, OpenBlockEndRule) {
    model::ConfigDoc config;
    model::ProfileRec limited;
    limited.id = "limited";
    limited.max_duration_min = 60;
    model::ProfileRec deleted = limited;
    deleted.id = "deleted";
    deleted.deleted = true;
    // The third record keeps the defaults, which set no maximum; it becomes "free" below.
    config.profiles = {limited, deleted, model::ProfileRec{}};
    config.profiles[2].id = "free";
    const int64_t now = 1'000'000;
    model::StateDoc state;
    // The first member says whether the profile is active and the second is the time of its last
    // change: the end for an inactive profile, the start for an active one.
    state.profiles["ended"] = {false, now - 500, kMe, std::nullopt};
    state.profiles["free"] = {true, now - 7200, kMe, std::nullopt};
    state.profiles["limited"] = {true, now - 7200, kMe, std::nullopt};
    state.profiles["limited-recent"] = {true, now - 60, kMe, std::nullopt};
    state.profiles["deleted"] = {true, now - 7200, kMe, std::nullopt};
    // Starts 10 seconds before the largest value, so adding the 3600 seconds of its maximum would
    // overflow without saturation.
    state.profiles["far"] = {true, kMax - 10, kMe, std::nullopt};
    // "limited-recent" and "far" need records with a maximum. Without one they would give now by
    // the plain rule, and the comparison with the maximum would go untested.
    config.profiles.push_back(limited);
    config.profiles.back().id = "limited-recent";
    config.profiles.push_back(limited);
    config.profiles.back().id = "far";

    const struct {
        const char* id;
        // For "limited", 7200 seconds have passed but 60 minutes are allowed, so it ends at now -
        // 3600. For "limited-recent", the maximum is reached at now + 3540, so now comes first.
        std::optional<int64_t> end;
    } cases[] = {
        {"unknown", std::nullopt},
        {"ended", now - 500},
        {"free", now},
        {"limited", now - 7200 + 3600},
        {"limited-recent", now},
        {"deleted", now},  // the maximum of a deleted profile no longer applies
        {"far", now},      // the maximum's end saturates instead of overflowing
    };
    // The bound form is the callback that compute takes; it has to agree with the direct call for
    // every row.
    const OpenBlockEnd bound = bind_open_block_end(state, config, now);
    for (const auto& c : cases) {
        EXPECT_EQ(open_block_end(state, config, now, c.id), c.end) << c.id;
        EXPECT_EQ(bound(c.id), c.end) << c.id;
    }
}

// The block of "a" spans the whole int64 range, so a plain subtraction of its ends would overflow.
// Clipping it to the requested days leaves three full days. If the end of "b" did not cut the
// pause, the pause would cover those days and leave 0.
TEST(Stats, ExtremeTimesNeitherOverflowNorCrash) {
    const FixedClock clk(0, kCet);
    const Log log = Log()
                        .start("a", kMin)
                        .pause("b", kMin + 1, kMax)
                        .end("b", kMin + 2)  // cuts the pause short, long before 2024
                        .end("a", kMax)
                        .add(EventType::AutoEnd, "a", kMax)
                        .start("c", kMax);
    // For "c" this end equals the start at kMax, so the block is empty and adds nothing.
    const OpenBlockEnd rule = [](const std::string&) { return std::optional<int64_t>(kMax); };
    const Stats s = compute(clk, log.events, kMe, rule, kDay, {2024, 1, 12});
    EXPECT_EQ(blocked_per_day(s), (std::vector<uint64_t>{86400, 86400, 86400}));
    EXPECT_EQ(s.total_blocked_seconds, 3u * 86400);
    // An instant outside the calendar counts on 1970-01-01.
    const Stats epoch = compute(clk, log.events, kMe, rule, {1970, 1, 1}, {1970, 1, 1});
    ASSERT_EQ(epoch.days.size(), 1u);
    // The AutoEnd at kMax is the event found here, as no calendar date can be formed for its time.
    EXPECT_EQ(epoch.days[0].auto_ended, 1u);
}

TEST(StatsIntervals, MergeJoinsOverlappingAndTouchingSpans) {
    // The input is unsorted on purpose. Spans that share an end point join, as {1, 3} and {3, 4}
    // do, but {1, 4} and {5, 10} stay apart because the second between them is not covered.
    EXPECT_EQ(merge_intervals({{5, 7}, {1, 3}, {3, 4}, {6, 10}, {12, 13}, {2, 3}}), (Intervals{{1, 4}, {5, 10}, {12, 13}}));
    EXPECT_EQ(merge_intervals({}), Intervals{});
}

TEST(StatsIntervals, PausesCutOutOfBlocks) {
    const struct {
        const char* name;
        // Spans are half-open, so a pause that ends where a block starts, or starts where it ends,
        // removes nothing. A pause over the whole block leaves no span at all, not an empty one.
        Intervals blocks, pauses, expected;
    } cases[] = {
        {"no pauses", {{0, 10}, {20, 30}}, {}, {{0, 10}, {20, 30}}},
        {"pause inside", {{0, 10}}, {{3, 5}}, {{0, 3}, {5, 10}}},
        {"pause over the start", {{5, 10}}, {{0, 7}}, {{7, 10}}},
        {"pause over the end", {{0, 10}}, {{7, 15}}, {{0, 7}}},
        {"pause covers the block", {{0, 10}}, {{0, 10}}, {}},
        {"pause touching the block", {{0, 10}}, {{10, 12}, {-5, 0}}, {{0, 10}}},
        {"one pause over two blocks", {{0, 10}, {20, 30}}, {{5, 25}}, {{0, 5}, {25, 30}}},
        {"two pauses in one block", {{0, 30}}, {{5, 10}, {20, 25}}, {{0, 5}, {10, 20}, {25, 30}}},
        {"pauses before and between blocks", {{10, 20}, {30, 40}}, {{0, 5}, {22, 28}, {35, 36}}, {{10, 20}, {30, 35}, {36, 40}}},
    };
    for (const auto& c : cases) EXPECT_EQ(blocked_intervals(c.blocks, c.pauses), c.expected) << c.name;
}

// Through the engine: day texts, documents from the store, and the open-block rule of the snapshot.
class EngineStats : public test::EngineFixture {
protected:
    // Local time on kDay of the fixture's clock (UTC+1).
    static int64_t t(int h, int m = 0) { return local(kDay, h, m); }

    void write_events(const Log& log) {
        model::EventsDoc doc;
        doc.events = log.events;
        for (auto& e : doc.events) {
            // The engine counts the events of its own device, so entries under kMe would be
            // ignored if they kept that id. Entries of kOther stay as they are.
            if (e.device_id == kMe) e.device_id = engine().device_id();
        }
        // A fatal assertion returns from this helper alone; the calling test records the failure
        // but keeps running.
        ASSERT_TRUE(engine().store().write("events.json", doc).ok());
    }
};

// Blanks around a day are accepted, while malformed or impossible dates, reversed ranges and
// ranges above 1100 days give an empty Stats. From 2024-01-10 the last accepted day is 2027-01-13,
// which is 1099 days later.
TEST_F(EngineStats, DayTexts) {
    clock->set(t(18));
    write_events(Log().start("a", t(9)).end("a", t(10)));
    const struct {
        const char* from;
        const char* to;
        size_t days;
    } cases[] = {
        {"2024-01-10", "2024-01-10", 1},
        {"  2024-01-10\t", " 2024-01-11 ", 2},
        {"2024-01-10", "2024-01-09", 0},
        {"2024-01-10x", "2024-01-10", 0},
        {"2024-01-10", "2024-1-1O", 0},
        {"", "2024-01-10", 0},
        {"2024-02-30", "2024-03-01", 0},
        {"10.01.2024", "2024-01-10", 0},
        {"2024-01-10", "2027-01-13", 1100},
        {"2024-01-10", "2027-01-14", 0},
    };
    for (const auto& c : cases) {
        const Stats s = engine().stats(c.from, c.to);
        EXPECT_EQ(s.days.size(), c.days) << c.from << " .. " << c.to;
        if (c.days > 0) {
            EXPECT_EQ(s.days[0].day, "2024-01-10");
            // The log holds a single one-hour block on the first day, so the total stays the same
            // however long the range is.
            EXPECT_EQ(s.total_blocked_seconds, 3600u);
        } else {
            EXPECT_EQ(s, Stats{});
        }
    }
}

TEST_F(EngineStats, ActiveProfileCountsUpToTheEffectiveTimeAndItsMaximum) {
    // Both profiles are added at 08:00, which becomes their start; the later set to 10:00 gives
    // the open block its end.
    clock->set(t(8));
    add_active_profile("limited", 60);
    add_active_profile("free");
    clock->set(t(10));
    Stats s = engine().stats("2024-01-10", "2024-01-10");
    ASSERT_EQ(s.days.size(), 1u);
    // "free" runs 08:00-10:00 and covers "limited", which ends at 09:00 by its maximum.
    EXPECT_EQ(s.days[0].blocked_seconds, 7200u);

    // Moving the wall clock forward does not lengthen the open block: it ends at the trusted time.
    clock->jump_wall(3 * 3600);
    s = engine().stats("2024-01-10", "2024-01-10");
    // The wall clock now shows 13:00, so an end taken from it would give 18000 seconds instead.
    EXPECT_EQ(s.days[0].blocked_seconds, 7200u);
}

// Without a second profile covering it, the maximum becomes visible: the block ends at 09:00
// although the clock stands at 10:00.
TEST_F(EngineStats, MaximumAloneCountsItsFirstHour) {
    clock->set(t(8));
    add_active_profile("limited", 60);
    clock->set(t(10));
    const Stats s = engine().stats("2024-01-10", "2024-01-10");
    ASSERT_EQ(s.days.size(), 1u);
    EXPECT_EQ(s.days[0].blocked_seconds, 3600u);
}

TEST_F(EngineStats, EndedProfileWithoutBlockEndEndsAtItsChange) {
    clock->set(t(8));
    add_active_profile("p");
    clock->set(t(9, 30));
    // Another device ended it; this device's log has no block_end for it.
    ASSERT_TRUE(change([&](Engine&, Snapshot& s) {
                    // The entry says 09:00 although it is written at 09:30. The expected 3600
                    // seconds show that the time in the entry decides, not the time of writing or
                    // of the query.
                    s.state.profiles["p"] = {false, t(9), "device-other", std::nullopt};
                }).ok());
    clock->set(t(12));
    EXPECT_EQ(engine().stats("2024-01-10", "2024-01-10").total_blocked_seconds, 3600u);
}

TEST_F(EngineStats, MissingLogGivesZeroDays) {
    clock->set(t(12));
    const Stats s = engine().stats("2024-01-10", "2024-01-11");
    // A missing log counts as an empty one: the days are still listed with zeros, unlike the empty
    // Stats for an unreadable document.
    ASSERT_EQ(s.days.size(), 2u);
    EXPECT_EQ(s.days[1], (DayStat{"2024-01-11", 0, 0, 0, 0, 0}));
    EXPECT_EQ(s.total_blocked_seconds, 0u);
}

TEST_F(EngineStats, UnreadableDocumentsGiveEmptyStats) {
    clock->set(t(12));
    write_events(Log().start("a", t(9)).end("a", t(10)));
    // Damage to any one of these four documents is enough to empty the whole result; no partial
    // numbers are given.
    for (const char* name : {"events.json", "state.json", "config.json", "local.json"}) {
        const std::string before = test::read_file(path(name));
        // The text breaks off inside the object, so it is not valid JSON.
        test::write_file(path(name), "{\"schema\": 1,");
        EXPECT_EQ(engine().stats("2024-01-10", "2024-01-10"), Stats{}) << name;
        // Empty text is taken to mean that the file did not exist, so it is removed again. Each
        // round has to undo its damage, or the next one would pass because of the previous file.
        if (before.empty()) {
            std::filesystem::remove(path(name));
        } else {
            test::write_file(path(name), before);
        }
    }
    // With the documents restored the block counts again, so the empty results came from the
    // damage and did not stick.
    EXPECT_EQ(engine().stats("2024-01-10", "2024-01-10").total_blocked_seconds, 3600u);
}

}  // namespace
}  // namespace kivo::stats
