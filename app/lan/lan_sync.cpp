// State, discovery and listener of the LAN sync service. The scheduling of outgoing sessions is in
// lan_sync_scheduling.cpp.

#include "lan/lan_sync.h"

#include "platform/main_thread.h"

namespace kivo::app {

LanSync::LanSync(std::shared_ptr<LanCoreAPI> core, Role role, std::string selfDeviceId, LanNetwork& network,
                 Clock& clock, Scheduler& scheduler, LanSyncTiming timing, QObject* parent)
    : QObject(parent),
      core_(std::move(core)),
      role_(role),
      selfId_(std::move(selfDeviceId)),
      network_(network),
      clock_(clock),
      scheduler_(scheduler),
      timing_(timing),
      notifier_(this, [this] { emit changed(); }) {
    // The network side calls these on the main thread; the destructor unhooks them, so no event
    // reaches a service that is gone.
    network_.setEvents(LanNetworkEvents{
        .browser = [this](const BrowserEvent& e) { onBrowserEvent(e); },
        .results = [this](const std::vector<BrowseResult>& r) { onResults(r); },
        .listener = [this](const ListenerEvent& e) { onListenerEvent(e); },
        .incoming = [this](const LanOutcome& outcome) { onIncoming(outcome); },
    });
    // Incoming sessions are made on the network side's thread, straight from the core: a connection
    // that is never admitted costs the main thread nothing, not even its session.
    if (role_ == Role::desktop) network_.setResponder([core = core_] { return core->lanAccept(); });
    peers_ = core_->peers();
}

LanSync::~LanSync() {
    network_.setResponder({});
    network_.setEvents({});
}

void LanSync::markAlways() { notifier_.mark(); }

void LanSync::start() {
    requireMainThread();
    startBrowsing();
    if (role_ == Role::desktop) startListener();
    refreshPeers();
}

void LanSync::stop() {
    requireMainThread();
    // A pending restart would bring back what was just stopped.
    browserRestart_.cancel();
    listenerRestart_.cancel();
    network_.stop();
    browserRunning_ = false;
    markAlways();
    notifier_.assign(browsing_, false);
    listenerRunning_ = false;
    markAlways();
    notifier_.assign(listenerReady_, false);
}

void LanSync::refreshPeers() { notifier_.assign(peers_, core_->peers()); }

void LanSync::startBrowsing() {
    browserRestart_.cancel();
    network_.startBrowsing();
    browserRunning_ = true;
    markAlways();
}

void LanSync::startListener() {
    listenerRestart_.cancel();
    const LanAdvertisement adv = core_->lanAdvertisement();
    notifier_.assign(lastAdvertisement_, adv);
    network_.startListener(adv);
    listenerRunning_ = true;
    markAlways();
}

void LanSync::updateAdvertisement() {
    if (role_ != Role::desktop || !listenerRunning_) return;
    LanAdvertisement adv = core_->lanAdvertisement();
    if (lastAdvertisement_ && *lastAdvertisement_ == adv) return;
    notifier_.assign(lastAdvertisement_, adv);
    network_.updateService(adv);
}

void LanSync::onBrowserEvent(const BrowserEvent& e) {
    requireMainThread();
    if (!browserRunning_) return;  // an event that crossed stop() on its way
    switch (e.state) {
        case BrowserEvent::State::ready:
            notifier_.assign(browsing_, true);
            notifier_.assign(localNetworkDenied_, false);
            break;
        case BrowserEvent::State::waiting:
        case BrowserEvent::State::failed:
            notifier_.assign(browsing_, false);
            if (e.denied) notifier_.assign(localNetworkDenied_, true);
            if (e.state == BrowserEvent::State::failed) {
                browserRestart_.cancel();
                browserRestart_ = scheduler_.after(timing_.restart, this, [this] {
                    requireMainThread();
                    startBrowsing();
                });
            }
            break;
    }
}

void LanSync::onResults(const std::vector<BrowseResult>& results) {
    requireMainThread();
    std::map<std::string, Endpoint> fresh;
    for (const BrowseResult& r : results) {
        if (!r.txt) continue;
        std::optional<std::string> id = txtValue(*r.txt, "d");
        if (!id || *id == selfId_) continue;
        fresh[*id] = r.endpoint;  // a later result for the same device replaces an earlier one
    }
    std::set<std::string> newlySeen;
    std::set<std::string> keys;
    for (const auto& [id, endpoint] : fresh) {
        keys.insert(id);
        if (!endpoints_.contains(id)) newlySeen.insert(id);
    }
    notifier_.assign(endpoints_, std::move(fresh));
    notifier_.assign(visible_, std::move(keys));
    notifier_.assign(localNetworkDenied_, false);
    if (newlySeen.empty()) return;
    refreshPeers();
    for (const PeerStatus& p : peers_) {
        if (newlySeen.contains(p.deviceId) && p.listens && !p.inSync && !syncing_.contains(p.deviceId))
            syncLater(p.deviceId);
    }
}

void LanSync::onListenerEvent(const ListenerEvent& e) {
    requireMainThread();
    if (!listenerRunning_) return;
    switch (e.state) {
        case ListenerEvent::State::ready:
            notifier_.assign(listenerReady_, true);
            notifier_.assign(listenerPort_, e.port);
            notifier_.assign(listenerError_, std::nullopt);
            break;
        case ListenerEvent::State::waiting:
            notifier_.assign(listenerReady_, false);
            notifier_.assign(listenerError_, e.error);
            if (e.denied) notifier_.assign(localNetworkDenied_, true);
            break;
        case ListenerEvent::State::failed:
            // A failed listener restarts whatever the error; only a waiting one can mean "denied".
            notifier_.assign(listenerReady_, false);
            notifier_.assign(listenerError_, e.error);
            listenerRestart_.cancel();
            listenerRestart_ = scheduler_.after(timing_.restart, this, [this] {
                requireMainThread();
                startListener();
            });
            break;
        case ListenerEvent::State::creationFailed:
            // No listener exists; nothing restarts it.
            notifier_.assign(listenerReady_, false);
            notifier_.assign(listenerError_, e.error);
            listenerRunning_ = false;
            markAlways();
            break;
    }
}

void LanSync::onIncoming(const LanOutcome& outcome) {
    requireMainThread();
    refreshPeers();
    updateAdvertisement();
    if (onOutcome) onOutcome(outcome);
}

}  // namespace kivo::app
