// Pairing and syncing over a real TCP connection on the loopback interface, each side on its own
// thread, driven the way the app drives sessions: start, then every chunk read into receive, every
// step's bytes written, the socket closed once the session finished.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <thread>

#include "lan/digest.h"
#include "lan_pipe.h"

using namespace kivo;
using namespace kivo::test;
using lan::LanSession;

namespace {

struct Fd {
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
};

// Bounds every read, so that a broken exchange fails the test instead of hanging it.
void set_timeout(int fd) {
    timeval tv{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

bool write_all(int fd, const Bytes& b) {
    size_t off = 0;
    while (off < b.size()) {
        ssize_t n = ::send(fd, b.data() + off, b.size() - off, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        off += static_cast<size_t>(n);
    }
    return true;
}

// Runs one session over a connected socket until it has an outcome.
std::optional<LanOutcome> drive(int fd, LanSession& session) {
    LanStep step = session.start();
    for (;;) {
        if (!write_all(fd, step.outgoing)) return session.connection_closed("write failed");
        if (step.finished) return step.outcome;
        uint8_t buf[1500];  // about one segment: frames arrive cut at arbitrary points
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return session.connection_closed(n == 0 ? "" : std::strerror(errno));
        step = session.receive(ByteView(buf, static_cast<size_t>(n)));
    }
}

class Listener {
public:
    Listener() : sock_(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = 0;
        if (::bind(sock_.fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(sock_.fd, 4) != 0)
            throw std::runtime_error("listen failed");
        socklen_t len = sizeof a;
        ::getsockname(sock_.fd, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        set_timeout(sock_.fd);
    }
    uint16_t port() const { return port_; }
    int accept_one() { return ::accept(sock_.fd, nullptr, nullptr); }

private:
    Fd sock_;
    uint16_t port_ = 0;
};

int connect_to(uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    set_timeout(fd);
    return fd;
}

// The desktop accepts one connection on its thread while the phone runs `client` on this one.
std::pair<std::optional<LanOutcome>, std::optional<LanOutcome>> over_tcp(LanDevice& desktop,
                                                                         const std::shared_ptr<LanSession>& client) {
    Listener l;
    std::optional<LanOutcome> server_outcome;
    std::thread server([&] {
        const int fd = l.accept_one();
        if (fd < 0) return;
        Fd conn(fd);
        set_timeout(fd);
        auto s = LanSession::accept(desktop.engine_ptr());
        server_outcome = drive(fd, *s);
    });
    std::optional<LanOutcome> client_outcome;
    {
        const int fd = connect_to(l.port());
        if (fd >= 0) {
            Fd conn(fd);
            client_outcome = drive(fd, *client);
        }
    }
    server.join();
    return {client_outcome, server_outcome};
}

}  // namespace

TEST(LanTcp, PairingAndSyncOverLoopback) {
    auto clock = std::make_shared<FixedClock>(kLanT0, 0);
    LanDevice phone{"Phone", Platform::Ios, clock};
    LanDevice desktop{"Desk", Platform::Macos, clock};
    ASSERT_TRUE(phone.engine().create_account().ok());
    for (int i = 0; i < 40; ++i) {  // a config of a few kilobytes, so frames span segments
        Profile p;
        p.name = "Profile " + std::to_string(i);
        p.domains = {"example" + std::to_string(i) + ".com"};
        ASSERT_TRUE(phone.engine().upsert_profile(p).ok());
    }

    auto offer = desktop.engine().pairing_offer();
    ASSERT_TRUE(offer.ok());
    auto [paired_phone, paired_desktop] = over_tcp(desktop, LanSession::pairing_connect(phone.engine_ptr(), offer->qr).value());
    ASSERT_TRUE(paired_phone && paired_desktop);
    EXPECT_EQ(paired_phone->kind, LanOutcome::Kind::Paired) << paired_phone->detail;
    EXPECT_EQ(paired_desktop->kind, LanOutcome::Kind::Paired) << paired_desktop->detail;

    auto [synced_phone, synced_desktop] = over_tcp(desktop, LanSession::connect(phone.engine_ptr(), desktop.id()).value());
    ASSERT_TRUE(synced_phone && synced_desktop);
    EXPECT_EQ(synced_phone->kind, LanOutcome::Kind::Synced) << synced_phone->detail;
    EXPECT_EQ(synced_desktop->kind, LanOutcome::Kind::Synced) << synced_desktop->detail;
    EXPECT_EQ(lan::config_digest(phone.config()), lan::config_digest(desktop.config()));
    EXPECT_EQ(desktop.config().profiles.size(), 40u);
    EXPECT_TRUE(phone.engine().peers()[0].in_sync);

    // A connection that drops mid-exchange: the waiting desktop ends with Closed.
    Listener l;
    std::optional<LanOutcome> dropped;
    std::thread server([&] {
        const int fd = l.accept_one();
        if (fd < 0) return;
        Fd conn(fd);
        set_timeout(fd);
        dropped = drive(fd, *LanSession::accept(desktop.engine_ptr()));
    });
    {
        Fd conn(connect_to(l.port()));
        auto half = LanSession::connect(phone.engine_ptr(), desktop.id()).value();
        ASSERT_TRUE(write_all(conn.fd, half->start().outgoing));
        uint8_t buf[4096];
        (void)::recv(conn.fd, buf, sizeof buf, 0);  // the reply; then hang up
    }
    server.join();
    ASSERT_TRUE(dropped);
    EXPECT_EQ(dropped->kind, LanOutcome::Kind::Failed);
    EXPECT_EQ(dropped->reason, LanFailure::Closed);
    EXPECT_EQ(dropped->detail, "connection closed");
    EXPECT_EQ(dropped->peer_device_id, phone.id());
}
