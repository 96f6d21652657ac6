#pragma once
// DNS-SD through the Avahi daemon, on the "kivo.lan" thread: browses "_kivo._tcp" and resolves every
// item (TXT comes only through a resolver), and publishes this device's advertisement in an entry
// group. Reports through AvahiSignal (mapped to browser/listener states) and the complete set of
// resolved results. A missing daemon is a waiting state: the client reconnects by itself and the
// browser and entry group are rebuilt when it does.

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-client/publish.h>

#include <QObject>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "lan/avahi_qt_poll.h"
#include "lan/avahi_state_map.h"
#include "lan/lan_types.h"
#include "records.h"

namespace kivo::app {

class AvahiDiscovery {
public:
    struct Sink {
        std::function<void(const AvahiSignal&)> signal;
        std::function<void(const std::vector<BrowseResult>&)> results;
    };

    explicit AvahiDiscovery(Sink sink);
    ~AvahiDiscovery();

    AvahiDiscovery(const AvahiDiscovery&) = delete;
    AvahiDiscovery& operator=(const AvahiDiscovery&) = delete;

    // Replaces the browser (and builds a new client when the old one failed).
    void startBrowsing();
    void stopBrowsing();
    // Publishes `adv` for `port`, replacing what was published.
    void publish(const LanAdvertisement& adv, uint16_t port);
    // A new TXT under the same name is updated in place; a new name re-registers the service.
    void updateService(const LanAdvertisement& adv);
    void unpublish();

    bool browsingWanted() const { return wantBrowse_; }
    bool publishingWanted() const { return wantPublish_; }

    // The order in which results of one device are posted: the preferred address comes last.
    static int addressRank(const QHostAddress& address);

private:
    using ItemKey = std::tuple<AvahiIfIndex, AvahiProtocol, std::string, std::string, std::string>;
    struct Item {
        AvahiServiceResolver* resolver = nullptr;
        std::optional<BrowseResult> result;
    };

    static void clientCallback(AvahiClient* c, AvahiClientState state, void* userdata);
    static void browserCallback(AvahiServiceBrowser* b, AvahiIfIndex iface, AvahiProtocol proto,
                                AvahiBrowserEvent event, const char* name, const char* type, const char* domain,
                                AvahiLookupResultFlags flags, void* userdata);
    static void resolverCallback(AvahiServiceResolver* r, AvahiIfIndex iface, AvahiProtocol proto,
                                 AvahiResolverEvent event, const char* name, const char* type, const char* domain,
                                 const char* host, const AvahiAddress* a, uint16_t port, AvahiStringList* txt,
                                 AvahiLookupResultFlags flags, void* userdata);
    static void groupCallback(AvahiEntryGroup* g, AvahiEntryGroupState state, void* userdata);

    void onClientState(AvahiClient* c, AvahiClientState state);
    void ensureClient();
    void replaceClient();
    bool clientUsable() const;
    void createBrowser();
    void dropBrowser();
    void registerService();
    void addAndCommit();
    void dropGroup();
    void postResults();
    void emitSignal(AvahiSignal s);
    int clientErrno() const;

    Sink sink_;
    std::unique_ptr<AvahiQtPoll> poll_;
    // Guards deferred calls on this thread; they die with the discovery.
    QObject context_;
    AvahiClient* client_ = nullptr;
    bool clientFailed_ = false;

    bool wantBrowse_ = false;
    AvahiServiceBrowser* browser_ = nullptr;
    std::map<ItemKey, Item> items_;

    bool wantPublish_ = false;
    LanAdvertisement adv_{};
    uint16_t port_ = 0;
    std::string publishedName_;  // the advertisement's name, or its alternative after collisions
    AvahiEntryGroup* group_ = nullptr;
    bool groupAdded_ = false;
};

}  // namespace kivo::app
