#pragma once
// The daemon's Unix socket: one thread per connection, each serving one greeting, one request and
// one reply. A connection whose peer is refused is closed without a word.

#include "helper_service.h"
#include "peer_identity.h"
#include "unique_fd.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace kivo {

// From accepting a connection until its request is in; a silent client cannot keep a thread longer.
inline constexpr std::chrono::seconds kRequestTimeLimit{5};
inline constexpr std::chrono::seconds kSendTimeLimit{5};
// Connections served at the same time; more are closed at once.
inline constexpr int kMaxConnections = 32;
inline constexpr int kListenBacklog = 64;

// Serves one accepted connection to its end:
//  1. the peer must pass the verifier before it is greeted;
//  2. the request must arrive within the time limit, within the size cap (checked before the body
//     is read), every byte written by the peer process itself, repeating the greeting's nonce;
//  3. the peer must pass again, as the same executable, before the call runs.
// The nonce proves the request was written after the first check, and the writer's pid on every
// byte (SCM_CREDENTIALS) proves who wrote it, so a process that connects and then executes the app,
// or hands the connection to another process, cannot pass.
void serveConnection(UniqueFd socket, const PeerVerifier& verifier, HelperService& service);

// Receives one frame whose every byte was written by the process `writer`. SO_PASSCRED must be set
// on the socket before the peer writes. Nothing, with the reason in `why`, on a timeout, a length
// above maxBytes (checked before reading the body), another writer, or descriptors sent along.
std::optional<std::string> receiveFrameFrom(int fd, pid_t writer, std::uint32_t maxBytes,
                                            std::chrono::steady_clock::time_point deadline, std::string& why);

// The listening socket handed over by systemd socket activation, if any.
std::optional<UniqueFd> inheritedListeningSocket();

// Binds and listens at path, in a directory that must belong to root and be writable by nobody else
// (created with mode 0755 when missing). The socket itself is open to every local user: the peer
// check decides who is served.
std::optional<UniqueFd> openListeningSocket(const std::filesystem::path& path, std::string& why);

class SocketServer {
public:
    SocketServer(int listenFd, const PeerVerifier& verifier, HelperService& service);
    // Accepts connections for ever.
    [[noreturn]] void run();

private:
    int listenFd_;
    const PeerVerifier& verifier_;
    HelperService& service_;
    std::atomic<int> active_{0};
};

}  // namespace kivo
