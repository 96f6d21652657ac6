#include "platform/proc_process_table.h"

#include <dirent.h>
#include <fcntl.h>
#include <glob.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstring>
#include <string>

#include "platform/app_identity.h"
#include "platform/generic_launchers.h"

namespace kivo::app {
namespace {

constexpr std::size_t kMaxSmallFileBytes = 64 * 1024;
// Only GIO_LAUNCHED_DESKTOP_FILE is looked for; an environment larger than this is cut there.
constexpr std::size_t kMaxEnvironmentBytes = 256 * 1024;
// The loader run by hand maps a program and its libraries; a larger map is cut there.
constexpr std::size_t kMaxMapsBytes = 1024 * 1024;
constexpr std::string_view kLaunchedDesktopFile = "GIO_LAUNCHED_DESKTOP_FILE=";
constexpr std::string_view kLaunchedDesktopFilePid = "GIO_LAUNCHED_DESKTOP_FILE_PID=";
// An interpreter's command line is read up to here to find its script argument.
constexpr std::size_t kMaxCommandLineBytes = 16 * 1024;
constexpr std::string_view kDeletedSuffix = " (deleted)";

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }

private:
    int fd_;
};

std::optional<std::string> readAt(int dirFd, const std::string& relative, std::size_t limit) {
    Fd fd(::openat(dirFd, relative.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) return std::nullopt;
    std::string content;
    char buffer[8192];
    while (content.size() < limit) {
        ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        content.append(buffer, static_cast<std::size_t>(n));
    }
    if (content.size() > limit) content.resize(limit);
    return content;
}

// PF_KTHREAD in the flags field: kernel threads are no app, and root would see them as its own.
constexpr std::uint64_t kKernelThreadFlag = 0x00200000;

struct StatFields {
    char state = '?';
    std::uint64_t flags = 0;
    std::uint64_t startTime = 0;
};

// /proc/<pid>/stat: "pid (comm) state ppid … starttime(22) …"; comm may hold spaces and ")".
std::optional<StatFields> parseStat(std::string_view stat) {
    std::size_t close = stat.rfind(')');
    if (close == std::string_view::npos || close + 2 >= stat.size()) return std::nullopt;
    std::string_view rest = stat.substr(close + 2);
    StatFields fields;
    int field = 3;
    std::size_t start = 0;
    while (start < rest.size()) {
        std::size_t space = rest.find(' ', start);
        std::string_view value =
            rest.substr(start, space == std::string_view::npos ? std::string_view::npos : space - start);
        if (field == 3) {
            if (value.empty()) return std::nullopt;
            fields.state = value.front();
        } else if (field == 9) {
            auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), fields.flags);
            if (ec != std::errc() || ptr != value.data() + value.size()) return std::nullopt;
        } else if (field == 22) {
            auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), fields.startTime);
            if (ec != std::errc() || ptr != value.data() + value.size()) return std::nullopt;
            return fields;
        }
        if (space == std::string_view::npos) break;
        start = space + 1;
        ++field;
    }
    return std::nullopt;
}

// The value of one variable of a /proc/<pid>/environ text.
std::optional<std::string_view> environmentValue(std::string_view environment, std::string_view prefix) {
    std::size_t start = 0;
    while (start < environment.size()) {
        std::size_t end = environment.find('\0', start);
        if (end == std::string_view::npos) end = environment.size();
        std::string_view entry = environment.substr(start, end - start);
        if (entry.starts_with(prefix) && entry.size() > prefix.size()) return entry.substr(prefix.size());
        start = end + 1;
    }
    return std::nullopt;
}

std::optional<pid_t> parsePositivePid(std::string_view text) {
    pid_t pid = 0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), pid);
    if (ec != std::errc() || ptr != text.data() + text.size() || pid <= 0) return std::nullopt;
    return pid;
}

// The script argument of an interpreter's command line: the first argument after the interpreter
// that is not an option ("bash -e /usr/bin/thunderbird …", "python3 -u app.py").
std::optional<std::string> scriptArgument(std::string_view commandLine) {
    std::size_t start = commandLine.find('\0');
    while (start != std::string_view::npos && start + 1 < commandLine.size()) {
        ++start;
        std::size_t end = commandLine.find('\0', start);
        std::string_view arg = commandLine.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        // "-c <text>": a command, no script file.
        if (arg == "-c") return std::nullopt;
        if (!arg.empty() && arg.front() != '-') return std::string(arg);
        start = end;
    }
    return std::nullopt;
}

std::optional<std::string> executableAt(int procFd, const std::string& pid) {
    char buffer[4096];
    ssize_t n = ::readlinkat(procFd, (pid + "/exe").c_str(), buffer, sizeof buffer);
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buffer) return std::nullopt;
    std::string path(buffer, static_cast<std::size_t>(n));
    // A program replaced by an update keeps running from its old file.
    if (path.ends_with(kDeletedSuffix)) path.resize(path.size() - kDeletedSuffix.size());
    if (path.empty() || path.front() != '/') return std::nullopt;
    return path;
}

std::uint64_t bootTicksNow(long ticksPerSecond) {
    timespec now{};
    ::clock_gettime(CLOCK_BOOTTIME, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * static_cast<std::uint64_t>(ticksPerSecond) +
           static_cast<std::uint64_t>(now.tv_nsec) / (1'000'000'000ull / static_cast<std::uint64_t>(ticksPerSecond));
}

bool parsePid(const char* name, pid_t& pid) {
    std::string_view s(name);
    if (s.empty() || s.front() < '1' || s.front() > '9') return false;
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), pid);
    return ec == std::errc() && ptr == s.data() + s.size();
}


// The system's dynamic loaders: ld-linux-x86-64.so.2, ld-linux-aarch64.so.1, ld-musl-….so.1, ….
std::vector<ProgramFile> findLoaders() {
    std::vector<ProgramFile> found;
    for (const char* pattern : {"/lib*/ld-*.so*", "/usr/lib*/ld-*.so*", "/lib/*/ld-*.so*", "/usr/lib/*/ld-*.so*"}) {
        glob_t matches{};
        if (::glob(pattern, GLOB_NOSORT, nullptr, &matches) == 0) {
            for (std::size_t i = 0; i < matches.gl_pathc; ++i) {
                char real[PATH_MAX];
                if (!::realpath(matches.gl_pathv[i], real)) continue;
                auto identity = fileIdentityAt(real);
                if (!identity) continue;
                if (std::none_of(found.begin(), found.end(),
                                 [&](const ProgramFile& f) { return f.identity.sameFile(*identity); }))
                    found.push_back({*identity, real});
            }
        }
        ::globfree(&matches);
    }
    return found;
}

// "7f78…-7f78… r-xp 00002000 fe:00 248056    /usr/bin/sleep": the files mapped with code, each
// once, in the order of their first mapping.
struct Mapping {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::string path;
};
std::vector<Mapping> codeMappings(std::string_view maps) {
    std::vector<Mapping> found;
    std::size_t start = 0;
    while (start < maps.size()) {
        std::size_t end = maps.find('\n', start);
        if (end == std::string_view::npos) end = maps.size();
        std::string_view line = maps.substr(start, end - start);
        start = end + 1;
        // Fields: range, perms, offset, dev, inode, then the path after spaces.
        std::string_view fields[5];
        std::size_t at = 0;
        bool complete = true;
        for (auto& field : fields) {
            while (at < line.size() && line[at] == ' ') ++at;
            std::size_t stop = line.find(' ', at);
            if (stop == std::string_view::npos) {
                complete = false;
                break;
            }
            field = line.substr(at, stop - at);
            at = stop;
        }
        if (!complete || fields[1].size() < 3 || fields[1][2] != 'x') continue;
        while (at < line.size() && line[at] == ' ') ++at;
        std::string_view path = line.substr(at);
        if (path.empty() || path.front() != '/') continue;
        if (path.ends_with(kDeletedSuffix)) path.remove_suffix(kDeletedSuffix.size());
        std::size_t colon = fields[3].find(':');
        unsigned major = 0, minor = 0;
        std::uint64_t inode = 0;
        if (colon == std::string_view::npos ||
            std::from_chars(fields[3].data(), fields[3].data() + colon, major, 16).ec != std::errc() ||
            std::from_chars(fields[3].data() + colon + 1, fields[3].data() + fields[3].size(), minor, 16).ec !=
                std::errc() ||
            std::from_chars(fields[4].data(), fields[4].data() + fields[4].size(), inode).ec != std::errc() ||
            inode == 0)
            continue;
        const std::uint64_t device = makedev(major, minor);
        if (std::any_of(found.begin(), found.end(),
                        [&](const Mapping& m) { return m.device == device && m.inode == inode; }))
            continue;
        found.push_back({device, inode, std::string(path)});
    }
    return found;
}

}  // namespace

ProcProcessTable::ProcProcessTable(std::string procRoot)
    : root_(std::move(procRoot)),
      uid_(::getuid()),
      self_(::getpid()),
      ticksPerSecond_(::sysconf(_SC_CLK_TCK)),
      loaders_(findLoaders()) {
    if (ticksPerSecond_ <= 0) ticksPerSecond_ = 100;
    settleTicks_ = static_cast<std::uint64_t>(kSettleTime.count()) * static_cast<std::uint64_t>(ticksPerSecond_) / 1000;
}

ProcProcessTable::~ProcProcessTable() {
    if (dir_) ::closedir(dir_);
    if (loadavgFd_ >= 0) ::close(loadavgFd_);
    if (inotifyFd_ >= 0) ::close(inotifyFd_);
}

void ProcProcessTable::watchPrograms(const std::vector<std::string>& paths) {
    // Closing the descriptor drops every watch of the last set.
    if (inotifyFd_ >= 0) ::close(inotifyFd_);
    inotifyFd_ = -1;
    watchedPaths_ = paths;
    watchesIncomplete_ = false;
    addWatches();
    // Whatever ran before the watches were set: the next call looks at every executable.
    execCheckAgain_ = true;
}

void ProcProcessTable::addWatches() {
    rewatch_ = false;
    if (watchedPaths_.empty()) return;
    if (inotifyFd_ < 0) inotifyFd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (inotifyFd_ < 0) {
        watchesIncomplete_ = true;
        return;
    }
    for (const std::string& path : watchedPaths_) {
        // The watch is on the file, not the path: links and bind mounts of it are watched too.
        // IN_OPEN comes with every execve of it; the others say the watched file went.
        if (::inotify_add_watch(inotifyFd_, path.c_str(), IN_OPEN | IN_DELETE_SELF | IN_MOVE_SELF) < 0 &&
            errno != ENOENT && errno != ENOTDIR)
            watchesIncomplete_ = true;  // e.g. no watches left for this user
    }
}

bool ProcProcessTable::watchedProgramOpened() {
    if (inotifyFd_ < 0) return false;
    bool opened = false;
    alignas(inotify_event) char buffer[4096];
    while (true) {
        const ssize_t n = ::read(inotifyFd_, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        opened = true;
        for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            // The file went, or the kernel dropped events: watch the paths (and their new files) again.
            if (event->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_Q_OVERFLOW)) rewatch_ = true;
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    if (rewatch_) addWatches();
    return opened;
}

bool ProcProcessTable::execCheckDue() {
    const bool opened = watchedProgramOpened();
    const bool due = opened || execCheckAgain_ || watchesIncomplete_ || ++sinceExecCheck_ >= kExecCheckEvery;
    // execve opens its file before it switches the process to it: a look in between sees the old
    // program, so the call after an open looks again.
    execCheckAgain_ = opened;
    if (due) {
        sinceExecCheck_ = 0;
        ++execChecks_;
    }
    return due;
}

void ProcProcessTable::readUnit(int procFd, const std::string& name, Cached& c) {
    if (auto cgroup = readAt(procFd, name + "/cgroup", kMaxSmallFileBytes)) {
        auto ids = appIdsFromCgroup(*cgroup);
        auto launched = launchPidFromCgroup(*cgroup);
        if (ids != c.info.unitAppIds || launched != c.info.unitLaunchPid) {
            c.info.unitAppIds = std::move(ids);
            c.info.unitLaunchPid = launched;
            changed_ = true;
        }
    }
}

void ProcProcessTable::readEnvironment(int procFd, const std::string& name, Cached& c) {
    c.info.launchedDesktopFile.reset();
    c.info.launchedDesktopFilePid.reset();
    if (auto environment = readAt(procFd, name + "/environ", kMaxEnvironmentBytes)) {
        if (auto file = environmentValue(*environment, kLaunchedDesktopFile)) c.info.launchedDesktopFile = std::string(*file);
        if (auto pid = environmentValue(*environment, kLaunchedDesktopFilePid))
            c.info.launchedDesktopFilePid = parsePositivePid(*pid);
    }
}

void ProcProcessTable::readScript(int procFd, const std::string& name, const std::string& executable, Cached& c) {
    c.info.script.reset();
    if (!isScriptInterpreter(baseName(executable))) return;
    auto commandLine = readAt(procFd, name + "/cmdline", kMaxCommandLineBytes);
    if (!commandLine) return;
    auto argument = scriptArgument(*commandLine);
    if (!argument) return;
    // A relative path is the interpreter's, from its working folder.
    std::string path = *argument;
    if (path.front() != '/') {
        char cwd[4096];
        const ssize_t n = ::readlinkat(procFd, (name + "/cwd").c_str(), cwd, sizeof cwd);
        if (n <= 0 || static_cast<std::size_t>(n) >= sizeof cwd || cwd[0] != '/') return;
        path = std::string(cwd, static_cast<std::size_t>(n)) + "/" + path;
    }
    if (auto identity = fileIdentityAt(path)) c.info.script = ProgramFile{*identity, path};
}

bool ProcProcessTable::isLoader(int procFd, const std::string& name, const FileIdentity& exe) {
    for (const ProgramFile& loader : loaders_) {
        if (loader.identity.sameFile(exe)) return true;
    }
    // A copy of a loader: compared by content, only when the sizes are equal.
    for (const ProgramFile& loader : loaders_) {
        if (loader.identity.size != exe.size) continue;
        auto own = loaderHashes_.digestNow(exe, [&] {
            return ::openat(procFd, (name + "/exe").c_str(), O_RDONLY | O_CLOEXEC);
        });
        auto original = loaderHashes_.digestNow(loader.identity, [&] {
            return ::open(loader.path.c_str(), O_RDONLY | O_CLOEXEC);
        });
        if (own && original && *own == *original) return true;
    }
    return false;
}

bool ProcProcessTable::isSystemLoader(const FileIdentity& file) const {
    return std::any_of(loaders_.begin(), loaders_.end(),
                       [&](const ProgramFile& loader) { return loader.identity.sameFile(file); });
}

void ProcProcessTable::readMaps(int procFd, const std::string& name, Cached& c) {
    std::vector<ProgramFile> mapped;
    std::vector<ProgramFile> loaded;
    const std::string exePath = c.info.byLoader || c.info.programs.empty() ? std::string() : c.info.programs.front().path;
    if (auto maps = readAt(procFd, name + "/maps", kMaxMapsBytes)) {
        for (const Mapping& m : codeMappings(*maps)) {
            // The executable. Where the maps give another device number than stat (btrfs,
            // overlayfs), its inode and path still say so.
            if (c.exe && c.exe->inode == m.inode && (c.exe->device == m.device || m.path == exePath)) continue;
            mapped.push_back({{m.device, m.inode, 0, 0}, m.path});
            if (!c.info.byLoader) continue;
            ProgramFile file{{m.device, m.inode, 0, 0}, m.path};
            // The identity stat gives (size and times, for a comparison by content, and the device the
            // rest of kivo sees), when the path still names that file: the same inode, on the device
            // the maps name or on the one stat names for it.
            if (auto identity = fileIdentityAt(m.path); identity && identity->inode == m.inode)
                file.identity = *identity;
            loaded.push_back(std::move(file));
        }
    }
    // Right after an exec the kernel has mapped only the program and its interpreter; what else it
    // runs (its libraries, or the program the loader was asked to run) comes in a moment later.
    c.mapsPending =
        std::all_of(mapped.begin(), mapped.end(), [this](const ProgramFile& f) { return isSystemLoader(f.identity); });
    if (c.info.byLoader && loaded != c.info.programs) {
        c.info.programs = std::move(loaded);
        changed_ = true;
    }
    if (mapped != c.info.mapped) {
        c.info.mapped = std::move(mapped);
        changed_ = true;
    }
}

bool ProcProcessTable::readFresh(int procFd, pid_t pid, const std::string& name, Cached& c, bool restarted) {
    changed_ = true;
    auto stat = readAt(procFd, name + "/stat", kMaxSmallFileBytes);
    auto fields = stat ? parseStat(*stat) : std::nullopt;
    struct stat st {};
    if (!fields || ::fstatat(procFd, name.c_str(), &st, 0) != 0) return false;  // gone meanwhile
    c.startTime = fields->startTime;
    c.since = restarted ? std::max(now_, fields->startTime) : fields->startTime;
    c.settled = c.since + settleTicks_ <= now_;
    const bool alive = fields->state != 'Z' && fields->state != 'X' && (fields->flags & kKernelThreadFlag) == 0;
    c.ours = alive && st.st_uid == uid_;
    c.mayBecomeOurs = alive && !c.ours;
    c.info = ProcessInfo{};
    c.exe.reset();
    c.mapsPending = false;
    if (!c.ours) return true;
    c.info.pid = pid;
    c.info.startTime = fields->startTime;
    struct stat exe {};
    if (::fstatat(procFd, (name + "/exe").c_str(), &exe, 0) == 0) {
        c.exe = fileIdentityOf(exe);
        if (S_ISREG(exe.st_mode)) {
            c.info.byLoader = isLoader(procFd, name, *c.exe);
            if (!c.info.byLoader) {
                c.info.programs.push_back({*c.exe, executableAt(procFd, name).value_or(std::string())});
                readScript(procFd, name, c.info.programs.back().path, c);
            }
        }
    }
    readMaps(procFd, name, c);
    readUnit(procFd, name, c);
    readEnvironment(procFd, name, c);
    return true;
}

bool ProcProcessTable::recheck(int procFd, pid_t pid, const std::string& name, Cached& c) {
    struct stat exe {};
    // Gone, a zombie now, or no longer ours to read (it exec'd a set-user-id program): read again.
    if (::fstatat(procFd, (name + "/exe").c_str(), &exe, 0) != 0) return readFresh(procFd, pid, name, c, false);
    // Another file: it exec'd, a new start whatever its age.
    if (!c.exe || !c.exe->sameFile(fileIdentityOf(exe))) return readFresh(procFd, pid, name, c, true);
    const bool young = !c.settled;
    if (young) c.settled = c.since + settleTicks_ <= now_;
    // Its libraries were not in yet, or the loader has not mapped its program yet.
    if (c.mapsPending && (young || c.info.byLoader)) readMaps(procFd, name, c);
    // Only the unit can have changed, and only while it names no app.
    if (young && c.info.unitAppIds.empty()) readUnit(procFd, name, c);
    // An exec shows its new executable a moment before its arguments: an interpreter whose script
    // was not found yet is asked again while it is young.
    if (young && !c.info.script && !c.info.byLoader && !c.info.programs.empty()) {
        readScript(procFd, name, c.info.programs.front().path, c);
        if (c.info.script) changed_ = true;
    }
    return true;
}

bool ProcProcessTable::recheckOwner(int procFd, pid_t pid, const std::string& name, Cached& c) {
    struct stat st {};
    if (::fstatat(procFd, name.c_str(), &st, 0) != 0) return false;  // gone
    if (st.st_uid == uid_) return readFresh(procFd, pid, name, c, true);
    if (!c.settled) c.settled = c.since + settleTicks_ <= now_;
    return true;
}

bool ProcProcessTable::due(const Cached& c, bool execCheck) const {
    if (c.ours) return execCheck || watchedClosely(c);
    // A launcher that drops to our user does so in its first moment (a fresh child of su, runuser,
    // sudo) or at any time later (after asking for a password): looked at as often as ours.
    return c.mayBecomeOurs && (execCheck || !c.settled);
}

std::optional<long> ProcProcessTable::lastPidHandedOut() {
    // "0.20 0.18 0.12 1/80 11206": the last field is the pid the kernel handed out last, in this
    // pid namespace. A seq file is generated anew for every read from its start.
    if (loadavgFd_ < 0) loadavgFd_ = ::open((root_ + "/loadavg").c_str(), O_RDONLY | O_CLOEXEC);
    if (loadavgFd_ < 0) return std::nullopt;
    char buffer[128];
    ssize_t n = ::pread(loadavgFd_, buffer, sizeof buffer - 1, 0);
    if (n <= 0) return std::nullopt;
    std::string_view text(buffer, static_cast<std::size_t>(n));
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
    std::size_t space = text.rfind(' ');
    if (space == std::string_view::npos) return std::nullopt;
    long pid = 0;
    auto [ptr, ec] = std::from_chars(text.data() + space + 1, text.data() + text.size(), pid);
    if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
    return pid;
}

const std::vector<ProcessInfo>& ProcProcessTable::list() {
    if (!dir_) {
        dir_ = ::opendir(root_.c_str());
        if (!dir_) {
            result_.clear();
            return result_;
        }
        lastPid_.reset();
    }
    const int procFd = ::dirfd(dir_);
    now_ = bootTicksNow(ticksPerSecond_);
    ++pass_;
    // Read before the listing: a process that starts during it moves the pid, and the next call
    // lists again.
    const std::optional<long> lastPid = lastPidHandedOut();
    const bool listing = !lastPid || lastPid != lastPid_ || ++sinceListing_ >= kFullScanEvery;
    const bool execCheck = execCheckDue();

    if (listing) {
        sinceListing_ = 0;
        lastPid_ = lastPid;
        ::rewinddir(dir_);
        while (dirent* e = ::readdir(dir_)) {
            pid_t pid = 0;
            if (!parsePid(e->d_name, pid) || pid == 1 || pid == self_) continue;
            auto [it, fresh] = cache_.try_emplace(pid);
            Cached& c = it->second;
            bool present = true;
            if (fresh || c.inode != e->d_ino) {
                c = Cached{};
                c.inode = e->d_ino;
                present = readFresh(procFd, pid, e->d_name, c, false);
            } else if (due(c, execCheck)) {
                present = c.ours ? recheck(procFd, pid, e->d_name, c) : recheckOwner(procFd, pid, e->d_name, c);
            }
            if (!present) {
                cache_.erase(it);
                changed_ = true;
                continue;
            }
            c.seen = pass_;
        }
        // What the listing did not show has ended.
        changed_ |= std::erase_if(cache_, [this](const auto& entry) { return entry.second.seen != pass_; }) > 0;
    } else {
        // No new process: the ones we know may have exec'd, be young, or have become ours.
        for (auto it = cache_.begin(); it != cache_.end();) {
            Cached& c = it->second;
            bool present = true;
            if (due(c, execCheck)) {
                const std::string name = std::to_string(it->first);
                present = c.ours ? recheck(procFd, it->first, name, c) : recheckOwner(procFd, it->first, name, c);
            }
            if (!present) {
                it = cache_.erase(it);
                changed_ = true;
            } else {
                ++it;
            }
        }
    }

    if (changed_) {
        changed_ = false;
        result_.clear();
        result_.reserve(cache_.size());
        for (const auto& [pid, c] : cache_)
            if (c.ours) result_.push_back(c.info);
    }
    return result_;
}

int ProcProcessTable::openProgram(const ProcessInfo& process, std::size_t index) {
    if (index >= process.programs.size()) return -1;
    // The executable through /proc: also when its file was deleted or is a memfd. The content read
    // counts only while it is still the identity listed (checked by the reader).
    if (!process.byLoader)
        return ::open((root_ + "/" + std::to_string(process.pid) + "/exe").c_str(), O_RDONLY | O_CLOEXEC);
    return ::open(process.programs[index].path.c_str(), O_RDONLY | O_CLOEXEC);
}

std::optional<FileIdentity> ProcProcessTable::ownProgram() {
    return fileIdentityAt("/proc/self/exe");
}

int ProcProcessTable::openOwnProgram() {
    return ::open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
}

Termination ProcProcessTable::terminate(pid_t pid, std::uint64_t startTime) {
    if (pid <= 1 || pid == self_) return Termination::refused;
    // The pidfd pins the process: after the checks below, a signal through it cannot reach another
    // process that took over the pid.
    Fd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    if (!pidfd.valid() && errno == ESRCH) return Termination::gone;
    if (!pidfd.valid() && errno != ENOSYS) return Termination::refused;

    Fd procFd(::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!procFd.valid()) return Termination::refused;
    const std::string name = std::to_string(pid);
    auto stat = readAt(procFd.get(), name + "/stat", kMaxSmallFileBytes);
    auto fields = stat ? parseStat(*stat) : std::nullopt;
    if (!fields || fields->startTime != startTime || fields->state == 'Z' || fields->state == 'X')
        return Termination::gone;
    struct stat st {};
    if (::fstatat(procFd.get(), name.c_str(), &st, 0) != 0) return Termination::gone;
    if (st.st_uid != uid_) return Termination::refused;

    auto send = [&](int signal) {
        // A kernel without pidfds (before 5.3): the start time was checked just now.
        return pidfd.valid() ? ::syscall(SYS_pidfd_send_signal, pidfd.get(), signal, nullptr, 0) == 0
                             : ::kill(pid, signal) == 0;
    };
    if (send(SIGKILL) || send(SIGTERM)) return Termination::signalled;
    return errno == ESRCH ? Termination::gone : Termination::refused;
}

}  // namespace kivo::app
