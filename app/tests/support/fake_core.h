#pragma once
// A scripted core for the app's tests and the gallery: implements CoreAPI and LanCoreAPI over plain
// values that a test sets (`script`), throws a scripted error per operation, notifies its observer
// on every change it stores (as the real core does, on the calling thread) and logs every call with
// its argument and whether it ran on the main thread.
//
//   auto core = std::make_shared<FakeCore>(clock);
//   core->script.hasAccount = true;
//   core->addProfile({.id = "p1", .name = "Fokus", .deviceIds = {core->selfId()}});
//   core->activate("p1", 1'700'000'000);
//   core->fail("leaveAccount", CoreError::ProfileActive());
//
// Not thread-safe beyond the call log and notify(): tests set the script on the main thread.

#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core_api.h"
#include "lan_session_proxy.h"
#include "platform/clock.h"
#include "records.h"

namespace kivo::app::test {

class FakeCore final : public CoreAPI, public LanCoreAPI, public std::enable_shared_from_this<FakeCore> {
public:
    static constexpr const char* kSelfId = "self-device";

    struct Script {
        bool hasAccount = false;
        Config config{.selfDeviceId = kSelfId};
        std::vector<ActiveProfile> active;  // activeProfiles()
        std::set<std::string> locked;       // isProfileLocked()
        DesktopBlock block;                 // desktopBlock()
        // Each expireDue() takes the front entry (and stores the change when it is not empty);
        // empty queue: nothing due.
        std::deque<std::vector<std::string>> expire;
        std::map<std::string, UnlockTicket> tickets;  // pendingEmergency(), by profile id
        std::vector<PeerStatus> peers;
        // pairingOffer() returns this one, or makes and keeps a new one when none is set.
        std::optional<PairingOffer> offer;
        // Without "p": lanAdvertisement() adds it while `offer` is open, as the core does.
        LanAdvertisement advertisement{"_kivo._tcp", "kivo-self", {{"d", kSelfId}, {"a", ""}}};
        std::optional<PairingTarget> pairingTarget;  // parsePairingQr(); none: InvalidInput
        Stats stats;
        // Emergency tickets made by requestEmergency(): ready after the wait; an end ticket expires
        // after the confirmation window; a completed pause runs this long.
        int64_t emergencyWaitSeconds = 300;
        int64_t endWindowSeconds = 600;
        int64_t pauseSeconds = 300;
        // Operation name (as in the call log) -> the error every call of it throws.
        std::map<std::string, std::exception_ptr> errors;
        // Sessions handed out by lanAccept() / lanConnect() / pairingConnect(); default: a
        // FakeLanSession that never finishes on its own.
        std::function<std::shared_ptr<LanSession>()> accept;
        std::function<std::shared_ptr<LanSession>(const std::string& peer)> connect;
    };

    struct Call {
        std::string op;
        std::string arg;  // the main argument as text, "" when none
        bool onMainThread = true;
    };

    explicit FakeCore(Clock& clock = Clock::system());

    Script script;
    // Whether a stored change notifies the observer (as the real core does).
    bool notifies = true;

    // ---- Script helpers ----
    const std::string& selfId() const { return script.config.selfDeviceId; }
    // Adds or replaces (by id) a profile of the configuration.
    void addProfile(Profile p);
    void addDevice(Device d);
    // The profile runs: listed by activeProfiles() (this device) and locked.
    void activate(const std::string& profileId, int64_t since, std::optional<int64_t> pausedUntil = {});
    void deactivate(const std::string& profileId);
    template <typename E>
    void fail(const std::string& op, E error) {
        script.errors[op] = std::make_exception_ptr(std::move(error));
    }
    void succeed(const std::string& op) { script.errors.erase(op); }

    // ---- Observer ----
    std::shared_ptr<CoreObserver> observer() const;
    // Calls the observer (if any) on the calling thread, as the core does after a stored change.
    void notify();

    // ---- Call log ----
    std::vector<Call> calls() const;
    // "op" or "op arg" per call, in order.
    std::vector<std::string> log() const;
    int count(const std::string& op) const;
    void clearCalls();

    // ---- CoreAPI ----
    bool hasAccount() override;
    void createAccount() override;
    Config config() override;
    Profile upsertProfile(const Profile& p) override;
    void deleteProfile(const std::string& id) override;
    VopDraft prepareVop(const std::string& label, const std::optional<std::string>& profileId) override;
    void confirmVopWritten(const std::string& vopId, const std::optional<std::string>& chipUid) override;
    void updateVop(const Vop& t) override;
    void deleteVop(const std::string& id) override;
    ScanOutcome onVopScanned(const std::string& url, const std::optional<std::string>& chipUid) override;
    VopWriteKey vopWriteKey(const std::string& chipUid) override;
    ChipOwnership classifyChip(const std::optional<std::string>& url) override;
    Vop shareVop(const std::string& url, const std::string& label,
                 const std::optional<std::string>& profileId) override;
    std::vector<std::string> sharedVopIds() override;
    std::optional<std::string> sharedVopForUrl(const std::string& url) override;
    void setProfileActive(const std::string& profileId, bool active) override;
    std::vector<ActiveProfile> activeProfiles() override;
    std::vector<std::string> expireDue() override;
    UnlockTicket requestEmergency(const std::string& profileId, EmergencyKind kind) override;
    std::optional<UnlockTicket> pendingEmergency(const std::string& profileId) override;
    void completeEmergency(const std::string& profileId) override;
    void cancelEmergency(const std::string& profileId) override;
    bool isProfileLocked(const std::string& profileId) override;
    void reportBypass(const std::optional<std::string>& profileId) override;
    Stats stats(const std::string& fromDay, const std::string& toDay) override;
    void setObserver(std::shared_ptr<CoreObserver> o) override;

    // ---- LanCoreAPI ----
    LanAdvertisement lanAdvertisement() override;
    std::shared_ptr<LanSession> lanAccept() override;
    std::shared_ptr<LanSession> lanConnect(const std::string& peerDeviceId) override;
    PairingOffer pairingOffer() override;
    void cancelPairing() override;
    PairingTarget parsePairingQr(const std::string& qr) override;
    std::shared_ptr<LanSession> pairingConnect(const std::string& qr) override;
    std::vector<PeerStatus> peers() override;
    void peerUnreachable(const std::string& deviceId, const std::string& detail) override;
    void removeDevice(const std::string& deviceId) override;
    void leaveAccount() override;
    DesktopBlock desktopBlock() override;

private:
    // Logs the call, then throws its scripted error if there is one.
    void enter(const std::string& op, const std::string& arg = {});
    void changed();
    int64_t now() const;

    Clock& clock_;
    mutable std::mutex mutex_;  // the log and the observer
    std::vector<Call> calls_;
    std::shared_ptr<CoreObserver> observer_;
    int nextId_ = 1;
};

// A LAN session that answers from a script: start() gives `startStep`, each receive() the next of
// `replies` (an empty, unfinished step when they run out); connectionClosed() fails with reason
// closed unless a finished step was handed out.
class FakeLanSession final : public LanSession {
public:
    explicit FakeLanSession(std::optional<std::string> peer = {}) : LanSession(noHandle), peer(std::move(peer)) {}

    std::optional<std::string> peer;
    LanStep startStep;
    std::deque<LanStep> replies;
    std::vector<Bytes> received;

    LanStep start() override { return hand(startStep); }
    LanStep receive(const Bytes& data) override;
    std::optional<LanOutcome> connectionClosed(const std::string& detail) override;
    std::optional<std::string> peerDeviceId() override { return peer; }
    bool admitted() override { return admit; }
    bool admit = false;

private:
    LanStep hand(LanStep step);
    bool finished_ = false;
};

}  // namespace kivo::app::test
