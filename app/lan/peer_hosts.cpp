/*
 * Turns a peer address into the text key under which its connections are counted. PeerHosts::keyOf
 * refreshes the cached set of own /64s when the peer's key depends on it and the set is missing or
 * too old, then hostKey derives the key from address and set. IPv4 and link-local peers skip the
 * refresh, as their keys don't use the set.
 */
#include "lan/peer_hosts.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>

namespace kivo::app {

namespace {

// An IPv4 peer on the dual-stack listener shows as an IPv4-mapped IPv6 address.
bool ipv4Of(const QHostAddress& address, quint32& ip4) {
    bool v4 = false;
    ip4 = address.toIPv4Address(&v4);
    return v4;
}

}  // namespace

Ipv6Prefix64 prefix64Of(const QHostAddress& address) {
    const Q_IPV6ADDR ip6 = address.toIPv6Address();
    Ipv6Prefix64 prefix{};
    std::copy(std::begin(ip6.c), std::begin(ip6.c) + prefix.size(), prefix.begin());
    return prefix;
}

std::set<Ipv6Prefix64> readOwnIpv6Prefixes() {
    std::set<Ipv6Prefix64> own;
    ifaddrs* list = nullptr;
    // Unreadable interfaces leave the set empty: every routed /64 stays one host, as before.
    if (::getifaddrs(&list) != 0) return own;
    for (const ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
        // An interface entry may carry no address, so the null test has to come before the family
        // is read.
        if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET6 || (i->ifa_flags & IFF_UP) == 0) continue;
        const auto* a = reinterpret_cast<const sockaddr_in6*>(i->ifa_addr);
        QHostAddress address(a->sin6_addr.s6_addr);
        if (address.isLinkLocal() || address.isLoopback() || address.isMulticast() || address.isNull()) continue;
        own.insert(prefix64Of(address));
    }
    ::freeifaddrs(list);
    return own;
}

QString hostKey(const QHostAddress& peer, const std::set<Ipv6Prefix64>& ownPrefixes) {
    quint32 ip4 = 0;
    if (ipv4Of(peer, ip4)) return QHostAddress(ip4).toString();
    // The scope does not make another host.
    Q_IPV6ADDR ip6 = peer.toIPv6Address();
    if (peer.isLinkLocal() || ownPrefixes.contains(prefix64Of(peer))) return QHostAddress(ip6).toString();
    // Clears bytes 8 to 15: 2001:db8:1:2:a::5 becomes "2001:db8:1:2::/64", and the suffix keeps
    // this key apart from that of a single address.
    std::fill(std::begin(ip6.c) + 8, std::end(ip6.c), quint8(0));
    return QHostAddress(ip6).toString() + QStringLiteral("/64");
}

PeerHosts::PeerHosts(std::chrono::milliseconds maxAge, Reader read) : maxAge_(maxAge), read_(std::move(read)) {}

void PeerHosts::refresh() {
    own_ = read_();
    // A failed read that yields an empty set is stamped too, so it stands until maxAge_ has
    // passed.
    readAt_ = std::chrono::steady_clock::now();
    everRead_ = true;
}

QString PeerHosts::keyOf(const QHostAddress& peer) {
    quint32 ip4 = 0;
    const bool needsPrefixes = !ipv4Of(peer, ip4) && !peer.isLinkLocal();
    // The default readAt_ is the clock's epoch, which could pass for a recent read, hence the
    // separate everRead_.
    if (needsPrefixes && (!everRead_ || std::chrono::steady_clock::now() - readAt_ >= maxAge_)) refresh();
    return hostKey(peer, own_);
}

}  // namespace kivo::app
