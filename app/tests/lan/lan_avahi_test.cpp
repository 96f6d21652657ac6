// The LAN sync service on a real network: a private avahi-daemon on a loopback-only network namespace
// (the program re-runs itself under scripts/with-avahi.sh), real cores, real sockets. A desktop
// publishes and is found; a phone pairs with the six-digit code and syncs a scan that blocks the
// desktop; the advertisement follows the pairing offer; the daemon going away and coming back; a
// taken name; refused publishing; a flood of connections that must not stop a real peer.

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <memory>
#include <random>

#include "lan_avahi_devices.h"
#include "lan/lan_sync.h"
#include "lan/lan_texts.h"
#include "lan/lan_thread.h"
#include "lan_avahi_env.h"
#include "lan_test_printers.h"

namespace kivo::app::test {
namespace {

const bool reexecuted = reexecUnderAvahi(KIVO_WITH_AVAHI);

using namespace std::chrono_literals;

// What `avahi-browse -rtp _kivo._tcp` (a separate client of the same daemon) resolves.
struct Seen {
    std::string name;
    std::string address;
    uint16_t port = 0;
    std::vector<std::string> txt;
};

std::vector<Seen> avahiBrowse() {
    QProcess p;
    p.start("avahi-browse", {"-rtp", "_kivo._tcp"});
    if (!p.waitForFinished(15000)) {
        p.kill();
        p.waitForFinished();
        ADD_FAILURE() << "avahi-browse did not finish";
        return {};
    }
    std::vector<Seen> out;
    for (const QString& line : QString::fromUtf8(p.readAllStandardOutput()).split('\n')) {
        if (!line.startsWith("=;")) continue;
        const QStringList f = line.split(';');
        if (f.size() < 10) continue;
        Seen s{f[3].toStdString(), f[7].toStdString(), uint16_t(f[8].toUInt()), {}};
        // The TXT field: "k=v" "k=v" ...
        const QString txt = f.mid(9).join(';');
        for (qsizetype i = txt.indexOf('"'); i >= 0;) {
            const qsizetype end = txt.indexOf('"', i + 1);
            if (end < 0) break;
            s.txt.push_back(txt.mid(i + 1, end - i - 1).toStdString());
            i = txt.indexOf('"', end + 1);
        }
        out.push_back(std::move(s));
    }
    return out;
}

std::optional<Seen> seenWithId(const std::vector<Seen>& all, const std::string& id) {
    for (const Seen& s : all)
        if (txtValue(s.txt, "d") == id) return s;
    return std::nullopt;
}

std::map<std::string, std::string> txtMap(const std::vector<std::string>& txt) {
    std::map<std::string, std::string> m;
    for (const std::string& e : txt) {
        const auto eq = e.find('=');
        m[e.substr(0, eq)] = eq == std::string::npos ? "" : e.substr(eq + 1);
    }
    return m;
}

int shell(const std::string& command) { return std::system(command.c_str()); }

TEST(AvahiLan, ADesktopIsPublishedAndAPhoneFindsIt) {
    KIVO_REQUIRE_AVAHI();
    Device desk("Schreibtisch", Platform::linux, LanSync::Role::desktop);
    desk.lan->start();
    ASSERT_TRUE(waitUntil([&] { return desk.ready(); })) << desk.lan->listenerError().value_or("");
    const uint16_t port = *desk.lan->listenerPort();
    EXPECT_EQ(desk.lan->listenerError(), std::nullopt);
    EXPECT_FALSE(desk.lan->localNetworkDenied());

    const auto seen = seenWithId(avahiBrowse(), desk.id());
    ASSERT_TRUE(seen) << "avahi-browse does not see the desktop";
    EXPECT_EQ(seen->name, desk.core->lan()->lanAdvertisement().name);
    EXPECT_EQ(seen->port, port);
    EXPECT_EQ(seen->address, "127.0.0.1");
    EXPECT_EQ(txtMap(seen->txt), desk.core->lan()->lanAdvertisement().txt);

    Device phone("Telefon", Platform::ios, LanSync::Role::phone);
    phone.lan->start();
    ASSERT_TRUE(waitUntil([&] { return phone.lan->endpoints().contains(desk.id()); }));
    const Endpoint at = phone.lan->endpoints().at(desk.id());
    EXPECT_EQ(at.port, port);
    EXPECT_EQ(at.address, QHostAddress(QHostAddress::LocalHost));
    EXPECT_FALSE(phone.lan->listenerRunning());
    // The desktop browses too, but never lists itself.
    EXPECT_FALSE(desk.lan->visible().contains(desk.id()));
}

TEST(AvahiLan, APhonePairsWithTheCodeAndItsScanBlocksTheDesktop) {
    KIVO_REQUIRE_AVAHI();
    Device desk("Schreibtisch", Platform::linux, LanSync::Role::desktop);
    desk.lan->start();
    ASSERT_TRUE(waitUntil([&] { return desk.ready(); }));

    // A second client of the daemon watches the advertisement through our own discovery.
    LanThread watcher;
    std::vector<BrowseResult> watched;
    watcher.setEvents({.results = [&](const std::vector<BrowseResult>& r) { watched = r; }});
    watcher.startBrowsing();
    const auto watchedTxt = [&]() -> std::optional<std::map<std::string, std::string>> {
        for (const auto& r : watched)
            if (r.txt && txtValue(*r.txt, "d") == desk.id()) return txtMap(*r.txt);
        return std::nullopt;
    };
    ASSERT_TRUE(waitUntil([&] { return watchedTxt() == desk.core->lan()->lanAdvertisement().txt; }));
    EXPECT_FALSE(watchedTxt()->contains("p"));

    // The offer changes the advertisement; the browser sees the new TXT.
    const PairingOffer offer = desk.core->lan()->pairingOffer();
    EXPECT_EQ(offer.code.size(), 6u);
    EXPECT_TRUE(std::all_of(offer.code.begin(), offer.code.end(), [](char c) { return c >= '0' && c <= '9'; }));
    desk.lan->updateAdvertisement();
    ASSERT_TRUE(waitUntil([&] { return watchedTxt() && watchedTxt()->contains("p"); }))
        << "the browser never saw the offer's TXT";

    Device phone("Telefon", Platform::ios, LanSync::Role::phone);
    phone.core->createAccount();
    phone.lan->start();
    std::optional<LanOutcome> paired;
    phone.lan->pair(offer.qr, 10.0, [&](const LanOutcome& o) { paired = o; });
    ASSERT_TRUE(waitUntil([&] { return paired.has_value(); }, 20s));
    EXPECT_EQ(*paired, LanOutcome::paired(desk.id()));
    ASSERT_TRUE(desk.core->hasAccount());
    EXPECT_TRUE(std::find(desk.outcomes.begin(), desk.outcomes.end(), LanOutcome::paired(phone.id())) !=
                desk.outcomes.end());
    // Joined: the desktop's advertisement now names the account (and the used offer is gone).
    ASSERT_TRUE(waitUntil([&] { return watchedTxt() == desk.core->lan()->lanAdvertisement().txt; }));
    EXPECT_TRUE(watchedTxt()->contains("a"));

    // The phone's scan reaches the desktop.
    const Profile work = scanAProfileFor(phone, desk.id());
    EXPECT_FALSE(desk.core->lan()->desktopBlock().active);
    const auto synced = syncNow(phone, desk.id());
    ASSERT_TRUE(synced);
    ASSERT_TRUE(std::holds_alternative<LanOutcome::Synced>(synced->value)) << ::testing::PrintToString(*synced);
    const DesktopBlock block = desk.core->lan()->desktopBlock();
    EXPECT_TRUE(block.active);
    EXPECT_EQ(block.profileIds, std::vector<std::string>{work.id});

    // With an account and an open offer, another client of the daemon sees all three keys.
    desk.core->lan()->pairingOffer();
    desk.lan->updateAdvertisement();
    ASSERT_TRUE(waitUntil([&] { return watchedTxt() && watchedTxt()->size() == 3; }));
    const auto seen = seenWithId(avahiBrowse(), desk.id());
    ASSERT_TRUE(seen);
    EXPECT_EQ(txtMap(seen->txt), desk.core->lan()->lanAdvertisement().txt);
    EXPECT_EQ(txtMap(seen->txt).size(), 3u);
}

TEST(AvahiLan, TheServiceWaitsForAStoppedDaemonAndComesBack) {
    KIVO_REQUIRE_AVAHI();
    Device desk("Schreibtisch", Platform::linux, LanSync::Role::desktop);
    desk.lan->start();
    ASSERT_TRUE(waitUntil([&] { return desk.ready(); }));
    const uint16_t port = *desk.lan->listenerPort();
    Device phone("Telefon", Platform::ios, LanSync::Role::phone);
    phone.lan->start();
    ASSERT_TRUE(waitUntil([&] { return phone.lan->endpoints().contains(desk.id()); }));

    ASSERT_EQ(shell("avahi-daemon -k"), 0);
    ASSERT_TRUE(waitUntil([&] { return !desk.lan->listenerReady() && !desk.lan->browsing(); }));
    EXPECT_EQ(desk.lan->listenerError(), std::optional<std::string>("Daemon not running"));
    EXPECT_FALSE(desk.lan->localNetworkDenied());
    EXPECT_TRUE(desk.lan->listenerRunning());
    ASSERT_TRUE(waitUntil([] { return shell("avahi-daemon -c >/dev/null 2>&1") != 0; }));

    const std::string conf = std::getenv("KIVO_AVAHI_CONF");
    ASSERT_EQ(shell("avahi-daemon -f " + conf + " --no-drop-root --no-chroot --no-rlimits -D"), 0);
    ASSERT_TRUE(waitUntil([&] { return desk.ready(); })) << desk.lan->listenerError().value_or("");
    EXPECT_EQ(desk.lan->listenerPort(), std::optional<uint16_t>(port));
    EXPECT_EQ(desk.lan->listenerError(), std::nullopt);
    EXPECT_TRUE(waitUntil([&] { return phone.lan->browsing() && phone.lan->endpoints().contains(desk.id()); }));
    EXPECT_TRUE(seenWithId(avahiBrowse(), desk.id()));
}

TEST(AvahiLan, ATakenNameIsReplacedByAFreeOne) {
    KIVO_REQUIRE_AVAHI();
    Device desk("Schreibtisch", Platform::linux, LanSync::Role::desktop);
    const std::string name = desk.core->lan()->lanAdvertisement().name;
    QProcess other;
    other.setProcessChannelMode(QProcess::MergedChannels);
    other.start("avahi-publish", {"-s", QString::fromStdString(name), "_kivo._tcp", "9", "d=someone-else"});
    ASSERT_TRUE(other.waitForStarted(5000));
    QByteArray said;
    ASSERT_TRUE(waitUntil([&] {
        said += other.readAll();
        return said.contains("Established") || other.state() == QProcess::NotRunning;
    }));
    ASSERT_TRUE(said.contains("Established")) << said.toStdString();

    desk.lan->start();
    ASSERT_TRUE(waitUntil([&] { return desk.ready(); })) << desk.lan->listenerError().value_or("");
    const auto all = avahiBrowse();
    const auto ours = seenWithId(all, desk.id());
    const auto theirs = seenWithId(all, "someone-else");
    ASSERT_TRUE(ours && theirs);
    EXPECT_EQ(theirs->name, name);
    EXPECT_NE(ours->name, name);
    EXPECT_EQ(ours->name.rfind(name, 0), 0u) << ours->name;
    EXPECT_EQ(ours->port, *desk.lan->listenerPort());
    // A phone finds the desktop by its id, whatever the name.
    Device phone("Telefon", Platform::ios, LanSync::Role::phone);
    phone.lan->start();
    EXPECT_TRUE(waitUntil([&] { return phone.lan->endpoints().contains(desk.id()); }));
    other.kill();
    other.waitForFinished();
}

TEST(AvahiDenyPublishing, TheListenerWaitsAndTheNetworkShowsDenied) {
    KIVO_REQUIRE_AVAHI();
    if (std::string(std::getenv("KIVO_AVAHI_PUBLISHING") ? std::getenv("KIVO_AVAHI_PUBLISHING") : "") != "denied") {
        // This case needs a daemon that refuses publishing: run it again under one of its own.
        QProcess child;
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(KIVO_WITH_AVAHI, {"--deny-publishing", QCoreApplication::applicationFilePath(),
                                      "--gtest_filter=AvahiDenyPublishing.*"});
        ASSERT_TRUE(child.waitForFinished(60000));
        const QByteArray out = child.readAll();
        EXPECT_EQ(child.exitCode(), 0) << out.toStdString();
        EXPECT_TRUE(out.contains("[       OK ] AvahiDenyPublishing.")) << out.toStdString();
        return;
    }
    Device desk("Schreibtisch", Platform::linux, LanSync::Role::desktop);
    desk.lan->start();
    ASSERT_TRUE(waitUntil([&] { return desk.lan->localNetworkDenied(); }));
    EXPECT_FALSE(desk.lan->listenerReady());
    EXPECT_EQ(desk.lan->listenerError(), std::optional<std::string>("Not permitted"));
    // Browsing is not refused, and a waiting listener is not restarted: the refusal stands.
    ASSERT_TRUE(waitUntil([&] { return desk.lan->browsing(); }));
    spin(3500ms);
    EXPECT_FALSE(desk.lan->listenerReady());
    EXPECT_TRUE(desk.lan->listenerRunning());
}

TEST(AvahiLan, IncomingConnectionsBeyondTheCapsMakeRoomOrAreClosedAndNoneIsReported) {
    KIVO_REQUIRE_AVAHI();
    // A long session limit: the silent connections below end at the first-frame deadline instead.
    Device desk("Schreibtisch", Platform::linux, LanSync::Role::desktop,
                LanThreadTiming{.sessionLimit = 20000ms, .connectTimeout = 5000ms, .firstFrame = 3000ms});
    desk.lan->start();
    ASSERT_TRUE(waitUntil([&] { return desk.ready(); }));
    const uint16_t port = *desk.lan->listenerPort();
    const auto closedCount = [](const std::vector<int>& fds) {
        int n = 0;
        for (int fd : fds) n += closedByServer(fd) ? 1 : 0;
        return n;
    };

    // Forty connections that say nothing, four from each of ten hosts: the total cap holds 32, and
    // each of the last eight closes an older one to make room.
    std::vector<int> fds;
    for (int i = 0; i < 40; ++i) {
        const std::string from = "127.0.0." + std::to_string(2 + i % 10);
        fds.push_back(connectTo(port, from.c_str()));
        ASSERT_GE(fds.back(), 0);
    }
    ASSERT_TRUE(waitUntil([&] { return closedCount(fds) >= 8; }, 1500ms));
    spin(300ms);
    EXPECT_EQ(closedCount(fds), 40 - LanThread::kMaxIncoming);
    EXPECT_FALSE(closedByServer(fds.back())) << "the newest connection got a slot";

    // The silent ones end at the first-frame deadline, long before the session limit. None of them
    // was admitted, so none is reported, whichever way it ended.
    EXPECT_TRUE(waitUntil([&] { return closedCount(fds) == 40; }, 10s));
    spin(300ms);
    EXPECT_TRUE(desk.outcomes.empty()) << ::testing::PrintToString(desk.outcomes);
    for (int fd : fds) ::close(fd);

    // The slots are free again, but one host gets only its share of them; another host is served.
    std::vector<int> one;
    for (int i = 0; i < LanThread::kMaxIncomingPerHost + 1; ++i) one.push_back(connectTo(port, "127.0.0.2"));
    ASSERT_TRUE(waitUntil([&] { return closedCount(one) >= 1; }, 1500ms));
    const int other = connectTo(port, "127.0.0.3");
    spin(300ms);
    EXPECT_EQ(closedCount(one), 1);
    EXPECT_FALSE(closedByServer(other));
    for (int fd : one) ::close(fd);
    ::close(other);
}

TEST(AvahiLan, AFloodOfGarbageDoesNotStopARealPeer) {
    KIVO_REQUIRE_AVAHI();
    Device desk("Schreibtisch", Platform::linux, LanSync::Role::desktop, LanThreadTiming{2000ms, 5000ms});
    desk.lan->start();
    ASSERT_TRUE(waitUntil([&] { return desk.ready(); }));
    const uint16_t port = *desk.lan->listenerPort();
    Device phone("Telefon", Platform::ios, LanSync::Role::phone);
    ASSERT_NO_FATAL_FAILURE(pair(phone, desk));
    const Profile work = scanAProfileFor(phone, desk.id());
    desk.outcomes.clear();

    // 200 connections at once from fifty other hosts, each sending garbage (some of it claiming huge
    // frames). Sent only where the handshake completed: a connection that says nothing while the
    // kernel's accept queue overflowed can stay half-open on the server side without ever being
    // accepted (TCP's doing).
    std::mt19937 random(42);
    std::vector<int> fds;
    for (int i = 0; i < 200; ++i) fds.push_back(connectTo(port, ("127.0.0." + std::to_string(2 + i % 50)).c_str()));
    std::vector<int> delivered;
    for (size_t i = 0; i < fds.size(); ++i) {
        pollfd p{fds[i], POLLOUT, 0};
        if (::poll(&p, 1, 500) != 1) continue;
        Bytes junk(1 + random() % 200);
        for (auto& b : junk) b = uint8_t(random());
        if (i % 3 == 0) junk.insert(junk.begin(), {0x7F, 0xFF, 0xFF, 0xFF});
        if (::send(fds[i], junk.data(), junk.size(), MSG_NOSIGNAL) > 0) delivered.push_back(fds[i]);
    }
    EXPECT_GT(delivered.size(), 100u);

    // The real peer gets through while the flood is on (a slot frees as soon as garbage is refused).
    std::optional<LanOutcome> synced;
    for (int attempt = 0; attempt < 10 && !(synced && std::holds_alternative<LanOutcome::Synced>(synced->value));
         ++attempt)
        synced = syncNow(phone, desk.id());
    ASSERT_TRUE(synced);
    EXPECT_TRUE(std::holds_alternative<LanOutcome::Synced>(synced->value)) << ::testing::PrintToString(*synced);
    EXPECT_EQ(desk.core->lan()->desktopBlock().profileIds, std::vector<std::string>{work.id});

    // Every garbage connection is closed by the desktop: refused at once or failed within the limit
    // (counted from its accept; on a loaded machine some handshakes wait for the kernel's retries
    // while the accept queue is full, hence the long deadline).
    const auto allClosed = [&] {
        for (int fd : delivered)
            if (!closedByServer(fd)) return false;
        return true;
    };
    EXPECT_TRUE(waitUntil(allClosed, 20s));
    for (int fd : fds) ::close(fd);
    for (const LanOutcome& o : desk.outcomes) {
        if (!std::holds_alternative<LanOutcome::Synced>(o.value)) {
            EXPECT_FALSE(isSuccess(o)) << ::testing::PrintToString(o);
        }
    }
    EXPECT_TRUE(desk.lan->listenerReady());
}

TEST(AvahiLan, APeerThatLeftTheNetworkIsBookedUnreachable) {
    KIVO_REQUIRE_AVAHI();
    auto desk = std::make_unique<Device>("Schreibtisch", Platform::linux, LanSync::Role::desktop);
    desk->lan->start();
    ASSERT_TRUE(waitUntil([&] { return desk->ready(); }));
    Device phone("Telefon", Platform::ios, LanSync::Role::phone);
    ASSERT_NO_FATAL_FAILURE(pair(phone, *desk));
    const std::string deskId = desk->id();

    // The desktop quits: its service is withdrawn and the phone's browser drops it.
    desk->down();
    ASSERT_TRUE(waitUntil([&] { return !phone.lan->endpoints().contains(deskId); }));

    scanAProfileFor(phone, deskId);
    phone.lan->syncAll(false);
    const auto peers = phone.core->lan()->peers();
    ASSERT_EQ(peers.size(), 1u);
    EXPECT_EQ(peers[0].deviceId, deskId);
    EXPECT_EQ(peers[0].lastError, std::optional<std::string>("nicht im Netzwerk gefunden"));
    EXPECT_TRUE(peers[0].lastAttemptAt.has_value());
    EXPECT_EQ(phone.lan->peers(), peers);
}

}  // namespace
}  // namespace kivo::app::test
