#pragma once
// Pure text and colour formats of the interface: the colour of a profile's hex text, the countdown
// and elapsed-time texts, the German relative time of a past moment and the short time of day.

#include <QColor>
#include <QString>
#include <QStringView>
#include <optional>

#include "records.h"

namespace kivo::ui {

using app::Date;

// "#4F46E5", "4f46e5", "##4F46E5#": every leading and trailing "#" is dropped; exactly six characters
// must remain, an optional single "+" followed by hexadecimal digits only. None otherwise; the caller
// falls back to Palette::accent.
std::optional<QColor> colorFromHex(QStringView text);

// Seconds rounded up to whole seconds: "H:MM:SS" from one hour on, else "M:SS"; negative gives 0:00.
QString countdownText(double seconds);

// The running time of a poster: "H:MM:SS" from one hour on, else "M:SS"; whole seconds, floored.
QString elapsedText(double seconds);

// How long ago `date` was, seen from `reference`, in German: "gerade eben" below 60 s (also for a
// date in the future), else the largest non-zero unit of the calendar difference in local time,
// truncated ("vor 2 Stunden", "vor 1 Woche", ...).
QString relativeTimeText(Date date, Date reference);

// The time of day in the system locale's short format, "HH:mm" in the C/POSIX locale.
QString shortTimeText(Date date);

}  // namespace kivo::ui
