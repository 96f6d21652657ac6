// Taking in what a peer sent: its config and state, its events, and on pairing its whole account.

#include <algorithm>
#include <set>

#include "crypto/secret.h"
#include "engine/engine.h"
#include "merge/merge.h"
#include "model/doc_json.h"
#include "util/saturating.h"

namespace kivo {

using namespace model;

namespace {

// Merges what a peer sent into this device's documents and, on pairing, takes over its account.
// lan_apply merges config and state inside one mutation and compares the blocks in force before
// and after, so the difference becomes block events. lan_merge_events stays outside that pipeline
// and rewrites the event log directly under the store lock. lan_adopt depends on its order: the
// account key is stored and checked first, then the account id is set, then lan_apply runs, and a
// listening device joins profiles last, in a mutation of its own.
constexpr size_t kMaxEventIdBytes = 64;

// Every entry of `a` that `b` lacks or holds with another activation time.
std::vector<std::string> left_or_changed(const std::map<std::string, int64_t>& a, const std::map<std::string, int64_t>& b) {
    std::vector<std::string> out;
    for (const auto& [id, at] : a) {
        auto it = b.find(id);
        // The time counts as well as the id, so a profile that was ended and started again
        // elsewhere shows up as changed.
        if (it == b.end() || it->second != at) out.push_back(id);
    }
    return out;
}

// Active, live and not past its maximum duration at t, on any device.
bool running_at(const Snapshot& s, const ProfileRec& p, int64_t t) {
    auto it = s.state.profiles.find(p.id);
    if (it == s.state.profiles.end() || !it->second.active) return false;
    // The end is exclusive: activated at 1000 with a maximum of 10 minutes, a profile runs at 1599
    // and no longer at 1600. Without a maximum it runs until switched off.
    return !p.max_duration_min || t < sat_add(it->second.changed_at, minutes_to_seconds(*p.max_duration_min));
}

}  // namespace

CoreResult<bool> Engine::lan_apply(const std::optional<ConfigDoc>& peer_config, const std::optional<StateDoc>& peer_state) {
    auto r = mutate([&](Engine& e, Snapshot& s) -> CoreResult<bool> {
        const int64_t t = s.at;
        const std::string middle_config = doc_bytes(s.config);
        const std::string middle_state = doc_bytes(s.state);
        // Has to be taken before the merge, as it is the baseline for both the expiry loop and the
        // events below.
        const auto e0 = e.effective(s, t);

        if (peer_config) {
            ConfigDoc merged = merge::merge_config(s.config, *peer_config);
            const auto self = [&](const DeviceRec& d) { return d.id == e.device_id(); };
            auto own = std::find_if(s.config.devices.begin(), s.config.devices.end(), self);
            // When the config held no record of this device before the merge, the merged device
            // list stands as it is.
            if (own != s.config.devices.end()) {
                // This device's record always comes from this device; a peer holding another live copy
                // of it gets it back newer than its own on the next exchange.
                DeviceRec mine = *own;
                auto theirs = std::find_if(peer_config->devices.begin(), peer_config->devices.end(), self);
                // The new time beats both copies: with mine at 50, t at 100 and theirs at 120, the
                // record gets 121. An identical or deleted copy leaves the time alone.
                if (theirs != peer_config->devices.end() && !theirs->deleted && !(*theirs == mine))
                    mine.updated_at = std::max({mine.updated_at, t, sat_add(theirs->updated_at, 1)});
                std::erase_if(merged.devices, self);
                merged.devices.push_back(std::move(mine));
                // The record was appended at the end; sorting puts it back at its place by id.
                std::stable_sort(merged.devices.begin(), merged.devices.end(),
                                 [](const DeviceRec& a, const DeviceRec& b) { return a.id < b.id; });
            }
            s.config = std::move(merged);
        }
        if (peer_state) s.state = merge::merge_state(s.state, *peer_state);

        // Activations that arrive already past their maximum end here, at the time they ran out.
        for (auto& [id, st] : s.state.profiles) {
            // Profiles that already blocked here before the merge are left out; only what the
            // peer's documents may have brought in is ended here.
            if (!st.active || e0.contains(id)) continue;
            const ProfileRec* p = s.config.profile(id);
            if (!p || !p->max_duration_min) continue;
            const int64_t end = sat_add(st.changed_at, minutes_to_seconds(*p->max_duration_min));
            if (end > t) continue;
            st.active = false;
            // Uses the moment the maximum was reached, not the time of the merge: activated at
            // 1000 with 30 minutes and merged at 5000, the profile ends at 2800. This has to
            // precede the second effective() call, which decides what counts as newly started.
            st.changed_at = end;
            st.changed_by = e.device_id();
        }

        const auto e1 = e.effective(s, t);
        // A profile restarted by the peer, say from 100 to 200, is in both lists, so it logs a
        // BlockEnd here and a BlockStart below. Its emergency record belonged to the old
        // activation and is dropped.
        for (const auto& id : left_or_changed(e0, e1)) {
            s.local.emergency.erase(id);
            e.push_event(s, EventType::BlockEnd, id, t, std::string("remote"));
        }
        for (const auto& id : left_or_changed(e1, e0)) {
            s.local.emergency.erase(id);
            e.push_event(s, EventType::BlockStart, id, t);
        }
        // Comparing the serialized documents also catches the activations ended above, while
        // changes to local data and logged events do not count.
        return doc_bytes(s.config) != middle_config || doc_bytes(s.state) != middle_state;
    });
    if (!r) return err(r.error());
    return r->value;
}

CoreResult<size_t> Engine::lan_merge_events(const std::vector<Event>& received) {
    if (received.empty()) return size_t{0};
    // Held from the read to the write, so that events stored by another writer in between are not
    // overwritten.
    auto guard = store_.lock();
    if (!guard) return err(guard.error().to_core());
    auto read = store_.read<EventsDoc>("events.json");
    if (!read) return err(read.error().to_core());
    // A log that does not exist yet counts as empty; a failed read has already returned, so it
    // never replaces the stored log.
    EventsDoc log = read->has_value() ? std::move(**read) : EventsDoc{};

    std::set<std::string> known;
    for (const auto& ev : log.events) known.insert(ev.id);
    const size_t before = log.events.size();
    for (const auto& ev : received) {
        if (ev.id.empty() || ev.id.size() > kMaxEventIdBytes) continue;
        if (!known.insert(ev.id).second) continue;  // stored already, or earlier in this batch
        log.events.push_back(ev);
    }
    const size_t kept = log.events.size() - before;
    if (kept == 0) return size_t{0};
    // Stable, so among events of the same time the stored ones stay ahead of the new ones, which
    // keep the order they were received in.
    std::stable_sort(log.events.begin(), log.events.end(), [](const Event& a, const Event& b) { return a.at < b.at; });
    if (auto w = store_.write("events.json", log); !w) return err(w.error().to_core());
    return kept;
}

CoreResult<Unit> Engine::lan_adopt(const std::string& account_id, ByteView account_key, const ConfigDoc& config,
                                   const StateDoc& state) {
    // Adopting the account the device already belongs to is allowed. The `this->` is needed
    // because the parameter hides the method of the same name.
    if (auto current = this->account_id(); current && *current != account_id)
        return err(CoreError::invalid_input("device belongs to another account"));
    // Derived before anything is saved, so a key that is refused here leaves the secret store
    // untouched.
    auto derived = crypto::Keys::from_account_key(account_key);
    if (!derived) return err(crypto::to_core_error(derived.error()));

    secrets_->save(kAccountKeyItem, std::vector<uint8_t>(account_key.begin(), account_key.end()));
    {
        // The save gives no result that is checked here, so reading the key back is the proof that
        // it was kept. The size tests come first because the comparison reads 32 bytes from both
        // sides.
        auto back = secrets_->load(kAccountKeyItem);
        const bool same = back && back->size() == account_key.size() && back->size() == 32 &&
                          crypto::equal_ct(back->data(), account_key.data(), 32);
        // The loaded copy is wiped whether or not it matched.
        if (back) crypto::wipe(back->data(), back->size());
        if (!same) return err(CoreError::storage("secret store did not persist the account key"));
    }
    set_keys(std::move(derived).value());

    auto joined = mutate([&](Engine&, Snapshot& s) -> CoreResult<Unit> {
        s.local.account_id = account_id;
        return Unit{};
    });
    if (!joined) return err(joined.error());
    if (auto applied = lan_apply(config, state); !applied) return err(applied.error());

    if (!platform_text_listens(self_platform())) return Unit{};
    // A desktop joins every profile that does not block at this moment; a running one it joins
    // only when the user adds it, so pairing never starts a block by itself.
    auto r = mutate([](Engine& e, Snapshot& s) -> CoreResult<Unit> {
        const int64_t t = s.at;
        const auto e0 = e.effective(s, t);
        std::vector<std::string> running;
        // Running means on any device, not just this one, so a profile blocking only the phone is
        // also left unjoined.
        for (const auto& p : s.config.profiles)
            if (!p.deleted && running_at(s, p, t)) running.push_back(p.id);
        for (auto& p : s.config.profiles) {
            if (p.deleted || std::find(running.begin(), running.end(), p.id) != running.end() || e.applies_to_self(p))
                continue;
            p.device_ids.push_back(e.device_id());
            // Always later than the previous time, even if this clock is behind: with the profile
            // at 500 and t at 400 it becomes 501.
            p.updated_at = std::max(t, sat_add(p.updated_at, 1));
        }
        const auto e1 = e.effective(s, t);
        for (const auto& [id, at] : e1)
            if (!e0.contains(id)) e.push_event(s, EventType::BlockStart, id, t);
        return Unit{};
    });
    if (!r) return err(r.error());
    return Unit{};
}

}  // namespace kivo
