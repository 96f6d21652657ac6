#include "lan/avahi_discovery.h"

#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/strlst.h>
#include <net/if.h>

#include <QtEndian>
#include <algorithm>
#include <cstring>

namespace kivo::app {

namespace {

// A name taken by another host is renamed ("name #2", ...); after this many in one go something is
// wrong with the network and the registration reports failure instead.
constexpr int kMaxRenames = 32;

AvahiStringList* txtList(const std::map<std::string, std::string>& txt) {
    AvahiStringList* list = nullptr;
    for (const auto& [key, value] : txt) list = avahi_string_list_add_pair(list, key.c_str(), value.c_str());
    return list;
}

std::vector<std::string> txtStrings(AvahiStringList* list) {
    std::vector<std::string> out;
    for (AvahiStringList* l = list; l != nullptr; l = avahi_string_list_get_next(l)) {
        out.emplace_back(reinterpret_cast<const char*>(avahi_string_list_get_text(l)), avahi_string_list_get_size(l));
    }
    return out;
}

QHostAddress hostAddress(const AvahiAddress& a, AvahiIfIndex iface) {
    if (a.proto == AVAHI_PROTO_INET) return QHostAddress(qFromBigEndian(a.data.ipv4.address));
    Q_IPV6ADDR bytes;
    std::memcpy(bytes.c, a.data.ipv6.address, sizeof bytes.c);
    QHostAddress address(bytes);
    if (address.isLinkLocal()) {
        // A link-local address means nothing without the interface it was seen on.
        char name[IF_NAMESIZE] = {};
        if (iface > 0 && if_indextoname(static_cast<unsigned>(iface), name) != nullptr)
            address.setScopeId(QString::fromUtf8(name));
        else
            address.setScopeId(QString::number(iface));
    }
    return address;
}

}  // namespace

AvahiDiscovery::AvahiDiscovery(Sink sink) : sink_(std::move(sink)), poll_(std::make_unique<AvahiQtPoll>()) {}

AvahiDiscovery::~AvahiDiscovery() {
    // The client frees its browser, resolvers and entry group with it.
    if (client_ != nullptr) avahi_client_free(client_);
    client_ = nullptr;
}

int AvahiDiscovery::addressRank(const QHostAddress& address) {
    if (address.protocol() == QAbstractSocket::IPv4Protocol) return 0;
    if (address.isLinkLocal()) return 2;
    return 1;
}

void AvahiDiscovery::emitSignal(AvahiSignal s) {
    if (sink_.signal) sink_.signal(s);
}

int AvahiDiscovery::clientErrno() const { return client_ != nullptr ? avahi_client_errno(client_) : AVAHI_ERR_BAD_STATE; }

bool AvahiDiscovery::clientUsable() const {
    if (client_ == nullptr || clientFailed_) return false;
    const AvahiClientState s = avahi_client_get_state(client_);
    return s == AVAHI_CLIENT_S_RUNNING || s == AVAHI_CLIENT_S_REGISTERING || s == AVAHI_CLIENT_S_COLLISION;
}

void AvahiDiscovery::replaceClient() {
    if (client_ != nullptr) {
        // Freeing a client frees what it still held.
        browser_ = nullptr;
        items_.clear();
        group_ = nullptr;
        groupAdded_ = false;
        avahi_client_free(client_);
        client_ = nullptr;
    }
    clientFailed_ = true;
    ensureClient();
}

void AvahiDiscovery::ensureClient() {
    if (client_ != nullptr && !clientFailed_) return;
    if (client_ != nullptr) {
        replaceClient();
        return;
    }
    clientFailed_ = false;
    int error = 0;
    // NO_FAIL: without a daemon the client waits (CONNECTING) and reconnects when it appears.
    AvahiClient* c = avahi_client_new(poll_->api(), AVAHI_CLIENT_NO_FAIL, clientCallback, this, &error);
    if (c == nullptr) {
        client_ = nullptr;
        browser_ = nullptr;
        items_.clear();
        group_ = nullptr;
        groupAdded_ = false;
        clientFailed_ = true;
        emitSignal({AvahiSignal::Kind::clientFailure, error});
        return;
    }
    client_ = c;
}

void AvahiDiscovery::clientCallback(AvahiClient* c, AvahiClientState state, void* userdata) {
    static_cast<AvahiDiscovery*>(userdata)->onClientState(c, state);
}

void AvahiDiscovery::onClientState(AvahiClient* c, AvahiClientState state) {
    client_ = c;  // the first call comes from inside avahi_client_new(), before it returned
    switch (state) {
        case AVAHI_CLIENT_S_RUNNING:
            if (wantBrowse_ && browser_ == nullptr) createBrowser();
            if (wantPublish_ && !groupAdded_) registerService();
            break;
        case AVAHI_CLIENT_S_REGISTERING:
        case AVAHI_CLIENT_S_COLLISION:
            // The host name is being (re)registered: services wait for it; browsing can go on.
            if (wantBrowse_ && browser_ == nullptr) createBrowser();
            if (group_ != nullptr) {
                avahi_entry_group_reset(group_);
                groupAdded_ = false;
            }
            break;
        case AVAHI_CLIENT_CONNECTING:
            // The daemon went away (or is not there yet). What we had on it is gone; both are
            // rebuilt when the client runs again.
            dropBrowser();
            dropGroup();
            emitSignal({AvahiSignal::Kind::clientConnecting, AVAHI_ERR_NO_DAEMON});
            break;
        case AVAHI_CLIENT_FAILURE: {
            const int error = avahi_client_errno(c);
            clientFailed_ = true;
            if (error == AVAHI_ERR_DISCONNECTED) {
                // The daemon went away (stopped, restarted). A client only waits for a daemon
                // that was missing when it was made, so a new one (NO_FAIL) takes over: it waits
                // until the daemon is back, and browser and service are rebuilt then. Not from
                // inside this callback, which belongs to the old client.
                emitSignal({AvahiSignal::Kind::clientConnecting, AVAHI_ERR_NO_DAEMON});
                QMetaObject::invokeMethod(&context_, [this] {
                    if (clientFailed_) replaceClient();
                }, Qt::QueuedConnection);
                break;
            }
            emitSignal({AvahiSignal::Kind::clientFailure, error});
            break;
        }
    }
}

void AvahiDiscovery::startBrowsing() {
    wantBrowse_ = true;
    ensureClient();
    if (clientFailed_) return;
    dropBrowser();
    if (clientUsable()) {
        createBrowser();
    } else if (client_ != nullptr && avahi_client_get_state(client_) == AVAHI_CLIENT_CONNECTING) {
        emitSignal({AvahiSignal::Kind::clientConnecting, AVAHI_ERR_NO_DAEMON});
    }
}

void AvahiDiscovery::stopBrowsing() {
    wantBrowse_ = false;
    dropBrowser();
}

void AvahiDiscovery::createBrowser() {
    browser_ = avahi_service_browser_new(client_, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, "_kivo._tcp", nullptr,
                                         static_cast<AvahiLookupFlags>(0), browserCallback, this);
    if (browser_ == nullptr) {
        emitSignal({AvahiSignal::Kind::browserFailed, clientErrno()});
        return;
    }
    emitSignal({AvahiSignal::Kind::browserCreated});
}

void AvahiDiscovery::dropBrowser() {
    if (client_ != nullptr && !clientFailed_) {
        for (auto& [key, item] : items_)
            if (item.resolver != nullptr) avahi_service_resolver_free(item.resolver);
        if (browser_ != nullptr) avahi_service_browser_free(browser_);
    }
    items_.clear();
    browser_ = nullptr;
}

void AvahiDiscovery::browserCallback(AvahiServiceBrowser* b, AvahiIfIndex iface, AvahiProtocol proto,
                                     AvahiBrowserEvent event, const char* name, const char* type,
                                     const char* domain, AvahiLookupResultFlags, void* userdata) {
    auto* self = static_cast<AvahiDiscovery*>(userdata);
    if (b != self->browser_) return;  // a browser that was already replaced
    switch (event) {
        case AVAHI_BROWSER_NEW: {
            ItemKey key{iface, proto, name, type, domain};
            if (self->items_.contains(key)) break;
            Item item;
            // One resolver per item, kept while the item exists: it reports again when the
            // service's TXT or address changes.
            item.resolver = avahi_service_resolver_new(self->client_, iface, proto, name, type, domain, proto,
                                                       static_cast<AvahiLookupFlags>(0), resolverCallback, self);
            self->items_.emplace(std::move(key), std::move(item));
            break;
        }
        case AVAHI_BROWSER_REMOVE: {
            auto it = self->items_.find(ItemKey{iface, proto, name, type, domain});
            if (it == self->items_.end()) break;
            if (it->second.resolver != nullptr) avahi_service_resolver_free(it->second.resolver);
            const bool wasResolved = it->second.result.has_value();
            self->items_.erase(it);
            if (wasResolved) self->postResults();
            break;
        }
        case AVAHI_BROWSER_ALL_FOR_NOW:
            // A new browser that finds nothing still reports it, so that what an earlier browser
            // saw does not linger; found items report through their resolvers.
            if (self->items_.empty()) self->postResults();
            break;
        case AVAHI_BROWSER_CACHE_EXHAUSTED:
            break;
        case AVAHI_BROWSER_FAILURE: {
            const int error = self->clientErrno();
            // Freed by the restart, not inside its own callback.
            self->emitSignal({AvahiSignal::Kind::browserFailed, error});
            break;
        }
    }
}

void AvahiDiscovery::resolverCallback(AvahiServiceResolver* r, AvahiIfIndex iface, AvahiProtocol proto,
                                      AvahiResolverEvent event, const char* name, const char*, const char*,
                                      const char*, const AvahiAddress* a, uint16_t port, AvahiStringList* txt,
                                      AvahiLookupResultFlags, void* userdata) {
    auto* self = static_cast<AvahiDiscovery*>(userdata);
    auto it = std::find_if(self->items_.begin(), self->items_.end(),
                           [r](const auto& entry) { return entry.second.resolver == r; });
    if (it == self->items_.end()) return;
    if (event != AVAHI_RESOLVER_FOUND || a == nullptr) {
        // Not resolvable now (timeout, gone): the item stays unlisted until it is found again.
        if (it->second.result) {
            it->second.result.reset();
            self->postResults();
        }
        return;
    }
    BrowseResult result;
    result.ifIndex = iface;
    result.protocol = proto == AVAHI_PROTO_INET6 ? 1 : 0;
    result.name = name != nullptr ? name : "";
    result.txt = txtStrings(txt);
    result.endpoint = Endpoint{hostAddress(*a, iface), port};
    if (it->second.result == result) return;
    it->second.result = std::move(result);
    self->postResults();
}

void AvahiDiscovery::postResults() {
    std::vector<BrowseResult> out;
    for (const auto& [key, item] : items_)
        if (item.result) out.push_back(*item.result);
    // Later results of one device replace earlier ones, so the preferred address goes last: IPv4,
    // then global IPv6, then link-local; then the lower interface index.
    std::stable_sort(out.begin(), out.end(), [](const BrowseResult& x, const BrowseResult& y) {
        const int rx = addressRank(x.endpoint.address), ry = addressRank(y.endpoint.address);
        if (rx != ry) return rx > ry;
        return x.ifIndex > y.ifIndex;
    });
    if (sink_.results) sink_.results(out);
}

void AvahiDiscovery::publish(const LanAdvertisement& adv, uint16_t port) {
    wantPublish_ = true;
    adv_ = adv;
    port_ = port;
    publishedName_ = adv.name;
    dropGroup();
    ensureClient();
    if (clientFailed_) return;
    const AvahiClientState s = avahi_client_get_state(client_);
    if (s == AVAHI_CLIENT_S_RUNNING)
        registerService();
    else if (s == AVAHI_CLIENT_CONNECTING)
        emitSignal({AvahiSignal::Kind::clientConnecting, AVAHI_ERR_NO_DAEMON});
    // Registering or colliding host name: the service follows when the client runs.
}

void AvahiDiscovery::unpublish() {
    wantPublish_ = false;
    dropGroup();
}

void AvahiDiscovery::dropGroup() {
    if (group_ != nullptr && client_ != nullptr && !clientFailed_) avahi_entry_group_free(group_);
    group_ = nullptr;
    groupAdded_ = false;
}

void AvahiDiscovery::registerService() {
    if (group_ == nullptr) {
        group_ = avahi_entry_group_new(client_, groupCallback, this);
        if (group_ == nullptr) {
            emitSignal({AvahiSignal::Kind::groupCallFailed, clientErrno()});
            return;
        }
    } else {
        avahi_entry_group_reset(group_);
    }
    groupAdded_ = false;
    addAndCommit();
}

void AvahiDiscovery::addAndCommit() {
    AvahiStringList* txt = txtList(adv_.txt);
    int error = AVAHI_ERR_COLLISION;
    for (int attempt = 0; attempt < kMaxRenames && error == AVAHI_ERR_COLLISION; ++attempt) {
        error = avahi_entry_group_add_service_strlst(group_, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC,
                                                     static_cast<AvahiPublishFlags>(0), publishedName_.c_str(),
                                                     adv_.serviceType.c_str(), nullptr, nullptr, port_, txt);
        if (error == AVAHI_ERR_COLLISION) {
            // Taken on this host already: peers match the TXT "d", never the name, so any free
            // name serves.
            char* alternative = avahi_alternative_service_name(publishedName_.c_str());
            publishedName_ = alternative;
            avahi_free(alternative);
        }
    }
    avahi_string_list_free(txt);
    if (error < 0) {
        emitSignal({AvahiSignal::Kind::groupCallFailed, error});
        return;
    }
    error = avahi_entry_group_commit(group_);
    if (error < 0) {
        emitSignal({AvahiSignal::Kind::groupCallFailed, error});
        return;
    }
    groupAdded_ = true;
}

void AvahiDiscovery::groupCallback(AvahiEntryGroup* g, AvahiEntryGroupState state, void* userdata) {
    auto* self = static_cast<AvahiDiscovery*>(userdata);
    if (self->group_ != nullptr && g != self->group_) return;  // a group that was already replaced
    if (self->group_ == nullptr) self->group_ = g;              // called from inside avahi_entry_group_new()
    switch (state) {
        case AVAHI_ENTRY_GROUP_ESTABLISHED:
            self->emitSignal({AvahiSignal::Kind::groupEstablished, 0, "", self->port_});
            break;
        case AVAHI_ENTRY_GROUP_COLLISION: {
            // Another host announced the same name: pick the next one and register again.
            char* alternative = avahi_alternative_service_name(self->publishedName_.c_str());
            self->publishedName_ = alternative;
            avahi_free(alternative);
            avahi_entry_group_reset(g);
            self->groupAdded_ = false;
            self->addAndCommit();
            break;
        }
        case AVAHI_ENTRY_GROUP_FAILURE:
            self->emitSignal({AvahiSignal::Kind::groupFailure, avahi_client_errno(avahi_entry_group_get_client(g))});
            break;
        case AVAHI_ENTRY_GROUP_UNCOMMITED:
        case AVAHI_ENTRY_GROUP_REGISTERING:
            self->emitSignal({AvahiSignal::Kind::groupRegistering});
            break;
    }
}

void AvahiDiscovery::updateService(const LanAdvertisement& adv) {
    if (!wantPublish_) return;
    const LanAdvertisement old = std::exchange(adv_, adv);
    if (adv.name != old.name) publishedName_ = adv.name;
    // Not registered yet: the new advertisement is what will be registered.
    if (group_ == nullptr || !groupAdded_ || clientFailed_) return;
    if (adv.name == old.name && adv.serviceType == old.serviceType) {
        AvahiStringList* txt = txtList(adv.txt);
        const int error = avahi_entry_group_update_service_txt_strlst(
            group_, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, static_cast<AvahiPublishFlags>(0), publishedName_.c_str(),
            adv.serviceType.c_str(), nullptr, txt);
        avahi_string_list_free(txt);
        if (error == 0) return;
    }
    avahi_entry_group_reset(group_);
    groupAdded_ = false;
    addAndCommit();
}

}  // namespace kivo::app
