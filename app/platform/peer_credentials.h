#pragma once
// Who is at the other end of a local socket, as the kernel reports it, and whether that process
// runs the very executable file this process runs. The single-instance socket trusts only its own
// user running its own program.

#include <sys/types.h>

#include <optional>
#include <string>

namespace kivo::app {

struct PeerCredentials {
    pid_t pid = 0;
    uid_t uid = 0;
    gid_t gid = 0;
};

// SO_PEERCRED of a connected Unix socket: for a client, the process that called connect(); for
// the connecting side, the process that called listen(). Nothing when the kernel gives none.
std::optional<PeerCredentials> peerCredentials(int socketFd);

// Which program a process runs, read from /proc/<pid>/exe.
struct ProgramIdentity {
    bool readable = false;                  // the executable could be opened
    std::optional<std::string> identifier;  // its embedded identifier, if any
};
// The same for this process (/proc/self/exe).
ProgramIdentity ownProgramIdentity();

// How the executable of another process compares with our own.
enum class ProgramMatch {
    same,    // the same file (device and inode) as /proc/self/exe
    other,   // another file
    hidden,  // the kernel does not show it: a process of our user that made itself non-dumpable,
             // as kivo does, shows its executable to root only
    gone,    // the process has ended (or was never there)
};

// The process at the other end of a connected Unix socket, held by a pidfd: the pid the kernel
// reported at connect() names the same process for as long as the pidfd says it runs, so what is
// read through the pid is checked against that afterwards.
class PeerProcess {
public:
    // Nothing when the kernel names no process or it has already ended.
    static std::optional<PeerProcess> ofSocket(int socketFd);

    PeerProcess(PeerProcess&& other) noexcept;
    PeerProcess& operator=(PeerProcess&& other) noexcept;
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;
    ~PeerProcess();

    pid_t pid() const { return credentials_.pid; }
    uid_t uid() const { return credentials_.uid; }
    // The pidfd: readable (poll) once the process has ended.
    int pidfd() const { return pidfd_; }
    bool running() const;
    // Whether it runs our executable file; `gone` also when it ended while being looked at.
    ProgramMatch program() const;

private:
    PeerProcess(PeerCredentials credentials, int pidfd) : credentials_(credentials), pidfd_(pidfd) {}

    PeerCredentials credentials_;
    int pidfd_ = -1;
};

// Whether this process is dumpable (its memory and /proc entries open to processes of its user).
bool processDumpable();
// Sets it; kivo is not dumpable, so no other process of its user can trace it or write its memory.
bool setProcessDumpable(bool dumpable);

}  // namespace kivo::app
