// Trusted time, the clock mark and the clock-tamper check.

#include <algorithm>

#include "engine/engine.h"
#include "util/saturating.h"

namespace kivo {

namespace {

// Wall clock may gain up to ten minutes on the monotonic clock (a time synchronisation) or lose one.
constexpr int64_t kMaxDriftAheadSeconds = 600;
constexpr int64_t kMaxDriftBehindSeconds = 60;

// The monotonic clock restarts with the device, so a reading below the mark's means a reboot. A
// missing reading on either side counts as a different boot.
bool same_boot(const model::ClockMark& mark, const std::optional<int64_t>& mono) {
    return mark.mono && mono && *mono >= *mark.mono;
}

}  // namespace

int64_t trusted_time(const Snapshot& s) { return trusted_time(s.local, s.state, s.now, s.mono); }

int64_t trusted_time(const model::LocalDoc& local, const model::StateDoc& state, int64_t now,
                     const std::optional<int64_t>& mono) {
    if (!anything_at_stake(local, state) || !local.clock) return now;
    const model::ClockMark& mark = *local.clock;
    int64_t base = mark.trusted.value_or(mark.wall);
    // Within one boot only the monotonic clock counts: a base of 1000 marked at 50 gives 1060 at
    // 110, whatever the wall clock says. After a reboot the wall clock is used, but never below
    // the base.
    if (same_boot(mark, mono)) return sat_add(base, sat_sub(*mono, *mark.mono));
    return std::max(base, now);
}

model::ClockMark renewed_mark(const Snapshot& s) {
    // Carries trusted time forward while something is at stake; otherwise the next mark starts
    // afresh from the wall clock.
    return model::ClockMark{s.now, s.mono, s.anything_at_stake() ? s.trusted : s.now};
}

std::vector<std::string> Engine::check_clock(Snapshot& s, int64_t at) const {
    std::vector<std::string> voided;
    if (!s.local.clock) return voided;
    const model::ClockMark& mark = *s.local.clock;
    bool plausible;
    if (same_boot(mark, s.mono)) {
        // If the wall clock gained 700 seconds and the monotonic one 60, the drift is 640, above
        // the 600 allowed.
        int64_t drift = sat_sub(sat_sub(s.now, mark.wall), sat_sub(*s.mono, *mark.mono));
        plausible = drift >= -kMaxDriftBehindSeconds && drift <= kMaxDriftAheadSeconds;
    } else {
        // Without a common boot only a step backwards can be noticed, not a jump ahead.
        int64_t ref = mark.trusted ? std::max(*mark.trusted, mark.wall) : mark.wall;
        plausible = s.now >= sat_sub(ref, kMaxDriftBehindSeconds);
    }
    if (plausible) return voided;

    for (auto& [profile_id, rec] : s.local.emergency) {
        if (rec.ticket) {
            rec.ticket.reset();
            rec.tamper_voided = true;
            rec.paused_until.reset();
            voided.push_back(profile_id);
        } else if (rec.paused_until) {
            rec.paused_until.reset();
            voided.push_back(profile_id);
        }
    }
    // With nothing to void, the tampering is still logged once, without a profile.
    if (voided.empty()) {
        push_event(s, model::EventType::ClockTampered, std::nullopt, at);
    } else {
        for (const auto& id : voided) push_event(s, model::EventType::ClockTampered, id, at);
    }
    return voided;
}

}  // namespace kivo
