// Date views, the pause test, strictness titles and the day keys.

#include <gtest/gtest.h>

#include "record_conveniences.h"

namespace kivo::app {
namespace {

using std::chrono::hours;
using std::chrono::seconds;

// Each accessor turns a field of whole Unix seconds into a Date without shifting it, so the count
// since the epoch must equal the field.
TEST(RecordConveniences, DatesComeFromUnixSeconds) {
    ActiveProfile a{.profileId = "p", .since = 1772668800, .autoEndAt = 1772672400};
    EXPECT_EQ(a.sinceDate().time_since_epoch().count(), 1772668800.0);
    EXPECT_EQ(a.autoEndDate()->time_since_epoch().count(), 1772672400.0);
    // pausedUntil is left unset above; the view must then be empty rather than a Date at the
    // epoch.
    EXPECT_FALSE(a.pausedUntilDate().has_value());
    UnlockTicket pause{.profileId = "p", .kind = EmergencyKind::pause, .requestedAt = 1, .readyAt = 2};
    EXPECT_FALSE(pause.expiresDate().has_value());
    EXPECT_EQ(pause.readyDate().time_since_epoch().count(), 2.0);
    // A negative time lies before the epoch and still counts as a value: -5 stays -5.
    PeerStatus peer{.deviceId = "d", .lastOkAt = -5};
    EXPECT_EQ(peer.lastOkDate()->time_since_epoch().count(), -5.0);
}

// The end of the pause is exclusive: at 1000 a pause until 1000 is over, while one until 1001
// still runs.
TEST(RecordConveniences, PausedOnlyWhilePausedUntilLiesLater) {
    const Date at = dateFromUnixSeconds(1000);
    EXPECT_FALSE((ActiveProfile{.pausedUntil = 1000}).isPaused(at));
    EXPECT_TRUE((ActiveProfile{.pausedUntil = 1001}).isPaused(at));
    EXPECT_FALSE((ActiveProfile{.pausedUntil = 999}).isPaused(at));
    EXPECT_FALSE((ActiveProfile{}).isPaused(at));
    // Half a second earlier is 999.5, which is before 1000, so the comparison must not round the
    // Date up to whole seconds.
    EXPECT_TRUE((ActiveProfile{.pausedUntil = 1000}).isPaused(at - std::chrono::duration<double>(0.5)));
}

TEST(RecordConveniences, StrictnessTitlesAndRanks) {
    EXPECT_EQ(kAllStrictness[0], Strictness::relaxed);
    EXPECT_EQ(title(Strictness::relaxed), "Locker");
    EXPECT_EQ(title(Strictness::normal), "Normal");
    EXPECT_EQ(title(Strictness::strict), "Streng");
    EXPECT_LT(rank(Strictness::relaxed), rank(Strictness::normal));
    EXPECT_EQ(rank(Strictness::strict), 2);
}

TEST(DayKey, FormatsTheCalendarDay) {
    // 2026-03-05 00:00:00 UTC.
    const Date day = dateFromUnixSeconds(1772668800);
    EXPECT_EQ(DayKey::string(day, Calendar::utc()), "2026-03-05");
    // 23 hours plus 3540 seconds is 23:59:00, the last minute of the same day.
    EXPECT_EQ(DayKey::string(day + hours(23) + seconds(59 * 60), Calendar::utc()), "2026-03-05");
    // An hour before midnight UTC is already the next day two hours east of it.
    EXPECT_EQ(DayKey::string(day - hours(1), Calendar::fixedOffset(hours(2))), "2026-03-05");
    // The same instant as in the check above, 23:00 on 4 March in UTC, so only the calendar's
    // offset makes the day differ.
    EXPECT_EQ(DayKey::string(day - hours(1), Calendar::utc()), "2026-03-04");
    EXPECT_EQ(DayKey::string(dateFromUnixSeconds(0), Calendar::utc()), "1970-01-01");
}

// Pieces between dashes that are no number are skipped, and exactly three numbers must remain: the
// empty piece and the x drop out, while two or four numbers give no date.
TEST(DayKey, ParsesKeysAndDropsWhatIsNoNumber) {
    const Calendar utc = Calendar::utc();
    const std::optional<Date> start = dateFromUnixSeconds(1772668800);
    EXPECT_EQ(DayKey::date("2026-03-05", utc), start);
    EXPECT_EQ(DayKey::date("2026--03-05", utc), start);
    EXPECT_EQ(DayKey::date("2026-x-03-05", utc), start);
    EXPECT_EQ(DayKey::date("2026-03", utc), std::nullopt);
    EXPECT_EQ(DayKey::date("2026-03-05-01", utc), std::nullopt);
    EXPECT_EQ(DayKey::date("", utc), std::nullopt);
    // Midnight one hour east of UTC comes an hour earlier, at 23:00 UTC on 4 March.
    EXPECT_EQ(DayKey::date("2026-03-05", Calendar::fixedOffset(hours(1))), *start - hours(1));
    // Round trip through the local calendar.
    const Calendar local = Calendar::local();
    // The machine's zone is not known here, so only the way there and back is checked, not a fixed
    // instant.
    const std::optional<Date> localStart = DayKey::date("2026-03-05", local);
    ASSERT_TRUE(localStart.has_value());
    EXPECT_EQ(DayKey::string(*localStart, local), "2026-03-05");
}

}  // namespace
}  // namespace kivo::app
