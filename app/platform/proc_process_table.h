#pragma once
// ProcessTable over /proc. A poll must stay cheap while a block runs (four times a second):
//  - the facts of a process are read once, when it first shows up, and kept while its /proc entry
//    stays the same; processes younger than a moment are looked at again on every call, because a
//    launcher moves a fresh child into the app's unit and a shell child execs its program only just
//    after the fork;
//  - listing the /proc directory is the largest cost, so a call lists it only when a pid was handed
//    out since the last listing (the last pid in /proc/loadavg moved), and at least every
//    kFullScanEvery-th call, which also lets processes that ended leave the cache.

#include <dirent.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

#include "platform/process_table.h"

namespace kivo::app {

class ProcProcessTable final : public ProcessTable {
public:
    // `procRoot` exists for tests of the reader; production reads "/proc".
    explicit ProcProcessTable(std::string procRoot = "/proc");
    ~ProcProcessTable() override;
    ProcProcessTable(const ProcProcessTable&) = delete;
    ProcProcessTable& operator=(const ProcProcessTable&) = delete;

    std::vector<ProcessInfo> list() override;
    Termination terminate(pid_t pid, std::uint64_t startTime) override;

    // Processes younger than this are looked at again on every list(): long enough for a launcher to
    // move a fresh child into the app's unit and for a forked shell child to exec its program.
    static constexpr std::chrono::milliseconds kSettleTime{500};
    // One call in this many lists the directory even when no pid was handed out.
    static constexpr int kFullScanEvery = 4;

private:
    struct Cached {
        std::uint64_t inode = 0;  // d_ino of /proc/<pid>: a new process under the same pid gets a new one
        std::uint64_t startTime = 0;
        std::uint64_t seen = 0;  // the list() whose listing last showed it
        uid_t owner = 0;
        bool ours = false;
        bool settled = false;
        ProcessInfo info;
    };

    // Reads everything about a process seen for the first time; false when it is gone.
    bool readFresh(int procFd, pid_t pid, const std::string& name, Cached& c);
    // A young process: has it exec'd, changed its owner, or been moved into an app's unit?
    bool refreshYoung(int procFd, pid_t pid, const std::string& name, Cached& c);
    void readHints(int procFd, const std::string& name, Cached& c, bool withEnvironment);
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
};

}  // namespace kivo::app
