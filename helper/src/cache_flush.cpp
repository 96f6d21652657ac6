/*
 * Starts the cache tools without a shell and bounds the time each may take.
 * ToolCacheFlusher::flush walks its tool list in order and hands each executable one to runTool,
 * which prepares a SpawnSetup, spawns the program and polls for its end until the deadline. The
 * tools run one after the other, so their limits add up: two tools at 2000 ms each can hold the
 * caller for about 4 s.
 */
#include "cache_flush.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

namespace kivo {
namespace {

constexpr std::chrono::milliseconds kWaitStep{5};

// The tools get an environment of our own, never the daemon's.
char* const kToolEnvironment[] = {const_cast<char*>("PATH=/usr/sbin:/usr/bin:/sbin:/bin"),
                                  const_cast<char*>("LC_ALL=C"), nullptr};

class SpawnSetup {
public:
    // Process group 0 makes the child the leader of a new group whose id is its own pid; the kill
    // of -pid in runTool relies on that.
    SpawnSetup() {
        ::posix_spawn_file_actions_init(&actions_);
        ::posix_spawnattr_init(&attributes_);
        for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
            ::posix_spawn_file_actions_addopen(&actions_, fd, "/dev/null", O_RDWR, 0);
        }
        // A blocked signal would stay blocked across exec, so the tool starts with an empty mask.
        sigset_t none;
        sigemptyset(&none);
        // The daemon ignores SIGPIPE, and ignored signals survive exec: give the tool the defaults.
        sigset_t defaults;
        sigfillset(&defaults);
        ::posix_spawnattr_setsigmask(&attributes_, &none);
        ::posix_spawnattr_setsigdefault(&attributes_, &defaults);
        ::posix_spawnattr_setpgroup(&attributes_, 0);
        ::posix_spawnattr_setflags(&attributes_,
                                   POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
    }
    ~SpawnSetup() {
        ::posix_spawn_file_actions_destroy(&actions_);
        ::posix_spawnattr_destroy(&attributes_);
    }
    // A copy would destroy the same spawn objects a second time.
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    const posix_spawn_file_actions_t* actions() const { return &actions_; }
    const posix_spawnattr_t* attributes() const { return &attributes_; }

private:
    posix_spawn_file_actions_t actions_;
    posix_spawnattr_t attributes_;
};

}  // namespace

ToolOutcome runTool(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                    std::chrono::milliseconds timeLimit) {
    std::vector<char*> argv;
    std::string programText = program.string();
    argv.push_back(programText.data());
    // argv points into programText and args, so both must stay alive and unchanged until
    // posix_spawn returns.
    std::vector<std::string> args = arguments;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    SpawnSetup setup;
    pid_t pid = 0;
    if (::posix_spawn(&pid, programText.c_str(), setup.actions(), setup.attributes(), argv.data(), kToolEnvironment) !=
        0) {
        return ToolOutcome::notStarted;
    }

    const auto deadline = std::chrono::steady_clock::now() + timeLimit;
    while (true) {
        int status = 0;
        pid_t done = ::waitpid(pid, &status, WNOHANG);
        // A result of 0 means the tool still runs. An error other than EINTR means there is no
        // child to wait for, which also counts as exited; the exit status is not looked at.
        if (done == pid || (done < 0 && errno != EINTR)) return ToolOutcome::exited;
        // Checked after waitpid, so a tool that has just ended at the deadline still counts as
        // exited.
        if (std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(kWaitStep);
    }
    // The group also holds whatever the tool started itself.
    ::kill(-pid, SIGKILL);
    // Reaps the killed tool, which would otherwise stay behind as a zombie.
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return ToolOutcome::killed;
}

ToolCacheFlusher::ToolCacheFlusher(std::vector<CacheTool> tools, std::chrono::milliseconds timeLimit)
    : tools_(std::move(tools)), timeLimit_(timeLimit) {}

std::vector<CacheTool> ToolCacheFlusher::systemTools(const std::filesystem::path& toolDirectory) {
    auto place = [&](const char* systemPath, const char* name) {
        return toolDirectory.empty() ? std::filesystem::path(systemPath) : toolDirectory / name;
    };
    return {
        {place("/usr/bin/resolvectl", "resolvectl"), {"flush-caches"}},
        {place("/usr/sbin/nscd", "nscd"), {"-i", "hosts"}},
    };
}

void ToolCacheFlusher::flush() {
    for (const CacheTool& tool : tools_) {
        // A tool that is not installed is passed over, and the outcome of the others is dropped.
        if (::access(tool.program.c_str(), X_OK) != 0) continue;
        runTool(tool.program, tool.arguments, timeLimit_);
    }
}

}  // namespace kivo
