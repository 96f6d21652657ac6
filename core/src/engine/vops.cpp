// The life of a vop: drafts, confirmation, updates, deletion, shared vops, and chip helpers.

#include <algorithm>

#include "crypto/hash.h"
#include "engine/engine.h"
#include "util/saturating.h"
#include "util/text.h"
#include "vopfmt/vopfmt.h"
#include "vopfmt/voplock.h"

namespace kivo {

using namespace model;

namespace {

constexpr size_t kMaxLabelScalars = 100;
// Drafts older than this are dropped (from seven days on).
constexpr int64_t kDraftMaxAgeSeconds = 604799;

// Returns the trimmed label, which may be empty. The limit applies after trimming and counts
// scalars, not bytes.
CoreResult<std::string> checked_label(const std::string& label) {
    std::string l = trim_white_space(label);
    if (scalar_count(l) > kMaxLabelScalars) return err(CoreError::invalid_input("label too long (max 100)"));
    return l;
}

// Active here means active and locked at the snapshot's trusted time.
bool is_active(const Snapshot& s, const std::optional<std::string>& profile_id) {
    // A vop without a profile is never held back by a lock.
    return profile_id && Engine::locked_at(s, *profile_id, s.at);
}

Vop as_vop(const VopRec& v) { return Vop{v.id, v.label, v.profile_id, v.uid, v.created_at}; }

}  // namespace

namespace engine {

std::optional<std::string> normalize_uid(std::string_view text) { return voplock::hex_uid(text); }

}  // namespace engine

// First step of setting up a vop: stores a draft in the local document and returns the URL to
// write. The vop enters the configuration only when confirm_vop_written is called with the same
// id.
CoreResult<VopDraft> Engine::prepare_vop(const std::string& label_in, const std::optional<std::string>& profile_id) {
    auto r = mutate([&](Engine& e, Snapshot& s) -> CoreResult<VopDraft> {
        if (!s.local.account_id) return err(CoreError::no_account());
        auto k = e.keys();
        if (!k) return err(k.error());
        auto label = checked_label(label_in);
        if (!label) return err(label.error());
        if (profile_id) {
            if (!s.config.profile(*profile_id)) return err(CoreError::not_found());
            if (is_active(s, profile_id)) return err(CoreError::profile_active());
        }
        std::string id;
        for (;;) {
            auto fresh = vopfmt::new_vop_id();
            if (!fresh) return err(crypto::to_core_error(fresh.error()));
            id = std::move(fresh).value();
            // The id must be new among the drafts and among all vop records. Deleted records count
            // too, because they keep their id.
            bool taken = s.local.vop_drafts.count(id) > 0 ||
                         std::any_of(s.config.vops.begin(), s.config.vops.end(), [&](const VopRec& v) { return v.id == id; });
            if (!taken) break;
        }
        // Old drafts are cleared whenever a new one is made. An age of 604800 seconds is dropped,
        // 604799 is kept, and a draft dated in the future after a clock change is kept as well.
        std::erase_if(s.local.vop_drafts, [&](const auto& kv) { return sat_sub(s.now, kv.second.created_at) > kDraftMaxAgeSeconds; });
        s.local.vop_drafts[id] = DraftRec{*label, profile_id, s.now};
        return VopDraft{id, vopfmt::build_url(k->vop_key, id)};
    });
    if (!r) return err(r.error());
    return std::move(r->value);
}

// Second step: turns the draft into a vop. Calling it again for a vop already in the configuration
// succeeds, so a repeated confirmation does no harm.
CoreResult<Unit> Engine::confirm_vop_written(const std::string& vop_id, const std::optional<std::string>& chip_uid) {
    std::optional<std::string> uid = chip_uid ? engine::normalize_uid(*chip_uid) : std::nullopt;
    auto r = mutate([&](Engine&, Snapshot& s) -> CoreResult<Unit> {
        if (VopRec* v = s.config.vop_mut(vop_id)) {
            // A missing uid leaves the stored one alone, and an equal one causes no new stamp.
            if (uid && v->uid != uid) {
                v->uid = uid;
                v->updated_at = s.now;
            }
            s.local.vop_drafts.erase(vop_id);
            return Unit{};
        }
        auto draft = s.local.vop_drafts.find(vop_id);
        if (draft == s.local.vop_drafts.end()) return err(CoreError::not_found());
        // The profile may have changed since the draft was made. If it is locked by now the
        // confirmation is refused and the draft stays; if it is gone, the vop is created without a
        // profile.
        std::optional<std::string> profile_id = draft->second.profile_id;
        if (profile_id) {
            if (is_active(s, profile_id)) return err(CoreError::profile_active());
            if (!s.config.profile(*profile_id)) profile_id.reset();
        }
        std::erase_if(s.config.vops, [&](const VopRec& v) { return v.id == vop_id; });
        s.config.vops.push_back(VopRec{vop_id, draft->second.label, profile_id, uid, s.now, s.now, false, std::nullopt});
        // The draft goes last, because the new record takes its label from it.
        s.local.vop_drafts.erase(draft);
        return Unit{};
    });
    if (!r) return err(r.error());
    return Unit{};
}

// Overwrites label, profile and uid with the given values. Unlike confirm_vop_written, leaving out
// the uid clears the stored one.
CoreResult<Unit> Engine::update_vop(const Vop& in) {
    auto label = checked_label(in.label);
    if (!label) return err(label.error());
    std::optional<std::string> uid = in.uid ? engine::normalize_uid(*in.uid) : std::nullopt;
    auto r = mutate([&](Engine&, Snapshot& s) -> CoreResult<Unit> {
        VopRec* v = s.config.vop_mut(in.id);
        if (!v || (in.profile_id && !s.config.profile(*in.profile_id))) return err(CoreError::not_found());
        // Only a change of profile is limited, and in both directions: a vop may neither leave a
        // locked profile nor join one. A new label or uid is accepted while the profile is locked.
        if (in.profile_id != v->profile_id && (is_active(s, v->profile_id) || is_active(s, in.profile_id)))
            return err(CoreError::profile_active());
        // An update that changes nothing must not move updated_at.
        if (v->label != *label || v->profile_id != in.profile_id || v->uid != uid) {
            v->label = *label;
            v->profile_id = in.profile_id;
            v->uid = uid;
            v->updated_at = s.now;
        }
        return Unit{};
    });
    if (!r) return err(r.error());
    return Unit{};
}

// Keeps the record with its id and times, marked as deleted, and clears the rest. A vop of a
// locked profile can't be deleted.
CoreResult<Unit> Engine::delete_vop(const std::string& vop_id) {
    auto r = mutate([&](Engine&, Snapshot& s) -> CoreResult<Unit> {
        VopRec* v = s.config.vop_mut(vop_id);
        if (!v) return err(CoreError::not_found());
        if (is_active(s, v->profile_id)) return err(CoreError::profile_active());
        v->deleted = true;
        v->updated_at = s.now;
        v->label.clear();
        v->profile_id.reset();
        v->uid.reset();
        v->shared_mac.reset();
        return Unit{};
    });
    if (!r) return err(r.error());
    return Unit{};
}

// Adds a vop that was not made with this account's key, or updates one shared earlier. The MAC
// from its URL is stored, and shared_vop_for_url later compares against it.
CoreResult<Vop> Engine::share_vop(const std::string& url, const std::string& label_in, const std::optional<std::string>& profile_id) {
    auto parsed = vopfmt::parse_url(url);
    if (!parsed) return err(CoreError::invalid_input("not an kivo vop"));
    auto k = keys();
    if (!k) return err(k.error());
    const CoreError own_vop = CoreError::invalid_input("own vop: set it up instead of sharing it");
    // A MAC that verifies with our own key shows that the vop is ours, even if no record of it
    // exists here.
    if (crypto::verify_vop_mac(k->vop_key, parsed->vop_id, parsed->mac)) return err(own_vop);
    auto label = checked_label(label_in);
    if (!label) return err(label.error());
    auto r = mutate([&](Engine&, Snapshot& s) -> CoreResult<Vop> {
        if (profile_id && !s.config.profile(*profile_id)) return err(CoreError::not_found());
        VopRec* v = s.config.vop_mut(parsed->vop_id);
        // A record without a shared MAC was set up here as an own vop and must not turn into a
        // shared one.
        if (v && !v->shared_mac) return err(own_vop);
        // Sharing again with the same profile is allowed during a lock, for example to change the
        // label. For a new vop this is false, so its target profile must not be locked.
        const bool same_profile = v && v->profile_id == profile_id;
        if (!same_profile && ((v && is_active(s, v->profile_id)) || is_active(s, profile_id)))
            return err(CoreError::profile_active());
        if (v) {
            if (v->label != *label || v->profile_id != profile_id || v->shared_mac != parsed->mac) {
                v->label = *label;
                v->profile_id = profile_id;
                v->shared_mac = parsed->mac;
                v->updated_at = s.now;
            }
            return as_vop(*v);
        }
        // delete_vop leaves its record in the list, so an old one with this id is removed before
        // the new one is added.
        std::erase_if(s.config.vops, [&](const VopRec& x) { return x.id == parsed->vop_id; });
        s.config.vops.push_back(VopRec{parsed->vop_id, *label, profile_id, std::nullopt, s.now, s.now, false, parsed->mac});
        return as_vop(s.config.vops.back());
    });
    if (!r) return err(r.error());
    return std::move(r->value);
}

std::vector<std::string> Engine::shared_vop_ids() {
    std::vector<std::string> ids;
    auto s = load_shared();
    if (!s) return ids;
    for (const auto& v : s->config->vops)
        if (!v.deleted && v.shared_mac) ids.push_back(v.id);
    return ids;
}

std::optional<std::string> Engine::shared_vop_for_url(const std::string& url) {
    auto parsed = vopfmt::parse_url(url);
    if (!parsed) return std::nullopt;
    auto s = load_shared();
    if (!s) return std::nullopt;
    const VopRec* v = s->config->vop(parsed->vop_id);
    // The id alone is not enough: the MAC must match too. Own vops have no shared MAC and so never
    // match.
    if (v && v->shared_mac == parsed->mac) return v->id;
    return std::nullopt;
}

// Without keys the configuration is not read at all, and the classification works with no keys and
// an empty list of vops.
ChipOwnership Engine::classify_chip(const std::optional<std::string>& url) {
    std::optional<crypto::Keys> k;
    std::vector<Vop> vops;
    if (auto got = keys(); got.ok()) {
        k = got.value();
        vops = config().vops;
    }
    return voplock::classify(k, url, vops);
}

CoreResult<VopWriteKey> Engine::vop_write_key(const std::string& chip_uid) {
    auto key = account_key();
    if (!key) return err(key.error());
    return voplock::derive_write_key(key->view(), chip_uid);
}

}  // namespace kivo
