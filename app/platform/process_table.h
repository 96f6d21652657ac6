#pragma once
// The user's own running processes, as the app blocker sees them: what the launcher said about each
// one (its systemd app unit, the desktop file it was launched from) and the executable it runs, and a
// way to end one that cannot hit another process that reused its pid. Production reads /proc
// (ProcProcessTable); tests put a FakeProcessTable behind it.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kivo::app {

struct ProcessInfo {
    pid_t pid = 0;
    // Field 22 of /proc/<pid>/stat (clock ticks after boot): with the pid it names one process.
    std::uint64_t startTime = 0;
    // Desktop-file ids named by the systemd app unit the process lives in (app-…-<id>-<n>.scope,
    // app-…-<id>@<n>.service, snap.<snap>.<app>.…scope); usually one, empty outside such a unit.
    std::vector<std::string> unitAppIds;
    // GIO_LAUNCHED_DESKTOP_FILE from its environment: the desktop file it was launched from.
    std::optional<std::string> launchedDesktopFile;
    // The real path of the executable it runs (/proc/<pid>/exe).
    std::optional<std::string> executable;

    bool operator==(const ProcessInfo&) const = default;
};

enum class Termination {
    signalled,  // the signal was delivered
    refused,    // the process is there, but it may not be or could not be signalled
    gone        // it has ended or is a zombie, or its pid now names another process
};

class ProcessTable {
public:
    virtual ~ProcessTable() = default;

    // Every live process of this user (owner of /proc/<pid> is our uid), never pid 1, this process
    // or a zombie.
    virtual std::vector<ProcessInfo> list() = 0;

    // Ends the process with this pid if it is still the one that started at `startTime` and still
    // ours (never pid 1 or this process): SIGKILL through a pidfd, SIGTERM only if that fails.
    virtual Termination terminate(pid_t pid, std::uint64_t startTime) = 0;
};

}  // namespace kivo::app
