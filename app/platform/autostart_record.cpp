/*
 * Keeps the desktop file through which a session starts kivo at login: reads its state, builds its
 * text, writes and deletes it. The object holds only the folder path, so read() looks at the disk
 * anew on each call. write() creates no folder, so ensureDirectory() has to succeed first wherever
 * the folder may be absent. The functions that change the disk return nullopt on success and error
 * text otherwise.
 */
#include "platform/autostart_record.h"

#include <sys/stat.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <cerrno>
#include <cstring>

namespace kivo::app {
namespace {

// The variables a desktop session hands to the programs it starts: systemd-run copies them from the
// starting session into the service, which otherwise would start without a display.
constexpr const char* kRestartPrefix =
    "systemd-run --user --collect -p Restart=on-failure -p RestartSec=2 -E KIVO_AGENT=1 -E DISPLAY "
    "-E WAYLAND_DISPLAY -E XAUTHORITY -E XDG_CURRENT_DESKTOP -E XDG_SESSION_TYPE -E DBUS_SESSION_BUS_ADDRESS "
    "-E SESSION_MANAGER ";
// The trailing space matters in both prefixes: content() appends the quoted program directly after
// them.
constexpr const char* kPlainPrefix = "env KIVO_AGENT=1 ";
constexpr qint64 kMaxFileBytes = 64 * 1024;

// Cuts at the first "=" of the line, so later ones stay in the value.
QString trimmedValue(const QString& line, int eq) { return line.mid(eq + 1).trimmed(); }

}  // namespace

AutostartRecord::AutostartRecord(QString directory) : directory_(std::move(directory)) {}

QString AutostartRecord::defaultDirectory() {
    QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    // An unset, empty or relative variable fails this test and falls back to ~/.config.
    if (!config.startsWith('/')) config = QDir::homePath() + QStringLiteral("/.config");
    return config + QStringLiteral("/autostart");
}

QString AutostartRecord::filePath() const { return directory_ + '/' + QLatin1String(kFileName); }

AutostartRecord::Reading AutostartRecord::read() const {
    Reading reading;
    QFile file(filePath());
    if (!file.exists()) return reading;
    // Set before opening, so a file that exists but cannot be read counts as enabled, with `ours`
    // still false.
    reading.state = State::enabled;
    if (!file.open(QIODevice::ReadOnly)) return reading;
    const QString text = QString::fromUtf8(file.read(kMaxFileBytes));
    bool inEntry = false;
    for (const QString& raw : text.split('\n')) {
        const QString line = raw.trimmed();
        if (line.startsWith('[')) {
            // Another group's header turns this off again, so a Hidden key in an action group has
            // no effect.
            inEntry = line == QStringLiteral("[Desktop Entry]");
            continue;
        }
        if (!inEntry || line.startsWith('#')) continue;
        const int eq = line.indexOf('=');
        // Skips lines without "=" (-1) and lines with an empty key (0).
        if (eq <= 0) continue;
        const QString key = line.left(eq).trimmed();
        const QString value = trimmedValue(line, eq);
        // Either key alone switches the entry off, and no later line switches it back on.
        if (key == QStringLiteral("Hidden") && value == QStringLiteral("true")) reading.state = State::switchedOff;
        if (key == QStringLiteral("X-GNOME-Autostart-enabled") && value == QStringLiteral("false"))
            reading.state = State::switchedOff;
        if (key == QLatin1String(kOwnKey) && value == QStringLiteral("1")) reading.ours = true;
    }
    return reading;
}

std::optional<std::string> AutostartRecord::ensureDirectory() const {
    // Folder by folder, so the error names what really failed (a file in the way, a read-only
    // parent), which QDir::mkpath does not tell.
    const QByteArray path = QFile::encodeName(QDir::cleanPath(directory_));
    // The search starts at 1 to pass over the root slash: /home/a/.config is checked as /home,
    // /home/a, then whole once `end` is -1.
    for (qsizetype end = path.indexOf('/', 1);; end = path.indexOf('/', end + 1)) {
        const QByteArray part = end < 0 ? path : path.left(end);
        struct stat st {};
        if (::stat(part.constData(), &st) == 0) {
            if (!S_ISDIR(st.st_mode)) return std::string(std::strerror(ENOTDIR));
        } else if (errno != ENOENT || (::mkdir(part.constData(), 0777) != 0 && errno != EEXIST)) {
            return std::string(std::strerror(errno));
        }
        if (end < 0) return std::nullopt;
    }
}

bool AutostartRecord::canStart(const QString& executable, bool withRestart) {
    return withRestart || !executable.contains('=');
}

// Two passes, in this order: /opt/a$b becomes "/opt/a\$b", then "/opt/a\\$b". A backslash in the
// path ends up as four.
QString AutostartRecord::quoteExecArgument(const QString& argument) {
    // Exec quoting: inside double quotes, " ` $ \ take a backslash; % is a field code, so a literal
    // one is doubled.
    QString quoted = QStringLiteral("\"");
    for (QChar c : argument) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') {
            quoted += '\\';
            quoted += c;
        } else if (c == '%') {
            quoted += QStringLiteral("%%");
        } else {
            quoted += c;
        }
    }
    quoted += '"';
    // The value is then a key-file string, whose own escapes are read first: every backslash of the
    // quoting is doubled, and control characters take their escapes.
    QString value;
    for (QChar c : quoted) {
        if (c == '\\')
            value += QStringLiteral("\\\\");
        else if (c == '\n')
            value += QStringLiteral("\\n");
        else if (c == '\t')
            value += QStringLiteral("\\t");
        else if (c == '\r')
            value += QStringLiteral("\\r");
        else
            value += c;
    }
    return value;
}

QByteArray AutostartRecord::content(const QString& executable, bool withRestart) {
    QString text;
    text += QStringLiteral("[Desktop Entry]\n");
    text += QStringLiteral("Type=Application\n");
    text += QStringLiteral("Name=kivo\n");
    text += QStringLiteral("Exec=") + QLatin1String(withRestart ? kRestartPrefix : kPlainPrefix) +
            quoteExecArgument(executable) + '\n';
    text += QStringLiteral("X-GNOME-Autostart-enabled=true\n");
    // read() recognises kivo's own file by this line, so key and value must match there.
    text += QLatin1String(kOwnKey) + QStringLiteral("=1\n");
    return text.toUtf8();
}

std::optional<std::string> AutostartRecord::write(const QString& executable, bool withRestart) const {
    // The data goes to a temporary file that replaces the old one only in commit(), so a failure
    // before that leaves the old file intact.
    QSaveFile file(filePath());
    if (!file.open(QIODevice::WriteOnly)) return file.errorString().toStdString();
    const QByteArray data = content(executable, withRestart);
    if (file.write(data) != data.size()) {
        file.cancelWriting();
        return file.errorString().toStdString();
    }
    if (!file.commit()) return file.errorString().toStdString();
    // Runs after commit(), when the path names the new file; if it fails, an error is returned
    // although the new content is already in place.
    if (::chmod(QFile::encodeName(filePath()).constData(), 0644) != 0) return std::string(std::strerror(errno));
    return std::nullopt;
}

std::optional<std::string> AutostartRecord::remove() const {
    // Where the path is a symbolic link, unlink removes the link and leaves its target.
    if (::unlink(QFile::encodeName(filePath()).constData()) != 0) return std::string(std::strerror(errno));
    return std::nullopt;
}

}  // namespace kivo::app
