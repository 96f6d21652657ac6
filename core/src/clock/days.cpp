#include "clock/days.h"

#include <cstdio>
#include <limits>

#include "util/saturating.h"
#include "util/text.h"

namespace kivo::clock {

namespace {

constexpr int64_t kSecondsPerDay = 86400;

// Days since 1970-01-01 of a date, proleptic Gregorian calendar, in 64-bit arithmetic so that
// every Date (even one that is not a real day) computes without overflow. March-based years put
// the leap day last, which makes the day of the year a simple formula of the month.
constexpr int64_t day_number(int64_t year, int64_t month, int64_t day) {
    const int64_t y = year - (month <= 2 ? 1 : 0);
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;                                 // [0, 399]
    const int64_t mp = (month + 9) % 12;                               // March = 0
    const int64_t doy = (153 * mp + 2) / 5 + day - 1;                  // [0, 365] for real days
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;         // [0, 146096]
    return era * 146097 + doe - 719468;
}

// The calendar's range is that of Date: every day of the years that fit its 32-bit year.
constexpr int64_t kMinDays = day_number(std::numeric_limits<int32_t>::min(), 1, 1);
constexpr int64_t kMaxDays = day_number(std::numeric_limits<int32_t>::max(), 12, 31);

int64_t floor_div(int64_t a, int64_t b) {
    const int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

bool is_leap(int64_t year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

uint32_t days_in_month(int64_t year, uint32_t month) {
    static constexpr uint32_t kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month == 2 && is_leap(year)) return 29;
    return kDays[month - 1];
}

// The local day number of `t` (days since 1970-01-01 of its local date). Out-of-range instants
// give numbers outside the calendar, but in order, so searches over them still move the right way.
int64_t local_day_number(const Clock& clock, int64_t t) {
    return floor_div(sat_add(t, clock.utc_offset(t)), kSecondsPerDay);
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Reads between `min_digits` and `max_digits` decimal digits at `pos`; none when there are fewer
// or the value passes `limit`.
std::optional<int64_t> read_number(std::string_view s, size_t& pos, size_t min_digits, size_t max_digits,
                                   int64_t limit) {
    int64_t value = 0;
    size_t n = 0;
    while (pos < s.size() && is_digit(s[pos]) && n < max_digits) {
        value = value * 10 + (s[pos] - '0');
        if (value > limit) return std::nullopt;
        ++pos;
        ++n;
    }
    if (n < min_digits) return std::nullopt;
    return value;
}

}  // namespace

std::string format_day(const Date& d) {
    // At least four year digits, more when the year needs them, and a minus sign before years
    // before year 0, so that parse_day reads back every date this writes.
    char buf[48];
    const int64_t year = d.year;
    if (year < 0) {
        std::snprintf(buf, sizeof buf, "-%04lld-%02u-%02u", static_cast<long long>(-year), d.month, d.day);
    } else {
        std::snprintf(buf, sizeof buf, "%04lld-%02u-%02u", static_cast<long long>(year), d.month, d.day);
    }
    return buf;
}

// Accepted, after trimming white space at both ends (ASCII and Unicode): an optional sign, a year
// of at least four digits that fits 32 bits, '-', a month of one or two digits, '-', a day of one
// or two digits, and nothing else. Shorter years are refused ("24-03-05" is not year 24), and so
// is every date the calendar does not have (month 13, 2023-02-29, 2023-02-30, 2024-04-31).
std::optional<Date> parse_day(std::string_view text) {
    const std::string trimmed = trim_white_space(text);
    const std::string_view s = trimmed;
    size_t pos = 0;
    bool negative = false;
    if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
        negative = s[pos] == '-';
        ++pos;
    }
    constexpr int64_t kYearMin = std::numeric_limits<int32_t>::min();
    constexpr int64_t kYearMax = std::numeric_limits<int32_t>::max();
    const int64_t year_limit = negative ? -kYearMin : kYearMax;
    const auto year = read_number(s, pos, 4, std::numeric_limits<size_t>::max(), year_limit);
    if (!year || pos >= s.size() || s[pos] != '-') return std::nullopt;
    ++pos;
    const auto month = read_number(s, pos, 1, 2, 99);
    if (!month || pos >= s.size() || s[pos] != '-') return std::nullopt;
    ++pos;
    const auto day = read_number(s, pos, 1, 2, 99);
    if (!day || pos != s.size()) return std::nullopt;

    Date d;
    d.year = static_cast<int32_t>(negative ? -*year : *year);
    if (*month < 1 || *month > 12) return std::nullopt;
    d.month = static_cast<uint32_t>(*month);
    if (*day < 1 || *day > days_in_month(d.year, d.month)) return std::nullopt;
    d.day = static_cast<uint32_t>(*day);
    return d;
}

int64_t days_from_civil(const Date& d) { return day_number(d.year, d.month, d.day); }

Date civil_from_days(int64_t days) {
    if (days < kMinDays) days = kMinDays;
    if (days > kMaxDays) days = kMaxDays;
    const int64_t z = days + 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;                                  // [0, 146096]
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;  // [0, 399]
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);          // [0, 365]
    const int64_t mp = (5 * doy + 2) / 153;                               // March = 0
    const int64_t day = doy - (153 * mp + 2) / 5 + 1;
    const int64_t month = mp < 10 ? mp + 3 : mp - 9;
    const int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    return Date{static_cast<int32_t>(year), static_cast<uint32_t>(month), static_cast<uint32_t>(day)};
}

Date next_day(const Date& d) { return civil_from_days(days_from_civil(d) + 1); }

Date local_date(const Clock& clock, int64_t t) {
    int64_t local = 0;
    if (__builtin_add_overflow(t, static_cast<int64_t>(clock.utc_offset(t)), &local)) return Date{};
    const int64_t days = floor_div(local, kSecondsPerDay);
    if (days < kMinDays || days > kMaxDays) return Date{};
    return civil_from_days(days);
}

// Finds local midnight from a guess and then by search, because the offset may change within the
// day (daylight saving) and midnight itself may not exist. Both loops take the local date before
// they step: the first ends 900 s past the first probe at or after the date, the second one second
// below the last second before it. Dates are compared as day numbers: for real dates and instants
// in the calendar that is the order of local_date, and it keeps both loops finite at the calendar's
// ends. A Date that is not a real day counts as the day its number names (2023-02-30 as
// 2023-03-02).
int64_t local_midnight(const Clock& clock, const Date& d) {
    const int64_t target = days_from_civil(d);
    // |target| stays below 2^40 for every Date, so this product cannot overflow.
    const int64_t u = target * kSecondsPerDay;

    int64_t g = sat_sub(u, clock.utc_offset(u));
    for (int i = 0; i < 3; ++i) {
        const int64_t n = sat_sub(u, clock.utc_offset(g));
        if (n == g) break;
        g = n;
    }

    bool before = true;
    do {
        before = local_day_number(clock, g) < target;
        g = sat_add(g, 900);
    } while (before);

    g = sat_sub(g, 901);

    bool at_or_after = true;
    do {
        at_or_after = local_day_number(clock, g) >= target;
        g = sat_sub(g, 1);
    } while (at_or_after);

    return sat_add(g, 2);
}

}  // namespace kivo::clock
