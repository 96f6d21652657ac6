// Emergency exits: leaving a running profile without its vop, by a pause on this device or an end
// for the whole account, each after a waiting ticket and within the limits of the profile's strictness.
//
// Tickets and pause bookkeeping live in this device's LocalDoc and are never synced. Every decision
// and every recorded time uses the snapshot's `at`, so moving the wall clock forward brings no
// ticket closer to being ready.

#include <limits>

#include "engine/emergency_policy.h"
#include "engine/engine.h"
#include "util/saturating.h"

namespace kivo {

using namespace model;

namespace {

constexpr const char* kNotActiveHere = "profile is not active on this device";
constexpr const char* kPauseRunning = "emergency pause already running";

TicketKind ticket_kind_of(EmergencyKind kind) { return kind == EmergencyKind::End ? TicketKind::End : TicketKind::Pause; }

UnlockTicket to_unlock_ticket(const std::string& profile_id, const TicketRec& t) {
    return UnlockTicket{profile_id, t.kind == TicketKind::End ? EmergencyKind::End : EmergencyKind::Pause,
                        t.requested_at, t.ready_at, t.expires_at};
}

EmergencyPolicy policy_of(const Snapshot& s, const std::string& profile_id) {
    const ProfileRec* p = s.config.profile(profile_id);
    return emergency_policy_for(strictness_parse(p ? std::string_view(p->strictness) : std::string_view()));
}

// The record of the running activation, without creating one: a lookup must not leave an empty
// record behind when the operation is refused.
EmergencyRec* session_record(Snapshot& s, const std::string& profile_id, int64_t session) {
    auto it = s.local.emergency.find(profile_id);
    if (it == s.local.emergency.end() || it->second.session != session) return nullptr;
    return &it->second;
}

}  // namespace

CoreResult<ActiveProfile> Engine::current_session(const Snapshot& s, const std::string& profile_id, int64_t t) const {
    if (!s.config.profile(profile_id)) return err(CoreError::not_found());
    for (auto& ap : active_list(s, t))
        if (ap.profile_id == profile_id) return std::move(ap);
    return err(CoreError::invalid_input(kNotActiveHere));
}

CoreResult<UnlockTicket> Engine::request_emergency(const std::string& profile_id, EmergencyKind kind) {
    auto r = mutate([&](Engine& e, Snapshot& s) -> CoreResult<UnlockTicket> {
        auto cur = e.current_session(s, profile_id, s.at);
        if (!cur) return err(cur.error());
        const EmergencyPolicy policy = policy_of(s, profile_id);

        if (kind == EmergencyKind::Pause) {
            if (!policy.pause_wait_min) return err(CoreError::pause_not_allowed());
            if (cur->pauses_left && *cur->pauses_left == 0) return err(CoreError::pause_not_allowed());
            if (cur->paused_until) return err(CoreError::invalid_input(kPauseRunning));
        }

        EmergencyRec& rec = emerg(s, profile_id, cur->since);
        const TicketKind wanted = ticket_kind_of(kind);
        // Asking again must not restart the wait.
        if (rec.ticket && rec.ticket->kind == wanted) return to_unlock_ticket(profile_id, *rec.ticket);

        TicketRec ticket;
        ticket.kind = wanted;
        ticket.requested_at = s.at;
        if (kind == EmergencyKind::Pause) {
            ticket.ready_at = sat_add(s.at, minutes_to_seconds(*policy.pause_wait_min));
        } else {
            ticket.ready_at = sat_add(s.at, minutes_to_seconds(policy.end_wait_min));
            ticket.expires_at = sat_add(ticket.ready_at, kEndTicketWindowSeconds);
        }
        rec.ticket = ticket;
        rec.tamper_voided = false;
        rec.ticket_expired = false;
        return to_unlock_ticket(profile_id, ticket);
    });
    if (!r) return err(r.error());
    return std::move(r->value);
}

std::optional<UnlockTicket> Engine::pending_emergency(const std::string& profile_id) {
    auto loaded = load_snapshot();
    if (!loaded) return std::nullopt;
    Snapshot& s = loaded.value();
    auto cur = current_session(s, profile_id, s.at);
    if (!cur) return std::nullopt;
    const EmergencyRec* rec = session_record(s, profile_id, cur->since);
    if (!rec || !rec->ticket) return std::nullopt;
    const TicketRec& t = *rec->ticket;
    // The expiry pass of the next mutation will lapse it; until then it is already gone for the user.
    if (t.kind == TicketKind::End && t.expires_at && *t.expires_at < s.at) return std::nullopt;
    return to_unlock_ticket(profile_id, t);
}

CoreResult<Unit> Engine::complete_emergency(const std::string& profile_id) {
    auto r = mutate([&](Engine& e, Snapshot& s) -> CoreResult<Unit> {
        auto cur = e.current_session(s, profile_id, s.at);
        if (!cur) {
            if (cur.error().kind == CoreError::Kind::InvalidInput) return err(CoreError::not_found());
            return err(cur.error());
        }

        EmergencyRec* rec = session_record(s, profile_id, cur->since);
        if (!rec || !rec->ticket) {
            // Each flag is reported once; clearing it is stored although the call fails.
            if (rec && rec->tamper_voided) {
                rec->tamper_voided = false;
                return err(CoreError::clock_tampered());
            }
            if (rec && rec->ticket_expired) {
                rec->ticket_expired = false;
                return err(CoreError::ticket_expired());
            }
            return err(CoreError::not_found());
        }

        const TicketRec ticket = *rec->ticket;
        if (s.at < ticket.ready_at) return err(CoreError::unlock_not_ready(ticket.ready_at));

        if (ticket.kind == TicketKind::End) {
            if (ticket.expires_at && *ticket.expires_at < s.at) {
                rec->ticket.reset();
                return err(CoreError::ticket_expired());
            }
            // Ends the profile for the whole account and removes its emergency record.
            e.end_profile(s, profile_id, s.at, "emergency_end");
            return Unit{};
        }

        const EmergencyPolicy policy = policy_of(s, profile_id);
        rec->ticket.reset();
        if (!policy.pause_wait_min || (cur->pauses_left && *cur->pauses_left == 0))
            return err(CoreError::pause_not_allowed());
        const int64_t until = sat_add(s.at, minutes_to_seconds(policy.pause_duration_min));
        rec->paused_until = until;
        if (rec->pauses_used < std::numeric_limits<uint32_t>::max()) ++rec->pauses_used;
        e.push_event(s, EventType::EmergencyPause, profile_id, s.at, std::nullopt, until);
        return Unit{};
    });
    if (!r) return err(r.error());
    return Unit{};
}

void Engine::cancel_emergency(const std::string& profile_id) {
    auto r = mutate([&](Engine&, Snapshot& s) -> CoreResult<Unit> {
        auto it = s.local.emergency.find(profile_id);
        if (it == s.local.emergency.end()) return Unit{};
        // A running pause stays: cancelling is about the waiting ticket only.
        it->second.ticket.reset();
        it->second.tamper_voided = false;
        it->second.ticket_expired = false;
        return Unit{};
    });
    (void)r;  // cancelling never reports a failure
}

}  // namespace kivo
