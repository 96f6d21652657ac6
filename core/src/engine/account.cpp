// The account: its keys, this device's signing key, leaving the account and removing devices.

#include "crypto/encoding.h"
#include "crypto/random_draw.h"
#include "crypto/secret.h"
#include "engine/engine.h"
#include "model/doc_json.h"
#include "util/saturating.h"

namespace kivo {

using namespace model;

namespace {

// A loaded secret, wiped when it goes out of scope.
struct LoadedSecret {
    std::optional<std::vector<uint8_t>> value;
    ~LoadedSecret() {
        if (value) crypto::wipe(value->data(), value->size());
    }
    bool has_32() const { return value && value->size() == 32; }
    // Dereferences the optional, so callers check has_32() first.
    ByteView view() const { return {value->data(), value->size()}; }
};

LoadedSecret load_secret(SecretStore& store, const char* name) { return LoadedSecret{store.load(name)}; }

// The copy is a plain vector that does not wipe itself, so the callers wipe it right after saving
// it.
std::vector<uint8_t> to_vector(const crypto::SecretKey& k) { return std::vector<uint8_t>(k.data(), k.data() + k.size()); }

// Whether a live profile that lists this device is active and locked at t.
bool blocks_device(const Snapshot& s, const std::string& device_id, int64_t t) {
    for (const auto& p : s.config.profiles) {
        if (p.deleted) continue;
        if (std::find(p.device_ids.begin(), p.device_ids.end(), device_id) == p.device_ids.end()) continue;
        if (Engine::locked_at(s, p.id, t)) return true;
    }
    return false;
}

}  // namespace

// Passing nullopt empties the cache, which sends the next keys() call back to the secret store.
void Engine::set_keys(std::optional<crypto::Keys> keys) {
    std::lock_guard<std::mutex> l(keys_mu_);
    keys_ = std::move(keys);
}

// Answers from the cache, or else loads the account key and derives both keys from it. The lock is
// held only for the cache lookup: set_keys takes the same non-recursive mutex, so calling it with
// the lock still held would deadlock. Two first calls at the same time may therefore both load and
// derive.
CoreResult<crypto::Keys> Engine::keys() {
    {
        std::lock_guard<std::mutex> l(keys_mu_);
        if (keys_) return *keys_;
    }
    LoadedSecret key = load_secret(*secrets_, kAccountKeyItem);
    if (!key.has_32()) return err(CoreError::no_account());
    auto derived = crypto::Keys::from_account_key(key.view());
    if (!derived) return err(crypto::to_core_error(derived.error()));
    set_keys(derived.value());
    return derived.value();
}

// Only the derived keys are cached, so the raw account key is read from the store on each call. It
// can thus report no account even when keys() succeeded from its cache.
CoreResult<crypto::SecretKey> Engine::account_key() {
    if (auto k = keys(); !k) return err(k.error());
    LoadedSecret key = load_secret(*secrets_, kAccountKeyItem);
    if (!key.has_32()) return err(CoreError::no_account());
    return crypto::SecretKey::from(key.view()).value();
}

// Tries the cached seed, then the stored one, and generates a new key only when neither gives 32
// bytes. The cache holds just the seed, and the full signing key is rebuilt from it on each call.
CoreResult<crypto::SignKey> Engine::sign_key() {
    {
        std::lock_guard<std::mutex> l(seed_mu_);
        if (seed_) {
            auto k = crypto::SignKey::from_seed(seed_->view());
            if (!k) return err(crypto::to_core_error(k.error()));
            return std::move(k).value();
        }
    }
    LoadedSecret stored = load_secret(*secrets_, kSignKeyItem);
    if (stored.has_32()) {
        auto k = crypto::SignKey::from_seed(stored.view());
        if (!k) return err(crypto::to_core_error(k.error()));
        std::lock_guard<std::mutex> l(seed_mu_);
        seed_ = k->seed();
        return std::move(k).value();
    }
    auto generated = crypto::SignKey::generate();
    if (!generated) return err(crypto::to_core_error(generated.error()));
    std::vector<uint8_t> seed = to_vector(generated->seed());
    secrets_->save(kSignKeyItem, seed);
    crypto::wipe(seed.data(), seed.size());
    // The outcome of the save shows only in this read-back. Caching the seed before it would let
    // the device use an identity that is gone after a restart.
    LoadedSecret back = load_secret(*secrets_, kSignKeyItem);
    if (!back.has_32() || !(crypto::SecretKey::from(back.view()).value() == generated->seed()))
        return err(CoreError::storage("secret store did not persist the device key"));
    std::lock_guard<std::mutex> l(seed_mu_);
    seed_ = generated->seed();
    return std::move(generated).value();
}

// An account needs both its id in the local document and a usable account key. A snapshot that
// fails to load counts as no account.
bool Engine::has_account() {
    auto s = load_shared();
    return s.ok() && s->local->account_id && keys().ok();
}

// Looks only at the local document, so an id can be present here while has_account() is false for
// lack of a key.
std::optional<std::string> Engine::account_id() const {
    auto s = load_shared();
    if (!s) return std::nullopt;
    return s->local->account_id;
}

// Fills in whatever part of the account is missing and keeps what is there. If an earlier call
// saved the key but failed to write the id, this one takes up the stored key and adds only the id.
CoreResult<Unit> Engine::create_account() {
    if (has_account()) return Unit{};
    std::optional<crypto::SecretKey> account_key;
    {
        LoadedSecret stored = load_secret(*secrets_, kAccountKeyItem);
        if (stored.has_32()) account_key = crypto::SecretKey::from(stored.view()).value();
    }
    if (!account_key) {
        auto fresh = crypto::random_key();
        if (!fresh) return err(crypto::to_core_error(fresh.error()));
        std::vector<uint8_t> bytes = to_vector(fresh.value());
        secrets_->save(kAccountKeyItem, bytes);
        crypto::wipe(bytes.data(), bytes.size());
        LoadedSecret back = load_secret(*secrets_, kAccountKeyItem);
        // Checked before the account id is written, so no id is recorded for a key that the store
        // did not keep.
        if (!back.has_32() || !(crypto::SecretKey::from(back.view()).value() == fresh.value()))
            return err(CoreError::storage("secret store did not persist the account key"));
        account_key = fresh.value();
    }
    auto derived = crypto::Keys::from_account_key(account_key->view());
    if (!derived) return err(crypto::to_core_error(derived.error()));
    set_keys(std::move(derived).value());
    auto r = mutate([](Engine&, Snapshot& s) -> CoreResult<Unit> {
        if (!s.local.account_id) s.local.account_id = uuid_v4();
        return Unit{};
    });
    if (!r) return err(r.error());
    return Unit{};
}

CoreResult<Unit> Engine::leave_account() {
    {
        // Lock first and read under the lock: a profile activated between the check and the
        // writes would otherwise be wiped.
        auto guard = store_.lock();
        if (!guard) return err(guard.error().to_core());
        auto loaded = load_snapshot();
        if (!loaded) return err(loaded.error());
        const Snapshot& s = loaded.value();
        // Checked at trusted time: moving the wall clock forward must not unlock the way out.
        if (blocks_device(s, device_id_, s.at)) return err(CoreError::profile_active());

        DeviceRec self;
        if (const DeviceRec* live = s.config.device(device_id_)) {
            self = *live;
        } else {
            // Without an own record to carry over, the new config still lists this device, by its
            // id alone.
            self.id = device_id_;
        }
        self.updated_at = s.now;

        ConfigDoc config;
        // The emptied documents continue the old version count instead of starting again: version
        // 7 is followed by 8. The same holds for the state document below.
        config.version = sat_add_u64(s.config.version, 1);
        config.devices = {self};
        StateDoc state;
        state.version = sat_add_u64(s.state.version, 1);
        // The first failed write ends the call. The account key is cleared only after all five
        // documents are written, so such a failure leaves the key in the store.
        if (auto w = store_.write("config.json", config); !w) return err(w.error().to_core());
        if (auto w = store_.write("state.json", state); !w) return err(w.error().to_core());
        if (auto w = store_.write("events.json", EventsDoc{}); !w) return err(w.error().to_core());
        if (auto w = store_.write("local.json", LocalDoc::make(device_id_)); !w) return err(w.error().to_core());
        if (auto w = store_.write("peers.json", PeersDoc{}); !w) return err(w.error().to_core());
    }
    // An empty value takes the place of the key. It is not 32 bytes long, so has_32() then treats
    // the account key as absent.
    secrets_->save(kAccountKeyItem, {});
    // Without this, keys() would go on answering from its cache after the stored key is gone.
    set_keys(std::nullopt);
    cancel_pairing();
    notify();
    // A store that kept the old key would hand it silently to the next account.
    LoadedSecret back = load_secret(*secrets_, kAccountKeyItem);
    // By now the documents and the cached keys are already reset; the error tells only that the
    // stored key is still there.
    if (back.has_32()) return err(CoreError::storage("secret store did not clear the account key"));
    return Unit{};
}

CoreResult<Unit> Engine::remove_device(const std::string& id) {
    if (id == device_id_) return err(CoreError::invalid_input("cannot remove this device"));
    auto r = mutate([&id](Engine& e, Snapshot& s) -> CoreResult<Unit> {
        DeviceRec* dev = nullptr;
        for (auto& d : s.config.devices)
            if (d.id == id && !d.deleted) {
                // Records already marked deleted are passed over, so removing the same device
                // twice gives "not found" the second time.
                dev = &d;
                break;
            }
        if (!dev) return err(CoreError::not_found());
        // The lock checks make a pass of their own before the edits, so a refusal comes before any
        // profile in the snapshot has been changed.
        for (const auto& p : s.config.profiles) {
            if (p.deleted || std::find(p.device_ids.begin(), p.device_ids.end(), id) == p.device_ids.end()) continue;
            if (Engine::locked_at(s, p.id, s.at)) return err(CoreError::profile_active());
        }
        for (auto& p : s.config.profiles) {
            if (p.deleted) continue;
            size_t before = p.device_ids.size();
            std::erase(p.device_ids, id);
            bool changed = p.device_ids.size() != before;
            // The erase stands to the left of the ||, so the device's own entry is dropped even
            // when changed is already true.
            changed = p.per_device.erase(id) > 0 || changed;
            if (!changed) continue;
            // A profile must not end up with an empty device list, so this device takes the place
            // of the removed one: on device A, removing B turns {B} into {A}.
            if (p.device_ids.empty()) p.device_ids.push_back(e.device_id());
            p.updated_at = s.now;
        }
        // The record stays in the list, marked as deleted and without its signing key, instead of
        // being erased.
        dev->deleted = true;
        dev->sign_pub.reset();
        dev->updated_at = s.now;
        return Unit{};
    });
    if (!r) return err(r.error());
    return Unit{};
}

// Makes this device's record carry the public half of the key from sign_key(), which may generate
// that key first.
CoreResult<Unit> Engine::ensure_identity() {
    auto key = sign_key();
    if (!key) return err(key.error());
    const std::string pub = key->public_b64();
    auto s = load_shared();
    if (!s) return err(s.error());
    // A record that already has the right key needs no change, so repeated calls leave updated_at
    // alone.
    if (const DeviceRec* self = s->config->device(device_id_); self && self->sign_pub == pub) return Unit{};
    auto r = mutate([&pub](Engine& e, Snapshot& snap) -> CoreResult<Unit> {
        for (auto& d : snap.config.devices) {
            if (d.id != e.device_id()) continue;
            d.sign_pub = pub;
            d.updated_at = snap.now;
            // The loop matches by id only, so an own record marked as deleted is brought back
            // together with its key.
            d.deleted = false;
            break;
        }
        return Unit{};
    });
    if (!r) return err(r.error());
    return Unit{};
}

}  // namespace kivo
