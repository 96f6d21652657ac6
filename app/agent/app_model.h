#pragma once
// The app's one observable model and its composition root: it owns the core, the LAN sync service,
// the lock controller, the app blocker, the hosts helper client and the login item, runs the
// two-second tick that expires what is due and keeps the enforcers in step with the core, and holds
// the state every view reads. Main thread only; the core's observer merely queues a refresh here.
//
// Views listen to changed() (at most once per event-loop turn, after any tracked property changed,
// and also after a change of the LAN service, the hosts helper or the login item) and read the
// getters; the lock view also listens to blockActiveChanged().

// moc reads its predefined macros from the compiler's GNU dialect, which defines `linux`, a case of
// Platform in records.h.
#if defined(Q_MOC_RUN) && defined(linux)
#undef linux
#endif

#include <QObject>
#include <QString>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core_api.h"
#include "core_observer_box.h"
#include "platform/change_notifier.h"
#include "platform/scheduler.h"
#include "records.h"

class QLocale;
class QWidget;

namespace kivo::app {

class AppBlocker;
class Clock;
class DesktopEntryIndex;
class HostsHelper;
class LanNetwork;
class LanSync;
class LockController;
class LoginItem;

class AppModel final : public QObject {
    Q_OBJECT

public:
    // The core as the model holds it: one object seen through both protocols.
    struct CoreParts {
        std::shared_ptr<CoreAPI> core;
        std::shared_ptr<LanCoreAPI> lanCore;
    };
    // Creates the core on `storageDir` under `deviceName`; throws as CoreAdapter's constructor does
    // (CoreError or any other error), and then nothing of it remains.
    using CoreFactory =
        std::function<CoreParts(const std::filesystem::path& storageDir, const std::string& deviceName)>;
    // Made once, by start(), right before the LAN sync service that uses it.
    using LanNetworkFactory = std::function<std::unique_ptr<LanNetwork>()>;
    // Made once, by start(); the controller keeps a non-owning reference to the model.
    using LockFactory = std::function<std::unique_ptr<LockController>(AppModel&)>;
    // The content of one lock window (the UI's lock view); `primary` for the main screen's window.
    using LockContentFactory = std::function<QWidget*(bool primary)>;

    // What the update check reads of this copy of the app.
    struct Installation {
        std::function<bool()> isInstalled;          // runs from a root-owned installation
        std::function<std::string()> identity;      // version + "-" + file number of the executable
        std::function<bool()> launchedAsAgent;      // started by the login-item agent
    };

    // Everything the model is built from. An empty member gets the production piece, so tests set
    // only what they replace (and should replace the enforcers, which touch the real system).
    struct Parts {
        Parts();
        Parts(Parts&&) noexcept;
        Parts& operator=(Parts&&) noexcept;
        ~Parts();

        CoreFactory makeCore;                     // default: CoreAdapter over the keyring "kivo.core"
        std::function<std::string()> deviceName;  // default: deviceName() of platform/host_name
        std::filesystem::path dataDir;            // the "kivo" folder; default: $XDG_DATA_HOME/kivo
        QString settingsFile;                     // "registeredInstall"; default: QSettings("kivo", "kivo")
        Clock* clock = nullptr;                   // default: Clock::system()
        Scheduler* scheduler = nullptr;           // default: Scheduler::system()
        LanNetworkFactory makeLanNetwork;         // default: LanThread
        std::unique_ptr<AppBlocker> blocker;
        // The installed apps the blocker reads, shared with the profiles tab (not owned); default:
        // the model's own index of the XDG application folders.
        DesktopEntryIndex* desktopEntries = nullptr;
        std::unique_ptr<HostsHelper> helper;
        std::unique_ptr<LoginItem> loginItem;
        LockFactory makeLock;  // default: LockController on the Qt screens; may return null (no lock)
        Installation installation;
        std::chrono::milliseconds tickInterval{2000};
        std::chrono::milliseconds noticeDuration{6000};
    };

    // The one instance of the app, built from the production parts on first use (after the
    // QApplication exists) and never deleted.
    static AppModel& shared();

    explicit AppModel(Parts parts, QObject* parent = nullptr);
    ~AppModel() override;

    AppModel(const AppModel&) = delete;
    AppModel& operator=(const AppModel&) = delete;

    // ---- Start, tick, refresh, apply ----

    // One-time start-up: creates the core (a failure becomes startError() and nothing else starts),
    // the LAN sync service and the lock controller, reads the enforcers' status, checks for an
    // update, restores the running profiles, refreshes and starts the tick.
    void start();
    // Re-reads the core and applies its desktop block.
    void refresh();
    // One step of the two-second loop (the timer calls it; tests may too).
    void tick();
    // Stores the block and enforces it: lock screen, app blocker, hosts helper, running file.
    void apply(const DesktopBlock& block);

    // ---- Notices, LAN outcomes, user actions ----

    // Shows `text` as the notice for 6 s; a newer notice replaces it at once.
    void showNotice(const std::string& text);
    void handleLanOutcome(const LanOutcome& outcome);
    // The open pairing offer (a new one when none is open); none without a core or on an error,
    // which becomes the notice.
    std::optional<PairingOffer> requestPairingOffer();
    void cancelPairing();
    void clearPairedDeviceName();
    // Adds this computer to the profile's devices or removes it, and saves the profile.
    void setProfile(const Profile& profile, bool onThisMac);
    // Unpairs this computer; a refusal of the core becomes the notice.
    void leaveAccount();

    // ---- Lookups ----

    std::optional<Profile> profile(const std::string& id) const;
    std::optional<ActiveProfile> activeProfile(const std::string& profileId) const;
    std::vector<Device> otherDevices() const;
    std::optional<PeerStatus> peerStatus(const std::string& deviceId) const;
    // The profile the lock screen names: of the block's profiles the first that locks the whole
    // screen, else the first.
    std::optional<Profile> lockProfile() const;
    // The lock screen's header line, e.g. "Fokus ist aktiv · seit 14:05".
    std::string statusLine() const;

    // ---- Running-profiles file and update check ----

    // "running.json" beside the core's folder (computing it creates that folder).
    std::filesystem::path runningFilePath() const;
    // Writes the ids, or removes the file for an empty list; failures are ignored.
    void saveRunning(const std::vector<std::string>& profileIds);
    // Removes the file; throws std::filesystem::filesystem_error when that fails (also when there is
    // no file). Callers ignore the failure.
    void deleteRunningFile();
    // Reports a bypass for every listed profile that is still active, then removes the file.
    void restoreRunning();
    // Re-registers the login item and the hosts helper when this installation differs from the one
    // that registered them last.
    void checkForUpdate();

    // The folder "core" of the core's documents (every call creates it; a failure is ignored).
    std::filesystem::path storageDirectory() const;

    // ---- State (main thread) ----

    const std::shared_ptr<CoreAPI>& core() const { return core_; }
    const std::shared_ptr<LanCoreAPI>& lanCore() const { return lanCore_; }
    LanSync* lan() const { return lan_.get(); }
    const std::optional<std::string>& startError() const { return startError_; }
    const std::optional<Config>& config() const { return config_; }
    const std::vector<ActiveProfile>& active() const { return active_; }
    const std::set<std::string>& runningProfileIds() const { return runningProfileIds_; }
    const DesktopBlock& block() const { return block_; }
    bool hasAccount() const { return hasAccount_; }
    const std::optional<std::string>& notice() const { return notice_; }
    const std::optional<std::string>& pairedDeviceName() const { return pairedDeviceName_; }
    // Whether the pairing offer last handed out by requestPairingOffer() is still open in the core.
    // It turns false when the core withdraws it before its time (after too many wrong codes, a
    // successful pairing, a cancel, leaving the account); the core's advertisement, which lists an
    // open offer, is read again after every LAN session while the offer is open.
    bool pairingOfferOpen() const { return pairingOfferOpen_; }
    HostsHelper& helper() const { return *helper_; }
    LoginItem& loginItem() const { return *loginItem_; }
    AppBlocker& blocker() const { return *blocker_; }
    // The installed apps, as the blocker sees them (the profiles tab's picker reads the same).
    DesktopEntryIndex& desktopEntries() const { return *entries_; }
    LockController* lock() const { return lock_.get(); }
    // The tick timer runs (set once by a successful start, never stopped).
    bool timerRunning() const { return timerRunning_; }
    int64_t ticks() const { return ticks_; }
    // A notice is waiting to be cleared.
    bool noticePending() const { return noticeTask_.pending(); }
    bool systemIsShuttingDown() const { return systemIsShuttingDown_; }
    // Set by the power-off observer; lifts the quit rule.
    void setSystemIsShuttingDown(bool shuttingDown);

    Clock& clock() const { return clock_; }
    Scheduler& scheduler() const { return scheduler_; }

    // The lock view, handed in by main.cpp before start() (the agent includes no UI header).
    void setLockContentFactory(LockContentFactory factory);
    const LockContentFactory& lockContentFactory() const { return lockContentFactory_; }

signals:
    // At most once per event-loop turn, after any tracked property changed.
    void changed();
    // At once, whenever apply() changes block().active.
    void blockActiveChanged(bool active);

private:
    struct ObserverLink;
    struct OwnedPlatform;

    void scheduleTick();
    void storeInstallIdentity(const std::string& identity);

    Clock& clock_;
    Scheduler& scheduler_;
    CoreFactory makeCore_;
    std::function<std::string()> deviceName_;
    std::filesystem::path dataDir_;
    QString settingsFile_;
    LanNetworkFactory makeLanNetwork_;
    LockFactory makeLock_;
    Installation installation_;
    std::chrono::milliseconds tickInterval_;
    std::chrono::milliseconds noticeDuration_;
    LockContentFactory lockContentFactory_;

    ChangeNotifier notifier_;
    // Before the enforcers: the platform pieces of production enforcers must outlive them.
    std::unique_ptr<OwnedPlatform> owned_;
    DesktopEntryIndex* entries_ = nullptr;

    // Constants, built with the model.
    std::unique_ptr<HostsHelper> helper_;
    std::unique_ptr<LoginItem> loginItem_;
    std::unique_ptr<AppBlocker> blocker_;
    const std::shared_ptr<CoreObserverBox> observer_;
    // Lets the observer's handler, which may run on any thread, reach the model only while it lives.
    const std::shared_ptr<ObserverLink> observerLink_;

    // Tracked state.
    std::shared_ptr<CoreAPI> core_;
    std::shared_ptr<LanCoreAPI> lanCore_;
    std::unique_ptr<LanNetwork> lanNetwork_;  // before lan_: the service holds a reference to it
    std::unique_ptr<LanSync> lan_;
    std::optional<std::string> startError_;
    std::optional<Config> config_;
    std::vector<ActiveProfile> active_;
    std::set<std::string> runningProfileIds_;
    DesktopBlock block_;
    bool hasAccount_ = false;
    std::optional<std::string> notice_;
    std::optional<std::string> pairedDeviceName_;
    bool pairingOfferOpen_ = false;
    std::unique_ptr<LockController> lock_;
    bool timerRunning_ = false;
    ScheduledCall tickCall_;
    int64_t ticks_ = 0;
    ScheduledCall noticeTask_;
    bool systemIsShuttingDown_ = false;
};

// The time of day of `sinceSeconds` (Unix seconds) in local time, in the short time format of
// `locale` (the system's by default); "HH:mm" for the C/POSIX locale, whose short format has seconds.
std::string shortTimeOfDay(int64_t sinceSeconds);
std::string shortTimeOfDay(int64_t sinceSeconds, const QLocale& locale);

}  // namespace kivo::app
