#pragma once
// Who is on the other end of a connection: the process that connected, held by a pidfd so that its
// pid cannot silently come to mean another process, and the install identity of what it runs.

#include "kivo_helper_info.h"
#include "unique_fd.h"

#include <sys/socket.h>
#include <sys/types.h>

#include <optional>
#include <string>

namespace kivo {

struct ConnectedPeer {
    pid_t pid = 0;
    uid_t uid = 0;
    UniqueFd pidfd;
};

// Who connected, as the kernel recorded it at connect time (SO_PEERCRED). A peer in a pid namespace
// the daemon cannot see has pid 0.
std::optional<ucred> peerCredentials(int socketFd, std::string& why);

// The process that connected (SO_PEERCRED) and a pidfd for it; nothing when either is unavailable.
std::optional<ConnectedPeer> connectedPeer(int socketFd, std::string& why);

// Whether the process the pidfd was opened for is still alive, so its pid still names it.
bool stillRunning(const ConnectedPeer& peer);

// What was found out about an accepted peer; two checks of one connection must agree on it.
struct PeerIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    std::string identifier;
    std::string team;

    bool operator==(const PeerIdentity&) const = default;
};

struct PeerVerdict {
    std::optional<PeerIdentity> identity;  // set when the peer is accepted
    std::string refusal;                   // why it is not, for the log
};

class PeerVerifier {
public:
    virtual ~PeerVerifier() = default;
    virtual PeerVerdict verify(const ConnectedPeer& peer) const = 0;
};

// Checks the process behind the peer against a requirement: its executable carries the identifier
// and has the team, it runs in the daemon's user namespace, it was not started with loader
// variables that inject code, it is not being traced, and it is still the process that connected.
// The identifier is read first: an executable without it is refused before the walk over the
// directories above it.
PeerVerdict checkPeerProcess(const ConnectedPeer& peer, const Requirement& requirement);

// The daemon's verifier: the app's identifier with the daemon's own team. Without an own team every
// peer is refused.
class InstallIdentityVerifier : public PeerVerifier {
public:
    PeerVerdict verify(const ConnectedPeer& peer) const override;
};

}  // namespace kivo
