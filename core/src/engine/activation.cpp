// Switching profiles on and off, and the expiry pass that every mutation runs.

#include "crypto/hash.h"
#include "engine/engine.h"
#include "vopfmt/vopfmt.h"
#include "util/saturating.h"

namespace kivo {

using namespace model;

// A record belongs to one activation, named by that activation's `changed_at`. If the stored
// session differs, the whole record is replaced, so a ticket, used pauses or flags of an earlier
// run cannot leak into this one.
model::EmergencyRec& Engine::emerg(Snapshot& s, const std::string& profile_id, int64_t session) {
    EmergencyRec& rec = s.local.emergency[profile_id];
    if (rec.session != session) {
        rec = EmergencyRec{};
        rec.session = session;
    }
    return rec;
}

void Engine::activate(Snapshot& s, const std::string& profile_id, std::optional<std::string> vop_id, int64_t t) const {
    // Must run before the next line overwrites the entry, because it reads the old `changed_at`.
    int64_t changed_at = next_change_time(s, profile_id, t);
    s.state.profiles[profile_id] = ProfileState{true, changed_at, device_id(), std::move(vop_id)};
    s.local.emergency.erase(profile_id);
    const ProfileRec* p = s.config.profile(profile_id);
    // The state changes whether or not this device is listed in the profile, but the event is
    // logged only where the profile applies.
    if (p && applies_to_self(*p)) push_event(s, EventType::BlockStart, profile_id, t);
}

// Writes an inactive state even for a profile that was not active or is gone from the
// configuration. Events need more: it was active, still exists and lists this device.
void Engine::end_profile(Snapshot& s, const std::string& profile_id, int64_t t, const std::string& reason) const {
    bool was_active = false;
    std::optional<std::string> vop_id;
    // Both values are taken out before the entry is replaced below; the vop id is carried over
    // into the inactive state.
    if (auto it = s.state.profiles.find(profile_id); it != s.state.profiles.end()) {
        was_active = it->second.active;
        vop_id = it->second.vop_id;
    }
    int64_t changed_at = next_change_time(s, profile_id, t);
    s.state.profiles[profile_id] = ProfileState{false, changed_at, device_id(), std::move(vop_id)};
    s.local.emergency.erase(profile_id);
    const ProfileRec* p = s.config.profile(profile_id);
    if (!was_active || !p || !applies_to_self(*p)) return;
    push_event(s, EventType::BlockEnd, profile_id, t, reason);
    if (reason == "expired") push_event(s, EventType::AutoEnd, profile_id, t);
    if (reason == "emergency_end") push_event(s, EventType::EmergencyEnd, profile_id, t);
}

// Returns the ids whose activation, pause or end ticket ran out. An id can appear twice, and
// `run_pipeline` drops the repeats. Profiles ended as deleted are not returned.
std::vector<std::string> Engine::apply_expiry(Snapshot& s, int64_t t) const {
    std::vector<std::string> result;

    // Collect first: ending a profile rewrites the state map being walked.
    std::vector<std::pair<std::string, std::optional<int64_t>>> to_end;  // id, automatic end (none: deleted)
    for (const auto& [id, st] : s.state.profiles) {
        if (!st.active) continue;
        const ProfileRec* p = s.config.profile(id);
        if (!p) {
            to_end.emplace_back(id, std::nullopt);
            continue;
        }
        if (p->max_duration_min) {
            // Started at 1000 with a maximum of 30 minutes, the end is 2800, and the profile is
            // ended at exactly 2800. `within_max` must keep the same boundary.
            int64_t e = sat_add(st.changed_at, minutes_to_seconds(*p->max_duration_min));
            if (e <= t) to_end.emplace_back(id, e);
        }
    }
    for (const auto& [id, e] : to_end) {
        if (!e) {
            end_profile(s, id, t, "deleted");
        } else {
            // Uses the moment the maximum was reached, not `t`, so a pass that runs hours late
            // still records the due time.
            end_profile(s, id, *e, "expired");
            result.push_back(id);
        }
    }

    // Runs after the endings above, so it sees their result. Records whose activation is over are
    // dropped; left behind, they would keep `anything_at_stake` true.
    for (auto it = s.local.emergency.begin(); it != s.local.emergency.end();) {
        const std::string& id = it->first;
        EmergencyRec& rec = it->second;
        auto st = s.state.profiles.find(id);
        if (st == s.state.profiles.end() || !st->second.active || rec.session != st->second.changed_at) {
            it = s.local.emergency.erase(it);
            continue;
        }
        // Compares with the later of wall and trusted time, so a pause ends as soon as either
        // clock reaches its limit.
        if (rec.paused_until && s.latest >= *rec.paused_until) {
            rec.paused_until.reset();
            result.push_back(id);
        }
        // The limit itself still counts: a ticket expiring at 1300 survives at 1300 and lapses at
        // 1301, as in `complete_emergency`.
        if (rec.ticket && rec.ticket->kind == TicketKind::End && rec.ticket->expires_at && *rec.ticket->expires_at < t) {
            rec.ticket.reset();
            // Kept so that the next `complete_emergency` can answer "expired" instead of "not
            // found".
            rec.ticket_expired = true;
            result.push_back(id);
        }
        ++it;
    }
    return result;
}

}  // namespace kivo

namespace kivo {

namespace {
constexpr int64_t kGlobalBypassIntervalSeconds = 3600;
}  // namespace

ScanOutcome Engine::on_vop_scanned(const std::string& url, const std::optional<std::string>&) {
    auto parsed = vopfmt::parse_url(url);
    if (!parsed) return ScanOutcome::rejected(RejectReason::NotOurFormat);
    auto k = keys();
    if (!k) return ScanOutcome::rejected(RejectReason::UnknownVop);
    const bool mac_ok = crypto::verify_vop_mac(k->vop_key, parsed->vop_id, parsed->mac);
    // A vop shared from another account carries that account's MAC, recorded with the vop.
    auto shared_here = [&](const Snapshot& s) {
        const VopRec* v = s.config.vop(parsed->vop_id);
        return v && v->shared_mac && *v->shared_mac == parsed->mac;
    };
    // An early refusal without a mutation, so an unknown code causes no write.
    if (!mac_ok) {
        auto s = load_snapshot();
        if (!s || !shared_here(*s)) return ScanOutcome::rejected(RejectReason::BadSignature);
    }
    auto r = mutate([&](Engine& e, Snapshot& s) -> CoreResult<ScanOutcome> {
        // Asked again under the store lock, since the configuration may have changed after the
        // first look.
        if (!mac_ok && !shared_here(s)) return ScanOutcome::rejected(RejectReason::BadSignature);
        const VopRec* v = s.config.vop(parsed->vop_id);
        if (!v) return ScanOutcome::rejected(RejectReason::UnknownVop);
        if (!v->profile_id || !s.config.profile(*v->profile_id)) return ScanOutcome::rejected(RejectReason::NoProfileAssigned);
        const std::string profile_id = *v->profile_id;
        auto st = s.state.profiles.find(profile_id);
        // The expiry pass has already run, so a profile past its maximum counts as inactive here
        // and the scan starts it anew. Any vop assigned to an active profile ends it, not only the
        // one that started it.
        if (st != s.state.profiles.end() && st->second.active) {
            e.end_profile(s, profile_id, s.at, "scan");
            return ScanOutcome::deactivated(profile_id);
        }
        e.activate(s, profile_id, parsed->vop_id, s.at);
        return ScanOutcome::activated(profile_id);
    });
    if (!r) {
        diag("scan could not be applied: " + r.error().text());
        return ScanOutcome::rejected(RejectReason::UnknownVop);
    }
    return r->value;
}

// Can only switch on. Asking for the state the profile already has succeeds and changes nothing,
// so a repeated "on" does not restart the duration.
CoreResult<Unit> Engine::set_profile_active(const std::string& profile_id, bool active) {
    auto r = mutate([&](Engine& e, Snapshot& s) -> CoreResult<Unit> {
        if (!s.config.profile(profile_id)) return err(CoreError::not_found());
        auto st = s.state.profiles.find(profile_id);
        bool is_active = st != s.state.profiles.end() && st->second.active;
        // After the expiry pass every active profile that still exists is locked: a direct
        // switch never ends one.
        if (is_active && !active) return err(CoreError::profile_active());
        if (!is_active && active) e.activate(s, profile_id, std::nullopt, s.at);
        return Unit{};
    });
    if (!r) return err(r.error());
    return Unit{};
}

void Engine::report_bypass(const std::optional<std::string>& profile_id) {
    (void)mutate([&](Engine& e, Snapshot& s) -> CoreResult<Unit> {
        // A locked profile is reported once per activation, with the flag kept in its emergency
        // record. Everything else shares one hourly limit, whatever id was given.
        if (profile_id && locked_at(s, *profile_id, s.at)) {
            // The session must be the activation's `changed_at`, or the next expiry pass would
            // drop the record and its flag. `at` finds the entry because `locked_at` just did.
            EmergencyRec& rec = emerg(s, *profile_id, s.state.profiles.at(*profile_id).changed_at);
            if (!rec.bypass_reported) {
                rec.bypass_reported = true;
                e.push_event(s, EventType::BypassDetected, *profile_id, s.at);
            }
            return Unit{};
        }
        auto last = s.local.last_global_bypass_at;
        // With the last report at 10000, 13599 is suppressed and 13600 is logged. A time before
        // 10000 is logged too, otherwise a clock set back would silence reports for longer than
        // the hour.
        if (!last || s.at < *last || sat_sub(s.at, *last) >= kGlobalBypassIntervalSeconds) {
            s.local.last_global_bypass_at = s.at;
            e.push_event(s, EventType::BypassDetected, profile_id, s.at);
        }
        return Unit{};
    });
}

}  // namespace kivo
