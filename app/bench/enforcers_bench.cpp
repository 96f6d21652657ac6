// What the app blocker costs and how fast it is: one poll over the real /proc (list and identify
// every process of ours), then the figures that matter to the user, with 150 processes of ours
// running besides: the time from a blocked program's start to its end (median and max of 20
// launches at random moments of the poll cycle; goal: max <= 0.3 s) and the blocker's CPU while a
// block is active (goal <= 0.2 % of one core), also with 150 processes of another user besides.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <random>
#include <set>

#include "agent/app_blocker.h"
#include "platform/app_identity.h"
#include "platform/proc_process_table.h"
#include "platform/process_table.h"

extern char** environ;

namespace {

using namespace kivo::app;

constexpr int kLaunches = 20;
constexpr int kOwnProcesses = 150;
constexpr const char* kAppId = "kivo-bench-sleepy";

// A desktop entry whose program is a renamed copy of /bin/sleep, made unlike any other sleep by a
// tail of its own: a copy of it is the same app, and the blocker compares content.
struct BlockedProgram {
    QTemporaryDir dir;
    QString program;
    std::vector<QString> dirs;

    BlockedProgram() {
        QDir().mkpath(dir.path() + "/applications");
        program = dir.path() + "/" + kAppId;
        QFile::copy("/bin/sleep", program);
        QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QFile tail(program);
        tail.open(QIODevice::Append);
        tail.write(QByteArray("kivo benchmark ") + dir.path().toUtf8());
        tail.close();
        QFile entry(dir.path() + "/applications/" + kAppId + ".desktop");
        entry.open(QIODevice::WriteOnly);
        entry.write(("[Desktop Entry]\nType=Application\nName=Bench\nExec=" + program + " 30\n").toUtf8());
        entry.close();
        dirs = {dir.path() + "/applications"};
        for (const QString& d : DesktopEntryIndex::standardDirectories()) dirs.push_back(d);
    }
};

BlockedProgram& blockedProgram() {
    static BlockedProgram p;
    return p;
}

double cpuSeconds(clockid_t clock = CLOCK_PROCESS_CPUTIME_ID) {
    timespec t{};
    ::clock_gettime(clock, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// The real table, counting the polls that reach it.
class CountingTable final : public ProcessTable {
public:
    const std::vector<ProcessInfo>& list() override {
        ++polls;
        const double before = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
        const auto& result = table.list();
        const double listed = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
        listCpu += listed - before;
        processes = result.size();
        std::set<std::pair<pid_t, std::uint64_t>> seen;
        for (const ProcessInfo& p : result) {
            seen.emplace(p.pid, p.startTime);
            if (!last.count({p.pid, p.startTime})) ++started;
        }
        last = std::move(seen);
        countingCpu += cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - listed;
        return result;
    }
    Termination terminate(pid_t pid, std::uint64_t startTime) override { return table.terminate(pid, startTime); }
    int openProgram(const ProcessInfo& process, std::size_t index) override {
        return table.openProgram(process, index);
    }
    std::optional<FileIdentity> ownProgram() override { return table.ownProgram(); }
    int openOwnProgram() override { return table.openOwnProgram(); }
    void watchPrograms(const std::vector<std::string>& paths) override { table.watchPrograms(paths); }

    ProcProcessTable table;
    int polls = 0;
    double listCpu = 0;  // seconds spent reading /proc
    // Seconds spent counting the processes that started: the benchmark's work, not the blocker's.
    double countingCpu = 0;
    std::size_t processes = 0;
    // Processes that started between two polls (the churn that a poll has to read).
    int started = 0;
    std::set<std::pair<pid_t, std::uint64_t>> last;
};

void BM_OnePoll(benchmark::State& state) {
    DesktopEntryIndex index(blockedProgram().dirs);
    ProcProcessTable table;
    std::size_t processes = 0;
    for (auto _ : state) {
        const auto& list = table.list();
        processes = list.size();
        for (const ProcessInfo& p : list) benchmark::DoNotOptimize(appIdsOf(p, index));
    }
    state.counters["processes"] = double(processes);
}
BENCHMARK(BM_OnePoll)->Unit(benchmark::kMicrosecond);

pid_t spawn(const QString& program, const char* seconds = "30") {
    const QByteArray path = QFile::encodeName(program);
    std::vector<char*> env;
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "GIO_LAUNCHED_DESKTOP_FILE=", 26) != 0) env.push_back(*e);
    env.push_back(nullptr);
    char* argv[] = {const_cast<char*>(path.constData()), const_cast<char*>(seconds), nullptr};
    pid_t pid = -1;
    if (::posix_spawn(&pid, path.constData(), nullptr, nullptr, argv, env.data()) != 0) return -1;
    return pid;
}

// Waits a random part of the poll cycle.
void waitRandomPhase(std::mt19937& random) {
    QEventLoop loop;
    std::uniform_int_distribution<int> phase(0, int(AppBlocker::kPollInterval.count()));
    QTimer::singleShot(phase(random), &loop, &QEventLoop::quit);
    loop.exec();
}

// Seconds from `clock`'s start until the process `pid` has ended (-1: not within 10 s; then it is
// killed here), with the blocker running meanwhile.
double secondsUntilEnded(pid_t pid, const QElapsedTimer& clock) {
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    double seconds = -1;
    {
        QEventLoop loop;
        // A pidfd turns readable when its process ends: that moment, without polling here.
        QSocketNotifier ended(pidfd, QSocketNotifier::Read);
        QObject::connect(&ended, &QSocketNotifier::activated, &loop, [&] {
            seconds = double(clock.nsecsElapsed()) / 1e9;
            loop.quit();
        });
        QTimer::singleShot(10000, &loop, &QEventLoop::quit);
        loop.exec();
    }
    ::close(pidfd);
    if (seconds < 0) ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return seconds;
}

// Starts the program at a random moment of the poll cycle and measures until it has ended.
double launchToKillSeconds(const QString& program, std::mt19937& random) {
    waitRandomPhase(random);
    QElapsedTimer clock;
    clock.start();
    const pid_t pid = spawn(program);
    if (pid < 0) return -1;
    return secondsUntilEnded(pid, clock);
}

// A shell that has run for longer than a moment execs the program when told to (at a random moment
// of the poll cycle): measured from the telling until it has ended.
double execToKillSeconds(const QString& program, std::mt19937& random) {
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return -1;
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, pipeFds[0], STDIN_FILENO);
    const QByteArray path = QFile::encodeName(program);
    char shell[] = "/bin/sh", dashC[] = "-c", script[] = "read line; exec \"$0\" 30";
    char* argv[] = {shell, dashC, script, const_cast<char*>(path.constData()), nullptr};
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, shell, &actions, nullptr, argv, environ);
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[0]);
    if (spawned != 0) {
        ::close(pipeFds[1]);
        return -1;
    }
    // Older than a moment, and looked at by a few polls: no longer watched closely.
    QEventLoop loop;
    QTimer::singleShot(int(ProcProcessTable::kSettleTime.count() + 3 * AppBlocker::kPollInterval.count()), &loop,
                       &QEventLoop::quit);
    loop.exec();
    waitRandomPhase(random);
    QElapsedTimer clock;
    clock.start();
    const bool told = ::write(pipeFds[1], "\n", 1) == 1;
    ::close(pipeFds[1]);
    if (!told) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        return -1;
    }
    return secondsUntilEnded(pid, clock);
}

// Median and max of the times (sorted here), and whether every one ended.
struct Spread {
    double median = 0, max = 0, min = 0;
    bool allEnded = true;
};
Spread spreadOf(std::vector<double>& times) {
    std::sort(times.begin(), times.end());
    const std::size_t n = times.size();
    const double median = n % 2 ? times[n / 2] : (times[n / 2 - 1] + times[n / 2]) / 2;
    return {median, times.back(), times.front(), times.front() >= 0};
}

std::vector<pid_t> startOwnProcesses() {
    // Processes of ours that the blocker watches but leaves alone, as a desktop session has them.
    std::vector<pid_t> others;
    for (int i = 0; i < kOwnProcesses; ++i) others.push_back(spawn("/bin/sleep", "600"));
    return others;
}

// Processes of another user (root's daemons in a session): the blocker looks at their owner about
// once a second, in case one becomes ours.
std::vector<pid_t> startOtherUsersProcesses() {
    std::vector<pid_t> others;
    char setpriv[] = "/usr/bin/setpriv", uid[] = "--reuid=65534", gid[] = "--regid=65534", groups[] = "--clear-groups",
         sleep[] = "/bin/sleep", seconds[] = "600";
    char* argv[] = {setpriv, uid, gid, groups, sleep, seconds, nullptr};
    for (int i = 0; i < kOwnProcesses; ++i) {
        pid_t pid = -1;
        if (::posix_spawn(&pid, setpriv, nullptr, nullptr, argv, environ) == 0) others.push_back(pid);
    }
    return others;
}

void endProcesses(const std::vector<pid_t>& others) {
    for (pid_t pid : others) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
}

// The blocker polling with a block active and nothing to end: this process does nothing else, so
// the main thread's CPU time is the blocker's (with the event loop that runs it).
void reportCpu(CountingTable& table, const AppBlocker& blocker, bool shortRun, const char* where) {
    const int windowMs = shortRun ? 2000 : 10000;
    {
        // The processes have run for longer than a moment, as in a session: the ones just started
        // are looked at on every poll until then.
        QEventLoop settling;
        QTimer::singleShot(int(ProcProcessTable::kSettleTime.count() + 2 * AppBlocker::kPollInterval.count()),
                           &settling, &QEventLoop::quit);
        settling.exec();
    }
    QEventLoop loop;
    QTimer::singleShot(windowMs, &loop, &QEventLoop::quit);
    QElapsedTimer wall;
    wall.start();
    const int pollsBefore = table.polls;
    table.list();
    const int startedBefore = table.started;
    const double listBefore = table.listCpu;
    const int hashedBefore = blocker.filesHashed();
    const double countingBefore = table.countingCpu;
    const double cpuBefore = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    loop.exec();
    const double counting = table.countingCpu - countingBefore;
    const double cpu = cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - cpuBefore - counting;
    const double seconds = double(wall.nsecsElapsed()) / 1e9;
    const int polls = table.polls - pollsBefore - 1;
    const int started = table.started - startedBefore;
    std::printf(
        "enforcers: blocker CPU while a block is active, %s: %.3f %% of one core (goal <= 0.2 %%): %d polls in "
        "%.1f s, %.0f us each (%.0f us reading /proc; the benchmark's own counting, %.0f us, left out), %zu own "
        "processes, %.1f started per poll, %d files hashed\n",
        where, 100.0 * cpu / seconds, polls, seconds, polls ? 1e6 * cpu / polls : 0.0,
        polls ? 1e6 * (table.listCpu - listBefore) / polls : 0.0, polls ? 1e6 * counting / polls : 0.0,
        table.processes, polls ? double(started) / polls : 0.0, blocker.filesHashed() - hashedBefore);
}

void reportFigures(bool shortRun) {
    BlockedProgram& blocked = blockedProgram();
    const std::vector<pid_t> others = startOwnProcesses();
    DesktopEntryIndex index(blocked.dirs);
    CountingTable table;
    AppBlocker blocker(table, index);
    int notices = 0;
    blocker.onBlocked = [&](const std::string&, const std::string&) { ++notices; };
    blocker.update({kAppId});

    std::mt19937 random(20240611);
    std::vector<double> times;
    for (int i = 0; i < kLaunches; ++i) times.push_back(launchToKillSeconds(blocked.program, random));
    const Spread launch = spreadOf(times);
    std::printf("enforcers: launch to kill over %d launches: median %.3f s, max %.3f s (min %.3f s; goal: max <= "
                "0.3 s), %d own processes besides%s\n",
                kLaunches, launch.median, launch.max, launch.min, kOwnProcesses,
                launch.allEnded ? "" : " -- SOME LAUNCHES WERE NOT ENDED");
    std::printf("enforcers: notices: %d for %d launches\n", notices, kLaunches);

    // An exec in a process older than a moment: of the blocked program (watched: seen at the next
    // poll), and of a copy of it (nobody watches the copy: seen when every executable is looked at).
    const QString copy = blocked.dir.path() + "/copy-of-" + kAppId;
    QFile::copy(blocked.program, copy);
    const int execs = shortRun ? 2 : 10;
    for (const auto& [what, program] : {std::pair{"the blocked program (watched)", blocked.program},
                                        std::pair{"a copy of it (not watched)", copy}}) {
        std::vector<double> execTimes;
        for (int i = 0; i < execs; ++i) execTimes.push_back(execToKillSeconds(program, random));
        const Spread exec = spreadOf(execTimes);
        std::printf("enforcers: exec in a running shell to kill, %s, over %d: median %.3f s, max %.3f s (min %.3f "
                    "s)%s\n",
                    what, execs, exec.median, exec.max, exec.min, exec.allEnded ? "" : " -- SOME WERE NOT ENDED");
    }

    // As root every root process of this machine is "own", and other work starts new ones all the
    // time: this figure is the machine's, the next one a session's.
    reportCpu(table, blocker, shortRun, "this machine as it is");
    blocker.update({});
    endProcesses(others);
}

// In a private pid namespace with its own /proc: the blocker sees the 150 processes of ours and
// nothing else, as in a user's session where no build runs beside it.
void reportCpuInPrivatePids(bool shortRun) {
    BlockedProgram& blocked = blockedProgram();
    const std::vector<pid_t> others = startOwnProcesses();
    DesktopEntryIndex index(blocked.dirs);
    CountingTable table;
    AppBlocker blocker(table, index);
    blocker.update({kAppId});
    reportCpu(table, blocker, shortRun, "150 own processes alone (private pid namespace)");
    const std::vector<pid_t> otherUsers = startOtherUsersProcesses();
    reportCpu(table, blocker, shortRun, "150 own and 150 of another user (private pid namespace)");
    blocker.update({});
    endProcesses(otherUsers);
    endProcesses(others);
}

// Runs this program again under `unshare --pid --fork --mount-proc` for reportCpuInPrivatePids.
void runInPrivatePids(const char* self, bool shortRun) {
    if (::getuid() != 0 || ::access("/usr/bin/unshare", X_OK) != 0) {
        std::printf("enforcers: blocker CPU with 150 own processes alone: not measured (needs root and unshare)\n");
        return;
    }
    std::fflush(stdout);
    char unshare[] = "/usr/bin/unshare";
    char pid[] = "--pid", fork[] = "--fork", proc[] = "--mount-proc", mode[] = "--private-pids", brief[] = "--short";
    std::vector<char*> argv = {unshare, pid, fork, proc, const_cast<char*>(self), mode};
    if (shortRun) argv.push_back(brief);
    argv.push_back(nullptr);
    pid_t child = -1;
    if (::posix_spawn(&child, unshare, nullptr, nullptr, argv.data(), environ) != 0) return;
    ::waitpid(child, nullptr, 0);
}

}  // namespace

int main(int argc, char** argv) {
    bool shortRun = false, privatePids = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--benchmark_min_time", 20) == 0 || std::strcmp(argv[i], "--short") == 0)
            shortRun = true;
        if (std::strcmp(argv[i], "--private-pids") == 0) privatePids = true;
    }
    QCoreApplication app(argc, argv);
    if (privatePids) {
        reportCpuInPrivatePids(shortRun);
        return 0;
    }
    char self[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    self[n > 0 ? n : 0] = '\0';
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    reportFigures(shortRun);
    if (n > 0) runInPrivatePids(self, shortRun);
    return 0;
}
