// Switching profiles on and off, and the expiry pass that every mutation runs.

#include "engine/engine.h"
#include "util/saturating.h"

namespace kivo {

using namespace model;

model::EmergencyRec& Engine::emerg(Snapshot& s, const std::string& profile_id, int64_t session) {
    EmergencyRec& rec = s.local.emergency[profile_id];
    if (rec.session != session) {
        rec = EmergencyRec{};
        rec.session = session;
    }
    return rec;
}

void Engine::activate(Snapshot& s, const std::string& profile_id, std::optional<std::string> vop_id, int64_t t) const {
    int64_t changed_at = next_change_time(s, profile_id, t);
    s.state.profiles[profile_id] = ProfileState{true, changed_at, device_id(), std::move(vop_id)};
    s.local.emergency.erase(profile_id);
    const ProfileRec* p = s.config.profile(profile_id);
    if (p && applies_to_self(*p)) push_event(s, EventType::BlockStart, profile_id, t);
}

void Engine::end_profile(Snapshot& s, const std::string& profile_id, int64_t t, const std::string& reason) const {
    bool was_active = false;
    std::optional<std::string> vop_id;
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
            int64_t e = sat_add(st.changed_at, minutes_to_seconds(*p->max_duration_min));
            if (e <= t) to_end.emplace_back(id, e);
        }
    }
    for (const auto& [id, e] : to_end) {
        if (!e) {
            end_profile(s, id, t, "deleted");
        } else {
            end_profile(s, id, *e, "expired");
            result.push_back(id);
        }
    }

    for (auto it = s.local.emergency.begin(); it != s.local.emergency.end();) {
        const std::string& id = it->first;
        EmergencyRec& rec = it->second;
        auto st = s.state.profiles.find(id);
        if (st == s.state.profiles.end() || !st->second.active || rec.session != st->second.changed_at) {
            it = s.local.emergency.erase(it);
            continue;
        }
        if (rec.paused_until && s.latest >= *rec.paused_until) {
            rec.paused_until.reset();
            result.push_back(id);
        }
        if (rec.ticket && rec.ticket->kind == TicketKind::End && rec.ticket->expires_at && *rec.ticket->expires_at < t) {
            rec.ticket.reset();
            rec.ticket_expired = true;
            result.push_back(id);
        }
        ++it;
    }
    return result;
}

}  // namespace kivo
