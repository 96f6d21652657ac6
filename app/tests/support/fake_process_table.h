#pragma once
// A process table whose processes a test sets; terminate() removes a process that is still there
// with that start time (gone otherwise), and records every call.

#include <algorithm>
#include <utility>
#include <vector>

#include "platform/process_table.h"

namespace kivo::app::test {

class FakeProcessTable final : public ProcessTable {
public:
    std::vector<ProcessInfo> processes;
    // Every terminate() call: (pid, start time).
    std::vector<std::pair<pid_t, std::uint64_t>> terminated;
    int listCalls = 0;
    // When false, terminate() is refused and leaves the process.
    bool terminateSucceeds = true;
    // Processes that are listed but already ending: terminate() finds them gone.
    std::vector<pid_t> ending;

    std::vector<ProcessInfo> list() override {
        ++listCalls;
        return processes;
    }

    Termination terminate(pid_t pid, std::uint64_t startTime) override {
        terminated.emplace_back(pid, startTime);
        auto it = std::find_if(processes.begin(), processes.end(),
                               [&](const ProcessInfo& p) { return p.pid == pid && p.startTime == startTime; });
        if (it == processes.end() || std::find(ending.begin(), ending.end(), pid) != ending.end())
            return Termination::gone;
        if (!terminateSucceeds) return Termination::refused;
        processes.erase(it);
        return Termination::signalled;
    }

    // A process that runs `executable` with no launcher hints.
    ProcessInfo& add(pid_t pid, std::string executable, std::uint64_t startTime = 1000) {
        ProcessInfo p;
        p.pid = pid;
        p.startTime = startTime;
        p.executable = std::move(executable);
        processes.push_back(std::move(p));
        return processes.back();
    }
    // A process that a launcher put into the app unit of `appId`.
    ProcessInfo& addInUnit(pid_t pid, std::string appId, std::uint64_t startTime = 1000) {
        ProcessInfo& p = add(pid, "/usr/bin/unrelated", startTime);
        p.unitAppIds = {std::move(appId)};
        return p;
    }
};

}  // namespace kivo::app::test
