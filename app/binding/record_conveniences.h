#pragma once
// Conveniences over the interface records for the desktop agent and the interface: titles and
// ranks of the strictness levels, and the day keys of the statistics. None of them calls the core.
// (The date views and the pause test are members of the records themselves.)

#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "records.h"

namespace kivo::app {

// A record's count of Unix seconds as a date.
Date dateFromUnixSeconds(int64_t seconds);

// Every strictness, in rank order.
inline constexpr std::array<Strictness, 3> kAllStrictness{Strictness::relaxed, Strictness::normal, Strictness::strict};
// "Locker", "Normal", "Streng".
std::string title(Strictness s);
// The position among all cases: relaxed 0, normal 1, strict 2; orders them as the core does.
int rank(Strictness s);

// The Gregorian calendar in one time zone: the system's local zone, or a fixed offset from UTC.
class Calendar {
public:
    static Calendar local() { return Calendar(std::nullopt); }
    static Calendar fixedOffset(std::chrono::seconds utcOffset) { return Calendar(utcOffset); }
    static Calendar utc() { return fixedOffset(std::chrono::seconds(0)); }

    struct Day {
        int year = 0;
        int month = 0;
        int day = 0;
    };
    // The calendar day the date falls on.
    std::optional<Day> day(Date date) const;
    // The start of a day; months and days outside their range roll over into the next ones.
    std::optional<Date> startOfDay(int year, int month, int day) const;

private:
    explicit Calendar(std::optional<std::chrono::seconds> offset) : offset_(offset) {}
    std::optional<std::chrono::seconds> offset_;
};

// The day keys "YYYY-MM-DD" of the statistics.
struct DayKey {
    DayKey() = delete;
    // The date's year, month and day in the calendar as "%04d-%02d-%02d" (0 for a missing part).
    static std::string string(Date date, const Calendar& calendar);
    // The start of the day a key names: the text is split at every "-", empty pieces and pieces that
    // are not decimal integers are dropped, and exactly three numbers must remain.
    static std::optional<Date> date(std::string_view key, const Calendar& calendar);
};

}  // namespace kivo::app
