/*
 * Picks a display name for the computer by trying sources in turn until one is not blank.
 * deviceName does the reading and passes both texts to deviceNameFrom, whose result depends on its
 * arguments and the fallback text alone. prettyHostName splits the text into lines, and unquote
 * decodes the value of the matching one.
 */
#include "platform/host_name.h"

#include <QFile>
#include <QSysInfo>

#include "strings_de.h"

namespace kivo::app {

namespace {

constexpr const char* kMachineInfoPath = "/etc/machine-info";
// machine-info holds a handful of short lines; anything longer is not read further.
constexpr qint64 kMachineInfoMaxBytes = 64 * 1024;

// A fixed ASCII set, whatever the locale; unlike isspace() it also takes the negative char values
// that UTF-8 bytes can have.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// The result points into the caller's text, which must outlive it.
std::string_view trim(std::string_view s) {
    while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
    return s;
}

// One value in the shell-like form of os-release and machine-info: quoted parts and escapes are
// joined, unquoted white space ends the value.
std::string unquote(std::string_view v) {
    // Adjacent parts join as in a shell: 'Living room'" PC" gives Living room PC.
    std::string out;
    size_t i = 0;
    while (i < v.size()) {
        const char c = v[i];
        if (c == '\'') {
            // A backslash means nothing in single quotes. Without a closing quote the rest of the
            // value is taken.
            const size_t end = v.find('\'', i + 1);
            const size_t stop = end == std::string_view::npos ? v.size() : end;
            out.append(v.substr(i + 1, stop - i - 1));
            i = stop + 1;
        } else if (c == '"') {
            ++i;
            while (i < v.size() && v[i] != '"') {
                // In double quotes a backslash escapes just these characters; before others it
                // stays in the name, so "a\b" keeps all three.
                if (v[i] == '\\' && i + 1 < v.size() && std::string_view("\"\\$`\n").find(v[i + 1]) != std::string_view::npos) {
                    if (v[i + 1] != '\n') out.push_back(v[i + 1]);
                    i += 2;
                } else {
                    out.push_back(v[i++]);
                }
            }
            ++i;  // the closing quote
        } else if (c == '\\' && i + 1 < v.size()) {
            out.push_back(v[i + 1]);
            i += 2;
        } else if (isBlank(c)) {
            break;
        } else {
            out.push_back(c);
            ++i;
        }
    }
    return out;
}

}  // namespace

std::optional<std::string> prettyHostName(std::string_view machineInfo) {
    std::optional<std::string> found;
    size_t pos = 0;
    // With <= a text ending in a newline gives one last empty line, which is skipped; after the
    // last line pos is size + 1 and the loop ends.
    while (pos <= machineInfo.size()) {
        size_t end = machineInfo.find('\n', pos);
        if (end == std::string_view::npos) end = machineInfo.size();
        const std::string_view line = trim(machineInfo.substr(pos, end - pos));
        pos = end + 1;
        if (line.empty() || line.front() == '#') continue;
        const size_t eq = line.find('=');
        if (eq == std::string_view::npos || trim(line.substr(0, eq)) != "PRETTY_HOSTNAME") continue;
        // A later assignment wins, as when the file is sourced.
        found = unquote(trim(line.substr(eq + 1)));
    }
    if (!found) return std::nullopt;
    // Trimmed again because quotes can protect blanks: a value of "  " is found but counts as no
    // name, even if an earlier line had one.
    const std::string_view name = trim(*found);
    if (name.empty()) return std::nullopt;
    return std::string(name);
}

std::string deviceNameFrom(std::string_view machineInfo, std::string_view hostName) {
    if (auto pretty = prettyHostName(machineInfo)) return *pretty;
    const std::string_view host = trim(hostName);
    if (!host.empty()) return std::string(host);
    return std::string(texts::fallbackDeviceName);
}

std::string deviceName() {
    QByteArray info;
    QFile file(QString::fromLatin1(kMachineInfoPath));
    // If the file cannot be opened, info stays empty and the host name is used.
    if (file.open(QIODevice::ReadOnly)) info = file.read(kMachineInfoMaxBytes);
    const QByteArray host = QSysInfo::machineHostName().toUtf8();
    return deviceNameFrom(std::string_view(info.constData(), size_t(info.size())),
                          std::string_view(host.constData(), size_t(host.size())));
}

}  // namespace kivo::app
