#pragma once
// Spans of blocked and paused time, rebuilt from this device's event log.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/documents.h"

namespace kivo::stats {

// The half-open span [start, end) in Unix seconds.
struct Interval {
    int64_t start = 0;
    int64_t end = 0;
    auto operator<=>(const Interval&) const = default;
};
using Intervals = std::vector<Interval>;

// Events by reference into the caller's log; the log must outlive the list.
using EventRefs = std::vector<const model::Event*>;

// When the block of a profile that this device's log leaves open ended; none when it cannot tell.
using OpenBlockEnd = std::function<std::optional<int64_t>(const std::string& profile_id)>;

// This device's events, by "at" and then by "id" (byte order); events that tie on both keep their
// log order.
EventRefs sorted(const std::vector<model::Event>& events, std::string_view device_id);

// Sorted by start and end, with overlapping and touching spans joined.
Intervals merge_intervals(Intervals intervals);

// The spans from each block_start to the block_end or emergency_unlock of its profile; blocks the
// log leaves open end where `open_end` says. Takes the output of `sorted`. Merged.
Intervals block_intervals(const EventRefs& sorted, const OpenBlockEnd& open_end);

// The spans of emergency pauses, each cut short by the next block_end, emergency_pause or
// clock_tampered of its profile. Takes the output of `sorted`. Merged.
Intervals pause_intervals(const EventRefs& sorted);

// `blocks` with the spans of `pauses` cut out; both merged, and so is the result.
Intervals blocked_intervals(const Intervals& blocks, const Intervals& pauses);
// The blocked time of the log: its blocks minus its pauses.
Intervals blocked_intervals(const EventRefs& sorted, const OpenBlockEnd& open_end);

}  // namespace kivo::stats
