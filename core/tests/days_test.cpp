#include "clock/days.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "tz_env.h"

namespace kivo::clock {

// Lets gtest print dates in failure messages.
void PrintTo(const Date& d, std::ostream* os) { *os << format_day(d); }

namespace {

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
constexpr Date kFirstDay{std::numeric_limits<int32_t>::min(), 1, 1};
constexpr Date kLastDay{std::numeric_limits<int32_t>::max(), 12, 31};
constexpr Date kEpoch{1970, 1, 1};

TEST(FormatDay, WritesYearMonthDay) {
    const struct {
        Date date;
        const char* text;
    } cases[] = {
        {{2024, 3, 5}, "2024-03-05"},
        {{1970, 1, 1}, "1970-01-01"},
        {{1999, 12, 31}, "1999-12-31"},
        {{5, 1, 1}, "0005-01-01"},
        {{0, 2, 29}, "0000-02-29"},
        {{12345, 6, 7}, "12345-06-07"},
        {{-44, 3, 15}, "-0044-03-15"},
        {kLastDay, "2147483647-12-31"},
        {kFirstDay, "-2147483648-01-01"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_day(c.date), c.text);
}

TEST(ParseDay, AcceptsDatesAndTrimsWhiteSpace) {
    const struct {
        const char* text;
        Date date;
    } cases[] = {
        {"2024-03-05", {2024, 3, 5}},
        {"  2024-03-05", {2024, 3, 5}},
        {"2024-03-05 \t\r\n", {2024, 3, 5}},
        {"\v\f2024-03-05\n", {2024, 3, 5}},
        {"\xC2\xA0" "2024-03-05" "\xE3\x80\x80", {2024, 3, 5}},       // no-break / ideographic space
        {"\xE2\x80\x83" "2024-03-05" "\xE2\x80\xA8", {2024, 3, 5}},   // em space / line separator
        {"2024-3-5", {2024, 3, 5}},
        {"2024-03-5", {2024, 3, 5}},
        {"2024-02-29", {2024, 2, 29}},
        {"2000-02-29", {2000, 2, 29}},
        {"2023-12-31", {2023, 12, 31}},
        {"0005-01-01", {5, 1, 1}},
        {"12345-06-07", {12345, 6, 7}},
        {"+2024-03-05", {2024, 3, 5}},
        {"-0044-03-15", {-44, 3, 15}},
        {"2147483647-12-31", kLastDay},
        {"-2147483648-01-01", kFirstDay},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto d = parse_day(c.text);
        ASSERT_TRUE(d.has_value());
        EXPECT_EQ(*d, c.date);
    }
}

TEST(ParseDay, RefusesOtherPatternsAndImpossibleDates) {
    const char* cases[] = {
        "",
        "   ",
        "2024",
        "2024-03",
        "2024-03-",
        "2024/03/05",
        "2024.03.05",
        "20240305",
        "24-03-05",          // a short year would be ambiguous
        "024-03-05",
        "2024-003-05",
        "2024-03-005",
        "2024--03-05",
        "2024-03-05x",
        "x2024-03-05",
        "2024-03-05 12:00",
        "2024 -03-05",
        "2024- 03-05",
        "2024-03-05\xC2",    // a cut UTF-8 sequence is not white space
        "2024-+3-05",
        "--2024-03-05",
        "2024-13-01",
        "2024-00-10",
        "2024-01-00",
        "2024-01-32",
        "2023-02-29",        // not a leap year
        "1900-02-29",        // not a leap year either
        "2023-02-30",
        "2024-04-31",
        "2147483648-01-01",  // the year does not fit 32 bits
        "-2147483649-01-01",
        "99999999999999999999999-01-01",
    };
    for (const char* text : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(parse_day(text), std::nullopt);
    }
    // A NUL inside the text is a character like any other.
    EXPECT_EQ(parse_day(std::string_view("2024-03-05\0", 11)), std::nullopt);
}

// Walks the calendar day by day with the plain month rules and checks the day numbers, the next
// day and the text form against it.
TEST(Days, AgreeWithAPlainDayByDayWalk) {
    const auto leap = [](int64_t y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); };
    const auto month_len = [&](int64_t y, uint32_t m) -> uint32_t {
        static const uint32_t kLen[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
        return m == 2 && leap(y) ? 29 : kLen[m - 1];
    };
    Date d{-401, 1, 1};
    int64_t n = days_from_civil(d);
    // 1970-01-01 is day 0; the walk must reach it with that number.
    bool saw_epoch = false;
    while (d.year <= 2401) {
        if (d == kEpoch) {
            EXPECT_EQ(n, 0);
            saw_epoch = true;
        }
        Date expect_next = d;
        if (++expect_next.day > month_len(d.year, d.month)) {
            expect_next.day = 1;
            if (++expect_next.month > 12) {
                expect_next.month = 1;
                ++expect_next.year;
            }
        }
        const Date next = next_day(d);
        if (next != expect_next || days_from_civil(next) != n + 1 || civil_from_days(n) != d ||
            parse_day(format_day(d)) != d) {
            ADD_FAILURE() << "at " << format_day(d) << " (day " << n << ")";
            return;
        }
        d = next;
        ++n;
    }
    EXPECT_TRUE(saw_epoch);
}

TEST(Days, KnownDayNumbersAndTheCalendarEnds) {
    EXPECT_EQ(days_from_civil({1970, 1, 1}), 0);
    EXPECT_EQ(days_from_civil({1969, 12, 31}), -1);
    EXPECT_EQ(days_from_civil({2000, 3, 1}), 11'017);
    EXPECT_EQ(days_from_civil({0, 3, 1}), -719'468);
    EXPECT_EQ(civil_from_days(19'787), (Date{2024, 3, 5}));

    const int64_t first = days_from_civil(kFirstDay);
    const int64_t last = days_from_civil(kLastDay);
    EXPECT_EQ(civil_from_days(first), kFirstDay);
    EXPECT_EQ(civil_from_days(last), kLastDay);
    EXPECT_EQ(civil_from_days(last - 1), (Date{std::numeric_limits<int32_t>::max(), 12, 30}));
    // Outside the calendar the day numbers clamp to its ends.
    EXPECT_EQ(civil_from_days(last + 1), kLastDay);
    EXPECT_EQ(civil_from_days(kMax), kLastDay);
    EXPECT_EQ(civil_from_days(first - 1), kFirstDay);
    EXPECT_EQ(civil_from_days(kMin), kFirstDay);
    EXPECT_EQ(next_day(kLastDay), kLastDay);
}

TEST(LocalDate, IsTheUtcDatePlusTheOffset) {
    const struct {
        int64_t t;
        int32_t offset;
        Date date;
    } cases[] = {
        {0, 0, {1970, 1, 1}},
        {-1, 0, {1969, 12, 31}},
        {86'399, 0, {1970, 1, 1}},
        {86'400, 0, {1970, 1, 2}},
        {1'709'596'800 - 1, 0, {2024, 3, 4}},         // 2024-03-04 23:59:59 UTC
        {1'709'596'800 - 3600, 3600, {2024, 3, 5}},   // 23:00 UTC is midnight at +1
        {1'709'596'800 - 3601, 3600, {2024, 3, 4}},
        {1'709'596'800 + 3599, -3600, {2024, 3, 4}},  // 00:59:59 UTC is still the 4th at -1
        {1'709'596'800 + 3600, -3600, {2024, 3, 5}},
        {1'709'596'800 - 50'400, 50'400, {2024, 3, 5}},  // +14:00
        {-62'135'596'800, 0, {1, 1, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.t);
        EXPECT_EQ(local_date(FixedClock(0, c.offset), c.t), c.date);
    }
    const auto dst = FixedClock::with_dst(0, 3600, 1'000'000, 7200);
    EXPECT_EQ(local_date(dst, 1'000'000 - 3600 - 1), (Date{1970, 1, 12}));  // 23:59:59 at +1
    EXPECT_EQ(local_date(dst, 1'000'000 - 1), (Date{1970, 1, 12}));
    EXPECT_EQ(local_date(dst, 1'000'000), (Date{1970, 1, 12}));              // 16:46:40 at +2
}

TEST(LocalDate, InstantsOutsideTheCalendarGiveTheEpochDay) {
    const FixedClock utc(0, 0);
    EXPECT_EQ(local_date(utc, kMax), kEpoch);
    EXPECT_EQ(local_date(utc, kMin), kEpoch);
    // The offset itself would overflow.
    EXPECT_EQ(local_date(FixedClock(0, 3600), kMax - 10), kEpoch);
    EXPECT_EQ(local_date(FixedClock(0, -3600), kMin + 10), kEpoch);

    const int64_t last_second = (days_from_civil(kLastDay) + 1) * 86'400 - 1;
    EXPECT_EQ(local_date(utc, last_second), kLastDay);
    EXPECT_EQ(local_date(utc, last_second + 1), kEpoch);
    EXPECT_EQ(local_date(FixedClock(0, 1), last_second), kEpoch);  // local time one second later

    const int64_t first_second = days_from_civil(kFirstDay) * 86'400;
    EXPECT_EQ(local_date(utc, first_second), kFirstDay);
    EXPECT_EQ(local_date(utc, first_second - 1), kEpoch);
}

// Checks that `m` is the first second whose local date is `d` or later.
void expect_first_second_of(const Clock& clock, const Date& d, int64_t m) {
    EXPECT_GE(local_date(clock, m), d) << "at " << m;
    EXPECT_LT(local_date(clock, m - 1), d) << "at " << m - 1;
}

TEST(LocalMidnight, OrdinaryDaysAtFixedOffsets) {
    const int32_t offsets[] = {0, 3600, -3600, 19'800, -18'000, 45'900, -34'200, 50'400, -43'200};
    const Date days[] = {{2024, 3, 5}, {1970, 1, 1}, {1969, 12, 31},
                         {2024, 2, 29}, {2100, 1, 1}, {1900, 3, 1}};
    for (int32_t off : offsets) {
        const FixedClock clock(0, off);
        for (const Date& d : days) {
            SCOPED_TRACE(::testing::Message() << format_day(d) << " at offset " << off);
            const int64_t m = local_midnight(clock, d);
            EXPECT_EQ(m, days_from_civil(d) * 86'400 - off);
            expect_first_second_of(clock, d, m);
        }
    }
}

struct DstCase {
    const char* zone;
    Date day;
    int64_t midnight;      // the expected first second of the day, UTC
    int64_t length;        // seconds until the first second of the next day
    // The change of that day, for FixedClock::with_dst.
    int32_t offset_before;
    int64_t switch_at;
    int32_t offset_after;
};

const DstCase kDstCases[] = {
    // Spring forward at 02:00 local: a 23-hour day.
    {"Europe/Berlin", {2024, 3, 31}, 1'711'839'600, 82'800, 3600, 1'711'846'800, 7200},
    // Fall back at 03:00 local: a 25-hour day.
    {"Europe/Berlin", {2024, 10, 27}, 1'729'980'000, 90'000, 7200, 1'729'990'800, 3600},
    // Spring forward at 00:00 local: midnight does not exist, the day starts at 01:00 (03:00 UTC).
    {"America/Sao_Paulo", {2018, 11, 4}, 1'541'300'400, 82'800, -10'800, 1'541'300'400, -7200},
    // Fall back at 00:00 local: 23:00-24:00 of the day before repeats, the day starts at the
    // second midnight-to-be, 03:00 UTC.
    {"America/Sao_Paulo", {2019, 2, 17}, 1'550'372'400, 86'400, -7200, 1'550'368'800, -10'800},
};

TEST(LocalMidnight, DaylightSavingDaysWithFixedClock) {
    for (const auto& c : kDstCases) {
        SCOPED_TRACE(::testing::Message() << c.zone << " " << format_day(c.day));
        const auto clock = FixedClock::with_dst(0, c.offset_before, c.switch_at, c.offset_after);
        const int64_t m = local_midnight(clock, c.day);
        EXPECT_EQ(m, c.midnight);
        expect_first_second_of(clock, c.day, m);
        EXPECT_EQ(local_midnight(clock, next_day(c.day)) - m, c.length);
    }
}

TEST(LocalMidnight, DaylightSavingDaysWithTheSystemZone) {
    int ran = 0;
    for (const auto& c : kDstCases) {
        if (!test::zone_installed(c.zone)) continue;
        SCOPED_TRACE(::testing::Message() << c.zone << " " << format_day(c.day));
        test::ScopedTz tz(c.zone);
        const SystemClock clock;
        const int64_t m = local_midnight(clock, c.day);
        EXPECT_EQ(m, c.midnight);
        expect_first_second_of(clock, c.day, m);
        EXPECT_EQ(local_midnight(clock, next_day(c.day)) - m, c.length);
        ++ran;
    }
    if (ran == 0) GTEST_SKIP() << "zone files Europe/Berlin and America/Sao_Paulo are not installed";
}

// Every day of a year in a zone with daylight saving: each day starts at its first second and the
// days tile the year, exactly two of them (the changes) not 24 hours long.
TEST(LocalMidnight, WholeYearsInTheSystemZone) {
    const struct {
        const char* zone;
        int32_t year;
        int64_t short_days, long_days;
    } cases[] = {{"Europe/Berlin", 2024, 1, 1}, {"America/Sao_Paulo", 2018, 1, 1}};
    int ran = 0;
    for (const auto& c : cases) {
        if (!test::zone_installed(c.zone)) continue;
        SCOPED_TRACE(c.zone);
        test::ScopedTz tz(c.zone);
        const SystemClock clock;
        int64_t short_days = 0, long_days = 0, total = 0;
        Date d{c.year, 1, 1};
        int64_t m = local_midnight(clock, d);
        while (d.year == c.year) {
            expect_first_second_of(clock, d, m);
            const Date next = next_day(d);
            const int64_t next_m = local_midnight(clock, next);
            const int64_t len = next_m - m;
            if (len == 82'800) {
                ++short_days;
            } else if (len == 90'000) {
                ++long_days;
            } else {
                EXPECT_EQ(len, 86'400) << format_day(d);
            }
            total += len;
            d = next;
            m = next_m;
        }
        EXPECT_EQ(short_days, c.short_days);
        EXPECT_EQ(long_days, c.long_days);
        EXPECT_EQ(total, 366 * 86'400 - (c.year % 4 == 0 ? 0 : 86'400));
        ++ran;
    }
    if (ran == 0) GTEST_SKIP() << "zone files Europe/Berlin and America/Sao_Paulo are not installed";
}

TEST(LocalMidnight, FindsTheDayAfterALongGap) {
    // The offset jumps from -10 h to +10 h at 10:00 UTC: local time leaps from 23:59:59 on the 4th
    // to 20:00 on the 5th. The guesses swing between both offsets; the search must still land on
    // the first existing second of the 5th, the switch itself.
    const int64_t switch_at = 1'709'596'800 + 36'000;
    const auto clock = FixedClock::with_dst(0, -36'000, switch_at, 36'000);
    const Date d{2024, 3, 5};
    const int64_t m = local_midnight(clock, d);
    EXPECT_EQ(m, switch_at);
    expect_first_second_of(clock, d, m);
}

TEST(LocalMidnight, WorksAtTheCalendarEnds) {
    for (int32_t off : {0, 3600, -3600}) {
        SCOPED_TRACE(off);
        const FixedClock clock(0, off);
        EXPECT_EQ(local_midnight(clock, kLastDay), days_from_civil(kLastDay) * 86'400 - off);
        EXPECT_EQ(local_midnight(clock, kFirstDay), days_from_civil(kFirstDay) * 86'400 - off);
    }
}

}  // namespace
}  // namespace kivo::clock
