#pragma once
// Where a block ends whose block_end is missing from this device's log: the profile is still
// running, or it was ended while this device's log missed the end.

#include <cstdint>
#include <optional>
#include <string_view>

#include "model/documents.h"
#include "stats/intervals.h"

namespace kivo::stats {

// None without a state for the profile; its "changed_at" when it is no longer active; otherwise
// `at` (the effective current time), but no later than the end of its maximum duration.
std::optional<int64_t> open_block_end(const model::StateDoc& state, const model::ConfigDoc& config, int64_t at,
                                      std::string_view profile_id);

// The rule bound to one snapshot's documents; `state` and `config` are held by reference and must
// outlive the returned function.
OpenBlockEnd bind_open_block_end(const model::StateDoc& state, const model::ConfigDoc& config, int64_t at);

}  // namespace kivo::stats
