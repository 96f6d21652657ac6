// Queries of the running profiles, the desktop block, the configuration and the event log.
// Queries read a snapshot without the lock and change nothing.

#include <algorithm>
#include <set>

#include "engine/emergency_policy.h"
#include "engine/engine.h"
#include "lan/hosts.h"
#include "util/saturating.h"

namespace kivo {

using namespace model;

std::vector<ActiveProfile> Engine::active_list(const Snapshot& s, int64_t t) const {
    return active_list(s.local, s.state, s.config, s.latest, t);
}

std::vector<ActiveProfile> Engine::active_list(const SharedSnapshot& s, int64_t t) const {
    return active_list(*s.local, *s.state, *s.config, s.latest, t);
}

// Both overloads above end here. An entry in the state is listed only if it is active, its profile
// exists and applies to this device, and its time limit has not passed at t.
std::vector<ActiveProfile> Engine::active_list(const LocalDoc& local, const StateDoc& state, const ConfigDoc& config,
                                               int64_t latest, int64_t t) const {
    std::vector<ActiveProfile> out;
    for (const auto& [id, st] : state.profiles) {
        if (!st.active) continue;
        const ProfileRec* p = config.profile(id);
        if (!p || !applies_to_self(*p)) continue;
        ActiveProfile a;
        a.profile_id = id;
        a.since = st.changed_at;
        a.vop_id = st.vop_id;
        if (p->max_duration_min) {
            // Started at 1000 with a limit of 5 minutes, the profile ends at 1300 and is already
            // left out at t = 1300, even if the state still marks it active. Without a limit
            // auto_end_at stays unset.
            a.auto_end_at = sat_add(st.changed_at, minutes_to_seconds(*p->max_duration_min));
            if (t >= *a.auto_end_at) continue;
        }
        uint32_t pauses_used = 0;
        // The emergency record counts only if its session equals the start of this activation. A
        // record from an earlier one neither pauses the profile nor uses up its pauses.
        if (auto e = local.emergency.find(id); e != local.emergency.end() && e->second.session == a.since) {
            // Compared with the later of the two clocks, not with t, so a clock difference can
            // shorten a pause but not prolong it.
            if (e->second.paused_until && *e->second.paused_until > latest) a.paused_until = e->second.paused_until;
            pauses_used = e->second.pauses_used;
        }
        EmergencyPolicy policy = emergency_policy_for(strictness_parse(p->strictness));
        if (!policy.pause_wait_min) {
            a.pauses_left = 0;
        } else if (policy.pauses_per_activation) {
            // With 3 pauses allowed and 1 used, 2 are left. The comparison comes first because the
            // unsigned subtraction would wrap if more were used than the policy allows.
            a.pauses_left = *policy.pauses_per_activation > pauses_used ? *policy.pauses_per_activation - pauses_used : 0;
        }
        out.push_back(std::move(a));
    }
    // Oldest activation first; the id breaks ties, so the order is the same on every call.
    std::sort(out.begin(), out.end(), [](const ActiveProfile& a, const ActiveProfile& b) {
        return a.since != b.since ? a.since < b.since : a.profile_id < b.profile_id;
    });
    return out;
}

// The queries below read the shared documents: no copy of a configuration of many profiles.

std::vector<ActiveProfile> Engine::active_profiles() {
    auto s = load_shared();
    if (!s) {
        diag("state unreadable: " + s.error().text());
        return {};
    }
    return active_list(*s, s->at);
}

// An unreadable state counts as not locked.
bool Engine::is_profile_locked(const std::string& profile_id) {
    auto s = load_shared();
    return s.ok() && locked_at(*s->config, *s->state, profile_id, s->at);
}

// Merges all running, unpaused profiles into one block. The sets remove duplicates and leave the
// lists sorted. When the state can't be read, the default block is returned.
DesktopBlock Engine::desktop_block() {
    DesktopBlock block;
    auto s = load_shared();
    if (!s) return block;
    std::set<std::string> apps, domains;
    for (const ActiveProfile& a : active_list(*s, s->at)) {
        // A paused profile adds nothing, not even its id, so the block is inactive when every
        // profile is paused.
        if (a.paused_until) continue;
        const ProfileRec* p = s->config->profile(a.profile_id);
        if (!p) continue;
        block.profile_ids.push_back(a.profile_id);
        auto sel = p->per_device.find(device_id());
        if (sel == p->per_device.end() || (sel->second.apps.empty() && sel->second.domains.empty())) {
            // One profile without a selection is enough for full screen. The loop still goes on,
            // so the apps and domains of the others are listed too.
            block.full_screen = true;
            continue;
        }
        apps.insert(sel->second.apps.begin(), sel->second.apps.end());
        domains.insert(sel->second.domains.begin(), sel->second.domains.end());
    }
    block.active = !block.profile_ids.empty();
    block.apps.assign(apps.begin(), apps.end());
    block.domains.assign(domains.begin(), domains.end());
    block.hosts = lan::hosts_for(domains);
    return block;
}

Config Engine::config() { return config_view().to_config(); }

ConfigView Engine::config_view() {
    auto s = load_shared();
    if (!s) {
        diag("config unreadable: " + s.error().text());
        return ConfigView(nullptr, device_id());
    }
    return ConfigView(std::move(s->config), device_id());
}

std::vector<Event> Engine::events() const {
    // A failed read and a missing log both give an empty list; callers can't tell them apart.
    auto r = store_.read<EventsDoc>("events.json");
    if (!r || !r->has_value()) return {};
    return std::move((*r)->events);
}

}  // namespace kivo
