#include "ui/theme/formats.h"

#include <QDateTime>
#include <QLocale>
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "strings_de.h"
#include "ui/ui_text.h"

namespace kivo::ui {

namespace {

int hexDigit(QChar c) {
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9') return u - u'0';
    if (u >= u'a' && u <= u'f') return u - u'a' + 10;
    if (u >= u'A' && u <= u'F') return u - u'A' + 10;
    return -1;
}

// Seconds as a whole number in the range a signed 64-bit value can hold; a cast of anything larger
// (or of NaN) would be undefined.
int64_t clampedSeconds(double whole) {
    if (std::isnan(whole)) return 0;
    constexpr double kLimit = 9.2e18;
    return static_cast<int64_t>(std::clamp(whole, -kLimit, kLimit));
}

QString clockText(int64_t s) {
    if (s >= 3600) {
        return QString::asprintf("%lld:%02lld:%02lld", static_cast<long long>(s / 3600),
                                 static_cast<long long>((s % 3600) / 60), static_cast<long long>(s % 60));
    }
    const int64_t t = std::max<int64_t>(s, 0);
    return QString::asprintf("%lld:%02lld", static_cast<long long>(t / 60), static_cast<long long>(t % 60));
}

// Local date-times stay in the range QDateTime handles well; the relative text of anything beyond
// is the same as that of the bound.
QDateTime localDateTime(Date date) {
    constexpr double kBound = 253402300799.0;  // 9999-12-31 23:59:59 UTC
    const double secs = std::clamp(date.time_since_epoch().count(), -kBound, kBound);
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(std::floor(secs * 1000.0)), Qt::LocalTime);
}

QString countText(int n, std::string_view one, std::string_view manyPrefix, std::string_view manySuffix) {
    if (n == 1) return qs(one);
    return qs(manyPrefix) + QString::number(n) + qs(manySuffix);
}

}  // namespace

std::optional<QColor> colorFromHex(QStringView text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text[begin] == u'#') ++begin;
    while (end > begin && text[end - 1] == u'#') --end;
    const QStringView body = text.mid(begin, end - begin);
    if (body.size() != 6) return std::nullopt;
    qsizetype i = 0;
    if (body[0] == u'+') i = 1;  // the platform's integer parse takes one leading plus sign
    if (i == body.size()) return std::nullopt;
    uint32_t value = 0;
    for (; i < body.size(); ++i) {
        const int d = hexDigit(body[i]);
        if (d < 0) return std::nullopt;
        value = value * 16 + static_cast<uint32_t>(d);
    }
    return QColor::fromRgb((value >> 16) & 0xFF, (value >> 8) & 0xFF, value & 0xFF);
}

QString countdownText(double seconds) { return clockText(clampedSeconds(std::ceil(seconds))); }

QString elapsedText(double seconds) { return clockText(clampedSeconds(std::floor(seconds))); }

QString relativeTimeText(Date date, Date reference) {
    namespace t = kivo::texts;
    const double diff = (reference - date).count();
    if (!(diff >= 60.0)) return qs(t::relativeJustNow);

    const QDateTime from = localDateTime(date);
    const QDateTime to = localDateTime(reference);

    // Calendar difference: whole years, then whole months, then whole days, then the rest.
    int years = to.date().year() - from.date().year();
    while (years > 0 && from.addYears(years) > to) --years;
    QDateTime cursor = from.addYears(years);
    int months = 0;
    {
        const int estimate = (to.date().year() - cursor.date().year()) * 12 + to.date().month() - cursor.date().month();
        months = std::max(estimate, 0);
        while (months > 0 && cursor.addMonths(months) > to) --months;
        cursor = cursor.addMonths(months);
    }
    int days = static_cast<int>(std::max<qint64>(cursor.daysTo(to), 0));
    while (days > 0 && cursor.addDays(days) > to) --days;
    cursor = cursor.addDays(days);
    const qint64 rest = std::max<qint64>(cursor.secsTo(to), 0);
    const int hours = static_cast<int>(rest / 3600);
    const int minutes = static_cast<int>((rest % 3600) / 60);

    if (years > 0) return countText(years, t::relativeOneYear, t::relativeAgoPrefix, t::relativeYearsSuffix);
    if (months > 0) return countText(months, t::relativeOneMonth, t::relativeAgoPrefix, t::relativeMonthsSuffix);
    if (days >= 7) return countText(days / 7, t::relativeOneWeek, t::relativeAgoPrefix, t::relativeWeeksSuffix);
    if (days > 0) return countText(days, t::relativeOneDay, t::relativeAgoPrefix, t::relativeDaysSuffix);
    if (hours > 0) return countText(hours, t::relativeOneHour, t::relativeAgoPrefix, t::relativeHoursSuffix);
    return countText(std::max(minutes, 1), t::relativeOneMinute, t::relativeAgoPrefix, t::relativeMinutesSuffix);
}

QString shortTimeText(Date date) {
    const QDateTime local = localDateTime(date);
    const QLocale locale = QLocale::system();
    // Qt's short time format of the C locale carries seconds; the design wants hours and minutes.
    if (locale.language() == QLocale::C) return local.toString(QStringLiteral("HH:mm"));
    return locale.toString(local.time(), QLocale::ShortFormat);
}

}  // namespace kivo::ui
