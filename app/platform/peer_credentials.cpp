#include "platform/peer_credentials.h"

#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "install_identity.h"

namespace kivo::app {

std::optional<PeerCredentials> peerCredentials(int socketFd) {
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (::getsockopt(socketFd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) return std::nullopt;
    if (length != sizeof credentials || credentials.pid <= 0) return std::nullopt;
    return PeerCredentials{credentials.pid, credentials.uid, credentials.gid};
}

ProgramIdentity ownProgramIdentity() {
    ProgramIdentity result;
    if (auto identity = identifyExecutable("/proc/self/exe")) {
        result.readable = true;
        result.identifier = identity->identifier;
    }
    return result;
}

std::optional<PeerProcess> PeerProcess::ofSocket(int socketFd) {
    const std::optional<PeerCredentials> credentials = peerCredentials(socketFd);
    if (!credentials) return std::nullopt;
    // Through syscall(): the glibc 2.36 header declares pidfd_open without C linkage for C++.
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, credentials->pid, 0));
    if (pidfd < 0) return std::nullopt;
    PeerProcess peer(*credentials, pidfd);
    // The pid may already name another process when the one that connected has ended; then the
    // pidfd we just got is about that other one.
    if (!peer.running()) return std::nullopt;
    return peer;
}

PeerProcess::PeerProcess(PeerProcess&& other) noexcept
    : credentials_(other.credentials_), pidfd_(std::exchange(other.pidfd_, -1)) {}

PeerProcess& PeerProcess::operator=(PeerProcess&& other) noexcept {
    if (this != &other) {
        if (pidfd_ >= 0) ::close(pidfd_);
        credentials_ = other.credentials_;
        pidfd_ = std::exchange(other.pidfd_, -1);
    }
    return *this;
}

PeerProcess::~PeerProcess() {
    if (pidfd_ >= 0) ::close(pidfd_);
}

bool PeerProcess::running() const {
    // A pidfd becomes readable when its process has ended (also while it is a zombie).
    pollfd p{pidfd_, POLLIN, 0};
    int ready;
    do {
        ready = ::poll(&p, 1, 0);
    } while (ready < 0 && errno == EINTR);
    return ready == 0;
}

ProgramMatch PeerProcess::program() const {
    struct stat own {};
    // stat() follows the link to the executable file itself, also to one since deleted.
    if (::stat("/proc/self/exe", &own) != 0) return ProgramMatch::other;
    struct stat theirs {};
    const std::string link = "/proc/" + std::to_string(credentials_.pid) + "/exe";
    const bool readable = ::stat(link.c_str(), &theirs) == 0;
    const int error = errno;
    // Everything was read through the pid: it described our peer only if the peer still runs.
    if (!running()) return ProgramMatch::gone;
    if (!readable) return error == EACCES || error == EPERM ? ProgramMatch::hidden : ProgramMatch::gone;
    return theirs.st_dev == own.st_dev && theirs.st_ino == own.st_ino ? ProgramMatch::same : ProgramMatch::other;
}

bool processDumpable() { return ::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) == 1; }

bool setProcessDumpable(bool dumpable) { return ::prctl(PR_SET_DUMPABLE, dumpable ? 1 : 0, 0, 0, 0) == 0; }

}  // namespace kivo::app
