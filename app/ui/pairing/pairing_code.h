#pragma once
// How the six-digit pairing code is shown: two groups of three, easier to read out and type.

#include <QString>

namespace kivo::ui {

// "123456" gives "123 456"; a code of any other length is shown unchanged.
QString formatPairingCode(const QString& code);

}  // namespace kivo::ui
