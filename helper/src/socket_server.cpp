#include "socket_server.h"

#include "helper_wire.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace kivo {
namespace {

constexpr int kSystemdFirstFd = 3;
// Room for the credentials and for a few descriptors, which are closed and refused if sent.
constexpr int kMaxPassedFds = 16;

void logRefusal(pid_t pid, const std::string& why) {
    std::fprintf(stderr, "KivoHelper: refused pid %d: %s\n", static_cast<int>(pid), why.c_str());
}

int millisecondsUntil(std::chrono::steady_clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return left.count() <= 0 ? 0 : static_cast<int>(left.count());
}

bool sendAll(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

bool receiveExactly(int fd, char* out, std::size_t size, pid_t writer, std::chrono::steady_clock::time_point deadline,
                    std::string& why) {
    while (size > 0) {
        pollfd p{fd, POLLIN, 0};
        int ready = ::poll(&p, 1, millisecondsUntil(deadline));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) {
            why = ready == 0 ? "request not received in time" : std::strerror(errno);
            return false;
        }

        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred)) + CMSG_SPACE(sizeof(int) * kMaxPassedFds)];
        iovec iov{out, size};
        msghdr message{};
        message.msg_iov = &iov;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        ssize_t n = ::recvmsg(fd, &message, MSG_CMSG_CLOEXEC);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n < 0) {
            why = std::strerror(errno);
            return false;
        }
        if (n == 0) {
            why = "connection closed before the request was complete";
            return false;
        }

        bool fromWriter = false;
        bool descriptors = (message.msg_flags & MSG_CTRUNC) != 0;
        for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
            if (c->cmsg_level != SOL_SOCKET) continue;
            if (c->cmsg_type == SCM_RIGHTS) {
                descriptors = true;
                std::size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
                for (std::size_t i = 0; i < count; ++i) {
                    int passed = -1;
                    std::memcpy(&passed, CMSG_DATA(c) + i * sizeof(int), sizeof(int));
                    ::close(passed);
                }
            } else if (c->cmsg_type == SCM_CREDENTIALS) {
                ucred credentials{};
                std::memcpy(&credentials, CMSG_DATA(c), sizeof credentials);
                fromWriter = credentials.pid == writer;
            }
        }
        if (descriptors) {
            why = "descriptors sent with the request";
            return false;
        }
        if (!fromWriter) {
            why = "request written by another process";
            return false;
        }
        out += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool randomNonce(helper_wire::Nonce& nonce) {
    std::size_t filled = 0;
    while (filled < nonce.size()) {
        ssize_t n = ::getrandom(nonce.data() + filled, nonce.size() - filled, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        filled += static_cast<std::size_t>(n);
    }
    return true;
}

const char* callName(helper_wire::Call call) {
    switch (call) {
        case helper_wire::Call::version:
            return "version";
        case helper_wire::Call::applyHosts:
            return "applyHosts";
        case helper_wire::Call::clearHosts:
            return "clearHosts";
    }
    return "?";
}

}  // namespace

std::optional<std::string> receiveFrameFrom(int fd, pid_t writer, std::uint32_t maxBytes,
                                            std::chrono::steady_clock::time_point deadline, std::string& why) {
    std::uint8_t header[helper_wire::kFrameHeaderBytes];
    if (!receiveExactly(fd, reinterpret_cast<char*>(header), sizeof header, writer, deadline, why)) {
        return std::nullopt;
    }
    std::uint32_t length = helper_wire::frameLength(header);
    if (length > maxBytes) {
        why = "request of " + std::to_string(length) + " bytes is above the limit";
        return std::nullopt;
    }
    std::string body(length, '\0');
    if (!receiveExactly(fd, body.data(), body.size(), writer, deadline, why)) return std::nullopt;
    return body;
}

void serveConnection(UniqueFd socket, const PeerVerifier& verifier, HelperService& service) {
    const auto deadline = std::chrono::steady_clock::now() + kRequestTimeLimit;
    const int fd = socket.get();

    // Set before the greeting, so every byte the client writes afterwards carries its writer's pid.
    int on = 1;
    timeval sendLimit{static_cast<time_t>(kSendTimeLimit.count()), 0};
    if (::setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof on) != 0 ||
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &sendLimit, sizeof sendLimit) != 0) {
        logRefusal(0, std::string("socket options: ") + std::strerror(errno));
        return;
    }

    std::string why;
    std::optional<ConnectedPeer> peer = connectedPeer(fd, why);
    if (!peer) {
        logRefusal(0, why);
        return;
    }
    PeerVerdict first = verifier.verify(*peer);
    if (!first.identity) {
        logRefusal(peer->pid, first.refusal);
        return;
    }

    helper_wire::Nonce nonce;
    if (!randomNonce(nonce)) {
        logRefusal(peer->pid, "no random nonce");
        return;
    }
    if (!sendAll(fd, helper_wire::frame(helper_wire::encodeGreeting(nonce)))) return;

    std::optional<std::string> body = receiveFrameFrom(fd, peer->pid, helper_wire::kMaxRequestBytes, deadline, why);
    if (!body) {
        logRefusal(peer->pid, why);
        return;
    }
    std::optional<helper_wire::Request> request = helper_wire::decodeRequest(*body);
    if (!request) {
        logRefusal(peer->pid, "malformed request");
        return;
    }
    if (request->nonce != nonce) {
        logRefusal(peer->pid, "request does not answer this connection's greeting");
        return;
    }

    PeerVerdict second = verifier.verify(*peer);
    if (!second.identity) {
        logRefusal(peer->pid, second.refusal);
        return;
    }
    if (*second.identity != *first.identity) {
        logRefusal(peer->pid, "executable changed during the request");
        return;
    }

    auto reply = [fd](const helper_wire::Reply& r) { sendAll(fd, helper_wire::frame(helper_wire::encodeReply(r))); };
    std::fprintf(stderr, "KivoHelper: pid %d: %s (%zu names)\n", static_cast<int>(peer->pid), callName(request->call),
                 request->hosts.size());
    switch (request->call) {
        case helper_wire::Call::version:
            reply(helper_wire::Reply{service.version()});
            break;
        case helper_wire::Call::applyHosts:
            service.applyAndReply(request->hosts, reply);
            break;
        case helper_wire::Call::clearHosts:
            service.applyAndReply({}, reply);
            break;
    }
}

std::optional<UniqueFd> inheritedListeningSocket() {
    const char* pid = std::getenv("LISTEN_PID");
    const char* fds = std::getenv("LISTEN_FDS");
    if (pid == nullptr || fds == nullptr) return std::nullopt;
    bool forUs = std::strtol(pid, nullptr, 10) == static_cast<long>(::getpid()) && std::strcmp(fds, "1") == 0;
    ::unsetenv("LISTEN_PID");
    ::unsetenv("LISTEN_FDS");
    ::unsetenv("LISTEN_FDNAMES");
    if (!forUs) return std::nullopt;

    int domain = 0, type = 0, listening = 0;
    socklen_t size = sizeof(int);
    bool ok = ::getsockopt(kSystemdFirstFd, SOL_SOCKET, SO_DOMAIN, &domain, &size) == 0 && domain == AF_UNIX &&
              ::getsockopt(kSystemdFirstFd, SOL_SOCKET, SO_TYPE, &type, &size) == 0 && type == SOCK_STREAM &&
              ::getsockopt(kSystemdFirstFd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) == 0 && listening;
    if (!ok) return std::nullopt;
    ::fcntl(kSystemdFirstFd, F_SETFD, FD_CLOEXEC);
    return UniqueFd(kSystemdFirstFd);
}

std::optional<UniqueFd> openListeningSocket(const std::filesystem::path& path, std::string& why) {
    sockaddr_un address{};
    const std::string text = path.string();
    if (text.empty() || text.size() >= sizeof address.sun_path) {
        why = "socket path too long";
        return std::nullopt;
    }

    const std::filesystem::path directory = path.parent_path();
    if (::mkdir(directory.c_str(), 0755) != 0 && errno != EEXIST) {
        why = "cannot create " + directory.string() + ": " + std::strerror(errno);
        return std::nullopt;
    }
    struct stat st {};
    if (::lstat(directory.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != 0 ||
        (st.st_mode & (S_IWGRP | S_IWOTH))) {
        why = directory.string() + " must be a directory of root that nobody else can write to";
        return std::nullopt;
    }
    if (::lstat(text.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) {
            why = text + " exists and is not a socket";
            return std::nullopt;
        }
        ::unlink(text.c_str());
    }

    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.valid()) {
        why = std::string("socket: ") + std::strerror(errno);
        return std::nullopt;
    }
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::chmod(text.c_str(), 0666) != 0 || ::listen(fd.get(), kListenBacklog) != 0) {
        why = text + ": " + std::strerror(errno);
        return std::nullopt;
    }
    return fd;
}

SocketServer::SocketServer(int listenFd, const PeerVerifier& verifier, HelperService& service)
    : listenFd_(listenFd), verifier_(verifier), service_(service) {}

void SocketServer::run() {
    while (true) {
        int client = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) {
            // Out of descriptors or memory: back off briefly rather than spin.
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            continue;
        }
        UniqueFd connection(client);
        if (active_.load() >= kMaxConnections) {
            std::fprintf(stderr, "KivoHelper: too many connections, one closed\n");
            continue;
        }
        ++active_;
        int fd = connection.release();
        try {
            std::thread([this, fd] {
                serveConnection(UniqueFd(fd), verifier_, service_);
                --active_;
            }).detach();
        } catch (const std::system_error&) {
            ::close(fd);
            --active_;
        }
    }
}

}  // namespace kivo
