#pragma once
// Who is at the other end of a local socket, as the kernel reports it, and which program a process
// runs (the identifier embedded in its executable). The single-instance socket trusts only its own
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
ProgramIdentity programIdentity(pid_t pid);
// The same for this process (/proc/self/exe).
ProgramIdentity ownProgramIdentity();

}  // namespace kivo::app
