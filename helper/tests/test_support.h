#pragma once
// Small helpers for the daemon's tests: temporary directories, files, and running programs.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kivo::test {

// A fresh directory under /tmp, removed with everything in it at the end of its scope.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

void writeFile(const std::filesystem::path& path, const std::string& content, mode_t mode = 0644);
std::string readFile(const std::filesystem::path& path);
// A /bin/sh script with the given body.
void writeScript(const std::filesystem::path& path, const std::string& body);

struct ProgramResult {
    int exitCode = -1;   // -1 when it did not exit normally
    std::string output;  // standard output
};

// A user to run a program as: that uid and primary gid, with no supplementary groups at all (like a
// session that started before the user joined any group).
struct RunAs {
    uid_t uid = 0;
    gid_t gid = 0;
};

// Runs a program and waits for it, with its standard output captured and its standard error passed
// through. `environment` replaces the environment when not empty.
ProgramResult runProgram(const std::vector<std::string>& argv, const std::vector<std::string>& environment = {});

// A started program whose standard output is collected when it is waited for.
class RunningProgram {
public:
    // Standard error goes to errorLog (appended) when one is named.
    RunningProgram(const std::vector<std::string>& argv, const std::vector<std::string>& environment = {},
                   const std::filesystem::path& errorLog = {}, const std::optional<RunAs>& as = std::nullopt);
    ~RunningProgram();
    RunningProgram(const RunningProgram&) = delete;
    RunningProgram& operator=(const RunningProgram&) = delete;
    bool exited();  // without waiting
    ProgramResult wait();
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    int output_ = -1;
    bool reaped_ = false;
    int status_ = 0;
};

// Polls `condition` until it holds or the limit passes; returns whether it held.
bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = std::chrono::seconds(10));

bool isRoot();

// Whether this run is CI's (CI=true), where a test must fail rather than skip for a missing tool or
// service.
bool inCi();

// Copies directories, regular files and links with their owners and modes; skips anything else.
void copyTree(const std::filesystem::path& from, const std::filesystem::path& to);

// The managed block of the hosts file for these names, in the daemon's format, as a test expects it.
std::string managedBlock(const std::vector<std::string>& names);

// This process's environment with the given entries added.
std::vector<std::string> environmentWith(const std::vector<std::string>& extra);

}  // namespace kivo::test
