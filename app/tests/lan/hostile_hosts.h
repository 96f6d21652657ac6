#pragma once
// Hosts on the same network as the desktop, played on loopback: TCP connections from any local
// address of either family, and a flood of connections from several addresses that are each
// reopened as soon as the desktop closes them, every one sending its opening and then nothing more.
// No test framework in here: the LAN benchmarks use it too.

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <QByteArray>
#include <QRandomGenerator>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace kivo::app::test {

// An IPv6 address text with an optional "%interface" (for link-local addresses) into `a`.
inline bool ipv6From(const std::string& text, sockaddr_in6& a) {
    const size_t pct = text.find('%');
    if (pct != std::string::npos) a.sin6_scope_id = ::if_nametoindex(text.substr(pct + 1).c_str());
    return ::inet_pton(AF_INET6, text.substr(0, pct).c_str(), &a.sin6_addr) == 1;
}

// A TCP connection to the desktop's `port` from the local address `from` (IPv4, or IPv6 when it
// holds a colon, with "%lo" for a link-local one; an IPv6 address need only be routed to this
// machine), to `to` (by default the loopback address of the
// same family); -1 when it cannot be made. Non-blocking unless `blocking`; blocking connections get
// one-second send and receive timeouts, so that no thread hangs.
inline int connectFrom(const std::string& from, uint16_t port, bool blocking = false, std::string to = {}) {
    const bool v6 = from.find(':') != std::string::npos;
    if (to.empty()) to = v6 ? "::1" : "127.0.0.1";
    const int fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (blocking ? 0 : SOCK_NONBLOCK), 0);
    if (fd < 0) return -1;
    if (blocking) {
        timeval tv{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
    sockaddr_storage src{}, dst{};
    socklen_t len = 0;
    if (v6) {
        auto& s = reinterpret_cast<sockaddr_in6&>(src);
        auto& d = reinterpret_cast<sockaddr_in6&>(dst);
        s.sin6_family = d.sin6_family = AF_INET6;
        d.sin6_port = htons(port);
        len = ipv6From(from, s) && ipv6From(to, d) ? sizeof(sockaddr_in6) : 0;
        // An address of a prefix that a local route gives this machine, without an address of it on
        // any interface (a network routed to the desktop), can be bound only this way.
        const int on = 1;
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_FREEBIND, &on, sizeof on);
    } else {
        auto& s = reinterpret_cast<sockaddr_in&>(src);
        auto& d = reinterpret_cast<sockaddr_in&>(dst);
        s.sin_family = d.sin_family = AF_INET;
        d.sin_port = htons(port);
        const bool ok = ::inet_pton(AF_INET, from.c_str(), &s.sin_addr) == 1 &&
                        ::inet_pton(AF_INET, to.c_str(), &d.sin_addr) == 1;
        len = ok ? sizeof(sockaddr_in) : 0;
    }
    if (len == 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&src), len) != 0 ||
        (::connect(fd, reinterpret_cast<sockaddr*>(&dst), len) != 0 && errno != EINPROGRESS)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// True when the other side has closed (or reset) the connection; whatever it sent is read and
// dropped on the way. A connection still being made is not closed.
inline bool closedByServer(int fd) {
    char buf[4096];
    for (;;) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0) continue;
        return n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != ENOTCONN);
    }
}

// One frame: the 4-byte big-endian length, then the payload.
inline std::string frameOf(const std::string& payload) {
    const auto n = uint32_t(payload.size());
    const std::string length{char(n >> 24), char(n >> 16), char(n >> 8), char(n)};
    return length + payload;
}

// A sync hello built from a desktop's advertisement alone: its own device id `d` and the account tag
// `a`, with a fresh nonce and ephemeral key.
inline std::string helloNaming(const std::string& deviceId, const std::string& accountTag) {
    const auto random32 = [] {
        QByteArray b(32, '\0');
        QRandomGenerator::global()->generate(b.begin(), b.end());
        return b.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals).toStdString();
    };
    return frameOf(R"({"t":"hello","v":1,"d":")" + deviceId + R"(","n":")" + random32() + R"(","e":")" + random32() +
                   R"(","a":")" + accountTag + R"("})");
}

// Hosts that keep `perSource` connections open from each of `sources`, each having sent its opening
// (made afresh for every connection), and open a new one for every connection the desktop closes or
// refuses, at once, until stopped. They look at their connections every `pause` (none: as fast as
// the machine allows). Runs on a thread of its own.
class HostileHosts {
public:
    using Opening = std::function<std::string()>;

    HostileHosts(uint16_t port, std::vector<std::string> sources, int perSource, Opening opening,
                 std::chrono::milliseconds pause = std::chrono::milliseconds(5))
        : port_(port),
          sources_(std::move(sources)),
          perSource_(perSource),
          opening_(std::move(opening)),
          pause_(pause) {
        thread_ = std::thread([this] { run(); });
    }
    ~HostileHosts() { stop(); }
    void stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    // Connections opened so far.
    int opened() const { return opened_; }

    // One byte, then nothing more.
    static std::string oneByte() { return "x"; }

private:
    struct Conn {
        std::string from;
        int fd = -1;
        std::string left{};  // what is still to be sent of the opening
        bool sent = false;
    };

    void run() {
        std::vector<Conn> conns;
        for (const std::string& from : sources_)
            for (int i = 0; i < perSource_; ++i) conns.push_back(Conn{from});
        while (!stop_) {
            for (Conn& c : conns) {
                if (c.fd >= 0 && c.sent && closedByServer(c.fd)) drop(c);
                if (c.fd < 0) {
                    c.fd = connectFrom(c.from, port_);
                    if (c.fd < 0) continue;
                    ++opened_;
                    c.left = opening_();
                    c.sent = false;
                }
                if (!c.sent) {
                    const ssize_t n = ::send(c.fd, c.left.data(), c.left.size(), MSG_NOSIGNAL);
                    if (n > 0) c.left.erase(0, size_t(n));
                    if (n > 0 && c.left.empty()) c.sent = true;
                    // Refused or reset before the opening went out: a new connection at once.
                    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != ENOTCONN) drop(c);
                }
            }
            if (pause_.count() > 0) std::this_thread::sleep_for(pause_);
        }
        for (Conn& c : conns) drop(c);
    }
    static void drop(Conn& c) {
        if (c.fd >= 0) ::close(c.fd);
        c.fd = -1;
    }

    const uint16_t port_;
    const std::vector<std::string> sources_;
    const int perSource_;
    const Opening opening_;
    const std::chrono::milliseconds pause_;
    std::atomic<bool> stop_{false};
    std::atomic<int> opened_{0};
    std::thread thread_;
};

}  // namespace kivo::app::test
