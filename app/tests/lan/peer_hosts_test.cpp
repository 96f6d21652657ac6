// Which host an incoming connection comes from: IPv4 addresses, routed IPv6 /64s, and IPv6 addresses
// that count by themselves (link-local, or on a /64 where the desktop has an address); and when the
// desktop's own prefixes are read again.

#include <gtest/gtest.h>

#include "lan/peer_hosts.h"

namespace kivo::app {
namespace {

TEST(PeerHosts, AHostIsAnIpv4AddressARoutedSlash64OrAnAddressOfTheDesktopsOwnNetwork) {
    const std::set<Ipv6Prefix64> own{prefix64Of(QHostAddress("fd00::1")), prefix64Of(QHostAddress("2001:db8:1:2::9"))};
    struct Case {
        const char* peer;
        const char* host;
    };
    const Case cases[] = {
        {"127.0.0.3", "127.0.0.3"},
        {"::ffff:127.0.0.3", "127.0.0.3"},
        // The desktop's own networks: every address by itself.
        {"fd00::2", "fd00::2"},
        {"fd00::3", "fd00::3"},
        {"fd00::2%2", "fd00::2"},
        {"2001:db8:1:2:a:b:c:d", "2001:db8:1:2:a:b:c:d"},
        // Routed networks: one host per /64.
        {"fd01::2", "fd01::/64"},
        {"fd01::3:4", "fd01::/64"},
        {"fd00:0:0:1::2", "fd00:0:0:1::/64"},
        {"2001:db8:1:3::9", "2001:db8:1:3::/64"},
        // Link-local: every address by itself, whatever the scope.
        {"fe80::2%1", "fe80::2"},
        {"fe80::2%2", "fe80::2"},
        {"fe80::3%1", "fe80::3"},
    };
    for (const Case& c : cases) EXPECT_EQ(hostKey(QHostAddress(QString(c.peer)), own).toStdString(), c.host) << c.peer;
    // Without own prefixes, the desktop's networks are routed ones too.
    EXPECT_EQ(hostKey(QHostAddress("fd00::2"), {}).toStdString(), "fd00::/64");
}

TEST(PeerHosts, TheOwnPrefixesAreReadAtRefreshAndForAnIpv6PeerOnceTheyAreOlderThanTheirMaxAge) {
    std::set<Ipv6Prefix64> interfaces;
    int reads = 0;
    const auto reader = [&] {
        ++reads;
        return interfaces;
    };
    const QHostAddress peer("fd00::2");

    PeerHosts fresh(std::chrono::hours(1), reader);
    EXPECT_EQ(fresh.keyOf(QHostAddress("127.0.0.2")), "127.0.0.2");
    EXPECT_EQ(fresh.keyOf(QHostAddress("fe80::2")), "fe80::2");
    EXPECT_EQ(reads, 0) << "IPv4 and link-local peers need no prefixes";
    EXPECT_EQ(fresh.keyOf(peer), "fd00::/64");
    EXPECT_EQ(reads, 1) << "the first IPv6 peer reads them";
    interfaces.insert(prefix64Of(QHostAddress("fd00::1")));
    EXPECT_EQ(fresh.keyOf(peer), "fd00::/64") << "read again only after the max age";
    EXPECT_EQ(reads, 1);
    fresh.refresh();
    EXPECT_EQ(fresh.keyOf(peer), "fd00::2");
    EXPECT_EQ(reads, 2);

    PeerHosts ageing(std::chrono::milliseconds(0), reader);
    ageing.refresh();
    EXPECT_EQ(ageing.keyOf(peer), "fd00::2");
    interfaces.clear();
    EXPECT_EQ(ageing.keyOf(peer), "fd00::/64") << "an address gone from the interfaces";
}

}  // namespace
}  // namespace kivo::app
