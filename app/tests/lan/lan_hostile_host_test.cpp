// The LAN listener against a hostile host on the same network, on loopback with a private
// avahi-daemon (the program re-runs itself under scripts/with-avahi.sh): the attacker speaks from
// 127.0.0.2 and up, or from IPv6 addresses of the private namespace's loopback: of the desktop's own
// network fd00::/64 (fd00::1 is the desktop's address there) or of fd01::/64, a network routed to the
// desktop; the phone from 127.0.0.1. Slow connections that keep every slot busy while the phone
// syncs once a second, from one address and from eight; hellos that name the desktop itself; what
// counts as one host; a phone on the desktop's own IPv6 network; connections that never bring a
// whole first frame; the process out of descriptors while peers keep connecting.

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QProcess>
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "fake_lan_core.h"
#include "hostile_hosts.h"
#include "lan_avahi_devices.h"
#include "lan_avahi_env.h"
#include "lan_test_printers.h"
#include "thread_cpu.h"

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

// The phone syncs with the desktop once a second, `rounds` times: how many synced, and what the
// others ended with.
struct Syncs {
    int ok = 0;
    std::string failures;
};
Syncs syncEverySecond(Device& phone, const std::string& deskId, int rounds) {
    Syncs syncs;
    for (int i = 0; i < rounds; ++i) {
        QElapsedTimer second;
        second.start();
        const auto outcome = syncNow(phone, deskId, 5s);
        if (outcome && std::holds_alternative<LanOutcome::Synced>(outcome->value))
            ++syncs.ok;
        else
            syncs.failures += "; sync " + std::to_string(i) + ": " +
                              (outcome ? ::testing::PrintToString(*outcome) : std::string("no outcome"));
        spin(std::chrono::milliseconds(std::max<qint64>(0, 1000 - second.elapsed())));
    }
    return syncs;
}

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
    HostileHosts attacker(port, {kAttacker}, LanThread::kMaxIncoming, HostileHosts::oneByte);
    spin(500ms);  // every slot the host can get is taken before the phone comes
    const int rounds = floodSeconds();
    const auto [synced, failures] = syncEverySecond(phone, desk.id(), rounds);
    attacker.stop();
    // The host kept trying the whole time (it was not simply out of the way).
    EXPECT_GT(attacker.opened(), LanThread::kMaxIncoming);
    // Nearly all: a sync may meet a moment of bad luck on a loaded machine, but not more.
    EXPECT_GE(synced, rounds - std::max(1, rounds / 10)) << synced << " of " << rounds << failures;
    EXPECT_TRUE(desk.lan->listenerReady());
}

// The desktop's own IPv6 network, on which every device of the home has an address: fd00::/64, with
// fd00::1 as the desktop's address. And a network routed to the desktop, on which it has no address:
// fd01::/64.
const char* const kOwnNet = "fd00::";
const char* const kDesktopOnOwnNet = "fd00::1";
const char* const kRoutedNet = "fd01::";

// Eight addresses of the attacker, each a host of its own to IPv4 (127.0.0.2-9), or eight addresses
// of the routed IPv6 /64 (fd01::2-9), which together are one host.
std::vector<std::string> eightAddresses(bool ipv6) {
    std::vector<std::string> out;
    for (int i = 2; i <= 9; ++i) out.push_back((ipv6 ? kRoutedNet : "127.0.0.") + std::to_string(i));
    return out;
}

// `from` and `to` of a connection (empty `to`: the loopback address of the same family).
using FromTo = std::pair<std::string, std::string>;

// Addresses of the desktop's own network (fd00::2 and up), `perAddress` connections from each.
std::vector<FromTo> ownNetAddresses(int count, int perAddress) {
    std::vector<FromTo> out;
    for (int i = 2; i < 2 + count; ++i)
        for (int k = 0; k < perAddress; ++k) out.push_back({kOwnNet + std::to_string(i), ""});
    return out;
}

// Builds both networks on the private namespace's loopback (again, if an earlier test did): the
// desktop's address and nine more of its own /64 (as other devices of the home would have them),
// and a local route for the routed /64, so that its addresses reach the desktop (and can be
// connected from) without being addresses of any interface.
bool addIpv6Networks() {
    for (int i = 1; i <= 10; ++i) {
        const QStringList args{"-6", "addr", "replace", kOwnNet + QString::number(i) + "/64", "dev", "lo", "nodad"};
        if (QProcess::execute("ip", args) != 0) return false;
    }
    return QProcess::execute("ip", {"-6", "route", "replace", "local", QString(kRoutedNet) + "/64", "dev", "lo"}) == 0;
}

// The outcomes that do not name `peer`: how many, and the first few; empty when there are none.
std::string notFrom(const std::string& peer, const std::vector<LanOutcome>& outcomes) {
    int n = 0;
    std::string firstFew;
    for (const LanOutcome& o : outcomes) {
        const auto named =
            std::visit([](const auto& v) -> std::optional<std::string> { return v.peerDeviceId; }, o.value);
        if (named == peer) continue;
        if (++n <= 3) firstFew += " " + ::testing::PrintToString(o);
    }
    return n == 0 ? std::string() : std::to_string(n) + " of " + std::to_string(outcomes.size()) + ":" + firstFew;
}

// Rounds of the phone's once-a-second sync under each attack: 6, or KIVO_LAN_ATTACK_ROUNDS.
int attackRounds() {
    const char* s = std::getenv("KIVO_LAN_ATTACK_ROUNDS");
    const int n = s != nullptr ? std::atoi(s) : 0;
    return n > 0 ? n : 6;
}

TEST(HostileHost, EightAddressesWithFourConnectionsEachLeaveThePhoneItsSyncs) {
    KIVO_REQUIRE_AVAHI();
    ASSERT_TRUE(addIpv6Networks()) << "ip -6 addr or route failed in the private network namespace";
    Device desk("Schreibtisch", Platform::linux, LanSync::Role::desktop);
    desk.lan->start();
    ASSERT_TRUE(waitUntil([&] { return desk.ready(); }));
    const uint16_t port = *desk.lan->listenerPort();
    Device phone("Telefon", Platform::ios, LanSync::Role::phone);
    ASSERT_NO_FATAL_FAILURE(pair(phone, desk));
    scanAProfileFor(phone, desk.id());
    ASSERT_TRUE(syncNow(phone, desk.id()).has_value());
    // What anyone on the network learns from the advertisement.
    const LanAdvertisement ad = desk.core->lan()->lanAdvertisement();
    const std::string selfId = ad.txt.at("d"), tag = ad.txt.at("a");
    desk.outcomes.clear();

    struct Case {
        const char* name;
        bool ipv6;
        HostileHosts::Opening opening;
    };
    const auto selfHello = [selfId, tag] { return helloNaming(selfId, tag); };
    const Case cases[] = {
        {"IPv4, one byte then idle", false, HostileHosts::oneByte},
        {"IPv4, a hello naming the desktop then idle", false, selfHello},
        {"routed IPv6 /64, one byte then idle", true, HostileHosts::oneByte},
        {"routed IPv6 /64, a hello naming the desktop then idle", true, selfHello},
    };
    const int rounds = attackRounds();
    int synced = 0, total = 0;
    std::string report;
    for (const Case& c : cases) {
        // Every slot the hosts can get is theirs before the phone comes, and each is reopened as
        // soon as it closes.
        HostileHosts attackers(port, eightAddresses(c.ipv6), 4, c.opening);
        spin(500ms);
        const auto [ok, failures] = syncEverySecond(phone, desk.id(), rounds);
        attackers.stop();
        // The hosts kept at it the whole time.
        EXPECT_GT(attackers.opened(), 8 * 4) << c.name;
        synced += ok;
        total += rounds;
        report += "\n  " + std::string(c.name) + ": " + std::to_string(ok) + " of " + std::to_string(rounds) + failures;
    }
    EXPECT_GE(synced * 100, total * 95) << synced << " of " << total << " synced" << report;

    // None of the attackers' connections reached the main thread: every outcome there is the phone's.
    spin(300ms);
    EXPECT_EQ(notFrom(phone.id(), desk.outcomes), "");
    EXPECT_TRUE(desk.lan->listenerReady());
}

TEST(HostileHost, AHelloNamingTheDesktopItselfGetsTheUnknownDeviceAnswerAndACloseAtOnce) {
    KIVO_REQUIRE_AVAHI();
    Device desk("Schreibtisch", Platform::linux, LanSync::Role::desktop);
    desk.lan->start();
    ASSERT_TRUE(waitUntil([&] { return desk.ready(); }));
    const uint16_t port = *desk.lan->listenerPort();
    Device phone("Telefon", Platform::ios, LanSync::Role::phone);
    ASSERT_NO_FATAL_FAILURE(pair(phone, desk));
    const LanAdvertisement ad = desk.core->lan()->lanAdvertisement();
    desk.outcomes.clear();

    // Measured at the host, from its hello to the close, a few times: the median must be well under
    // 100 ms (a loaded machine may delay one or two); without the refusal the desktop would answer
    // with its signed hello and keep the connection for the whole session limit.
    const std::string unknownDevice = frameOf(R"({"t":"error","code":"unknown_device"})");
    std::vector<double> ms;
    for (int i = 0; i < 5; ++i) {
        const int fd = connectFrom(kAttacker, port);
        ASSERT_GE(fd, 0);
        pollfd writable{fd, POLLOUT, 0};
        ASSERT_EQ(::poll(&writable, 1, 2000), 1);
        const std::string hello = helloNaming(ad.txt.at("d"), ad.txt.at("a"));
        const auto sent = std::chrono::steady_clock::now();
        ASSERT_EQ(::send(fd, hello.data(), hello.size(), MSG_NOSIGNAL), ssize_t(hello.size()));
        std::string answer;
        bool closed = false;
        while (!closed && std::chrono::steady_clock::now() - sent < 2s) {
            pollfd readable{fd, POLLIN, 0};
            if (::poll(&readable, 1, 100) != 1) continue;
            char buf[512];
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n > 0)
                answer.append(buf, size_t(n));
            else
                closed = true;
        }
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - sent).count());
        ::close(fd);
        EXPECT_EQ(answer, unknownDevice) << "attempt " << i;
        EXPECT_TRUE(closed) << "attempt " << i << ": still open after 2 s";
    }
    std::vector<double> sorted = ms;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_LT(sorted[sorted.size() / 2], 100.0) << ::testing::PrintToString(ms);

    // Refused before anything was admitted: nothing of it reached the main thread (the phone's own
    // sessions after its pairing may have).
    spin(300ms);
    EXPECT_EQ(notFrom(phone.id(), desk.outcomes), "");
}

// A desktop's network side with scripted sessions: each incoming connection gets a session that
// answers "HELLO" with "WELCOME", counts as admitted from then on, and waits; the outcomes that
// reach the main thread are collected.
struct ScriptedListener {
    explicit ScriptedListener(LanThreadTiming timing) : net(timing) {
        net.setEvents(LanNetworkEvents{
            .listener =
                [this](const ListenerEvent& e) {
                    if (e.state == ListenerEvent::State::ready) port = e.port;
                },
            .incoming = [this](const LanOutcome& o) { outcomes.push_back(o); },
        });
        net.setResponder([] {
            return std::make_shared<ScriptedLanSession>(
                std::nullopt, LanStep{},
                [](const Bytes& all, const Bytes&) {
                    const std::string seen(all.begin(), all.end());
                    return seen.find("HELLO") != std::string::npos ? LanStep{bytes("WELCOME"), false, {}} : LanStep{};
                },
                "HELLO");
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
    // Only the connection that was admitted reports its end; the other two cost the main thread
    // nothing.
    ASSERT_TRUE(waitUntil([&] { return !desk.outcomes.empty(); }, 2s));
    spin(200ms);
    EXPECT_EQ(desk.outcomes, std::vector<LanOutcome>{LanOutcome::failed(std::nullopt, LanFailure::closed, "timeout")});
    for (int fd : {silent, dribbling, talking}) ::close(fd);
}

TEST(HostileHost, AHostIsAnIpv4AddressOrARoutedIpv6Slash64) {
    KIVO_REQUIRE_AVAHI();
    ASSERT_TRUE(addIpv6Networks()) << "ip -6 addr or route failed in the private network namespace";
    for (int i = 2; i <= 6; ++i) {
        const QStringList args{"-6", "addr", "replace", QString("fe80::%1/64").arg(i), "dev", "lo", "nodad"};
        ASSERT_EQ(QProcess::execute("ip", args), 0);
    }
    // Connections that say nothing stay for the test's length.
    ScriptedListener desk(LanThreadTiming{.sessionLimit = 20000ms, .connectTimeout = 5000ms, .firstFrame = 10000ms});
    ASSERT_TRUE(waitUntil([&] { return desk.ready(); }));
    const uint16_t port = *desk.port;

    const std::string routed = kRoutedNet;
    struct Case {
        const char* name;
        std::vector<FromTo> fromTo;
        int closed;  // how many the per-host cap closes at once
    };
    const Case cases[] = {
        {"five addresses of a /64 routed to the desktop, which has no address on it: one host",
         {{routed + "2", ""}, {routed + "3", ""}, {routed + "4", ""}, {routed + "5", ""}, {routed + "6", ""}},
         1},
        {"an IPv4 address, also in its IPv4-mapped IPv6 form",
         {{"127.0.0.3", ""},
          {"127.0.0.3", ""},
          {"127.0.0.3", ""},
          {"::ffff:127.0.0.3", "::ffff:127.0.0.1"},
          {"::ffff:127.0.0.3", "::ffff:127.0.0.1"}},
         1},
        {"five link-local addresses, each a host of its own (the whole link shares fe80::/64)",
         {{"fe80::2%lo", "fe80::2%lo"},
          {"fe80::3%lo", "fe80::2%lo"},
          {"fe80::4%lo", "fe80::2%lo"},
          {"fe80::5%lo", "fe80::2%lo"},
          {"fe80::6%lo", "fe80::2%lo"}},
         0},
        {"five addresses of the desktop's own /64, each a host of its own with all four connections "
         "(the whole home network shares that /64)",
         ownNetAddresses(5, LanThread::kMaxIncomingPerHost), 0},
        {"one address of the desktop's own /64 still gets no more than four",
         ownNetAddresses(1, LanThread::kMaxIncomingPerHost + 1), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<int> fds;
        for (const auto& [from, to] : c.fromTo) {
            fds.push_back(connectFrom(from, port, false, to));
            ASSERT_GE(fds.back(), 0) << from;
            pollfd writable{fds.back(), POLLOUT, 0};
            ASSERT_EQ(::poll(&writable, 1, 2000), 1) << from;
        }
        const auto closedCount = [&] {
            return int(std::count_if(fds.begin(), fds.end(), [](int fd) { return closedByServer(fd); }));
        };
        // The closes the cap makes, however loaded the machine; then a moment for one too many.
        EXPECT_TRUE(waitUntil([&] { return closedCount() >= c.closed; }, 5s));
        waitUntil([&] { return closedCount() >= c.closed + 1; }, 500ms);
        EXPECT_EQ(closedCount(), c.closed);
        EXPECT_FALSE(closedByServer(fds.front())) << "the oldest stays";
        for (int fd : fds) ::close(fd);
        spin(200ms);  // their slots free again
    }
    EXPECT_TRUE(desk.outcomes.empty()) << "nothing was admitted";
}

// The source address this machine picks for a connection to `to` (a datagram socket's connect sends
// nothing).
std::string sourceFor(const std::string& to, uint16_t port) {
    sockaddr_in6 d{};
    d.sin6_family = AF_INET6;
    d.sin6_port = htons(port);
    if (!ipv6From(to, d)) return "bad address " + to;
    const int fd = ::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in6 s{};
    socklen_t len = sizeof s;
    const bool ok = fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&d), sizeof d) == 0 &&
                    ::getsockname(fd, reinterpret_cast<sockaddr*>(&s), &len) == 0;
    if (fd >= 0) ::close(fd);
    char text[INET6_ADDRSTRLEN] = "";
    return ok && ::inet_ntop(AF_INET6, &s.sin6_addr, text, sizeof text) != nullptr ? text : "none";
}

TEST(HostileHost, APhoneOnTheDesktopsOwnIpv6NetworkSyncsWhileAnotherDeviceThereHoldsFourIdleConnections) {
    KIVO_REQUIRE_AVAHI();
    ASSERT_TRUE(addIpv6Networks()) << "ip -6 addr or route failed in the private network namespace";
    // Idle connections stay for the test's length, so that the device holds its four throughout.
    Device desk("Schreibtisch", Platform::linux, LanSync::Role::desktop,
                LanThreadTiming{.sessionLimit = 30000ms, .connectTimeout = 5000ms, .firstFrame = 30000ms});
    desk.lan->start();
    ASSERT_TRUE(waitUntil([&] { return desk.ready(); }));
    const uint16_t port = *desk.lan->listenerPort();
    Device phone("Telefon", Platform::ios, LanSync::Role::phone);
    ASSERT_NO_FATAL_FAILURE(pair(phone, desk));
    scanAProfileFor(phone, desk.id());

    // Another device of the home network, fd00::2, holds four connections that said one byte each.
    const std::string device = std::string(kOwnNet) + "2";
    std::vector<int> idle;
    for (int i = 0; i < LanThread::kMaxIncomingPerHost; ++i) {
        idle.push_back(connectFrom(device, port));
        ASSERT_GE(idle.back(), 0);
        pollfd writable{idle.back(), POLLOUT, 0};
        ASSERT_EQ(::poll(&writable, 1, 2000), 1);
        ASSERT_EQ(::send(idle.back(), "x", 1, MSG_NOSIGNAL), 1);
    }
    // They are all counted: a fifth of that device is closed at once.
    const int fifth = connectFrom(device, port);
    ASSERT_GE(fifth, 0);
    ASSERT_TRUE(waitUntil([&] { return closedByServer(fifth); }, 5s)) << "the device's fifth connection stays open";
    ::close(fifth);

    // The phone dials the desktop's address on the home network, and so comes from that network too.
    const std::string from = sourceFor(kDesktopOnOwnNet, port);
    ASSERT_EQ(from.rfind(kOwnNet, 0), 0u) << from;
    ASSERT_NE(from, device);
    std::optional<LanOutcome> outcome;
    phone.net->run(Outgoing{Endpoint{QHostAddress(QString(kDesktopOnOwnNet)), port}}, phone.core->lan()->lanConnect(desk.id()),
                   /*initiator=*/true, [&](const LanOutcome& o) { outcome = o; });
    ASSERT_TRUE(waitUntil([&] { return outcome.has_value(); }, 20s));
    EXPECT_TRUE(std::holds_alternative<LanOutcome::Synced>(outcome->value)) << ::testing::PrintToString(*outcome);

    // The device's connections were left alone.
    for (int fd : idle) {
        EXPECT_FALSE(closedByServer(fd));
        ::close(fd);
    }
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
    return n <= 0 ? -1 : cpuMsFromStat(std::string(buf, size_t(n)));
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

// A session that takes its time over every chunk and keeps nothing of it, as on a "kivo.lan" thread
// busy with other sessions: what hosts send meanwhile has to wait somewhere.
class SlowSink final : public LanSession {
public:
    SlowSink() : LanSession(noHandle) {}
    LanStep start() override { return {}; }
    LanStep receive(const Bytes&) override {
        std::this_thread::sleep_for(20ms);
        return {};
    }
    std::optional<LanOutcome> connectionClosed(const std::string& detail) override {
        return LanOutcome::failed(std::nullopt, LanFailure::closed, detail);
    }
    std::optional<std::string> peerDeviceId() override { return std::nullopt; }
    bool admitted() override { return false; }
    uint64_t cloneHandle() override { return 0; }
};

TEST(HostileHost, WhatHostsSendFasterThanSessionsReadItWaitsOutsideKivosMemory) {
    KIVO_REQUIRE_AVAHI();
    // Slow sessions until the first-frame deadline, while eight hosts each send a 4 MiB frame.
    LanThread net(LanThreadTiming{.firstFrame = 3000ms});
    std::optional<uint16_t> port;
    int reported = 0;
    net.setEvents(LanNetworkEvents{
        .listener = [&](const ListenerEvent& e) {
            if (e.state == ListenerEvent::State::ready) port = e.port;
        },
        .incoming = [&](const LanOutcome&) { ++reported; },
    });
    std::atomic<int> accepted{0};
    net.setResponder([&] {
        ++accepted;
        return std::make_shared<SlowSink>();
    });
    net.startListener(LanAdvertisement{"_kivo._tcp", "kivo-slow-test", {{"d", "slow-test"}}});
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
    EXPECT_EQ(accepted.load(), kHosts);
    EXPECT_EQ(reported, 0);
    EXPECT_GT(sent.load(), size_t(kHosts) << 20) << "the hosts could not send enough to tell";
    // A chunk per connection at most, and what the test itself holds (about 0.7 MiB here). Without
    // the bound, Qt takes in whatever waits in the kernel for a connection each time it reads, while
    // the session is still busy with the first chunk (about 2 MiB here).
    EXPECT_LT(grownKb, 1536) << "grew by " << grownKb << " KiB while the hosts sent " << sent.load() << " bytes";
}

TEST(HostileHost, ConnectionsClosedToMakeRoomLeaveNothingBehind) {
    KIVO_REQUIRE_AVAHI();
    // Ten hosts with four connections each, reopened as fast as this machine allows: every new
    // connection finds the 32 slots taken and closes the oldest one, thousands of times a second.
    ScriptedListener desk(LanThreadTiming{});
    ASSERT_TRUE(waitUntil([&] { return desk.ready(); }));
    const uint16_t port = *desk.port;
    std::vector<std::string> hosts;
    for (int i = 2; i <= 11; ++i) hosts.push_back("127.0.0." + std::to_string(i));
    ASSERT_TRUE(resetPeakMemory());
    const long before = peakMemoryKb();
    HostileHosts flood(port, hosts, 4, HostileHosts::oneByte, /*pause=*/0ms);
    spin(2000ms);
    flood.stop();
    const long grownKb = peakMemoryKb() - before;
    EXPECT_GT(flood.opened(), 10 * LanThread::kMaxIncoming) << "too few connections to tell";
    // What a few dozen connections hold; runners and sockets waiting for the event loop to delete
    // them would pile up by the thousand.
    EXPECT_LT(grownKb, 4 * 1024) << "grew by " << grownKb << " KiB over " << flood.opened() << " connections";
    EXPECT_TRUE(desk.outcomes.empty()) << "nothing was admitted";
}

}  // namespace
}  // namespace kivo::app::test
