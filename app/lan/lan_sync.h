#pragma once
// The app's local-network service: finds the account's devices (browsing "_kivo._tcp"), listens for
// their connections (desktop role), decides when to open outgoing sessions and with whom, and
// publishes the peer list and network status the interface shows. It carries no protocol of its own:
// every byte goes to a core LanSession. All state lives on the main thread; the network side reaches
// it only through LanNetwork events.

#include <QObject>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core_api.h"
#include "lan/lan_network.h"
#include "lan/lan_types.h"
#include "platform/change_notifier.h"
#include "platform/clock.h"
#include "platform/scheduler.h"
#include "records.h"

namespace kivo::app {

// The service's delays. Tests shorten nothing here: they drive a ManualScheduler instead.
struct LanSyncTiming {
    std::chrono::milliseconds debounce{150};       // after the last coreChanged()
    std::chrono::milliseconds restart{3000};       // after a failed browser or listener
    std::chrono::milliseconds minRetry{100};       // shortest sleep of the back-off retry
    std::chrono::milliseconds pairPoll{200};       // how often pairing looks for its target
    std::chrono::milliseconds failDelayFirst{2000};  // first pause after a failed session
    std::chrono::milliseconds failDelayMax{60000};   // longest pause after failed sessions
};

class LanSync final : public QObject {
    Q_OBJECT

public:
    enum class Role { phone, desktop };

    // The time limit of one session, from its start (enforced by the network side).
    static constexpr std::chrono::milliseconds kSessionTimeout{8000};

    using OutcomeHandler = std::function<void(const LanOutcome&)>;

    // Starts nothing; reads the core's peer list once.
    LanSync(std::shared_ptr<LanCoreAPI> core, Role role, std::string selfDeviceId, LanNetwork& network,
            Clock& clock = Clock::system(), Scheduler& scheduler = Scheduler::system(),
            LanSyncTiming timing = {}, QObject* parent = nullptr);
    ~LanSync() override;

    LanSync(const LanSync&) = delete;
    LanSync& operator=(const LanSync&) = delete;

    // Browsing, plus the listener for a desktop; then reads the peers.
    void start();
    // Cancels browser and listener (and their pending restarts); peers, endpoints and sessions stay.
    void stop();
    void refreshPeers();
    // Publishes the core's current advertisement when it changed (desktop with a listener only).
    void updateAdvertisement();

    // A change stored in the core: one sync pass 150 ms after the last call.
    void coreChanged();
    // One pass over the listening peers that are not in sync; `force` ignores and clears back-offs.
    void syncAll(bool force);
    // One outgoing session with `peer`; `done` (may be empty) gets its outcome on the main thread.
    void sync(const std::string& peer, OutcomeHandler done = {});
    // Phone role: pairs with the desktop the QR text names, waiting up to `waitSeconds` to find it,
    // then syncs once; `done` gets the pairing outcome.
    void pair(const std::string& qr, double waitSeconds, OutcomeHandler done);

    // Called on the main thread with the outcome of every session that ran over a connection.
    OutcomeHandler onOutcome;

    // ---- Public state (main thread) ----
    const std::vector<PeerStatus>& peers() const { return peers_; }
    const std::set<std::string>& visible() const { return visible_; }
    const std::set<std::string>& syncing() const { return syncing_; }
    bool listenerReady() const { return listenerReady_; }
    std::optional<uint16_t> listenerPort() const { return listenerPort_; }
    const std::optional<std::string>& listenerError() const { return listenerError_; }
    bool localNetworkDenied() const { return localNetworkDenied_; }
    bool browsing() const { return browsing_; }
    bool browserRunning() const { return browserRunning_; }
    bool listenerRunning() const { return listenerRunning_; }
    const std::map<std::string, Endpoint>& endpoints() const { return endpoints_; }

    // ---- Bookkeeping, for the interface's diagnostics and for tests ----
    Role role() const { return role_; }
    const std::string& selfId() const { return selfId_; }
    const std::set<std::string>& dirty() const { return dirty_; }
    const std::optional<LanAdvertisement>& lastAdvertisement() const { return lastAdvertisement_; }
    const std::map<std::string, int>& streak() const { return streak_; }
    const std::map<std::string, Date>& backoffUntil() const { return backoffUntil_; }
    const std::map<std::string, Date>& failBackoffUntil() const { return failBackoffUntil_; }
    const std::map<std::string, std::chrono::milliseconds>& failDelay() const { return failDelay_; }
    bool debouncePending() const { return debounce_.pending(); }
    bool backoffRetryPending() const { return backoffRetry_.pending(); }

signals:
    // At most once per event-loop turn after any tracked property changed.
    void changed();

private:
    void startBrowsing();
    void startListener();

    void onBrowserEvent(const BrowserEvent& e);
    void onResults(const std::vector<BrowseResult>& results);
    void onListenerEvent(const ListenerEvent& e);
    // The outcome of an incoming session whose peer was admitted (the network side reports no other).
    void onIncoming(const LanOutcome& outcome);

    void syncLater(const std::string& peer);
    // Marks `peer` syncing and runs `session` to `endpoint`; once it ends, clears the mark and hands
    // the outcome to `ended` (not called when the service is gone by then).
    void runOutgoing(const std::string& peer, const Endpoint& endpoint, std::shared_ptr<LanSession> session,
                     OutcomeHandler ended);
    void afterSync(const std::string& peer, const LanOutcome& outcome, OutcomeHandler done);
    void bookkeeping(const std::string& peer, const LanOutcome& outcome, bool inSync);
    void scheduleRetry(Date until);
    void pairLookup(std::shared_ptr<LanSession> session, PairingTarget target, Date deadline, OutcomeHandler done);
    void pairFinish(const LanOutcome& outcome, OutcomeHandler done);
    void markAlways();

    const std::shared_ptr<LanCoreAPI> core_;
    const Role role_;
    const std::string selfId_;
    LanNetwork& network_;
    Clock& clock_;
    Scheduler& scheduler_;
    const LanSyncTiming timing_;
    ChangeNotifier notifier_;

    std::vector<PeerStatus> peers_;
    std::set<std::string> visible_;
    std::set<std::string> syncing_;
    bool listenerReady_ = false;
    std::optional<uint16_t> listenerPort_;
    std::optional<std::string> listenerError_;
    bool localNetworkDenied_ = false;
    bool browsing_ = false;

    bool browserRunning_ = false;
    bool listenerRunning_ = false;
    std::map<std::string, Endpoint> endpoints_;
    std::set<std::string> dirty_;
    ScheduledCall debounce_;
    std::optional<LanAdvertisement> lastAdvertisement_;
    std::map<std::string, int> streak_;
    std::map<std::string, Date> backoffUntil_;
    ScheduledCall backoffRetry_;
    // Failure back-off: a peer whose sessions fail is left alone for a doubling pause.
    std::map<std::string, Date> failBackoffUntil_;
    std::map<std::string, std::chrono::milliseconds> failDelay_;

    ScheduledCall browserRestart_;
    ScheduledCall listenerRestart_;
};

}  // namespace kivo::app
