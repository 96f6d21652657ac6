#pragma once
// The emergency screen's rules that need no widget: the pause card's explanation and whether its
// button may be pressed, the countdown ring's progress, and the typed confirmation of an end.

#include <QString>

#include "records.h"

namespace kivo::ui {

using app::ActiveProfile;
using app::Date;
using app::EmergencyPolicy;
using app::UnlockTicket;

// The first matching rule: no pause for this strictness, a pause runs, none left, else the wait and
// the pause length (and how many pauses are left, when they are limited).
QString pauseExplanation(const EmergencyPolicy& policy, const ActiveProfile& entry, Date now);

// "Pause anfragen" is enabled unless the strictness has no pause, a pause runs or none is left.
bool pauseAllowed(const EmergencyPolicy& policy, const ActiveProfile& entry, Date now);

// How far the waiting time has run: 1 − remaining/total, capped at 1; 0 when negative or not a
// number; 1 when the ticket had no waiting time at all.
double ringProgress(const UnlockTicket& ticket, Date now);

// Seconds until the ticket is ready (negative once it is).
double remainingSeconds(const UnlockTicket& ticket, Date now);

// "Ich beende <name> ohne vop".
QString confirmationSentence(const QString& profileName);

// The typed text matches when, without white space at both ends, it equals the sentence ignoring
// case and diacritics (a letter with a mark matches the plain letter). Nothing else is folded:
// inner spaces, punctuation and word order must agree.
bool confirmationMatches(const QString& typed, const QString& sentence);

}  // namespace kivo::ui
