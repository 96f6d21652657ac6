#include "ui/pairing/pairing_code.h"

#include <QList>

namespace kivo::ui {

QString formatPairingCode(const QString& code) {
    // Characters as the user sees them, not UTF-16 units, count towards the six.
    const QList<uint> chars = code.toUcs4();
    if (chars.size() != 6) return code;
    const auto* first = reinterpret_cast<const char32_t*>(chars.constData());
    return QString::fromUcs4(first, 3) + u' ' + QString::fromUcs4(first + 3, 3);
}

}  // namespace kivo::ui
