// The session runner over loopback TCP, with scripted sessions and shortened limits: a silent peer,
// a refused port, a connect that never completes, the peer's last frame arriving with its close,
// finished steps with and without outcome, and chunks larger than one read.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <thread>

#include "fake_lan_core.h"
#include "lan/lan_thread.h"

namespace kivo::app::test {
namespace {

using namespace std::chrono_literals;

Bytes bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

bool contains(const Bytes& haystack, const std::string& needle) {
    return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}

// A listening socket on 127.0.0.1 served by a plain thread, so the peer's behaviour does not depend
// on the event loop under test.
class LoopbackPeer {
public:
    explicit LoopbackPeer(int backlog = 8) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        EXPECT_EQ(::listen(fd_, backlog), 0);
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
    }
    ~LoopbackPeer() {
        join();
        for (int c : held_) ::close(c);
        ::close(fd_);
    }
    // Tells a waiting serve function to stop and waits for the peer's thread.
    void join() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    uint16_t port() const { return port_; }
    int fd() const { return fd_; }
    Endpoint endpoint() const { return Endpoint{QHostAddress(QHostAddress::LocalHost), port_}; }

    // Accepts one connection (within 5 s) and hands it to `serve` on the peer's thread; the
    // connection is closed after `serve` returns unless `serve` keeps it (returns false).
    void serveOne(std::function<bool(int fd)> serve) {
        thread_ = std::thread([this, serve = std::move(serve)] {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 5000) != 1) return;
            const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) return;
            if (serve(c))
                ::close(c);
            else
                held_.push_back(c);
        });
    }
    const std::atomic<bool>& stopping() const { return stop_; }

private:
    int fd_ = -1;
    uint16_t port_ = 0;
    std::thread thread_;
    std::vector<int> held_;
    std::atomic<bool> stop_{false};
};

// Reads from `fd` until `want` bytes arrived, the peer closed, or 5 s passed.
Bytes readSome(int fd, size_t want, bool* sawClose = nullptr) {
    Bytes got;
    while (got.size() < want) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 5000) != 1) break;
        uint8_t buf[65536];
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) {
            if (sawClose) *sawClose = (n == 0);
            break;
        }
        got.insert(got.end(), buf, buf + n);
    }
    return got;
}

void sendAll(int fd, const Bytes& data) {
    size_t off = 0;
    while (off < data.size()) {
        const ssize_t n = ::send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
        if (n <= 0) return;
        off += size_t(n);
    }
}

class SessionRunnerTest : public ::testing::Test {
protected:
    void useLimits(std::chrono::milliseconds session, std::chrono::milliseconds connect) {
        thread_ = std::make_unique<LanThread>(LanThreadTiming{session, connect});
    }
    // Runs the session towards `to` and waits (bounded) for its one outcome.
    std::optional<LanOutcome> run(const Endpoint& to, std::shared_ptr<ScriptedLanSession> session,
                                  int waitMs = 10000) {
        if (!thread_) useLimits(3000ms, 3000ms);
        int reports = 0;
        std::optional<LanOutcome> outcome;
        thread_->run(Outgoing{to}, session, true, [&](const LanOutcome& o) {
            ++reports;
            outcome = o;
        });
        QElapsedTimer t;
        t.start();
        while (!outcome && t.elapsed() < waitMs) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        elapsedMs_ = t.elapsed();
        // Nothing more arrives later (a runner reports once).
        QElapsedTimer settle;
        settle.start();
        while (settle.elapsed() < 50) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        EXPECT_LE(reports, 1);
        return outcome;
    }

    std::unique_ptr<LanThread> thread_;
    qint64 elapsedMs_ = 0;
};

TEST_F(SessionRunnerTest, APeerThatNeverAnswersEndsAtTheSessionLimit) {
    useLimits(300ms, 3000ms);
    LoopbackPeer peer;
    Bytes heard;
    peer.serveOne([&](int fd) {
        heard = readSome(fd, 5);
        // Silent from here on, the connection open.
        while (!peer.stopping()) std::this_thread::sleep_for(10ms);
        return true;
    });
    auto session = std::make_shared<ScriptedLanSession>("desk", LanStep{bytes("hello"), false, std::nullopt});
    const auto outcome = run(peer.endpoint(), session);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(*outcome, LanOutcome::failed("desk", LanFailure::closed, "timeout"));
    EXPECT_GE(elapsedMs_, 290);
    EXPECT_EQ(session->closeDetails(), std::vector<std::string>{"timeout"});
    EXPECT_EQ(session->starts(), 1);
    peer.join();
    EXPECT_EQ(heard, bytes("hello"));
}

TEST_F(SessionRunnerTest, ARefusedConnectionEndsAtOnce) {
    useLimits(3000ms, 3000ms);
    uint16_t port;
    {
        LoopbackPeer closed;  // a port that was just free; nothing listens once it is closed
        port = closed.port();
    }
    auto session = std::make_shared<ScriptedLanSession>("desk", LanStep{bytes("hello"), false, std::nullopt});
    const auto outcome = run(Endpoint{QHostAddress(QHostAddress::LocalHost), port}, session);
    ASSERT_TRUE(outcome);
    // Not the time limit: the refusal itself ended it.
    EXPECT_EQ(*outcome, LanOutcome::failed("desk", LanFailure::closed, "Connection refused"));
    EXPECT_EQ(session->starts(), 0);
}

TEST_F(SessionRunnerTest, AConnectThatNeverCompletesEndsAtTheConnectTimeout) {
    useLimits(5000ms, 300ms);
    // A full backlog that nobody accepts: further handshakes are left unanswered.
    LoopbackPeer peer(0);
    std::vector<int> fillers;
    for (int i = 0; i < 4; ++i) {
        const int c = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(peer.port());
        ::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);
        fillers.push_back(c);
    }
    std::this_thread::sleep_for(50ms);  // let the fillers' handshakes settle into the full queue
    auto session = std::make_shared<ScriptedLanSession>("desk", LanStep{bytes("hello"), false, std::nullopt});
    const auto outcome = run(peer.endpoint(), session);
    for (int c : fillers) ::close(c);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(*outcome, LanOutcome::failed("desk", LanFailure::closed, std::strerror(ETIMEDOUT)));
    EXPECT_EQ(session->starts(), 0);
}

TEST_F(SessionRunnerTest, TheLastFrameWithThePeersCloseGivesTheStepsOutcome) {
    // The peer sends its last frame and closes at once; both may arrive in one read.
    struct Case {
        const char* name;
        bool stepFinishes;
        std::string reply;  // what the finishing step still sends
        std::optional<LanOutcome> expected;
    };
    const std::vector<Case> cases = {
        {"finished step: its outcome, the close unseen", true, "", LanOutcome::synced("desk", true)},
        {"finished step with a reply to a closed peer: its outcome all the same", true, "ACK",
         LanOutcome::synced("desk", true)},
        {"unfinished step: closed by peer", false, "", LanOutcome::failed("desk", LanFailure::closed, "closed by peer")},
    };
    for (const Case& c : cases) {
        LoopbackPeer peer;
        peer.serveOne([](int fd) {
            readSome(fd, 5);
            sendAll(fd, bytes("FIRST"));
            std::this_thread::sleep_for(50ms);
            sendAll(fd, bytes("LAST-FRAME"));
            return true;  // closed right after the write
        });
        auto session = std::make_shared<ScriptedLanSession>(
            "desk", LanStep{bytes("hello"), false, std::nullopt}, [&c](const Bytes& all, const Bytes& chunk) {
                if (contains(chunk, "FIRST")) {
                    // Busy while the last frame and the close arrive: both wait for the next read.
                    std::this_thread::sleep_for(200ms);
                    return LanStep{};
                }
                if (!contains(all, "LAST-FRAME") || !c.stepFinishes) return LanStep{};
                return LanStep{bytes(c.reply), true, LanOutcome::synced("desk", true)};
            });
        const auto outcome = run(peer.endpoint(), session);
        EXPECT_EQ(outcome, c.expected) << c.name;
        if (c.stepFinishes) {
            EXPECT_TRUE(session->closeDetails().empty()) << c.name;
        }
    }
}

TEST_F(SessionRunnerTest, AFinishedStepIsReportedAfterItsBytesWereSent) {
    // Our last frame reaches the peer whole, followed by an orderly close (no reset).
    LoopbackPeer peer;
    Bytes heard;
    bool orderlyClose = false;
    const Bytes last(100000, 0x5A);
    peer.serveOne([&](int fd) {
        readSome(fd, 5);
        sendAll(fd, bytes("REQUEST"));
        heard = readSome(fd, last.size() + 1, &orderlyClose);
        return true;
    });
    auto session = std::make_shared<ScriptedLanSession>(
        "desk", LanStep{bytes("hello"), false, std::nullopt}, [&](const Bytes& all, const Bytes&) {
            if (!contains(all, "REQUEST")) return LanStep{};
            return LanStep{last, true, LanOutcome::synced("desk", false)};
        });
    const auto outcome = run(peer.endpoint(), session);
    EXPECT_EQ(outcome, LanOutcome::synced("desk", false));
    peer.join();
    EXPECT_EQ(heard, last);
    EXPECT_TRUE(orderlyClose);
}

TEST_F(SessionRunnerTest, AFinishedStepWithoutOutcomeFailsAsClosed) {
    LoopbackPeer peer;
    peer.serveOne([](int fd) {
        readSome(fd, 5);
        sendAll(fd, bytes("X"));
        readSome(fd, 1);
        return true;
    });
    auto session = std::make_shared<ScriptedLanSession>(
        "desk", LanStep{bytes("hello"), false, std::nullopt},
        [](const Bytes&, const Bytes&) { return LanStep{{}, true, std::nullopt}; });
    EXPECT_EQ(run(peer.endpoint(), session), LanOutcome::failed("desk", LanFailure::closed, "closed"));
}

TEST_F(SessionRunnerTest, LargeInputReachesTheSessionInChunksOfAtMost64KiB) {
    LoopbackPeer peer;
    const size_t total = 300000;
    peer.serveOne([&](int fd) {
        readSome(fd, 5);
        sendAll(fd, Bytes(total, 0x42));
        readSome(fd, 1);
        return true;
    });
    auto session = std::make_shared<ScriptedLanSession>(
        "desk", LanStep{bytes("hello"), false, std::nullopt}, [&](const Bytes& all, const Bytes&) {
            if (all.size() < total) return LanStep{};
            return LanStep{{}, true, LanOutcome::synced("desk", true)};
        });
    EXPECT_EQ(run(peer.endpoint(), session), LanOutcome::synced("desk", true));
    size_t sum = 0;
    for (const Bytes& chunk : session->chunks()) {
        EXPECT_GT(chunk.size(), 0u);
        EXPECT_LE(chunk.size(), 65536u);
        sum += chunk.size();
    }
    EXPECT_EQ(sum, total);
}

TEST_F(SessionRunnerTest, ASessionThatHeldLargeBuffersHandsTheMemoryBackOnce) {
    struct Case {
        const char* name;
        size_t bytes;
        uint64_t trims;
    };
    const Case cases[] = {
        {"an everyday session keeps the allocator as it is", 300000, 0},
        {"a 4 MiB frame's worth: the memory goes back once the session is gone", 4u << 20, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        useLimits(5000ms, 3000ms);
        LoopbackPeer peer;
        peer.serveOne([&](int fd) {
            readSome(fd, 5);
            sendAll(fd, Bytes(c.bytes, 0x5B));
            readSome(fd, 1);
            return true;
        });
        auto session = std::make_shared<ScriptedLanSession>(
            "desk", LanStep{bytes("hello"), false, std::nullopt}, [&](const Bytes& all, const Bytes&) {
                if (all.size() < c.bytes) return LanStep{};
                return LanStep{{}, true, LanOutcome::synced("desk", true)};
            });
        ASSERT_EQ(run(peer.endpoint(), std::move(session)), LanOutcome::synced("desk", true));
        // Later than the hand-back would come, and long enough for a second one that must not come.
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 3 * LanThreadTiming{}.trimDelay.count() + 200)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        EXPECT_EQ(thread_->memoryTrims(), c.trims);
    }
}

TEST_F(SessionRunnerTest, TheLimitFiringAfterTheEndChangesNothing) {
    useLimits(200ms, 3000ms);
    LoopbackPeer peer;
    peer.serveOne([](int fd) {
        readSome(fd, 5);
        sendAll(fd, bytes("DONE"));
        readSome(fd, 1);
        return true;
    });
    auto session = std::make_shared<ScriptedLanSession>(
        "desk", LanStep{bytes("hello"), false, std::nullopt},
        [](const Bytes&, const Bytes&) { return LanStep{{}, true, LanOutcome::synced("desk", true)}; });
    EXPECT_EQ(run(peer.endpoint(), session), LanOutcome::synced("desk", true));
    // Past the limit: no second report (run() checks), the session was never told of a close.
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 300) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_TRUE(session->closeDetails().empty());
}

}  // namespace
}  // namespace kivo::app::test
