// The LAN listener against a hostile host on the same network, on loopback with a private
// avahi-daemon (the program re-runs itself under scripts/with-avahi.sh): the attacker speaks from
// 127.0.0.2, the phone from 127.0.0.1. Slow connections that keep every slot busy while the phone
// syncs once a second; connections that never bring a whole first frame; the process out of
// descriptors while peers keep connecting.

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "fake_lan_core.h"
#include "lan_avahi_devices.h"
#include "lan_avahi_env.h"
#include "lan_test_printers.h"

namespace kivo::app::test {
namespace {

const bool reexecuted = reexecUnderAvahi(KIVO_WITH_AVAHI);

using namespace std::chrono_literals;

constexpr const char* kAttacker = "127.0.0.2";

Bytes bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

// How long the slow-connection flood runs: 20 s, or KIVO_LAN_FLOOD_SECONDS for a quicker look.
int floodSeconds() {
    const char* s = std::getenv("KIVO_LAN_FLOOD_SECONDS");
    const int n = s != nullptr ? std::atoi(s) : 0;
    return n > 0 ? n : 20;
}

// A host that keeps `count` connections to the listener open, each having sent one byte, and opens
// a new one for every connection the listener closes, until stopped. Runs on a thread of its own.
class SlowHost {
public:
    SlowHost(uint16_t port, int count) : port_(port), count_(count) {
        thread_ = std::thread([this] { run(); });
    }
    ~SlowHost() { stop(); }
    void stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    int opened() const { return opened_; }

private:
    void run() {
        struct Conn {
            int fd = -1;
            bool sent = false;
        };
        std::vector<Conn> conns(static_cast<size_t>(count_));
        while (!stop_) {
            for (Conn& c : conns) {
                if (c.fd >= 0 && c.sent && closedByServer(c.fd)) {
                    ::close(c.fd);
                    c = Conn{};
                }
                if (c.fd < 0) {
                    c.fd = connectTo(port_, kAttacker);
                    ++opened_;
                }
                // One byte once the connection is made; then nothing more.
                if (c.fd >= 0 && !c.sent) c.sent = ::send(c.fd, "x", 1, MSG_NOSIGNAL) == 1;
            }
            std::this_thread::sleep_for(5ms);
        }
        for (Conn& c : conns)
            if (c.fd >= 0) ::close(c.fd);
    }

    const uint16_t port_;
    const int count_;
    std::atomic<bool> stop_{false};
    std::atomic<int> opened_{0};
    std::thread thread_;
};

TEST(HostileHost, SlowConnectionsFromOneHostLeaveThePhoneItsSyncs) {
    KIVO_REQUIRE_AVAHI();
    Device desk("Schreibtisch", Platform::linux, LanSync::Role::desktop);
    desk.lan->start();
    ASSERT_TRUE(waitUntil([&] { return desk.ready(); }));
    const uint16_t port = *desk.lan->listenerPort();
    Device phone("Telefon", Platform::ios, LanSync::Role::phone);
    ASSERT_NO_FATAL_FAILURE(pair(phone, desk));
    scanAProfileFor(phone, desk.id());
    ASSERT_TRUE(syncNow(phone, desk.id()).has_value());

    // As many slow connections as the listener has slots, each one reopened as soon as it closes.
    SlowHost attacker(port, LanThread::kMaxIncoming);
    spin(500ms);  // every slot the host can get is taken before the phone comes
    const int rounds = floodSeconds();
    int synced = 0;
    std::string failures;
    for (int i = 0; i < rounds; ++i) {
        QElapsedTimer second;
        second.start();
        const auto outcome = syncNow(phone, desk.id(), 5s);
        if (outcome && std::holds_alternative<LanOutcome::Synced>(outcome->value))
            ++synced;
        else
            failures += "\n  sync " + std::to_string(i) + ": " +
                        (outcome ? ::testing::PrintToString(*outcome) : std::string("no outcome"));
        spin(std::chrono::milliseconds(std::max<qint64>(0, 1000 - second.elapsed())));
    }
    attacker.stop();
    // The host kept trying the whole time (it was not simply out of the way).
    EXPECT_GT(attacker.opened(), LanThread::kMaxIncoming);
    // Nearly all: a sync may meet a moment of bad luck on a loaded machine, but not more.
    EXPECT_GE(synced, rounds - std::max(1, rounds / 10)) << synced << " of " << rounds << failures;
    EXPECT_TRUE(desk.lan->listenerReady());
}

// A desktop's network side with scripted sessions: each incoming connection gets a session that
// answers "HELLO" with "WELCOME" and then waits; the outcomes are collected.
struct ScriptedListener {
    explicit ScriptedListener(LanThreadTiming timing) : net(timing) {
        net.setEvents(LanNetworkEvents{
            .listener =
                [this](const ListenerEvent& e) {
                    if (e.state == ListenerEvent::State::ready) port = e.port;
                },
            .incoming =
                [this](const Incoming& in) {
                    auto session = std::make_shared<ScriptedLanSession>(
                        std::nullopt, LanStep{}, [](const Bytes& all, const Bytes&) {
                            const std::string seen(all.begin(), all.end());
                            return seen.find("HELLO") != std::string::npos ? LanStep{bytes("WELCOME"), false, {}}
                                                                           : LanStep{};
                        });
                    net.run(in, session, false, [this](const LanOutcome& o) { outcomes.push_back(o); });
                },
        });
        net.startListener(LanAdvertisement{"_kivo._tcp", "kivo-hostile-test", {{"d", "hostile-test"}}});
    }
    bool ready() const { return port.has_value(); }

    LanThread net;
    std::optional<uint16_t> port;
    std::vector<LanOutcome> outcomes;
};

// Reads what has arrived on `fd` without waiting.
std::string readNow(int fd) {
    std::string got;
    char buf[256];
    ssize_t n;
    while ((n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT)) > 0) got.append(buf, size_t(n));
    return got;
}

TEST(HostileHost, AConnectionMustBringItsFirstFrameInTimeThenTheSessionLimitCounts) {
    KIVO_REQUIRE_AVAHI();
    ScriptedListener desk(LanThreadTiming{.sessionLimit = 6000ms, .connectTimeout = 5000ms, .firstFrame = 1000ms});
    ASSERT_TRUE(waitUntil([&] { return desk.ready(); }));
    const uint16_t port = *desk.port;

    const int silent = connectTo(port, kAttacker);
    const int dribbling = connectTo(port, "127.0.0.3");
    const int talking = connectTo(port, "127.0.0.4");
    QElapsedTimer since;
    since.start();
    ASSERT_TRUE(waitUntil([&] { return ::send(talking, "HELLO", 5, MSG_NOSIGNAL) == 5; }, 2s));

    // Traffic does not extend the deadline: a byte every 200 ms that never makes a frame.
    qint64 silentClosedAt = -1, dribblingClosedAt = -1, lastDribble = -200;
    std::string welcome;
    ASSERT_TRUE(waitUntil(
        [&] {
            if (dribblingClosedAt < 0 && since.elapsed() - lastDribble >= 200) {
                ::send(dribbling, "x", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
                lastDribble = since.elapsed();
            }
            if (silentClosedAt < 0 && closedByServer(silent)) silentClosedAt = since.elapsed();
            if (dribblingClosedAt < 0 && closedByServer(dribbling)) dribblingClosedAt = since.elapsed();
            welcome += readNow(talking);
            return silentClosedAt >= 0 && dribblingClosedAt >= 0;
        },
        5s));
    EXPECT_EQ(welcome, "WELCOME");
    // Closed at the first-frame deadline, far from the session limit.
    EXPECT_GE(silentClosedAt, 900);
    EXPECT_LT(silentClosedAt, 4000);
    EXPECT_GE(dribblingClosedAt, 900);
    EXPECT_LT(dribblingClosedAt, 4000);
    // The connection whose first frame came stays until the session limit.
    EXPECT_FALSE(closedByServer(talking));
    ASSERT_TRUE(waitUntil([&] { return closedByServer(talking); }, 10s));
    EXPECT_GE(since.elapsed(), 5500);
    ASSERT_TRUE(waitUntil([&] { return desk.outcomes.size() >= 3; }, 2s));
    for (const LanOutcome& o : desk.outcomes) EXPECT_EQ(o, LanOutcome::failed(std::nullopt, LanFailure::closed, "timeout"));
    for (int fd : {silent, dribbling, talking}) ::close(fd);
}

// The id of this process's thread named `name` (the first one), or -1.
long threadNamed(const std::string& name) {
    DIR* dir = ::opendir("/proc/self/task");
    if (dir == nullptr) return -1;
    long found = -1;
    while (dirent* e = ::readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
        std::string line;
        std::getline(comm, line);
        if (line == name) {
            found = std::atol(e->d_name);
            break;
        }
    }
    ::closedir(dir);
    return found;
}

// CPU time (user and system) a thread of this process has used, in milliseconds, read from its
// /proc stat file opened as `statFd` (opened beforehand: reading needs no new descriptor).
double threadCpuMs(int statFd) {
    char buf[1024];
    const ssize_t n = ::pread(statFd, buf, sizeof buf - 1, 0);
    if (n <= 0) return -1;
    const std::string all(buf, size_t(n));
    // The fields after the command name, which is in parentheses and may hold blanks.
    const size_t close = all.rfind(')');
    if (close == std::string::npos || close + 2 > all.size()) return -1;
    std::istringstream rest(all.substr(close + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int i = 3; rest >> field; ++i) {
        if (i == 14) utime = std::atol(field.c_str());
        if (i == 15) {
            stime = std::atol(field.c_str());
            break;
        }
    }
    return double(utime + stime) * 1000.0 / double(::sysconf(_SC_CLK_TCK));
}

TEST(HostileHost, OutOfDescriptorsTheListenerRestsAndThenServesAgain) {
    KIVO_REQUIRE_AVAHI();
    constexpr auto pause = 250ms;
    ScriptedListener desk(LanThreadTiming{.acceptPause = pause});
    ASSERT_TRUE(waitUntil([&] { return desk.ready(); }));
    const uint16_t port = *desk.port;
    const long lanThread = threadNamed("kivo.lan");
    ASSERT_GT(lanThread, 0);
    const int statFd = ::open(("/proc/self/task/" + std::to_string(lanThread) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(statFd, 0);
    ASSERT_GE(threadCpuMs(statFd), 0);

    // The peer's socket exists before the descriptors run out; connecting needs no new one.
    const int peer = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    ASSERT_GE(peer, 0);
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    const int probe = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(probe, 0);
    ::close(probe);
    rlimit low = saved;
    low.rlim_cur = rlim_t(probe) + 16;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    std::vector<int> filler;
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) filler.push_back(fd);
    const auto release = [&] {
        for (int fd : filler) ::close(fd);
        filler.clear();
        ::setrlimit(RLIMIT_NOFILE, &saved);
    };

    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    ::connect(peer, reinterpret_cast<sockaddr*>(&a), sizeof a);
    pollfd p{peer, POLLOUT, 0};
    ::poll(&p, 1, 2000);  // the kernel completes the handshake; only the accept is refused
    ::send(peer, "HELLO", 5, MSG_NOSIGNAL);

    // While no descriptor is free: the listener keeps trying, but at its own pace.
    const uint64_t pauses0 = desk.net.acceptPauses();
    const double cpu0 = threadCpuMs(statFd);
    QElapsedTimer window;
    window.start();
    spin(1500ms);
    const double cpuMs = threadCpuMs(statFd) - cpu0;
    const uint64_t pauses = desk.net.acceptPauses() - pauses0;
    const qint64 windowMs = window.elapsed();
    release();
    EXPECT_GE(pauses, 1u) << "the refused accept was never seen";
    // At most one attempt per pause (and one for the window's edges); a loop that retried at once
    // would count thousands.
    EXPECT_LE(pauses, uint64_t(windowMs / pause.count() + 2));
    // Resting costs next to nothing; retrying at once would keep the thread busy the whole window.
    EXPECT_LT(cpuMs, double(windowMs) * 0.3) << "kivo.lan used " << cpuMs << " ms of CPU in " << windowMs << " ms";

    // Descriptors are free again: the waiting peer is served.
    std::string welcome;
    EXPECT_TRUE(waitUntil(
        [&] {
            welcome += readNow(peer);
            return welcome == "WELCOME";
        },
        5s))
        << "the listener never accepted again";
    ::close(peer);
    ::close(statFd);
}


// The peak resident memory of this process, in KiB, since the last resetPeakMemory().
long peakMemoryKb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
    return -1;
}
bool resetPeakMemory() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    return bool(clear.flush());
}

TEST(HostileHost, WhatHostsSendBeforeASessionReadsItWaitsOutsideKivosMemory) {
    KIVO_REQUIRE_AVAHI();
    // Nobody runs these connections: they stay parked until the first-frame deadline, while eight
    // hosts each send a 4 MiB frame.
    LanThread net(LanThreadTiming{.firstFrame = 3000ms});
    std::optional<uint16_t> port;
    int parked = 0;
    net.setEvents(LanNetworkEvents{
        .listener = [&](const ListenerEvent& e) {
            if (e.state == ListenerEvent::State::ready) port = e.port;
        },
        .incoming = [&](const Incoming&) { ++parked; },
    });
    net.startListener(LanAdvertisement{"_kivo._tcp", "kivo-parked-test", {{"d", "parked-test"}}});
    ASSERT_TRUE(waitUntil([&] { return port.has_value(); }));

    constexpr int kHosts = 8;
    constexpr size_t kFrameBytes = size_t(4) << 20;
    ASSERT_TRUE(resetPeakMemory());
    const long before = peakMemoryKb();
    std::atomic<size_t> sent{0};
    std::thread senders([&] {
        std::vector<int> fds;
        std::vector<size_t> left(kHosts, kFrameBytes);
        const std::string from[kHosts] = {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5",
                                          "127.0.0.6", "127.0.0.7", "127.0.0.8", "127.0.0.9"};
        for (int i = 0; i < kHosts; ++i) fds.push_back(connectTo(*port, from[i].c_str()));
        const std::string chunk(65536, '[');
        const auto end = std::chrono::steady_clock::now() + 2500ms;
        while (std::chrono::steady_clock::now() < end) {
            for (int i = 0; i < kHosts; ++i) {
                if (fds[i] < 0 || left[i] == 0) continue;
                const ssize_t n = ::send(fds[i], chunk.data(), std::min(chunk.size(), left[i]), MSG_NOSIGNAL | MSG_DONTWAIT);
                if (n > 0) {
                    left[i] -= size_t(n);
                    sent += size_t(n);
                }
            }
            std::this_thread::sleep_for(2ms);
        }
        for (int fd : fds)
            if (fd >= 0) ::close(fd);
    });
    spin(2600ms);
    senders.join();
    const long grownKb = peakMemoryKb() - before;
    EXPECT_EQ(parked, kHosts);
    EXPECT_GT(sent.load(), size_t(kHosts) << 20) << "the hosts could not send enough to tell";
    // A chunk per connection at most (and what the test itself holds); Qt's own unbounded buffers
    // would have taken in everything sent.
    EXPECT_LT(grownKb, 8 * 1024) << "grew by " << grownKb << " KiB while the hosts sent " << sent.load() << " bytes";
}

}  // namespace
}  // namespace kivo::app::test
