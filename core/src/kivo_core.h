/*
 * Gives the app a single surface over one shared Engine. Nearly every method passes its arguments
 * straight on and returns the engine's answer unchanged, so rules and state belong in the engine
 * and not here. The LAN calls differ in handing the engine pointer itself to LanSession, which
 * then works on the same engine as the direct calls.
 */
#pragma once
// The core object the app creates once and calls for everything the core does.

#include <memory>
#include <string>

#include "engine/emergency_policy.h"
#include "engine/engine.h"
#include "lan/session.h"

namespace kivo {

// Objects come only from create or with_parts, and always inside a shared_ptr. The engine is set
// at construction, after Engine::create has succeeded, which is why the methods use engine_
// without a check.
class KivoCore {
public:
    // The core on `storage_dir` with the system clock and the no-op transport.
    static CoreResult<std::shared_ptr<KivoCore>> create(const std::string& storage_dir, const std::string& device_name,
                                                        Platform platform, std::shared_ptr<SecretStore> secrets);
    // The same with another clock or transport.
    static CoreResult<std::shared_ptr<KivoCore>> with_parts(const std::string& storage_dir, const std::string& device_name,
                                                            Platform platform, std::shared_ptr<SecretStore> secrets,
                                                            std::shared_ptr<Clock> clock,
                                                            std::shared_ptr<Transport> transport);

    // The reference does not keep the engine alive; a caller that may outlast this object should
    // copy engine_ptr() instead.
    Engine& engine() { return *engine_; }
    const std::shared_ptr<Engine>& engine_ptr() const { return engine_; }

    // None removes the observer.
    void set_observer(std::shared_ptr<CoreObserver> observer) { engine_->set_observer(std::move(observer)); }

    // Runs the pipeline with nothing to do: ends what is due. Returns the affected profile ids;
    // a failure is printed and gives an empty list.
    std::vector<std::string> expire_due();

    // Activation and the desktop block.
    ScanOutcome on_vop_scanned(const std::string& url, const std::optional<std::string>& chip_uid) { return engine_->on_vop_scanned(url, chip_uid); }
    // Failure comes back as an error result here, whereas on_vop_scanned has no error channel and
    // reports a refusal as the Rejected kind of its outcome.
    CoreResult<Unit> set_profile_active(const std::string& id, bool active) { return engine_->set_profile_active(id, active); }
    std::vector<ActiveProfile> active_profiles() { return engine_->active_profiles(); }
    bool is_profile_locked(const std::string& id) { return engine_->is_profile_locked(id); }
    DesktopBlock desktop_block() { return engine_->desktop_block(); }
    // The id may be absent, and nothing is returned, so the caller does not learn whether the
    // report took effect.
    void report_bypass(const std::optional<std::string>& id) { engine_->report_bypass(id); }
    Config config() { return engine_->config(); }
    // Serves callers that only write the configuration out: the record codec gives it the same
    // byte form as config() without building a whole Config first.
    ConfigView config_view() { return engine_->config_view(); }

    // Emergency exits.
    CoreResult<UnlockTicket> request_emergency(const std::string& id, EmergencyKind kind) { return engine_->request_emergency(id, kind); }
    // There is no error to inspect here, only a ticket or an empty optional.
    std::optional<UnlockTicket> pending_emergency(const std::string& id) { return engine_->pending_emergency(id); }
    CoreResult<Unit> complete_emergency(const std::string& id) { return engine_->complete_emergency(id); }
    void cancel_emergency(const std::string& id) { engine_->cancel_emergency(id); }

    Stats stats(const std::string& from_day, const std::string& to_day) { return engine_->stats(from_day, to_day); }

    // Account.
    CoreResult<Unit> create_account() { return engine_->create_account(); }
    bool has_account() { return engine_->has_account(); }
    CoreResult<Unit> leave_account() { return engine_->leave_account(); }
    CoreResult<Unit> remove_device(const std::string& id) { return engine_->remove_device(id); }

    // Profiles.
    CoreResult<Profile> upsert_profile(const Profile& p) { return engine_->upsert_profile(p); }
    CoreResult<Unit> delete_profile(const std::string& id) { return engine_->delete_profile(id); }

    // Vops.
    CoreResult<VopDraft> prepare_vop(const std::string& label, const std::optional<std::string>& profile_id) { return engine_->prepare_vop(label, profile_id); }
    CoreResult<Unit> confirm_vop_written(const std::string& id, const std::optional<std::string>& uid) { return engine_->confirm_vop_written(id, uid); }
    CoreResult<Unit> update_vop(const Vop& v) { return engine_->update_vop(v); }
    CoreResult<Unit> delete_vop(const std::string& id) { return engine_->delete_vop(id); }
    CoreResult<Vop> share_vop(const std::string& url, const std::string& label, const std::optional<std::string>& profile_id) { return engine_->share_vop(url, label, profile_id); }
    std::vector<std::string> shared_vop_ids() { return engine_->shared_vop_ids(); }
    std::optional<std::string> shared_vop_for_url(const std::string& url) { return engine_->shared_vop_for_url(url); }
    // The URL is optional so that a chip without one can be asked about too. The answer is always
    // a kind, with a vop id for the two own kinds and a label for OwnKnown alone.
    ChipOwnership classify_chip(const std::optional<std::string>& url) { return engine_->classify_chip(url); }
    CoreResult<VopWriteKey> vop_write_key(const std::string& uid) { return engine_->vop_write_key(uid); }

    // LAN sessions, pairing, advertisement and peers.
    std::shared_ptr<lan::LanSession> lan_accept() { return lan::LanSession::accept(engine_); }
    // Connecting can fail before there is a session, hence the result type; lan_accept hands its
    // session back directly.
    CoreResult<std::shared_ptr<lan::LanSession>> lan_connect(const std::string& peer_device_id) { return lan::LanSession::connect(engine_, peer_device_id); }
    CoreResult<PairingOffer> pairing_offer() { return engine_->pairing_offer(); }
    void cancel_pairing() { engine_->cancel_pairing(); }
    // Starts a session from the QR text, while parse_pairing_qr only reads such a text and needs
    // no core object, so the target can be shown before anything is started.
    CoreResult<std::shared_ptr<lan::LanSession>> pairing_connect(const std::string& qr) { return lan::LanSession::pairing_connect(engine_, qr); }
    // The desktop named by a pairing QR text, for the confirmation on the phone.
    static CoreResult<PairingTarget> parse_pairing_qr(const std::string& qr);
    LanAdvertisement lan_advertisement() { return engine_->lan_advertisement(); }
    std::vector<PeerStatus> peers() { return engine_->peers(); }
    // Lets the app pass on a connection failure that it saw itself, with its text; nothing comes
    // back.
    void peer_unreachable(const std::string& device_id, const std::string& detail) { engine_->peer_unreachable(device_id, detail); }

private:
    // Takes over the pointer without testing it, so whoever calls this must already hold a created
    // engine.
    explicit KivoCore(std::shared_ptr<Engine> engine) : engine_(std::move(engine)) {}
    // Shared and not uniquely owned, because sessions are given this pointer and engine_ptr()
    // hands it out. A copy kept elsewhere lets the engine outlive this object.
    std::shared_ptr<Engine> engine_;
};

}  // namespace kivo
