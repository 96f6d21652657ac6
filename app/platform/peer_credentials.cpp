#include "platform/peer_credentials.h"

#include <sys/socket.h>

#include "install_identity.h"

namespace kivo::app {

namespace {
ProgramIdentity identityAt(const std::string& link) {
    ProgramIdentity result;
    if (auto identity = identifyExecutable(link)) {
        result.readable = true;
        result.identifier = identity->identifier;
    }
    return result;
}
}  // namespace

std::optional<PeerCredentials> peerCredentials(int socketFd) {
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (::getsockopt(socketFd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) return std::nullopt;
    if (length != sizeof credentials || credentials.pid <= 0) return std::nullopt;
    return PeerCredentials{credentials.pid, credentials.uid, credentials.gid};
}

ProgramIdentity programIdentity(pid_t pid) { return identityAt("/proc/" + std::to_string(pid) + "/exe"); }

ProgramIdentity ownProgramIdentity() { return identityAt("/proc/self/exe"); }

}  // namespace kivo::app
