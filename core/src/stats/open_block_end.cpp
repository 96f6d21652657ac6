/*
 * Picks the end of a block the log leaves open, from the profile's stored state and its configured
 * maximum duration, and wraps that choice as a callback for the interval code.
 */
#include "stats/open_block_end.h"

#include <algorithm>
#include <string>

#include "util/saturating.h"

namespace kivo::stats {

std::optional<int64_t> open_block_end(const model::StateDoc& state, const model::ConfigDoc& config, int64_t at,
                                      std::string_view profile_id) {
    const auto it = state.profiles.find(std::string(profile_id));
    if (it == state.profiles.end()) return std::nullopt;
    const model::ProfileState& st = it->second;
    // Ended while this device's log missed the block_end: the end is when it was last switched.
    if (!st.active) return st.changed_at;
    int64_t end = at;
    // With changed_at 1000, a maximum of 30 minutes and `at` 5000, the end is min(5000, 1000 +
    // 1800) = 2800; without a maximum it stays at 5000.
    if (const model::ProfileRec* p = config.profile(profile_id); p && p->max_duration_min) {
        end = std::min(end, sat_add(st.changed_at, minutes_to_seconds(*p->max_duration_min)));
    }
    return end;
}

OpenBlockEnd bind_open_block_end(const model::StateDoc& state, const model::ConfigDoc& config, int64_t at) {
    return [&state, &config, at](const std::string& profile_id) {
        return open_block_end(state, config, at, profile_id);
    };
}

}  // namespace kivo::stats
