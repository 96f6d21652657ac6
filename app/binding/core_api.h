#pragma once
// How the rest of the app sees the core: CoreAPI for the desktop agent and its views, LanCoreAPI for
// the LAN sync service. Operations marked "throws" throw CoreError for the domain's failures and
// BridgeInternalError for a broken call; the others have no error channel, and a broken call inside
// them ends the process.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "callbacks.h"
#include "records.h"

namespace kivo::app {

class LanSession;

class CoreAPI {
public:
    virtual ~CoreAPI() = default;

    virtual bool hasAccount() = 0;
    virtual void createAccount() = 0;  // throws
    virtual Config config() = 0;
    virtual Profile upsertProfile(const Profile& p) = 0;    // throws; returns the profile as stored
    virtual void deleteProfile(const std::string& id) = 0;  // throws
    virtual VopDraft prepareVop(const std::string& label, const std::optional<std::string>& profileId) = 0;   // throws
    virtual void confirmVopWritten(const std::string& vopId, const std::optional<std::string>& chipUid) = 0;  // throws
    virtual void updateVop(const Vop& t) = 0;                                                                 // throws
    virtual void deleteVop(const std::string& id) = 0;                                                        // throws
    virtual ScanOutcome onVopScanned(const std::string& url, const std::optional<std::string>& chipUid) = 0;
    virtual VopWriteKey vopWriteKey(const std::string& chipUid) = 0;  // throws
    virtual ChipOwnership classifyChip(const std::optional<std::string>& url) = 0;
    virtual Vop shareVop(const std::string& url, const std::string& label,
                         const std::optional<std::string>& profileId) = 0;  // throws
    virtual std::vector<std::string> sharedVopIds() = 0;
    virtual std::optional<std::string> sharedVopForUrl(const std::string& url) = 0;
    virtual void setProfileActive(const std::string& profileId, bool active) = 0;  // throws
    virtual std::vector<ActiveProfile> activeProfiles() = 0;
    virtual std::vector<std::string> expireDue() = 0;
    virtual UnlockTicket requestEmergency(const std::string& profileId, EmergencyKind kind) = 0;  // throws
    virtual std::optional<UnlockTicket> pendingEmergency(const std::string& profileId) = 0;
    virtual void completeEmergency(const std::string& profileId) = 0;  // throws
    virtual void cancelEmergency(const std::string& profileId) = 0;
    virtual bool isProfileLocked(const std::string& profileId) = 0;
    virtual void reportBypass(const std::optional<std::string>& profileId) = 0;
    // Days as "YYYY-MM-DD", both inclusive.
    virtual Stats stats(const std::string& fromDay, const std::string& toDay) = 0;
    // None removes the observer.
    virtual void setObserver(std::shared_ptr<CoreObserver> o) = 0;
};

class LanCoreAPI {
public:
    virtual ~LanCoreAPI() = default;

    virtual LanAdvertisement lanAdvertisement() = 0;
    virtual std::shared_ptr<LanSession> lanAccept() = 0;
    virtual std::shared_ptr<LanSession> lanConnect(const std::string& peerDeviceId) = 0;  // throws
    virtual PairingOffer pairingOffer() = 0;                                              // throws
    virtual void cancelPairing() = 0;
    virtual PairingTarget parsePairingQr(const std::string& qr) = 0;                // throws
    virtual std::shared_ptr<LanSession> pairingConnect(const std::string& qr) = 0;  // throws
    virtual std::vector<PeerStatus> peers() = 0;
    virtual void peerUnreachable(const std::string& deviceId, const std::string& detail) = 0;
    virtual void removeDevice(const std::string& deviceId) = 0;  // throws
    virtual void leaveAccount() = 0;                             // throws
    virtual DesktopBlock desktopBlock() = 0;
};

}  // namespace kivo::app
