#pragma once
// The app's proxy of the core object. Every operation is one synchronous call of one export: it
// takes an extra reference on the handle for the call, hands the arguments over in core buffers,
// and maps the call status to a result, a thrown error or a fatal stop. It adds no behaviour.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "callbacks.h"
#include "core_api.h"
#include "lan_session_proxy.h"
#include "records.h"

namespace kivo::app {

// The 38 operations of the core object, in the core's method order. Operations marked "throws"
// throw CoreError or BridgeInternalError; the others end the process when the call breaks.
class KivoCoreProtocol {
public:
    virtual ~KivoCoreProtocol() = default;

    virtual std::vector<ActiveProfile> activeProfiles() = 0;
    virtual void cancelEmergency(const std::string& profileId) = 0;
    virtual void cancelPairing() = 0;
    virtual void completeEmergency(const std::string& profileId) = 0;  // throws
    virtual Config config() = 0;
    virtual void confirmVopWritten(const std::string& vopId, const std::optional<std::string>& chipUid) = 0;  // throws
    virtual void createAccount() = 0;                                                                         // throws
    virtual void deleteVop(const std::string& id) = 0;                                                        // throws
    virtual void deleteProfile(const std::string& id) = 0;                                                    // throws
    virtual DesktopBlock desktopBlock() = 0;
    virtual std::vector<std::string> expireDue() = 0;
    virtual bool hasAccount() = 0;
    virtual bool isProfileLocked(const std::string& profileId) = 0;
    virtual std::shared_ptr<LanSession> lanAccept() = 0;
    virtual LanAdvertisement lanAdvertisement() = 0;
    virtual std::shared_ptr<LanSession> lanConnect(const std::string& peerDeviceId) = 0;  // throws
    virtual void leaveAccount() = 0;                                                      // throws
    virtual ScanOutcome onVopScanned(const std::string& url, const std::optional<std::string>& chipUid) = 0;
    virtual std::shared_ptr<LanSession> pairingConnect(const std::string& qr) = 0;  // throws
    virtual PairingOffer pairingOffer() = 0;                                        // throws
    virtual PairingTarget parsePairingQr(const std::string& qr) = 0;                // throws
    virtual void peerUnreachable(const std::string& deviceId, const std::string& detail) = 0;
    virtual std::vector<PeerStatus> peers() = 0;
    virtual std::optional<UnlockTicket> pendingEmergency(const std::string& profileId) = 0;
    virtual VopDraft prepareVop(const std::string& label, const std::optional<std::string>& profileId) = 0;  // throws
    virtual void removeDevice(const std::string& deviceId) = 0;                                              // throws
    virtual void reportBypass(const std::optional<std::string>& profileId) = 0;
    virtual UnlockTicket requestEmergency(const std::string& profileId, EmergencyKind kind) = 0;  // throws
    virtual void setObserver(std::shared_ptr<CoreObserver> o) = 0;
    virtual void setProfileActive(const std::string& profileId, bool active) = 0;  // throws
    virtual Stats stats(const std::string& fromDay, const std::string& toDay) = 0;
    virtual void updateVop(const Vop& t) = 0;             // throws
    virtual Profile upsertProfile(const Profile& p) = 0;  // throws
    virtual ChipOwnership classifyChip(const std::optional<std::string>& url) = 0;
    virtual VopWriteKey vopWriteKey(const std::string& chipUid) = 0;  // throws
    virtual Vop shareVop(const std::string& url, const std::string& label,
                         const std::optional<std::string>& profileId) = 0;  // throws
    virtual std::optional<std::string> sharedVopForUrl(const std::string& url) = 0;
    virtual std::vector<std::string> sharedVopIds() = 0;
};

// Every operation but the constructors may be overridden; an override of a LanCoreAPI operation
// also serves that interface.
class KivoCore : public KivoCoreProtocol, public LanCoreAPI {
public:
    // Creates the core object on `storageDir`. Throws the core's CoreError (an empty directory text,
    // a storage failure) or BridgeInternalError; then no proxy exists.
    KivoCore(const std::string& storageDir, const std::string& deviceName, Platform platform,
             std::shared_ptr<SecretStore> secrets);
    // Adopts a handle the core returned, with the one reference it carries.
    KivoCore(UnsafeFromHandle, uint64_t handle) : handle_(handle) {}
    // Holds nothing; no operation may be called on it.
    explicit KivoCore(NoHandle) : handle_(0) {}
    // Gives the proxy's reference back.
    ~KivoCore() override;

    KivoCore(const KivoCore&) = delete;
    KivoCore& operator=(const KivoCore&) = delete;

    uint64_t handle() const { return handle_; }
    // One more reference to the same core object (the same handle value).
    virtual uint64_t cloneHandle();

    std::vector<ActiveProfile> activeProfiles() override;
    void cancelEmergency(const std::string& profileId) override;
    void cancelPairing() override;
    void completeEmergency(const std::string& profileId) override;
    Config config() override;
    void confirmVopWritten(const std::string& vopId, const std::optional<std::string>& chipUid) override;
    void createAccount() override;
    void deleteVop(const std::string& id) override;
    void deleteProfile(const std::string& id) override;
    DesktopBlock desktopBlock() override;
    std::vector<std::string> expireDue() override;
    bool hasAccount() override;
    bool isProfileLocked(const std::string& profileId) override;
    std::shared_ptr<LanSession> lanAccept() override;
    LanAdvertisement lanAdvertisement() override;
    std::shared_ptr<LanSession> lanConnect(const std::string& peerDeviceId) override;
    void leaveAccount() override;
    ScanOutcome onVopScanned(const std::string& url, const std::optional<std::string>& chipUid) override;
    std::shared_ptr<LanSession> pairingConnect(const std::string& qr) override;
    PairingOffer pairingOffer() override;
    PairingTarget parsePairingQr(const std::string& qr) override;
    void peerUnreachable(const std::string& deviceId, const std::string& detail) override;
    std::vector<PeerStatus> peers() override;
    std::optional<UnlockTicket> pendingEmergency(const std::string& profileId) override;
    VopDraft prepareVop(const std::string& label, const std::optional<std::string>& profileId) override;
    void removeDevice(const std::string& deviceId) override;
    void reportBypass(const std::optional<std::string>& profileId) override;
    UnlockTicket requestEmergency(const std::string& profileId, EmergencyKind kind) override;
    void setObserver(std::shared_ptr<CoreObserver> o) override;
    void setProfileActive(const std::string& profileId, bool active) override;
    Stats stats(const std::string& fromDay, const std::string& toDay) override;
    void updateVop(const Vop& t) override;
    Profile upsertProfile(const Profile& p) override;
    ChipOwnership classifyChip(const std::optional<std::string>& url) override;
    VopWriteKey vopWriteKey(const std::string& chipUid) override;
    Vop shareVop(const std::string& url, const std::string& label,
                 const std::optional<std::string>& profileId) override;
    std::optional<std::string> sharedVopForUrl(const std::string& url) override;
    std::vector<std::string> sharedVopIds() override;

private:
    const uint64_t handle_;
};

// The emergency rules of a strictness. Does not throw; a broken call ends the process.
EmergencyPolicy emergencyPolicyFor(Strictness s);

}  // namespace kivo::app
