#pragma once
// The case rule of labels, poster words and segment titles: every word in upper case, except the
// brand words "kivo", "vop" and "vops", which stay lower case.

#include <QString>

namespace kivo::ui {

// Words are runs of letters and numbers (a combining mark stays with its letter); everything else is
// copied unchanged. Upper case uses the full mapping ("straße" gives "STRASSE").
QString brandAwareUppercased(const QString& text);

}  // namespace kivo::ui
