#pragma once
// The daemon's Unix socket. Each accepted connection is first admitted on the accepting thread by
// the cheapest check, the user (UserGate): a user who may not use the daemon is refused at once,
// before anything about its process is looked at. An admitted connection is then served on a thread
// of its own: one greeting, one request and one reply.
//
// A refused client is told why where the protocol allows it: it gets the greeting, and after its
// request a reply whose text begins with kRefusalPrefix (for applyHosts and clearHosts; a version
// request is closed without a reply, since its reply would read as a version). A user the databases
// could not look up is told so the same way, with that text instead of a refusal. A client that breaks
// the protocol, and any client beyond the connection limits, is closed without a word.

#include "connection_log.h"
#include "connection_slots.h"
#include "helper_service.h"
#include "peer_identity.h"
#include "unique_fd.h"
#include "user_gate.h"

#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kivo {

// From accepting a connection until its request is in; a silent client cannot keep a thread longer.
inline constexpr std::chrono::seconds kRequestTimeLimit{5};
// From accepting a connection until its peer has passed the first check. The checks are bounded
// (the directory walk has a depth limit), so only a peer that stalls them runs into this.
inline constexpr std::chrono::milliseconds kVerifyTimeLimit{1000};
// How long a refused client has for its request before it is closed without the reason.
inline constexpr std::chrono::milliseconds kRefusalTimeLimit{1000};
inline constexpr std::chrono::seconds kSendTimeLimit{5};
// A request body is read in pieces of this size, never held whole.
inline constexpr std::size_t kReceivePieceBytes = 64 * 1024;
// After a request at least this large the daemon hands freed memory back to the system.
inline constexpr std::uint32_t kTrimAfterRequestBytes = 1024 * 1024;
// Pending connections the kernel queues for the accepting thread: room enough that a flood of
// short-lived connections does not turn the app's non-blocking connect away.
inline constexpr int kListenBacklog = SOMAXCONN;

struct ServerLimits {
    // Connections of admitted users served at the same time, and of each user.
    int connections = 32;
    int connectionsPerUser = 8;
    // Refused clients that are being told why at the same time, and of each user; others are closed.
    int refusals = 8;
    int refusalsPerUser = 2;
};

// Serves one connection of an admitted user to its end:
//  1. the peer must pass the verifier, within kVerifyTimeLimit, before it is greeted;
//  2. the request must arrive within the time limit, within the size cap (checked before the body
//     is read), every byte written by the peer process itself, repeating the greeting's nonce;
//  3. the peer must pass again, as the same executable, before the call runs.
// The nonce proves the request was written after the first check, and the writer's pid on every
// byte (SCM_CREDENTIALS) proves who wrote it, so a process that connects and then executes the app,
// or hands the connection to another process, cannot pass.
void serveConnection(UniqueFd socket, const PeerVerifier& verifier, HelperService& service, ConnectionLog& log);

// Tells a refused client why: greeting, its request (read and dropped, within kRefusalTimeLimit),
// then a reply with the text (as it is), unless the request asked for the version.
void refuseConnection(UniqueFd socket, std::string_view text);

// Receives a frame's header from the process `writer` (SO_PASSCRED must be set on the socket before
// the peer writes) and gives the body's length. Nothing, with the reason in `why`, on a timeout, a
// length above maxBytes (before anything of the body is read), another writer, or descriptors sent
// along.
std::optional<std::uint32_t> receiveFrameLengthFrom(int fd, pid_t writer, std::uint32_t maxBytes,
                                                    std::chrono::steady_clock::time_point deadline,
                                                    std::string& why);
// Receives a body of `length` bytes under the same rules, in pieces of at most kReceivePieceBytes,
// each handed to `consume` as it arrives; false when the receiving failed (reason in `why`) or
// `consume` said false.
bool receiveBodyFrom(int fd, pid_t writer, std::uint32_t length, std::chrono::steady_clock::time_point deadline,
                     std::string& why, const std::function<bool(std::string_view piece)>& consume);

// The listening socket handed over by systemd socket activation, if any.
std::optional<UniqueFd> inheritedListeningSocket();

// Binds and listens at path, in a directory that must belong to root and be writable by nobody else
// (created with mode 0755 when missing). The socket itself is open to every local user: the daemon
// decides who is served, at every connection, so that joining the group needs no new login.
std::optional<UniqueFd> openListeningSocket(const std::filesystem::path& path, std::string& why);

class SocketServer {
public:
    SocketServer(int listenFd, const UserGate& gate, const PeerVerifier& verifier, HelperService& service,
                 ConnectionLog& log, ServerLimits limits = {});
    // Waits until every connection still being served has ended.
    ~SocketServer() = default;

    // Accepts connections for ever.
    [[noreturn]] void run();

    // Decides on one accepted connection on the calling thread and, when there is room, hands it to
    // a thread of its own. Nothing that goes wrong here or on that thread ends the daemon.
    void admit(UniqueFd connection);

    int connectionsServed() const { return served_.inUse(); }
    int refusalsUnderWay() const { return refused_.inUse(); }

private:
    template <typename Work>
    void spawn(ConnectionSlots::Slot slot, UniqueFd connection, Work work);

    int listenFd_;
    const UserGate& gate_;
    const PeerVerifier& verifier_;
    HelperService& service_;
    ConnectionLog& log_;
    // Destroyed first, so the destructor waits for the threads before anything they use goes.
    ConnectionSlots served_;
    ConnectionSlots refused_;
};

}  // namespace kivo
