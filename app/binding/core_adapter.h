#pragma once
// The app's one implementation of CoreAPI: creates and owns the core object's proxy and hands the
// same object out as the LAN sync service's LanCoreAPI. Adds no behaviour: every operation is
// forwarded unchanged.

#include <filesystem>
#include <memory>

#include "core_api.h"
#include "kivo_core_proxy.h"

namespace kivo::app {

class CoreAdapter final : public CoreAPI {
public:
    // Creates the core object on `storageDir`. Throws the core's CoreError (an empty path, a storage
    // failure) or BridgeInternalError unchanged; then nothing is left on the app side. Note the order:
    // the adapter takes the secret store before the platform, the proxy after it.
    CoreAdapter(const std::filesystem::path& storageDir, const std::string& deviceName,
                std::shared_ptr<SecretStore> secrets, Platform platform);

    // The adapter's core object itself (one more reference to the same proxy).
    std::shared_ptr<LanCoreAPI> lan() const { return core_; }
    const std::shared_ptr<KivoCore>& core() const { return core_; }

    bool hasAccount() override { return core_->hasAccount(); }
    void createAccount() override { core_->createAccount(); }
    Config config() override { return core_->config(); }
    Profile upsertProfile(const Profile& p) override { return core_->upsertProfile(p); }
    void deleteProfile(const std::string& id) override { core_->deleteProfile(id); }
    VopDraft prepareVop(const std::string& label, const std::optional<std::string>& profileId) override {
        return core_->prepareVop(label, profileId);
    }
    void confirmVopWritten(const std::string& vopId, const std::optional<std::string>& chipUid) override {
        core_->confirmVopWritten(vopId, chipUid);
    }
    void updateVop(const Vop& t) override { core_->updateVop(t); }
    void deleteVop(const std::string& id) override { core_->deleteVop(id); }
    ScanOutcome onVopScanned(const std::string& url, const std::optional<std::string>& chipUid) override {
        return core_->onVopScanned(url, chipUid);
    }
    VopWriteKey vopWriteKey(const std::string& chipUid) override { return core_->vopWriteKey(chipUid); }
    ChipOwnership classifyChip(const std::optional<std::string>& url) override { return core_->classifyChip(url); }
    Vop shareVop(const std::string& url, const std::string& label,
                 const std::optional<std::string>& profileId) override {
        return core_->shareVop(url, label, profileId);
    }
    std::vector<std::string> sharedVopIds() override { return core_->sharedVopIds(); }
    std::optional<std::string> sharedVopForUrl(const std::string& url) override { return core_->sharedVopForUrl(url); }
    void setProfileActive(const std::string& profileId, bool active) override {
        core_->setProfileActive(profileId, active);
    }
    std::vector<ActiveProfile> activeProfiles() override { return core_->activeProfiles(); }
    std::vector<std::string> expireDue() override { return core_->expireDue(); }
    UnlockTicket requestEmergency(const std::string& profileId, EmergencyKind kind) override {
        return core_->requestEmergency(profileId, kind);
    }
    std::optional<UnlockTicket> pendingEmergency(const std::string& profileId) override {
        return core_->pendingEmergency(profileId);
    }
    void completeEmergency(const std::string& profileId) override { core_->completeEmergency(profileId); }
    void cancelEmergency(const std::string& profileId) override { core_->cancelEmergency(profileId); }
    bool isProfileLocked(const std::string& profileId) override { return core_->isProfileLocked(profileId); }
    void reportBypass(const std::optional<std::string>& profileId) override { core_->reportBypass(profileId); }
    Stats stats(const std::string& fromDay, const std::string& toDay) override { return core_->stats(fromDay, toDay); }
    void setObserver(std::shared_ptr<CoreObserver> o) override { core_->setObserver(std::move(o)); }

private:
    const std::shared_ptr<KivoCore> core_;
};

}  // namespace kivo::app
