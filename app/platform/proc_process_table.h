#pragma once
// ProcessTable over /proc. A poll must stay cheap while a block runs (four times a second):
//  - the facts of a process are read when it first shows up and again whenever its executable is
//    another file than at the last look (it exec'd: a new start, whatever its age); otherwise they
//    are kept;
//  - whether a process exec'd costs one stat of /proc/<pid>/exe, a few microseconds, which for every
//    process at every call was most of a poll's cost. So it is looked at on every call only while
//    the process is younger than a moment (a launcher forks, then execs) and when a watched program
//    was opened since the last call (execve opens the file it runs, and the kernel tells an
//    inotify watch on that file, whatever link, bind mount or path led to it), and the call after
//    (the exec may not have switched the program yet when the poll comes); otherwise every process
//    is looked at on every kExecCheckEvery-th call, which catches an exec of a file nobody watches
//    (a copy of a blocked program). The dynamic loaders are not watched: every dynamic program of
//    every user opens one when it starts, which would make every call look at everything again;
//  - processes younger than a moment have their unit read again on every call, because a launcher
//    moves a fresh child into the app's unit only just after the fork;
//  - the files a process maps as code are read once per start or exec, when its libraries are in:
//    a look that finds nothing but its executable and the dynamic loader mapped (the exec has only
//    just happened) reads them again at the next look while it is young; the loader run by hand,
//    until it has mapped the program it runs. A moment counts from the start, from an exec, and
//    from the moment a process became ours;
//  - ownership is not decided once: another user's process may become ours (it exec'd, or a root
//    launcher dropped to our user), so its owner (one stat of /proc/<pid>) is looked at again
//    whenever ours have their executable looked at, and more is read only when it is ours now.
//    Kernel threads and zombies are left out for good;
//  - listing the /proc directory is the next cost, so a call lists it only when a pid was handed
//    out since the last listing (the last pid in /proc/loadavg moved: no process can start without
//    that), and, to be safe, every kFullScanEvery-th call. Processes that ended leave the cache at
//    the next look at their executable.
// The dynamic loader run by hand (`ld-linux… PROGRAM`, also a copy of it) is a launcher: such a
// process is listed with the code files the loader mapped, the program among them.

#include <dirent.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/executable_hashes.h"
#include "platform/process_table.h"

namespace kivo::app {

class ProcProcessTable final : public ProcessTable {
public:
    // `procRoot` exists for tests of the reader; production reads "/proc".
    explicit ProcProcessTable(std::string procRoot = "/proc");
    ~ProcProcessTable() override;
    ProcProcessTable(const ProcProcessTable&) = delete;
    ProcProcessTable& operator=(const ProcProcessTable&) = delete;

    const std::vector<ProcessInfo>& list() override;
    Termination terminate(pid_t pid, std::uint64_t startTime) override;
    int openProgram(const ProcessInfo& process, std::size_t index) override;
    std::optional<FileIdentity> ownProgram() override;
    int openOwnProgram() override;
    void watchPrograms(const std::vector<std::string>& paths) override;

    // How many calls looked at every process's executable so far.
    std::uint64_t execChecks() const { return execChecks_; }

    // Processes younger than this have their unit read again on every list(): long enough for a
    // launcher to move a fresh child into the app's unit.
    static constexpr std::chrono::milliseconds kSettleTime{500};
    // One call in this many lists the directory even when no pid was handed out.
    static constexpr int kFullScanEvery = 16;
    // One call in this many looks at every process's executable even when no watched program was
    // opened: an exec of another file in a process older than kSettleTime is listed within this
    // many calls (about a second at the blocker's pace).
    static constexpr int kExecCheckEvery = 4;

private:
    struct Cached {
        std::uint64_t inode = 0;  // d_ino of /proc/<pid>: a new process under the same pid gets a new one
        std::uint64_t startTime = 0;
        // Boot ticks from which it counts as started: its start, its last exec, or when it became ours.
        std::uint64_t since = 0;
        std::uint64_t seen = 0;  // the list() whose listing last showed it
        bool ours = false;
        // Not ours, but it may become ours: anything but a kernel thread or a zombie.
        bool mayBecomeOurs = false;
        // Older than a moment (counted from `since`).
        bool settled = false;
        // Its maps showed nothing but its executable and the dynamic loader: read them again.
        bool mapsPending = false;
        // /proc/<pid>/exe at the last look: another file means the process exec'd.
        std::optional<FileIdentity> exe;
        ProcessInfo info;
    };

    // Reads everything about a process; false when it is gone. `restarted`: it is known already and
    // exec'd or became ours, a new start now whatever its age.
    bool readFresh(int procFd, pid_t pid, const std::string& name, Cached& c, bool restarted);
    // A process of ours seen before: has it exec'd, is it young, has it loaded its libraries?
    bool recheck(int procFd, pid_t pid, const std::string& name, Cached& c);
    // A process that was not ours: is it now? False when it is gone.
    bool recheckOwner(int procFd, pid_t pid, const std::string& name, Cached& c);
    // Whether this call looks at the process again.
    bool due(const Cached& c, bool execCheck) const;
    void readUnit(int procFd, const std::string& name, Cached& c);
    void readEnvironment(int procFd, const std::string& name, Cached& c);
    // For an interpreter running `executable`: the file its script argument names.
    void readScript(int procFd, const std::string& name, const std::string& executable, Cached& c);
    // The files it maps as code; for the loader run by hand, its programs too.
    void readMaps(int procFd, const std::string& name, Cached& c);
    bool isSystemLoader(const FileIdentity& file) const;
    bool isLoader(int procFd, const std::string& name, const FileIdentity& exe);
    std::optional<long> lastPidHandedOut();
    // Whether this call looks at every process's executable.
    bool execCheckDue();
    // Whether a watched program was opened (or a watched file went) since the last call.
    bool watchedProgramOpened();
    void addWatches();
    // A process of ours whose executable is looked at on every call: young, or the loader still
    // mapping its program.
    static bool watchedClosely(const Cached& c) { return !c.settled || (c.info.byLoader && c.mapsPending); }

    std::string root_;
    uid_t uid_;
    pid_t self_;
    long ticksPerSecond_;
    std::uint64_t settleTicks_;
    std::uint64_t now_ = 0;
    std::uint64_t pass_ = 0;
    DIR* dir_ = nullptr;
    int loadavgFd_ = -1;
    // The last pid handed out, at the last listing.
    std::optional<long> lastPid_;
    int sinceListing_ = 0;
    // The watched program files (see watchPrograms) and the inotify descriptor watching them.
    std::vector<std::string> watchedPaths_;
    int inotifyFd_ = -1;
    // A program could not be watched: every call looks at every executable, as without watches.
    bool watchesIncomplete_ = false;
    // A watched file went (replaced by an update, say): the paths are watched again.
    bool rewatch_ = false;
    int sinceExecCheck_ = 0;
    bool execCheckAgain_ = false;
    std::uint64_t execChecks_ = 0;
    std::unordered_map<pid_t, Cached> cache_;
    // The system's dynamic loaders (and their paths), found once; copies are found by content.
    std::vector<ProgramFile> loaders_;
    ExecutableHashes loaderHashes_;
    // What list() returns, built again only when a process came, went or changed.
    std::vector<ProcessInfo> result_;
    bool changed_ = true;
};

}  // namespace kivo::app
