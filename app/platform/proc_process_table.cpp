#include "platform/proc_process_table.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <string>

#include "platform/app_identity.h"

namespace kivo::app {
namespace {

constexpr std::size_t kMaxSmallFileBytes = 64 * 1024;
// Only GIO_LAUNCHED_DESKTOP_FILE is looked for; an environment larger than this is cut there.
constexpr std::size_t kMaxEnvironmentBytes = 256 * 1024;
constexpr std::string_view kLaunchedDesktopFile = "GIO_LAUNCHED_DESKTOP_FILE=";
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

std::optional<std::string> launchedDesktopFile(std::string_view environment) {
    std::size_t start = 0;
    while (start < environment.size()) {
        std::size_t end = environment.find('\0', start);
        if (end == std::string_view::npos) end = environment.size();
        std::string_view entry = environment.substr(start, end - start);
        if (entry.starts_with(kLaunchedDesktopFile) && entry.size() > kLaunchedDesktopFile.size())
            return std::string(entry.substr(kLaunchedDesktopFile.size()));
        start = end + 1;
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

}  // namespace

ProcProcessTable::ProcProcessTable(std::string procRoot)
    : root_(std::move(procRoot)), uid_(::getuid()), self_(::getpid()), ticksPerSecond_(::sysconf(_SC_CLK_TCK)) {
    if (ticksPerSecond_ <= 0) ticksPerSecond_ = 100;
    settleTicks_ = static_cast<std::uint64_t>(kSettleTime.count()) * static_cast<std::uint64_t>(ticksPerSecond_) / 1000;
}

void ProcProcessTable::readHints(int procFd, const std::string& name, Cached& c, bool withEnvironment) {
    if (auto cgroup = readAt(procFd, name + "/cgroup", kMaxSmallFileBytes))
        c.info.unitAppIds = appIdsFromCgroup(*cgroup);
    if (!withEnvironment) return;
    c.info.launchedDesktopFile.reset();
    if (auto environment = readAt(procFd, name + "/environ", kMaxEnvironmentBytes))
        c.info.launchedDesktopFile = launchedDesktopFile(*environment);
}

bool ProcProcessTable::readFresh(int procFd, pid_t pid, const std::string& name, Cached& c) {
    auto stat = readAt(procFd, name + "/stat", kMaxSmallFileBytes);
    auto fields = stat ? parseStat(*stat) : std::nullopt;
    struct stat st {};
    if (!fields || ::fstatat(procFd, name.c_str(), &st, 0) != 0) return false;  // gone meanwhile
    c.startTime = fields->startTime;
    c.owner = st.st_uid;
    c.settled = fields->startTime + settleTicks_ <= now_;
    c.ours =
        st.st_uid == uid_ && fields->state != 'Z' && fields->state != 'X' && (fields->flags & kKernelThreadFlag) == 0;
    c.info = ProcessInfo{};
    if (!c.ours) return true;
    c.info.pid = pid;
    c.info.startTime = fields->startTime;
    c.info.executable = executableAt(procFd, name);
    readHints(procFd, name, c, true);
    return true;
}

bool ProcProcessTable::refreshYoung(int procFd, pid_t pid, const std::string& name, Cached& c) {
    c.settled = c.startTime + settleTicks_ <= now_;
    struct stat st {};
    if (::fstatat(procFd, name.c_str(), &st, 0) != 0) return false;
    // An exec (a new program, environment, perhaps owner) shows in the exe link: read it all again.
    // Otherwise only the unit can have changed, and only while it names no app.
    if (st.st_uid != c.owner) return readFresh(procFd, pid, name, c);
    if (!c.ours) return true;
    if (executableAt(procFd, name) != c.info.executable) return readFresh(procFd, pid, name, c);
    if (c.info.unitAppIds.empty()) readHints(procFd, name, c, false);
    return true;
}

ProcProcessTable::~ProcProcessTable() {
    if (dir_) ::closedir(dir_);
    if (loadavgFd_ >= 0) ::close(loadavgFd_);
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

std::vector<ProcessInfo> ProcProcessTable::list() {
    if (!dir_) {
        dir_ = ::opendir(root_.c_str());
        if (!dir_) return {};
        lastPid_.reset();
    }
    const int procFd = ::dirfd(dir_);
    now_ = bootTicksNow(ticksPerSecond_);
    ++pass_;
    // Read before the listing: a process that starts during it moves the pid, and the next call
    // lists again.
    const std::optional<long> lastPid = lastPidHandedOut();
    const bool listing = !lastPid || lastPid != lastPid_ || ++sinceListing_ >= kFullScanEvery;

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
                present = readFresh(procFd, pid, e->d_name, c);
            } else if (!c.settled) {
                present = refreshYoung(procFd, pid, e->d_name, c);
            }
            if (!present) {
                cache_.erase(it);
                continue;
            }
            c.seen = pass_;
        }
        // What the listing did not show has ended.
        std::erase_if(cache_, [this](const auto& entry) { return entry.second.seen != pass_; });
    } else {
        // No new process: only the young ones may have changed.
        for (auto it = cache_.begin(); it != cache_.end();) {
            Cached& c = it->second;
            if (!c.settled && !refreshYoung(procFd, it->first, std::to_string(it->first), c)) {
                it = cache_.erase(it);
            } else {
                ++it;
            }
        }
    }

    std::vector<ProcessInfo> result;
    result.reserve(cache_.size());
    for (const auto& [pid, c] : cache_)
        if (c.ours) result.push_back(c.info);
    return result;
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
