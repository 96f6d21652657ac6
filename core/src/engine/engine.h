#pragma once
// The engine behind the core object: document store, device identity, clock, secret store, observer.
// Every change of stored documents runs one pipeline, `mutate`; queries load a snapshot without the
// lock and change nothing.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "clock/clock.h"
#include "crypto/keys.h"
#include "crypto/sign_key.h"
#include "engine/callbacks.h"
#include "engine/config_view.h"
#include "engine/snapshot.h"
#include "model/core_error.h"
#include "model/records.h"
#include "storage/store.h"
#include "transport/transport.h"

namespace kivo {

// The value of an operation that produces nothing.
struct Unit {
    bool operator==(const Unit&) const = default;
};

template <typename T>
struct Mutated {
    T value;
    std::vector<std::string> affected;  // profile ids touched by the tamper check and the expiry pass
};

namespace detail {
template <typename R> struct ResultValue;
template <typename T> struct ResultValue<CoreResult<T>> { using type = T; };
}  // namespace detail

class Engine {
public:
    static CoreResult<std::shared_ptr<Engine>> create(const std::string& storage_dir, const std::string& device_name,
                                                      Platform platform, std::shared_ptr<SecretStore> secrets,
                                                      std::shared_ptr<Clock> clock, std::shared_ptr<Transport> transport);

    CoreResult<Snapshot> load_snapshot() const;
    // The same moment without copying the documents, for reading only.
    CoreResult<SharedSnapshot> load_shared() const;

    // Runs `op(engine, snapshot)` (returning CoreResult<T>) inside the mutation pipeline.
    template <typename F>
    auto mutate(F&& op) -> CoreResult<Mutated<typename detail::ResultValue<std::invoke_result_t<F, Engine&, Snapshot&>>::type>> {
        using T = typename detail::ResultValue<std::invoke_result_t<F, Engine&, Snapshot&>>::type;
        std::optional<CoreResult<T>> result;
        auto affected = run_pipeline([&](Snapshot& s) { result.emplace(op(*this, s)); });
        if (!affected) return err(affected.error());
        if (!result->ok()) return err(result->error());
        return Mutated<T>{std::move(*result).value(), std::move(affected).value()};
    }

    void push_event(Snapshot& s, model::EventType type, std::optional<std::string> profile_id, int64_t at,
                    std::optional<std::string> reason = std::nullopt, std::optional<int64_t> until = std::nullopt) const;

    // Seals a changed shared document and hands it to the transport; failures become diagnostic lines.
    void publish(const std::string& account_id, BlobKind kind, uint64_t version, const std::string& compact_bytes);
    void notify();
    void set_observer(std::shared_ptr<CoreObserver> observer);

    int64_t now() const { return clock_->now(); }
    const std::string& device_id() const { return device_id_; }
    // The platform text of this device's live entry in the config; empty when none or unreadable.
    std::string self_platform() const;

    const storage::Store& store() const { return store_; }
    const Clock& clock() const { return *clock_; }
    const std::shared_ptr<SecretStore>& secrets() const { return secrets_; }

    // Checks on a snapshot.
    bool applies_to_self(const model::ProfileRec& p) const;
    static bool locked_at(const Snapshot& s, std::string_view profile_id, int64_t t);
    static bool locked_at(const model::ConfigDoc& config, const model::StateDoc& state, std::string_view profile_id,
                          int64_t t);
    static int64_t next_change_time(const Snapshot& s, std::string_view profile_id, int64_t t);
    // Profile id -> changed_at for every profile that blocks this device at t (pauses not considered).
    std::map<std::string, int64_t> effective(const Snapshot& s, int64_t t) const;

    // Voids emergency state when the wall clock jumped implausibly since the mark; returns the
    // profile ids whose state it voided.
    std::vector<std::string> check_clock(Snapshot& s, int64_t at) const;

    // Switching profiles on and off inside a mutation.
    void activate(Snapshot& s, const std::string& profile_id, std::optional<std::string> vop_id, int64_t t) const;
    void end_profile(Snapshot& s, const std::string& profile_id, int64_t t, const std::string& reason) const;
    // The expiry pass of every mutation: ends what reached its maximum or left the config, finishes
    // pauses and lapses end tickets; returns the ids it reports.
    std::vector<std::string> apply_expiry(Snapshot& s, int64_t t) const;
    // This device's emergency record of a profile for one activation, created or reset as needed.
    static model::EmergencyRec& emerg(Snapshot& s, const std::string& profile_id, int64_t session);

    // Activation, expiry and desktop block.
    ScanOutcome on_vop_scanned(const std::string& url, const std::optional<std::string>& chip_uid);
    CoreResult<Unit> set_profile_active(const std::string& profile_id, bool active);
    void report_bypass(const std::optional<std::string>& profile_id);
    std::vector<ActiveProfile> active_profiles();
    bool is_profile_locked(const std::string& profile_id);
    DesktopBlock desktop_block();
    Config config();
    // The same configuration, read in place from the kept document (see ConfigView).
    ConfigView config_view();
    // The whole event log; empty when it cannot be read.
    std::vector<model::Event> events() const;
    // The running profiles that affect this device at t, with their emergency status.
    std::vector<ActiveProfile> active_list(const Snapshot& s, int64_t t) const;
    std::vector<ActiveProfile> active_list(const SharedSnapshot& s, int64_t t) const;

    // Emergency exits.
    CoreResult<UnlockTicket> request_emergency(const std::string& profile_id, EmergencyKind kind);
    std::optional<UnlockTicket> pending_emergency(const std::string& profile_id);
    CoreResult<Unit> complete_emergency(const std::string& profile_id);
    void cancel_emergency(const std::string& profile_id);
    // The profile's entry of active_list at t; NotFound, or InvalidInput when not active here.
    CoreResult<ActiveProfile> current_session(const Snapshot& s, const std::string& profile_id, int64_t t) const;

    // Profiles.
    CoreResult<Profile> upsert_profile(const Profile& profile);
    CoreResult<Unit> delete_profile(const std::string& profile_id);

    // Vops.
    CoreResult<VopDraft> prepare_vop(const std::string& label, const std::optional<std::string>& profile_id);
    CoreResult<Unit> confirm_vop_written(const std::string& vop_id, const std::optional<std::string>& chip_uid);
    CoreResult<Unit> update_vop(const Vop& vop);
    CoreResult<Unit> delete_vop(const std::string& vop_id);
    CoreResult<Vop> share_vop(const std::string& url, const std::string& label, const std::optional<std::string>& profile_id);
    std::vector<std::string> shared_vop_ids();
    std::optional<std::string> shared_vop_for_url(const std::string& url);
    ChipOwnership classify_chip(const std::optional<std::string>& url);
    CoreResult<VopWriteKey> vop_write_key(const std::string& chip_uid);

    // Usage statistics of the local days from_day..to_day; never fails (empty on any problem).
    Stats stats(const std::string& from_day, const std::string& to_day);

    // LAN: merge, sessions, pairing, advertisement and peers.
    // Takes a peer's config and/or state in, in one mutation: this device's own record stays its
    // own, remote activations that already ran out are ended, block start and end events are logged
    // for what the peer switched here. True when the config or the state changed.
    CoreResult<bool> lan_apply(const std::optional<model::ConfigDoc>& config,
                               const std::optional<model::StateDoc>& state);
    // Appends the peer's events that are new here (ids of 1 to 64 bytes, first of a batch wins) and
    // keeps the log sorted by time. Returns how many were taken in; neither publishes nor notifies.
    CoreResult<size_t> lan_merge_events(const std::vector<model::Event>& events);
    // The pairing responder joins the phone's account and takes over its documents; a listening
    // device then joins every profile that is not running.
    CoreResult<Unit> lan_adopt(const std::string& account_id, ByteView account_key, const model::ConfigDoc& config,
                               const model::StateDoc& state);

    // The desktop's pairing offer: at most one, in memory only.
    struct PairOffer {
        std::string code;
        std::string qr;
        crypto::SecretKey secret;  // the offer's X25519 secret
        int64_t expires_at = 0;
        uint32_t failures = 0;     // wrong attempts
        // Before its expiry and with fewer than five wrong attempts.
        bool valid_at(int64_t now) const;
    };
    // The current offer while valid, else a new one.
    CoreResult<PairingOffer> pairing_offer();
    void cancel_pairing();
    // Runs `f(std::optional<PairOffer>&)` under the offer mutex. Lock order: a session's mutex, then
    // this one, then the store lock.
    template <typename F>
    decltype(auto) with_pair_offer(F&& f) {
        std::lock_guard<std::mutex> l(pair_offer_mu_);
        return f(pair_offer_);
    }

    // What a listening device registers with Bonjour; never fails.
    LanAdvertisement lan_advertisement();
    // The account's other live devices with their sync status; empty when unreadable.
    std::vector<PeerStatus> peers();
    // Records that a device could not be reached; failures are dropped.
    void peer_unreachable(const std::string& device_id, const std::string& detail);
    // Read-modify-write of one device's record in "peers.json" under the store lock; written only
    // when the record changed. With `known_only`, a device that is neither in the config's device
    // list (live or deleted) nor already in "peers.json" gets no record: ids that reach a session
    // before anyone is authenticated must not grow the file.
    CoreResult<Unit> update_peer(const std::string& device_id, bool known_only,
                                 const std::function<void(model::PeerRec&)>& change);

    // Account, devices and keys.
    CoreResult<Unit> create_account();
    bool has_account();
    std::optional<std::string> account_id() const;
    CoreResult<Unit> leave_account();
    CoreResult<Unit> remove_device(const std::string& device_id);
    CoreResult<Unit> ensure_identity();
    CoreResult<crypto::Keys> keys();
    CoreResult<crypto::SecretKey> account_key();
    CoreResult<crypto::SignKey> sign_key();
    void set_keys(std::optional<crypto::Keys> keys);

    // Secret-store item names.
    static constexpr const char* kAccountKeyItem = "kivo.account_key.v1";
    static constexpr const char* kSignKeyItem = "kivo.device_sign_key.v1";

private:
    Engine(storage::Store store, std::string device_id, std::shared_ptr<Clock> clock,
           std::shared_ptr<SecretStore> secrets, std::shared_ptr<Transport> transport);

    CoreResult<std::vector<std::string>> run_pipeline(const std::function<void(Snapshot&)>& op);

    std::vector<ActiveProfile> active_list(const model::LocalDoc& local, const model::StateDoc& state,
                                           const model::ConfigDoc& config, int64_t latest, int64_t t) const;

    // The working copy of a shared snapshot; its config comes from `spare_config_` when that
    // holds a copy of the very same document.
    Snapshot working_copy(const SharedSnapshot& shared);
    // Keeps `config`, which the caller found equal to `shared.config`, for the next working copy.
    void keep_spare_config(const SharedSnapshot& shared, model::ConfigDoc&& config);

    storage::Store store_;
    std::string device_id_;
    std::shared_ptr<Clock> clock_;
    std::shared_ptr<SecretStore> secrets_;
    std::shared_ptr<Transport> transport_;

    std::mutex observer_mu_;
    std::shared_ptr<CoreObserver> observer_;

    // Caches of the account keys and of the signing seed; each mutex is held only to read or replace.
    std::mutex keys_mu_;
    std::optional<crypto::Keys> keys_;
    std::mutex seed_mu_;
    std::optional<crypto::SecretKey> seed_;

    // A mutation copies the configuration (hundreds of records) into its working snapshot, and
    // mostly leaves it as it was: the untouched copy is kept with the shared document it equals and
    // serves the next mutation while the store still hands out that same document. Held only to
    // take or put back the copy.
    std::mutex spare_mu_;
    std::shared_ptr<const model::ConfigDoc> spare_from_;
    model::ConfigDoc spare_config_;

    // The open pairing offer (see with_pair_offer for the lock order).
    std::mutex pair_offer_mu_;
    std::optional<PairOffer> pair_offer_;
};

// Trusted time of a snapshot from the stored clock mark: moves only with the monotonic clock while
// anything is at stake, and a reboot can move it forward to the wall clock but never back.
int64_t trusted_time(const Snapshot& s);
int64_t trusted_time(const model::LocalDoc& local, const model::StateDoc& state, int64_t now,
                     const std::optional<int64_t>& mono);
// The mark a mutation leaves behind.
model::ClockMark renewed_mark(const Snapshot& s);

namespace engine {
// The normal form of one website entry: trimmed, lower-cased, without "https://"/"http://", path,
// query, fragment and trailing dots.
std::string normalize_domain(std::string_view text);
// Uppercase hex without " ", "-" or ":"; none when empty or not hex (no length rule).
std::optional<std::string> normalize_uid(std::string_view text);
// Drops empty texts and every repetition, keeping first occurrences in input order.
std::vector<std::string> dedupe(const std::vector<std::string>& texts);
}  // namespace engine

// Diagnostic line on standard error, prefixed "kivo-core: ".
void diag(const std::string& line);

}  // namespace kivo
