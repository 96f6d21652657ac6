/*
 * Turns the records' Unix seconds into dates, gives strictness levels their titles and ranks, and
 * converts between dates and day keys. The date views all go through dateFromUnixSeconds, and an
 * absent time stays absent. DayKey leaves the day arithmetic to Calendar, which computes it here
 * for a fixed offset and asks the C library for the local zone.
 */
#include "record_conveniences.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <vector>

namespace kivo::app {

Date dateFromUnixSeconds(int64_t seconds) { return Date(std::chrono::duration<double>(static_cast<double>(seconds))); }

namespace {

std::optional<Date> optionalDate(const std::optional<int64_t>& seconds) {
    if (!seconds) return std::nullopt;
    return dateFromUnixSeconds(*seconds);
}

}  // namespace

// ---- Date views ----

Date ActiveProfile::sinceDate() const { return dateFromUnixSeconds(since); }
std::optional<Date> ActiveProfile::autoEndDate() const { return optionalDate(autoEndAt); }
std::optional<Date> ActiveProfile::pausedUntilDate() const { return optionalDate(pausedUntil); }

bool ActiveProfile::isPaused(Date at) const {
    // The comparison is strict, so a pause until second 1000 is already over at second 1000.
    return pausedUntil.has_value() && dateFromUnixSeconds(*pausedUntil) > at;
}

Date UnlockTicket::requestedDate() const { return dateFromUnixSeconds(requestedAt); }
Date UnlockTicket::readyDate() const { return dateFromUnixSeconds(readyAt); }
std::optional<Date> UnlockTicket::expiresDate() const { return optionalDate(expiresAt); }

std::optional<Date> PeerStatus::lastOkDate() const { return optionalDate(lastOkAt); }

// ---- Strictness ----

std::string title(Strictness s) {
    switch (s) {
        case Strictness::relaxed: return "Locker";
        case Strictness::normal: return "Normal";
        case Strictness::strict: return "Streng";
    }
    return "Normal";
}

int rank(Strictness s) {
    for (std::size_t i = 0; i < kAllStrictness.size(); ++i) {
        if (kAllStrictness[i] == s) return static_cast<int>(i);
    }
    // Only a value outside the three levels gets here; it ranks as normal, in line with the
    // fallback in title.
    return 1;
}

// ---- Calendar ----

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
int64_t daysFromCivil(int64_t y, int64_t m, int64_t d) {
    // Years are counted from March so that the leap day comes last. 1970-01-01 becomes year 1969
    // with era 4, yoe 369, doy 306 and doe 135080, and 584388 + 135080 - 719468 is 0.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

Calendar::Day civilFromDays(int64_t z) {
    // Undoes daysFromCivil: day 0 becomes 719468, then era 4, doe 135080, yoe 369, doy 306 and mp
    // 10, which is 1970-01-01 again.
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    const int64_t d = doy - (153 * mp + 2) / 5 + 1;
    const int64_t m = mp < 10 ? mp + 3 : mp - 9;
    const int64_t y = yoe + era * 400 + (m <= 2);
    return {static_cast<int>(y), static_cast<int>(m), static_cast<int>(d)};
}

int64_t floorDiv(int64_t a, int64_t b) {
    int64_t q = a / b;
    // Division truncates towards zero, so -1 / 86400 is 0. The correction makes it -1, which puts
    // the last second before 1970 on 1969-12-31.
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

}  // namespace

std::optional<Calendar::Day> Calendar::day(Date date) const {
    const double seconds = std::floor(date.time_since_epoch().count());
    // Must come before the cast, since converting NaN or a double too large for int64_t is
    // undefined.
    if (!std::isfinite(seconds) || std::fabs(seconds) > 1e15) return std::nullopt;
    const auto whole = static_cast<int64_t>(seconds);
    if (offset_) return civilFromDays(floorDiv(whole + offset_->count(), 86400));
    const std::time_t t = static_cast<std::time_t>(whole);
    std::tm tm{};
    if (localtime_r(&t, &tm) == nullptr) return std::nullopt;
    return Day{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday};
}

std::optional<Date> Calendar::startOfDay(int year, int month, int day) const {
    if (offset_) {
        // Months roll over into years, days into the following months.
        const int64_t months = int64_t{year} * 12 + (month - 1);
        // Month 13 of 2024 is 24300 months and gives January 2025; month 0 is 24287 and gives
        // December 2023.
        const int64_t y = floorDiv(months, 12);
        const int64_t m = months - y * 12 + 1;
        const int64_t days = daysFromCivil(y, m, 1) + (day - 1);
        // Midnight at UTC+1 comes 3600 seconds before midnight UTC, hence the minus.
        return dateFromUnixSeconds(days * 86400 - offset_->count());
    }
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    // Lets mktime find out whether summer time applies on that day; it also rolls over months and
    // days outside their range.
    tm.tm_isdst = -1;
    const std::time_t t = std::mktime(&tm);
    if (t == static_cast<std::time_t>(-1)) return std::nullopt;
    return dateFromUnixSeconds(static_cast<int64_t>(t));
}

// ---- DayKey ----

std::string DayKey::string(Date date, const Calendar& calendar) {
    const Calendar::Day d = calendar.day(date).value_or(Calendar::Day{});
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", d.year, d.month, d.day);
    return text;
}

std::optional<Date> DayKey::date(std::string_view key, const Calendar& calendar) {
    std::vector<int> numbers;
    std::size_t start = 0;
    // With <= a key that ends in "-" still yields its last, empty piece; start then passes the
    // size and the loop ends.
    while (start <= key.size()) {
        std::size_t end = key.find('-', start);
        if (end == std::string_view::npos) end = key.size();
        const std::string_view piece = key.substr(start, end - start);
        int value = 0;
        const auto [ptr, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
        // The ptr test refuses pieces with trailing characters: "2024-03-5x" leaves two numbers
        // and so gives no date.
        if (!piece.empty() && ec == std::errc() && ptr == piece.data() + piece.size()) numbers.push_back(value);
        start = end + 1;
    }
    if (numbers.size() != 3) return std::nullopt;
    return calendar.startOfDay(numbers[0], numbers[1], numbers[2]);
}

}  // namespace kivo::app
