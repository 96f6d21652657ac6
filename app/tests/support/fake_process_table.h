#pragma once
// A process table whose processes a test sets; terminate() ends a process that is still there with
// that start time (gone otherwise), and records every call. Ended processes leave the list at the
// next list(), as they leave /proc.

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <utility>
#include <vector>

#include "fake_program_file.h"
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
    // The program kivo runs, and where its content is.
    std::optional<FileIdentity> own;
    std::string ownPath;
    // Ended since the last list().
    std::vector<std::pair<pid_t, std::uint64_t>> ended;
    // The program files the last watchPrograms() named.
    std::vector<std::string> watched;
    // openProgram() calls so far; the next `failingOpens` of them fail with EMFILE (no descriptor
    // left just now).
    int openCalls = 0;
    int failingOpens = 0;

    const std::vector<ProcessInfo>& list() override {
        ++listCalls;
        std::erase_if(processes, [this](const ProcessInfo& p) {
            return std::find(ended.begin(), ended.end(), std::pair{p.pid, p.startTime}) != ended.end();
        });
        ended.clear();
        return processes;
    }

    Termination terminate(pid_t pid, std::uint64_t startTime) override {
        terminated.emplace_back(pid, startTime);
        auto it = std::find_if(processes.begin(), processes.end(),
                               [&](const ProcessInfo& p) { return p.pid == pid && p.startTime == startTime; });
        if (it == processes.end() || std::find(ending.begin(), ending.end(), pid) != ending.end())
            return Termination::gone;
        if (!terminateSucceeds) return Termination::refused;
        ended.emplace_back(pid, startTime);
        return Termination::signalled;
    }

    // The file at the program's path: real files in tests that compare content.
    int openProgram(const ProcessInfo& process, std::size_t index) override {
        ++openCalls;
        if (failingOpens > 0) {
            --failingOpens;
            errno = EMFILE;
            return -1;
        }
        if (index >= process.programs.size()) return -1;
        return ::open(process.programs[index].path.c_str(), O_RDONLY | O_CLOEXEC);
    }

    std::optional<FileIdentity> ownProgram() override { return own; }
    int openOwnProgram() override { return ownPath.empty() ? -1 : ::open(ownPath.c_str(), O_RDONLY | O_CLOEXEC); }
    // Every exec is listed at the next list() here, watched or not.
    void watchPrograms(const std::vector<std::string>& paths) override { watched = paths; }

    // A process that runs the program at `path` (a fake file, see fakeProgramFile) with no hints.
    ProcessInfo& add(pid_t pid, const std::string& path, std::uint64_t startTime = 1000) {
        return addRunning(pid, ProgramFile{fakeProgramFile(path), path}, startTime);
    }
    ProcessInfo& addRunning(pid_t pid, ProgramFile program, std::uint64_t startTime = 1000) {
        ProcessInfo p;
        p.pid = pid;
        p.startTime = startTime;
        p.programs = {std::move(program)};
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
