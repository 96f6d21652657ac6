#pragma once
// Calendar days in the device's local time zone, for the usage statistics.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "clock/clock.h"

namespace kivo::clock {

struct Date {
    int32_t year = 1970;
    uint32_t month = 1;  // 1..12
    uint32_t day = 1;    // 1..31
    auto operator<=>(const Date&) const = default;
};

// "YYYY-MM-DD".
std::string format_day(const Date& d);
// The text trimmed of white space and parsed as "YYYY-MM-DD"; none when it does not parse or names
// no real day. Years need at least four digits (and may carry a sign); month and day one or two.
std::optional<Date> parse_day(std::string_view text);
// Days since 1970-01-01 and back (proleptic Gregorian calendar). The calendar holds the years that
// fit Date's 32-bit year; civil_from_days clamps day numbers outside it to its first or last day.
int64_t days_from_civil(const Date& d);
Date civil_from_days(int64_t days);
// The next calendar day.
Date next_day(const Date& d);
// The calendar date of `t` in local time: the UTC date of t plus the clock's offset at t;
// 1970-01-01 for an instant whose local date lies outside the calendar.
Date local_date(const Clock& clock, int64_t t);
// The first second whose local date is `d` or later: local 00:00:00, or the first existing second
// of the day when a daylight-saving jump skips midnight.
int64_t local_midnight(const Clock& clock, const Date& d);

}  // namespace kivo::clock
