/*
 * Pure functions over a policy, an active entry or a ticket; the caller passes in the time, so one
 * evaluation can use a single instant. pauseExplanation() and pauseAllowed() test the same
 * conditions in the same order and have to change together, or the text would contradict the
 * button.
 */
#include "ui/emergency/emergency_logic.h"

#include <cmath>

#include "strings_de.h"
#include "ui/ui_text.h"

namespace kivo::ui {

namespace {

// Canonical decomposition, then every non-spacing mark dropped, then case folding: "Ä" and "a"
// compare equal; letters without a decomposition ("ø", "ł") stay themselves.
QString folded(const QString& text) {
    const QString decomposed = text.normalized(QString::NormalizationForm_D);
    QString bare;
    bare.reserve(decomposed.size());
    for (qsizetype i = 0; i < decomposed.size(); ++i) {
        char32_t c = decomposed[i].unicode();
        qsizetype units = 1;
        // Characters outside the 16-bit range take two units; they are joined so that the category
        // is that of the whole character, and copied or dropped together.
        if (QChar::isHighSurrogate(c) && i + 1 < decomposed.size() && decomposed[i + 1].isLowSurrogate()) {
            c = QChar::surrogateToUcs4(decomposed[i], decomposed[i + 1]);
            units = 2;
        }
        if (QChar::category(c) != QChar::Mark_NonSpacing) bare += decomposed.mid(i, units);
        i += units - 1;
    }
    return bare.toCaseFolded();
}

bool isPaused(const ActiveProfile& entry, Date now) { return entry.isPaused(now); }

}  // namespace

QString pauseExplanation(const EmergencyPolicy& policy, const ActiveProfile& entry, Date now) {
    // An empty pauseWaitMin means that there is no pause at all; an empty pausesLeft means no
    // limit, so only a present 0 blocks.
    if (!policy.pauseWaitMin) return qs(texts::emergencyPauseNoneStrict);
    if (isPaused(entry, now)) return qs(texts::emergencyPauseRunning);
    if (entry.pausesLeft && *entry.pausesLeft == 0) return qs(texts::emergencyPauseNoneLeft);
    std::string text = texts::emergencyPauseWait(*policy.pauseWaitMin, policy.pauseDurationMin);
    if (entry.pausesLeft) text += texts::emergencyPausesLeft(*entry.pausesLeft);
    return QString::fromStdString(text);
}

bool pauseAllowed(const EmergencyPolicy& policy, const ActiveProfile& entry, Date now) {
    if (!policy.pauseWaitMin) return false;
    if (isPaused(entry, now)) return false;
    return !(entry.pausesLeft && *entry.pausesLeft == 0);
}

double remainingSeconds(const UnlockTicket& ticket, Date now) { return (ticket.readyDate() - now).count(); }

double ringProgress(const UnlockTicket& ticket, Date now) {
    const double total = (ticket.readyDate() - ticket.requestedDate()).count();
    // Avoids dividing by zero or by a negative span.
    if (total <= 0) return 1.0;
    // With 600 s in total and 150 s remaining this is 0.75. A clock set back before the request
    // gives a negative value, shown as 0; after the ready time it exceeds 1 and is capped.
    const double p = 1.0 - remainingSeconds(ticket, now) / total;
    if (std::isnan(p) || p < 0) return 0.0;
    return std::min(p, 1.0);
}

QString confirmationSentence(const QString& profileName) {
    return QString::fromStdString(texts::emergencyConfirmationSentence(profileName.toStdString()));
}

bool confirmationMatches(const QString& typed, const QString& sentence) {
    // "ich beende buro ohne vop" matches the sentence for a profile named "Büro".
    return folded(typed.trimmed()) == folded(sentence);
}

}  // namespace kivo::ui
