#pragma once
// Which host an incoming connection comes from, for the listener's per-host cap. An IPv4 address is
// a host, whichever way it reached us. An IPv6 host picks the second half of its addresses freely,
// so a /64 is one host. Not so where a whole network shares the /64: every host on a link shares
// fe80::/64, and every device of the desktop's own network takes its address from the one prefix its
// router advertises (a global SLAAC prefix or a ULA such as fd00::/64). Counting such a /64 as one
// host would let any device of the home network hold the slots of all the others, the paired phone
// included; there each address counts by itself. Prefixes that are routed to us stay one host each.

#include <QHostAddress>
#include <QString>
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <set>

namespace kivo::app {

// The first half of an IPv6 address.
using Ipv6Prefix64 = std::array<uint8_t, 8>;

Ipv6Prefix64 prefix64Of(const QHostAddress& address);

// The /64s of this machine's own IPv6 addresses on interfaces that are up (link-local, loopback and
// multicast addresses aside).
std::set<Ipv6Prefix64> readOwnIpv6Prefixes();

// The host of `peer`, given the /64s on which the desktop has an address of its own.
QString hostKey(const QHostAddress& peer, const std::set<Ipv6Prefix64>& ownPrefixes);

// hostKey with the desktop's own /64s read from its interfaces: at refresh(), and again for an IPv6
// peer that comes `maxAge` or more after the last read, since the addresses change (a new router
// prefix, another network joined). A flood of connections costs one read every `maxAge` at most,
// and IPv4 peers none. Lives on one thread (the LAN thread).
class PeerHosts {
public:
    using Reader = std::function<std::set<Ipv6Prefix64>()>;

    explicit PeerHosts(std::chrono::milliseconds maxAge, Reader read = readOwnIpv6Prefixes);

    // Reads the own prefixes now.
    void refresh();
    QString keyOf(const QHostAddress& peer);

private:
    const std::chrono::milliseconds maxAge_;
    const Reader read_;
    std::set<Ipv6Prefix64> own_;
    std::chrono::steady_clock::time_point readAt_{};
    bool everRead_ = false;
};

}  // namespace kivo::app
