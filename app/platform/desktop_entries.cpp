#include "platform/desktop_entries.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <algorithm>
#include <array>
#include <climits>
#include <cstdlib>
#include <set>

#include "platform/generic_launchers.h"
#include "platform/system_files.h"

namespace kivo::app {
namespace {

// A desktop file is a few KiB; anything far larger is not one.
constexpr qint64 kMaxDesktopFileBytes = 1024 * 1024;

std::optional<std::string> realPath(const std::string& path) {
    char buffer[PATH_MAX];
    if (!::realpath(path.c_str(), buffer)) return std::nullopt;
    struct stat st {};
    if (::stat(buffer, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return std::string(buffer);
}

// The real path of a program named in Exec or TryExec: as given when it has a "/", else found on PATH.
std::optional<std::string> resolveProgram(const std::string& program) {
    if (program.empty()) return std::nullopt;
    if (program.find('/') != std::string::npos) {
        if (program.front() != '/') return std::nullopt;
        return realPath(program);
    }
    const char* pathVariable = std::getenv("PATH");
    std::string_view path = pathVariable && *pathVariable ? pathVariable : "/usr/local/bin:/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t colon = path.find(':', start);
        std::string_view dir =
            path.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start);
        if (!dir.empty() && dir.front() == '/') {
            std::string candidate = std::string(dir) + "/" + program;
            if (::access(candidate.c_str(), X_OK) == 0)
                if (auto real = realPath(candidate)) return real;
        }
        if (colon == std::string_view::npos) break;
        start = colon + 1;
    }
    return std::nullopt;
}

// The string escapes of a key file value: \s \n \t \r \\.
std::string unescapeValue(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '\\' && i + 1 < value.size()) {
            char c = value[i + 1];
            char replaced = c == 's' ? ' ' : c == 'n' ? '\n' : c == 't' ? '\t' : c == 'r' ? '\r' : c == '\\' ? '\\' : 0;
            if (replaced) {
                out.push_back(replaced);
                ++i;
                continue;
            }
        }
        out.push_back(value[i]);
    }
    return out;
}

// The arguments of an Exec value (already string-unescaped): separated by spaces; a double-quoted
// argument keeps its spaces and takes \" \` \$ \\ as the characters themselves.
std::vector<std::string> splitExec(std::string_view exec) {
    std::vector<std::string> args;
    std::string current;
    bool inArgument = false, quoted = false;
    for (std::size_t i = 0; i < exec.size(); ++i) {
        char c = exec[i];
        if (quoted) {
            if (c == '\\' && i + 1 < exec.size() &&
                std::string_view("\"`$\\").find(exec[i + 1]) != std::string_view::npos) {
                current.push_back(exec[++i]);
            } else if (c == '"') {
                quoted = false;
            } else {
                current.push_back(c);
            }
        } else if (c == ' ' || c == '\t') {
            if (inArgument) args.push_back(std::move(current));
            current.clear();
            inArgument = false;
        } else if (c == '"') {
            quoted = inArgument = true;
        } else {
            current.push_back(c);
            inArgument = true;
        }
    }
    if (inArgument) args.push_back(std::move(current));
    return args;
}

// A field code of an Exec line (%f, %U, …): the launcher's, not the entry's own argument.
bool isFieldCode(std::string_view arg) { return arg.size() == 2 && arg.front() == '%'; }

// Options of the dynamic loader run by hand that take a value.
bool loaderOptionTakesValue(std::string_view option) {
    return option == "--library-path" || option == "--inhibit-rpath" || option == "--audit" ||
           option == "--preload" || option == "--argv0" || option == "--glibc-hwcaps-prepend" ||
           option == "--glibc-hwcaps-mask";
}

// What an Exec line runs: past "env" with its options and VAR=value assignments, and past the dynamic
// loader run by hand, which only launches the program named after its options. `arguments`: whether
// the line gives that program arguments of its own (field codes do not count).
struct ExecProgram {
    std::string program;
    bool arguments = false;
};
std::optional<ExecProgram> execProgram(const std::vector<std::string>& args) {
    std::size_t i = 0;
    if (i < args.size() && baseName(args[i]) == "env") {
        ++i;
        while (i < args.size()) {
            const std::string& a = args[i];
            if (a == "-u" || a == "--unset" || a == "-C" || a == "--chdir") {
                i += 2;
            } else if (a.starts_with("-") || a.find('=') != std::string::npos) {
                ++i;
            } else {
                break;
            }
        }
    }
    if (i < args.size() && isLoaderName(baseName(args[i]))) {
        ++i;
        while (i < args.size() && args[i].starts_with("--")) i += loaderOptionTakesValue(args[i]) ? 2 : 1;
    }
    if (i >= args.size()) return std::nullopt;
    ExecProgram found{args[i], false};
    for (std::size_t k = i + 1; k < args.size(); ++k)
        if (!isFieldCode(args[k])) found.arguments = true;
    return found;
}

std::vector<std::string> splitList(std::string_view value) {
    std::vector<std::string> items;
    std::size_t start = 0;
    while (start < value.size()) {
        std::size_t semi = value.find(';', start);
        std::string_view item =
            value.substr(start, semi == std::string_view::npos ? std::string_view::npos : semi - start);
        if (!item.empty()) items.emplace_back(item);
        if (semi == std::string_view::npos) break;
        start = semi + 1;
    }
    return items;
}

// $XDG_DATA_HOME, or ~/.local/share when it is unset or not absolute.
QString dataHome() {
    QString dataHome = qEnvironmentVariable("XDG_DATA_HOME");
    if (dataHome.isEmpty() || !dataHome.startsWith('/')) dataHome = QDir::homePath() + "/.local/share";
    return QDir::cleanPath(dataHome);
}

std::string trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return std::string(s);
}

}  // namespace

// The folders that are the user's own whatever their owner: the home ($HOME, and the account's, in
// case the two differ) and the data folder.
std::vector<std::string> DesktopEntryIndex::userFolders() {
    std::vector<std::string> folders = {QFile::encodeName(QDir::homePath()).toStdString(),
                                        QFile::encodeName(dataHome()).toStdString()};
    std::vector<char> buffer(16 * 1024);
    struct passwd account {};
    struct passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &account, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir)
        folders.emplace_back(found->pw_dir);
    return folders;
}

std::optional<DesktopEntry> DesktopEntryIndex::parseFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxDesktopFileBytes) return std::nullopt;
    const QByteArray bytes = file.read(kMaxDesktopFileBytes + 1);
    if (bytes.size() > kMaxDesktopFileBytes) return std::nullopt;
    std::string_view text(bytes.constData(), static_cast<std::size_t>(bytes.size()));

    DesktopEntry entry;
    entry.path = path;
    bool inGroup = false, sawGroup = false;
    std::string nameDeDe, nameDe, name, exec, tryExec;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        std::string_view line =
            text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        start = end == std::string_view::npos ? text.size() : end + 1;
        std::string l = trimmed(line);
        if (l.empty() || l.front() == '#') continue;
        if (l.front() == '[') {
            if (inGroup) break;  // only the first group is the entry; later ones are actions
            inGroup = l == "[Desktop Entry]";
            sawGroup = sawGroup || inGroup;
            continue;
        }
        if (!inGroup) continue;
        std::size_t eq = l.find('=');
        if (eq == std::string::npos) continue;
        std::string key = trimmed(std::string_view(l).substr(0, eq));
        std::string value = unescapeValue(trimmed(std::string_view(l).substr(eq + 1)));
        if (key == "Type")
            entry.type = value;
        else if (key == "Name")
            name = value;
        else if (key == "Name[de_DE]")
            nameDeDe = value;
        else if (key == "Name[de]")
            nameDe = value;
        else if (key == "Icon")
            entry.icon = value;
        else if (key == "Exec")
            exec = value;
        else if (key == "TryExec")
            tryExec = value;
        else if (key == "NoDisplay")
            entry.noDisplay = value == "true";
        else if (key == "Hidden")
            entry.hidden = value == "true";
        else if (key == "Categories")
            entry.categories = splitList(value);
    }
    if (!sawGroup) return std::nullopt;
    entry.name = !nameDeDe.empty() ? nameDeDe : !nameDe.empty() ? nameDe : name;

    auto addProgram = [&entry](const std::optional<std::string>& named) {
        if (!named) return;
        auto real = resolveProgram(*named);
        if (!real || isGenericLauncher(baseName(*real)) || isGenericLauncher(baseName(*named))) return;
        // The loader and libraries are mapped by every dynamically linked process: never an app's program.
        for (std::string_view base : {baseName(*real), baseName(*named)})
            if (isLoaderName(base) || isSharedLibraryName(base)) return;
        if (std::find(entry.programs.begin(), entry.programs.end(), *real) != entry.programs.end()) return;
        auto file = fileIdentityAt(*real);
        if (!file) return;
        entry.programs.push_back(*real);
        entry.programFiles.push_back(*file);
    };
    if (!exec.empty()) {
        if (auto run = execProgram(splitExec(exec))) {
            entry.execArguments = run->arguments;
            addProgram(run->program);
        }
    }
    if (!tryExec.empty()) addProgram(tryExec);
    return entry;
}

bool DesktopEntry::runsSystemProgram(const FileIdentity& file) const {
    for (std::size_t i = 0; i < programFiles.size() && i < systemPrograms.size(); ++i)
        if (systemPrograms[i] && programFiles[i].sameFile(file)) return true;
    return false;
}

DesktopEntryIndex::DesktopEntryIndex() : DesktopEntryIndex(standardDirectories(), true) {}

DesktopEntryIndex::DesktopEntryIndex(std::vector<QString> applicationDirs)
    : DesktopEntryIndex(std::move(applicationDirs), true) {}

DesktopEntryIndex::DesktopEntryIndex(std::vector<QString> dirs, bool scan) : dirs_(std::move(dirs)) {
    if (scan) rescan();
}

DesktopEntryIndex DesktopEntryIndex::fromEntries(std::vector<DesktopEntry> entries) {
    DesktopEntryIndex index({}, false);
    index.fixed_ = true;
    index.entries_ = std::move(entries);
    index.rebuildLookups();
    return index;
}

std::vector<QString> DesktopEntryIndex::standardDirectories() {
    std::vector<QString> dirs;
    auto add = [&dirs](const QString& dataDir) {
        if (!dataDir.startsWith('/')) return;
        const QString dir = QDir::cleanPath(dataDir) + "/applications";
        if (std::find(dirs.begin(), dirs.end(), dir) == dirs.end()) dirs.push_back(dir);
    };
    add(dataHome());
    QString dataDirs = qEnvironmentVariable("XDG_DATA_DIRS");
    if (dataDirs.isEmpty()) dataDirs = "/usr/local/share:/usr/share";
    for (const QString& dir : dataDirs.split(':', Qt::SkipEmptyParts)) add(dir);
    // Where packages, Flatpak and Snap put their entries, whether or not the session names them: an
    // app whose folder a session leaves out is still an app that can be blocked.
    for (const char* dir :
         {"/usr/local/share", "/usr/share", "/var/lib/flatpak/exports/share", "/var/lib/snapd/desktop"})
        add(QString::fromLatin1(dir));
    add(dataHome() + "/flatpak/exports/share");
    add(QDir::homePath() + "/.local/share/flatpak/exports/share");
    return dirs;
}

void DesktopEntryIndex::rescan() {
    if (fixed_) return;
    std::vector<DesktopEntry> found;
    // Fresh for every scan (an install changes owners and modes), shared by its files: most lie in
    // the same few folders.
    SystemFiles systemFiles(userFolders());
    std::set<QString> read;
    for (const QString& dir : dirs_) {
        const QString root = QDir::cleanPath(dir);
        if (!read.insert(root).second) continue;
        std::vector<std::pair<std::string, QString>> files;
        QDirIterator it(root, {"*.desktop"}, QDir::Files | QDir::Readable,
                        QDirIterator::Subdirectories | QDirIterator::FollowSymlinks);
        while (it.hasNext()) {
            const QString path = it.next();
            QString relative = path.mid(root.size() + 1);
            relative.chop(int(sizeof(".desktop") - 1));
            relative.replace('/', '-');
            files.emplace_back(relative.toStdString(), path);
        }
        std::sort(files.begin(), files.end());
        for (auto& [id, path] : files) {
            auto entry = parseFile(path);
            if (!entry) continue;
            entry->id = id;
            entry->system = systemFiles.isSystemFile(QFile::encodeName(path).toStdString());
            for (const std::string& program : entry->programs)
                entry->systemPrograms.push_back(entry->system && systemFiles.isSystemFile(program));
            found.push_back(std::move(*entry));
        }
    }
    entries_ = std::move(found);
    rebuildLookups();
}

void DesktopEntryIndex::rebuildLookups() {
    byId_.clear();
    byProgramFile_.clear();
    byProgramPath_.clear();
    byFile_.clear();
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        const DesktopEntry& e = entries_[i];
        byId_[e.id].push_back(i);
        byFile_.emplace(e.path.toStdString(), i);
        // Hidden entries too: a user's copy that hides an app from the menu still names its program.
        if (e.type != "Application") continue;
        for (std::size_t p = 0; p < e.programs.size() && p < e.programFiles.size(); ++p) {
            byProgramFile_[e.programFiles[p]].push_back(i);
            byProgramPath_[e.programs[p]].push_back(i);
        }
    }
}

const DesktopEntry* DesktopEntryIndex::find(std::string_view id) const {
    auto it = byId_.find(std::string(id));
    return it == byId_.end() ? nullptr : &entries_[it->second.front()];
}

std::vector<const DesktopEntry*> DesktopEntryIndex::entriesOf(std::string_view id) const {
    std::vector<const DesktopEntry*> found;
    if (auto it = byId_.find(std::string(id)); it != byId_.end())
        for (std::size_t i : it->second) found.push_back(&entries_[i]);
    return found;
}

std::vector<const DesktopEntry*> DesktopEntryIndex::entriesForFile(const FileIdentity& file, std::string_view path) {
    auto it = byProgramFile_.find(file);
    if (it == byProgramFile_.end() && !path.empty()) {
        // Replaced on disk since the scan? Only what the path names in our own view counts, so a
        // process cannot pass off another file as an entry's program by its path alone.
        auto named = byProgramPath_.find(std::string(path));
        if (named != byProgramPath_.end()) {
            auto now = fileIdentityAt(named->first);
            if (now && now->sameFile(file)) {
                for (std::size_t i : named->second) {
                    DesktopEntry& e = entries_[i];
                    for (std::size_t p = 0; p < e.programs.size() && p < e.programFiles.size(); ++p)
                        if (e.programs[p] == named->first) e.programFiles[p] = *now;
                }
                rebuildLookups();
                it = byProgramFile_.find(file);
            }
        }
    }
    std::vector<const DesktopEntry*> found;
    if (it == byProgramFile_.end()) return found;
    for (std::size_t i : it->second)
        if (std::find(found.begin(), found.end(), &entries_[i]) == found.end()) found.push_back(&entries_[i]);
    return found;
}

std::vector<std::string> DesktopEntryIndex::idsForFile(const FileIdentity& file, std::string_view path) {
    std::vector<std::string> ids;
    for (const DesktopEntry* entry : entriesForFile(file, path))
        if (std::find(ids.begin(), ids.end(), entry->id) == ids.end()) ids.push_back(entry->id);
    return ids;
}

std::optional<std::string> DesktopEntryIndex::idForFile(std::string_view desktopFilePath) const {
    auto it = byFile_.find(std::string(desktopFilePath));
    if (it == byFile_.end()) return std::nullopt;
    return entries_[it->second].id;
}

}  // namespace kivo::app
