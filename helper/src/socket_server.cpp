/*
 * Accepts local connections, decides which users are served, and takes one request from a
 * connection through its checks to the service. run hands an accepted socket to admit, which asks
 * the gate about the user and, if a slot is free, spawns a thread that runs serveConnection for an
 * admitted user or refuseConnection for a refused one. serve verifies the peer, greets it with a
 * fresh nonce, decodes the request as it arrives, verifies again and only then dispatches the
 * call. Both paths read through receiveExactly, which enforces an absolute deadline. The gate,
 * verifier, service, log and slot pools are shared between threads, while a socket belongs to the
 * one thread that serves it.
 */
#include "socket_server.h"

#include "helper_wire.h"
#include "host_name_collector.h"

#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <utility>

namespace kivo {
namespace {

// Socket activation passes descriptors from 3 upwards, right after standard input, output and
// error.
constexpr int kSystemdFirstFd = 3;
// Room for the credentials and for a few descriptors, which are closed and refused if sent.
constexpr int kMaxPassedFds = 16;

// The request's nonce and call, which a refusal needs to know whether to reply.
constexpr std::size_t kRequestHeadBytes = helper_wire::kNonceBytes + 1;
constexpr std::size_t kDiscardChunkBytes = 16 * 1024;

// Gives a timeout for poll. A deadline already past gives 0, since a negative timeout would make
// poll wait without end. Fractions are cut off: with 0.4 ms left the result is 0 and poll only
// looks once.
int millisecondsUntil(std::chrono::steady_clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return left.count() <= 0 ? 0 : static_cast<int>(left.count());
}

// Repeats send until everything is out, because a stream socket may take only part of the data.
// MSG_NOSIGNAL turns a write to a closed peer into an error here instead of a SIGPIPE that would
// end the process. A send that runs into the limit from setSendLimit also ends in false.
bool sendAll(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Fills `out`. With a writer, every byte must carry that process's credentials; without one, who
// wrote it does not matter. Descriptors sent along are closed and refused either way.
bool receiveExactly(int fd, char* out, std::size_t size, std::optional<pid_t> writer,
                    std::chrono::steady_clock::time_point deadline, std::string& why) {
    // The deadline is absolute and the remaining time is computed anew on each turn, so a client
    // that sends one byte at a time gains no extra time.
    while (size > 0) {
        pollfd p{fd, POLLIN, 0};
        int ready = ::poll(&p, 1, millisecondsUntil(deadline));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) {
            why = ready == 0 ? "request not received in time" : std::strerror(errno);
            return false;
        }

        // Aligned for cmsghdr because the CMSG macros read headers straight out of it. If more
        // descriptors are sent than fit, the kernel sets MSG_CTRUNC, which is taken below as a
        // sign that descriptors were sent.
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred)) + CMSG_SPACE(sizeof(int) * kMaxPassedFds)];
        iovec iov{out, size};
        msghdr message{};
        message.msg_iov = &iov;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        // MSG_CMSG_CLOEXEC keeps passed descriptors from leaking into a program executed by
        // another thread before they are closed below.
        ssize_t n = ::recvmsg(fd, &message, MSG_CMSG_CLOEXEC);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n < 0) {
            why = std::strerror(errno);
            return false;
        }
        // The buffer offered is never empty here, so 0 can only mean that the peer closed its end.
        if (n == 0) {
            why = "connection closed before the request was complete";
            return false;
        }

        // Starts as false on each turn, so a piece that arrives without credentials counts as
        // written by someone else. With SO_PASSCRED set, Linux does not join bytes of different
        // writers in one read, so one credentials record covers all n bytes.
        bool fromWriter = false;
        bool descriptors = (message.msg_flags & MSG_CTRUNC) != 0;
        for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
            if (c->cmsg_level != SOL_SOCKET) continue;
            if (c->cmsg_type == SCM_RIGHTS) {
                descriptors = true;
                // cmsg_len includes the header, so that is taken off first. On a 64-bit system two
                // descriptors give a cmsg_len of 24, and (24 - 16) / 4 = 2.
                std::size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
                for (std::size_t i = 0; i < count; ++i) {
                    int passed = -1;
                    std::memcpy(&passed, CMSG_DATA(c) + i * sizeof(int), sizeof(int));
                    ::close(passed);
                }
            } else if (c->cmsg_type == SCM_CREDENTIALS) {
                ucred credentials{};
                std::memcpy(&credentials, CMSG_DATA(c), sizeof credentials);
                fromWriter = writer && credentials.pid == *writer;
            }
        }
        // Tested only after the loop over the control messages, so that every descriptor received
        // has been closed before the early return.
        if (descriptors) {
            why = "descriptors sent with the request";
            return false;
        }
        if (writer && !fromWriter) {
            why = "request written by another process";
            return false;
        }
        out += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// getrandom may give fewer bytes than asked for or be interrupted, hence the loop. On false the
// nonce may be partly filled and must not be used for a check.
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
    // Reached only by a value outside the enumeration.
    return "?";
}

}  // namespace

std::optional<std::uint32_t> receiveFrameLengthFrom(int fd, pid_t writer, std::uint32_t maxBytes,
                                                    std::chrono::steady_clock::time_point deadline,
                                                    std::string& why) {
    std::uint8_t header[helper_wire::kFrameHeaderBytes];
    if (!receiveExactly(fd, reinterpret_cast<char*>(header), sizeof header, writer, deadline, why)) {
        return std::nullopt;
    }
    std::uint32_t length = helper_wire::frameLength(header);
    // A length of exactly maxBytes passes. Stopping here leaves the body unread in the socket, so
    // the caller has to give up the connection rather than read another frame.
    if (length > maxBytes) {
        why = "request of " + std::to_string(length) + " bytes is above the limit";
        return std::nullopt;
    }
    return length;
}

// Cuts the body into pieces in a fixed stack buffer: 150000 bytes arrive as 65536, 65536 and
// 18928. A length of 0 returns true without ever calling `consume`. When `consume` says false,
// `why` is left as it was, so the caller must remember by itself that the stop came from there.
bool receiveBodyFrom(int fd, pid_t writer, std::uint32_t length, std::chrono::steady_clock::time_point deadline,
                     std::string& why, const std::function<bool(std::string_view piece)>& consume) {
    char piece[kReceivePieceBytes];
    while (length > 0) {
        const std::size_t n = std::min<std::size_t>(length, sizeof piece);
        if (!receiveExactly(fd, piece, n, writer, deadline, why)) return false;
        // n is at most length, so the subtraction cannot wrap.
        length -= static_cast<std::uint32_t>(n);
        if (!consume(std::string_view(piece, n))) return false;
    }
    return true;
}

namespace {

// Splits the limit into whole seconds and the remaining microseconds: 1500 ms becomes 1 s and
// 500000 us. A limit of zero would switch the timeout off, as SO_SNDTIMEO reads zero as no limit.
// It applies to each blocking send, not to a whole message.
bool setSendLimit(int fd, std::chrono::milliseconds limit) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limit);
    timeval value{static_cast<time_t>(seconds.count()),
                  static_cast<suseconds_t>(std::chrono::microseconds(limit - seconds).count())};
    return ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &value, sizeof value) == 0;
}

// After a request is in: the refusal as its reply, except for a version request.
void replyRefusal(int fd, helper_wire::Call call, std::string_view text) {
    if (call == helper_wire::Call::version) return;
    sendAll(fd, helper_wire::frame(helper_wire::encodeReply(helper_wire::Reply{std::string(text)})));
}

// Reads a refused client's request only as far as its call, drops the rest, and gives the call.
std::optional<helper_wire::Call> receiveCall(int fd, std::chrono::steady_clock::time_point deadline) {
    // Filled by receiveExactly but not passed on: the refusal is already logged, and a failure
    // here only means that no reply is sent. No writer is demanded either, since the request is
    // not going to be carried out.
    std::string why;
    std::uint8_t header[helper_wire::kFrameHeaderBytes];
    if (!receiveExactly(fd, reinterpret_cast<char*>(header), sizeof header, std::nullopt, deadline, why)) {
        return std::nullopt;
    }
    std::uint32_t length = helper_wire::frameLength(header);
    // The lower bound keeps the head from reading past the frame and `rest` from wrapping below
    // zero. The upper bound limits how much is read just to be dropped.
    if (length < kRequestHeadBytes || length > helper_wire::kMaxRequestBytes) return std::nullopt;
    char head[kRequestHeadBytes];
    if (!receiveExactly(fd, head, sizeof head, std::nullopt, deadline, why)) return std::nullopt;
    // The rest is read, not left behind: a client still writing a long list would otherwise fail
    // its write before it could read the reply.
    std::size_t rest = length - sizeof head;
    char discard[kDiscardChunkBytes];
    while (rest > 0) {
        std::size_t n = std::min(rest, sizeof discard);
        if (!receiveExactly(fd, discard, n, std::nullopt, deadline, why)) return std::nullopt;
        rest -= n;
    }
    // The call is the byte directly after the nonce. It goes through an unsigned type because char
    // may be signed.
    const auto call = static_cast<std::uint8_t>(head[helper_wire::kNonceBytes]);
    // The raw byte is compared with the known calls before it is turned into a Call, so an unknown
    // value gives nothing and the client gets no reply.
    switch (call) {
        case static_cast<std::uint8_t>(helper_wire::Call::version):
        case static_cast<std::uint8_t>(helper_wire::Call::applyHosts):
        case static_cast<std::uint8_t>(helper_wire::Call::clearHosts):
            return static_cast<helper_wire::Call>(call);
    }
    return std::nullopt;
}

}  // namespace

// Owns the socket, so it is closed on every way out. The deadline is taken before the greeting is
// sent, so time spent sending comes off the time left for reading the request.
void refuseConnection(UniqueFd socket, std::string_view text) {
    const int fd = socket.get();
    const auto deadline = std::chrono::steady_clock::now() + kRefusalTimeLimit;
    if (!setSendLimit(fd, kRefusalTimeLimit)) return;
    // Never checked: nothing this client sends is served.
    helper_wire::Nonce nonce{};
    (void)randomNonce(nonce);
    if (!sendAll(fd, helper_wire::frame(helper_wire::encodeGreeting(nonce)))) return;
    std::optional<helper_wire::Call> call = receiveCall(fd, deadline);
    if (call) replyRefusal(fd, *call, text);
}

namespace {

// serveConnection without its clean-up; `requestBytes` tells how large the request was.
void serve(UniqueFd socket, const PeerVerifier& verifier, HelperService& service, ConnectionLog& log,
           std::uint32_t& requestBytes) {
    // Both time limits count from here, so the first check of the peer uses up part of the time
    // for the request.
    const auto accepted = std::chrono::steady_clock::now();
    const auto deadline = accepted + kRequestTimeLimit;
    const int fd = socket.get();

    // Set before the greeting, so every byte the client writes afterwards carries its writer's pid.
    int on = 1;
    if (::setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof on) != 0 || !setSendLimit(fd, kSendTimeLimit)) {
        log.line(std::string("socket options: ") + std::strerror(errno));
        return;
    }

    std::string why;
    std::optional<ConnectedPeer> peer = connectedPeer(fd, why);
    if (!peer) {
        log.line("refused a connection: " + why);
        return;
    }
    // The identity found here is kept until the request is in and then compared with that of the
    // second check.
    PeerVerdict first = verifier.verify(*peer);
    if (!first.identity) {
        log.refused(peer->pid, peer->uid, first.refusal);
        // Gives the socket away, so `fd` must not be used after this call. refuseConnection also
        // replaces the send limit set above with its own shorter one.
        refuseConnection(std::move(socket), refusalText(first.refusal));
        return;
    }
    // Looked at once the check has returned: a peer that passed but took longer than allowed is
    // closed without a greeting.
    if (std::chrono::steady_clock::now() - accepted > kVerifyTimeLimit) {
        log.refused(peer->pid, peer->uid, "not verified in time");
        return;
    }

    helper_wire::Nonce nonce;
    if (!randomNonce(nonce)) {
        log.refused(peer->pid, peer->uid, "no random nonce");
        return;
    }
    if (!sendAll(fd, helper_wire::frame(helper_wire::encodeGreeting(nonce)))) return;

    std::optional<std::uint32_t> length =
        receiveFrameLengthFrom(fd, peer->pid, helper_wire::kMaxRequestBytes, deadline, why);
    if (!length) {
        log.refused(peer->pid, peer->uid, why);
        return;
    }
    // Stored before the body is read, so that a large request that fails halfway still leads to
    // the trim in serveConnection.
    requestBytes = *length;
    // The names are taken as they arrive and the body is never held whole: what a request costs is
    // bounded by the names it may hold, not by what its client sends.
    HostNameCollector names;
    // Counts the names reported by the decoder, including those it reports without text, which are
    // not added. Three reports of which one is empty log 3 names, with two handed to the
    // collector. The lambda holds references to `names` and `received`, so both are declared
    // before the decoder.
    std::size_t received = 0;
    helper_wire::RequestDecoder decoder(*length, kMaxRequestNameBytes, [&](std::optional<std::string_view> name) {
        ++received;
        if (name) names.add(*name);
    });
    // Tells the two reasons for a false result apart: false here means the decoder rejected a
    // piece, true means that receiving failed and `why` holds the reason.
    bool wellFormed = true;
    if (!receiveBodyFrom(fd, peer->pid, *length, deadline, why, [&](std::string_view piece) {
            wellFormed = decoder.feed(piece);
            return wellFormed;
        })) {
        log.refused(peer->pid, peer->uid, wellFormed ? why : "malformed request");
        return;
    }
    // Having each piece accepted is not enough: finish decides whether the whole made a request.
    // For a body of length 0, where feed is never called, it is the only test.
    std::optional<helper_wire::RequestDecoder::Head> request = decoder.finish();
    if (!request) {
        log.refused(peer->pid, peer->uid, "malformed request");
        return;
    }
    // Compared before the second check and before any reply, so a request with another nonce is
    // closed without an answer.
    if (request->nonce != nonce) {
        log.refused(peer->pid, peer->uid, "request does not answer this connection's greeting");
        return;
    }

    // Uses the same peer, and so the same pidfd, as the first check. From here on the request is
    // complete, so a refusal can be sent back as its reply.
    PeerVerdict second = verifier.verify(*peer);
    if (!second.identity) {
        log.refused(peer->pid, peer->uid, second.refusal);
        replyRefusal(fd, request->call, refusalText(second.refusal));
        return;
    }
    // Compares device, inode, identifier and team. A file replaced at the same path by a new one
    // has a different inode and is refused even when identifier and team are equal.
    if (*second.identity != *first.identity) {
        log.refused(peer->pid, peer->uid, "executable changed during the request");
        replyRefusal(fd, request->call, refusalText("executable changed during the request"));
        return;
    }

    // Holds only the descriptor number, not the socket, so it may be called only until serve
    // returns and closes the socket. A failed send is ignored, since there is nobody left to tell.
    auto reply = [fd](const helper_wire::Reply& r) { sendAll(fd, helper_wire::frame(helper_wire::encodeReply(r))); };
    log.line("pid " + std::to_string(peer->pid) + ": " + callName(request->call) + " (" + std::to_string(received) +
             " names)");
    switch (request->call) {
        case helper_wire::Call::version:
            reply(helper_wire::Reply{service.version()});
            break;
        case helper_wire::Call::applyHosts:
            // Asked before take, so a list above the limit never reaches the service and the
            // client is told the count instead.
            if (names.tooMany()) {
                reply(helper_wire::Reply{tooManyHostNames(names.count()).description});
            } else {
                service.applyAndReply(peer->uid, names.take(), reply);
            }
            break;
        case helper_wire::Call::clearHosts:
            // Clearing is applying an empty list. Names sent along with this call are counted in
            // the log line but not used.
            service.applyAndReply(peer->uid, {}, reply);
            break;
    }
}

}  // namespace

// Kept apart from serve so that the collector, the decoder and the other locals are destroyed
// before the memory is trimmed; within one function they would still be alive at that point.
void serveConnection(UniqueFd socket, const PeerVerifier& verifier, HelperService& service, ConnectionLog& log) {
    std::uint32_t requestBytes = 0;
    serve(std::move(socket), verifier, service, log, requestBytes);
    // Everything of the request is freed now. The allocator keeps it, in this thread's arena, for
    // reuse that may never come: many large requests at once would leave the daemon holding their
    // peak for good.
    if (requestBytes >= kTrimAfterRequestBytes) ::malloc_trim(0);
}

std::optional<UniqueFd> inheritedListeningSocket() {
    const char* pid = std::getenv("LISTEN_PID");
    const char* fds = std::getenv("LISTEN_FDS");
    if (pid == nullptr || fds == nullptr) return std::nullopt;
    // The variables can be inherited from a parent process, so they count only when the pid is
    // ours, and only exactly one socket is accepted. The comparison comes before the unsetenv
    // calls because `pid` and `fds` point into the environment. The variables are removed even
    // when they are not for us, so that child processes do not see them.
    bool forUs = std::strtol(pid, nullptr, 10) == static_cast<long>(::getpid()) && std::strcmp(fds, "1") == 0;
    ::unsetenv("LISTEN_PID");
    ::unsetenv("LISTEN_FDS");
    ::unsetenv("LISTEN_FDNAMES");
    if (!forUs) return std::nullopt;

    int domain = 0, type = 0, listening = 0;
    socklen_t size = sizeof(int);
    // The chain stops at the first mismatch. SO_ACCEPTCONN is nonzero only once listen has been
    // called, so a connected stream socket in this place is turned down.
    bool ok = ::getsockopt(kSystemdFirstFd, SOL_SOCKET, SO_DOMAIN, &domain, &size) == 0 && domain == AF_UNIX &&
              ::getsockopt(kSystemdFirstFd, SOL_SOCKET, SO_TYPE, &type, &size) == 0 && type == SOCK_STREAM &&
              ::getsockopt(kSystemdFirstFd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) == 0 && listening;
    // Ownership is taken only after this point: a descriptor 3 that is something else is left open
    // and untouched.
    if (!ok) return std::nullopt;
    ::fcntl(kSystemdFirstFd, F_SETFD, FD_CLOEXEC);
    return UniqueFd(kSystemdFirstFd);
}

std::optional<UniqueFd> openListeningSocket(const std::filesystem::path& path, std::string& why) {
    sockaddr_un address{};
    const std::string text = path.string();
    // The bound leaves room for the terminating zero copied further down: with the 108 bytes of
    // sun_path on Linux, a path may have at most 107.
    if (text.empty() || text.size() >= sizeof address.sun_path) {
        why = "socket path too long";
        return std::nullopt;
    }

    const std::filesystem::path directory = path.parent_path();
    // Creates only the last directory, so its parent must exist. EEXIST is accepted because what
    // is there is examined next.
    if (::mkdir(directory.c_str(), 0755) != 0 && errno != EEXIST) {
        why = "cannot create " + directory.string() + ": " + std::strerror(errno);
        return std::nullopt;
    }
    struct stat st {};
    // lstat does not follow links, so a symbolic link in place of the directory fails the S_ISDIR
    // test even if it points to a suitable one.
    if (::lstat(directory.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != 0 ||
        (st.st_mode & (S_IWGRP | S_IWOTH))) {
        why = directory.string() + " must be a directory of root that nobody else can write to";
        return std::nullopt;
    }
    // A socket file left by an earlier run would make bind fail with EADDRINUSE, so it is removed.
    // Anything else at the path is kept and reported.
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
    // bind creates the file with a mode narrowed by the umask, and connecting needs write
    // permission on it, hence the chmod. It comes before listen, so that the mode is in place by
    // the time connections can be accepted.
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::chmod(text.c_str(), 0666) != 0 || ::listen(fd.get(), kListenBacklog) != 0) {
        why = text + ": " + std::strerror(errno);
        return std::nullopt;
    }
    return fd;
}

// Stores references and a plain descriptor number and owns none of them, so the caller must keep
// them alive longer than the server. Served and refused connections get separate pools, so
// refusals cannot use up the places of admitted users.
SocketServer::SocketServer(int listenFd, const UserGate& gate, const PeerVerifier& verifier, HelperService& service,
                           ConnectionLog& log, ServerLimits limits)
    : listenFd_(listenFd),
      gate_(gate),
      verifier_(verifier),
      service_(service),
      log_(log),
      served_(limits.connections, limits.connectionsPerUser),
      refused_(limits.refusals, limits.refusalsPerUser) {}

// Moves slot, connection and work into the thread, so the slot stays taken for as long as the
// thread holds it. The threads are detached and never joined; the slots are what tells how many
// are still running. The inner catch is needed because an exception leaving a thread would
// terminate the whole process.
template <typename Work>
void SocketServer::spawn(ConnectionSlots::Slot slot, UniqueFd connection, Work work) {
    try {
        std::thread([slot = std::move(slot), connection = std::move(connection), work = std::move(work)]() mutable {
            // Whatever fails while serving (a failed allocation, say) ends this connection only.
            try {
                work(std::move(connection));
            } catch (...) {
            }
        }).detach();
    } catch (...) {
        // No thread: the work was never started, and its slot and connection went with it.
    }
}

// Returning early closes the connection, as the parameter owns it. Only the user decides here; the
// executable is looked at later, on the connection's own thread.
void SocketServer::admit(UniqueFd connection) {
    std::string why;
    std::optional<ucred> peer = peerCredentials(connection.get(), why);
    if (!peer) {
        log_.line("refused a connection: " + why);
        return;
    }
    // First, before anything else is done for this connection: may this user use the daemon at all?
    GateVerdict verdict = gate_.admit(peer->uid);
    if (!verdict.allowed) {
        log_.refused(peer->pid, peer->uid, verdict.refusal);
        // The refusal is logged first, so it is on record even when no slot is free and the client
        // is closed without a reason.
        std::optional<ConnectionSlots::Slot> slot = refused_.tryAcquire(peer->uid);
        if (!slot) return;
        // The text is built before the thread starts, because `verdict` is gone by the time it
        // runs. A failed lookup sends its reply unchanged; a real refusal gets kRefusalPrefix in
        // front, so the client can tell them apart.
        spawn(std::move(*slot), std::move(connection),
              [text = verdict.lookupFailed ? std::move(verdict.reply) : refusalText(verdict.reply)](UniqueFd fd) {
                  refuseConnection(std::move(fd), text);
              });
        return;
    }
    std::optional<ConnectionSlots::Slot> slot = served_.tryAcquire(peer->uid);
    if (!slot) {
        log_.line("too many connections of uid " + std::to_string(peer->uid) + ", one closed");
        return;
    }
    // The thread works with members through `this`, so the server has to outlive it.
    spawn(std::move(*slot), std::move(connection),
          [this](UniqueFd fd) { serveConnection(std::move(fd), verifier_, service_, log_); });
}

void SocketServer::run() {
    while (true) {
        try {
            int client = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
            // Other errors, such as a connection aborted before it was accepted or an interrupting
            // signal, are simply followed by the next accept.
            if (client < 0) {
                // Out of descriptors or memory: back off briefly rather than spin.
                if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                }
                continue;
            }
            // Wrapped at once, so the descriptor is closed whether admit returns early or throws.
            admit(UniqueFd(client));
        } catch (...) {
            // A failure while admitting one connection closed it on the way out; the daemon goes on.
        }
    }
}

}  // namespace kivo
