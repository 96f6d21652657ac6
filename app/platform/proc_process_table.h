#pragma once
// ProcessTable over /proc. A poll must stay cheap while a block runs (four times a second):
//  - the facts of a process are read when it first shows up and again whenever its executable is
//    another file than at the last call (it exec'd: a new start, whatever its age); otherwise they
//    are kept, so a call costs one stat of /proc/<pid>/exe per process of ours;
//  - processes younger than a moment have their unit read again on every call, because a launcher
//    moves a fresh child into the app's unit only just after the fork;
//  - listing the /proc directory is the largest cost, so a call lists it only when a pid was handed
//    out since the last listing (the last pid in /proc/loadavg moved), and at least every
//    kFullScanEvery-th call, which also lets processes that ended leave the cache.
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

    // Processes younger than this have their unit read again on every list(): long enough for a
    // launcher to move a fresh child into the app's unit.
    static constexpr std::chrono::milliseconds kSettleTime{500};
    // One call in this many lists the directory even when no pid was handed out.
    static constexpr int kFullScanEvery = 4;

private:
    struct Cached {
        std::uint64_t inode = 0;  // d_ino of /proc/<pid>: a new process under the same pid gets a new one
        std::uint64_t startTime = 0;
        std::uint64_t seen = 0;  // the list() whose listing last showed it
        bool ours = false;
        bool settled = false;
        // /proc/<pid>/exe at the last look: another file means the process exec'd.
        std::optional<FileIdentity> exe;
        ProcessInfo info;
    };

    // Reads everything about a process (new, or exec'd); false when it is gone.
    bool readFresh(int procFd, pid_t pid, const std::string& name, Cached& c);
    // A process of ours seen before: has it exec'd, is it young, has the loader mapped its program?
    bool recheck(int procFd, pid_t pid, const std::string& name, Cached& c);
    void readUnit(int procFd, const std::string& name, Cached& c);
    void readEnvironment(int procFd, const std::string& name, Cached& c);
    void readLoaderPrograms(int procFd, const std::string& name, Cached& c);
    bool isLoader(int procFd, const std::string& name, const FileIdentity& exe);
    std::optional<long> lastPidHandedOut();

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
    std::unordered_map<pid_t, Cached> cache_;
    // The system's dynamic loaders (and their paths), found once; copies are found by content.
    std::vector<ProgramFile> loaders_;
    ExecutableHashes loaderHashes_;
    // What list() returns, built again only when a process came, went or changed.
    std::vector<ProcessInfo> result_;
    bool changed_ = true;
};

}  // namespace kivo::app
