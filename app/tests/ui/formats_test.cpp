// The pure formats of the design system: hex colours, countdown and elapsed texts, the German
// relative time and the brand-aware upper case.

#include <gtest/gtest.h>

#include <QDateTime>
#include <QTimeZone>

#include "ui/theme/formats.h"
#include "ui/theme/text_case.h"

namespace kivo::ui {
namespace {

// The value stays a double, so fractions and even -1e300 can be handed to the formats below.
Date at(double seconds) { return Date(std::chrono::duration<double>(seconds)); }

// Reads the fields in the time zone of the process, so the same call names another moment under
// another TZ.
Date local(int y, int mo, int d, int h, int mi, int s = 0) {
    const QDateTime t(QDate(y, mo, d), QTime(h, mi, s), Qt::LocalTime);
    return at(static_cast<double>(t.toSecsSinceEpoch()));
}

TEST(ColorFromHex, AcceptsTheDesignsSpellingsAndRefusesTheRest) {
    struct Case {
        const char* text;
        // Empty means that the text must be refused.
        std::optional<QRgb> rgb;
    };
    // Expected values are 0xAARRGGBB with full opacity. Hash signs are dropped at both ends and
    // six characters must remain. A plus counts as one of the six, so +4F46E is the five-digit
    // number 0x04F46E. The refused texts with a blank, a minus or two pluses also have six
    // characters, so the length check alone would let them through.
    const Case cases[] = {
        {"#4F46E5", 0xFF4F46E5},
        {"4F46E5", 0xFF4F46E5},
        {"##4f46e5#", 0xFF4F46E5},
        {"+4F46E", 0xFF04F46E},  // one leading plus, as the platform's integer parse takes it
        {"#000000", 0xFF000000},
        {"#FFFFFF", 0xFFFFFFFF},
        {"4F4", std::nullopt},
        {"4F46E5AA", std::nullopt},
        {"", std::nullopt},
        {"###", std::nullopt},
        {"4G46E5", std::nullopt},
        {" 4F46E5", std::nullopt},  // blanks are refused, unlike QString::toUInt
        {"4F46E ", std::nullopt},
        {"-4F46E", std::nullopt},
        {"++4F46", std::nullopt},
        {"+", std::nullopt},
        {"4F\u00A046E", std::nullopt},
    };
    for (const Case& c : cases) {
        const auto color = colorFromHex(QString::fromUtf8(c.text));
        // Fatal, so a wrongly refused or accepted text ends the test before the optionals are
        // compared.
        ASSERT_EQ(color.has_value(), c.rgb.has_value()) << c.text;
        if (color) {
            EXPECT_EQ(color->rgba(), *c.rgb) << c.text;
        }
    }
}

TEST(CountdownText, RoundsUpAndSwitchesToHoursAtOneHour) {
    // Rounding comes before the choice of the format: 3599.4 becomes 3600 and so 1:00:00, not
    // 60:00. Hours are not split into days, so three days and five seconds read 72:00:05. The
    // largest text stands for 9.2e18 seconds, just below the limit of a signed 64-bit integer.
    const std::pair<double, const char*> cases[] = {
        {0, "0:00"},        {0.2, "0:01"},       {0.4, "0:01"},    {59.5, "1:00"},         {150, "2:30"},
        {299, "4:59"},      {3599.4, "1:00:00"}, {3600, "1:00:00"}, {3661, "1:01:01"},     {-5, "0:00"},
        {-0.5, "0:00"},     {86400 * 3 + 5, "72:00:05"},
        // Far beyond any real wait: clamped before the cast instead of undefined behaviour.
        {1e300, "2555555555555555:33:20"}, {-1e300, "0:00"},
    };
    for (const auto& [seconds, text] : cases) EXPECT_EQ(countdownText(seconds), QString::fromLatin1(text)) << seconds;
}

TEST(ElapsedText, FloorsWholeSeconds) {
    // The opposite rounding to the countdown: 59.9 stays at 0:59. 5025 is 3600 + 23 * 60 + 45, so
    // 1:23:45.
    const std::pair<double, const char*> cases[] = {
        {0, "0:00"}, {59.9, "0:59"}, {61, "1:01"}, {3599.9, "59:59"}, {3600, "1:00:00"}, {5025, "1:23:45"}, {-3, "0:00"},
    };
    for (const auto& [seconds, text] : cases) EXPECT_EQ(elapsedText(seconds), QString::fromLatin1(text)) << seconds;
}

TEST(RelativeTimeText, NamesTheLargestWholeCalendarUnit) {
    // The dates below are built in local time, so the test stops at once if the environment does
    // not set this zone.
    ASSERT_EQ(QString::fromUtf8(qgetenv("TZ")), QStringLiteral("Europe/Berlin"));
    const Date ref = local(2024, 3, 18, 14, 5);  // a Monday
    const double r = ref.time_since_epoch().count();
    struct Case {
        Date date;
        const char* text;
    };
    // Each unit is cut off, not rounded: 119 seconds are one minute, and 2 hours 59 minutes are
    // two hours. Below a minute, and for every date in the future, the text is the same. From a
    // day upwards the calendar decides: 18 February to 18 March is one month although it is 29
    // days.
    const Case cases[] = {
        {at(r - 59), "gerade eben"},
        {at(r - 59.9), "gerade eben"},
        {at(r + 10), "gerade eben"},  // in the future
        {at(r + 1e6), "gerade eben"},
        {at(r - 60), "vor 1 Minute"},
        {at(r - 119), "vor 1 Minute"},
        {at(r - 120), "vor 2 Minuten"},
        {at(r - 3599), "vor 59 Minuten"},
        {at(r - 3600), "vor 1 Stunde"},
        {at(r - 2 * 3600), "vor 2 Stunden"},
        {at(r - 2 * 3600 - 59 * 60), "vor 2 Stunden"},
        {local(2024, 3, 17, 14, 5), "vor 1 Tag"},
        {local(2024, 3, 15, 14, 5), "vor 3 Tagen"},
        {local(2024, 3, 11, 14, 5), "vor 1 Woche"},
        {local(2024, 3, 4, 14, 5), "vor 2 Wochen"},
        {local(2024, 2, 18, 14, 5), "vor 1 Monat"},
        {local(2023, 10, 18, 14, 5), "vor 5 Monaten"},
        {local(2023, 3, 18, 14, 5), "vor 1 Jahr"},
        {local(2022, 3, 18, 14, 5), "vor 2 Jahren"},
        {local(2022, 3, 18, 14, 6), "vor 1 Jahr"},  // one minute short of two years: truncated
    };
    for (const Case& c : cases) {
        EXPECT_EQ(relativeTimeText(c.date, ref), QString::fromUtf8(c.text))
            << c.text << " at " << (r - c.date.time_since_epoch().count());
    }
}

// Only the beginning and the end are compared, because the number of years depends on where the
// date is clamped.
TEST(RelativeTimeText, DatesFarOutsideTheCalendarAreClamped) {
    const QString text = relativeTimeText(at(-1e300), local(2024, 3, 18, 14, 5));
    EXPECT_TRUE(text.startsWith(QStringLiteral("vor ")) && text.endsWith(QStringLiteral(" Jahren"))) << text.toStdString();
}

// Dividing the seconds by 86400 would give no whole day here and name 23 hours instead.
TEST(RelativeTimeText, CountsDaysInLocalTimeAcrossSummerTime) {
    // 2024-03-31 02:00 Berlin springs forward: from Saturday noon to Sunday noon is 23 hours, yet a
    // whole calendar day.
    EXPECT_EQ(relativeTimeText(local(2024, 3, 30, 12, 0), local(2024, 3, 31, 12, 0)), QStringLiteral("vor 1 Tag"));
}

TEST(ShortTimeText, HoursAndMinutesInTheCLocale) {
    // The 30 seconds are dropped, not rounded up.
    EXPECT_EQ(shortTimeText(local(2024, 3, 18, 14, 5, 30)), QStringLiteral("14:05"));
    EXPECT_EQ(shortTimeText(local(2024, 3, 18, 9, 7)), QStringLiteral("09:07"));
}

TEST(BrandAwareUppercased, KeepsBrandWordsLowerAndUppercasesTheRest) {
    // A brand word counts only as a whole word: "vops" is one, "kivos" is not. Hyphens, commas,
    // blanks and the emoji, which takes two UTF-16 units in a QString, separate words, while a
    // combining mark belongs to the word before it. The result can be longer than the input, as ß
    // becomes SS.
    const std::pair<const char*, const char*> cases[] = {
        {"Kivo ist aktiv", "kivo IST AKTIV"},
        {"Deine VOPS", "DEINE vops"},
        {"vop-Scan", "vop-SCAN"},
        {"Gerät 2", "GERÄT 2"},
        {"kivos", "KIVOS"},
        {"  Hol, deinen vop.  ", "  HOL, DEINEN vop.  "},
        {"straße", "STRASSE"},
        {"Ka\u0308se", "KA\u0308SE"},  // the combining mark stays with its letter, inside the word
        {"VOP\u0308", "VOP\u0308"},     // "vop" + a mark is another word: upper case
        {"Notfall-Pause · Fokus", "NOTFALL-PAUSE · FOKUS"},
        {"", ""},
        {"kivo😀vop", "kivo😀vop"},
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(brandAwareUppercased(QString::fromUtf8(in)), QString::fromUtf8(out)) << in;
    }
}

}  // namespace
}  // namespace kivo::ui
