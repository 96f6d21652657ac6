#pragma once
// Whether a process the test started has ended, as the blocker's tests wait for it: gone, or a
// zombie nobody reaped yet.

#include <sys/types.h>

#include <QByteArray>
#include <QFile>
#include <QString>

namespace kivo::app::test {

inline bool ended(pid_t pid) {
    QFile stat(QString("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) return true;
    const QByteArray text = stat.readAll();
    const int close = text.lastIndexOf(')');
    return close < 0 || text.size() <= close + 2 || text[close + 2] == 'Z' || text[close + 2] == 'X';
}

}  // namespace kivo::app::test
