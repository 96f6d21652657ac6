#include "stats/stats.h"

#include <algorithm>
#include <array>
#include <limits>

#include "util/saturating.h"

namespace kivo::stats {

using model::EventType;

namespace {

// The event types a DayStat counts, in the order of the per-day counters below.
constexpr std::array<EventType, 4> kCounted = {EventType::EmergencyPause, EventType::EmergencyEnd,
                                               EventType::EmergencyUnlock, EventType::AutoEnd};

uint32_t sat_add_u32(uint32_t a, uint32_t b) {
    uint32_t r;
    if (__builtin_add_overflow(a, b, &r)) return std::numeric_limits<uint32_t>::max();
    return r;
}

int64_t local_day_number(const Clock& clock, int64_t t) {
    return clock::days_from_civil(clock::local_date(clock, t));
}

// Seconds of the merged `intervals` inside [start, end).
int64_t seconds_within(const Intervals& intervals, int64_t start, int64_t end) {
    // The list is sorted and free of overlaps, so the ends ascend too: skip every span that ends
    // before the day starts, then add spans until one starts at or after the day's end.
    auto it = std::partition_point(intervals.begin(), intervals.end(),
                                   [start](const Interval& iv) { return iv.end <= start; });
    int64_t sum = 0;
    for (; it != intervals.end() && it->start < end; ++it) {
        const int64_t lo = std::max(it->start, start);
        const int64_t hi = std::min(it->end, end);
        if (hi > lo) sum = sat_add(sum, sat_sub(hi, lo));
    }
    return sum;
}

}  // namespace

uint32_t count_on_day(const Clock& clock, const EventRefs& events, EventType type, const clock::Date& day) {
    uint32_t n = 0;
    for (const model::Event* e : events) {
        if (e->type == type && clock::local_date(clock, e->at) == day) n = sat_add_u32(n, 1);
    }
    return n;
}

Stats compute(const Clock& clock, const std::vector<model::Event>& events, std::string_view device_id,
              const OpenBlockEnd& open_end, const clock::Date& first, const clock::Date& last) {
    // Day numbers stay far inside int64 for every Date, so the difference cannot overflow.
    const int64_t first_day = clock::days_from_civil(first);
    const int64_t last_day = clock::days_from_civil(last);
    if (last_day < first_day || last_day - first_day >= kMaxRangeDays) return Stats{};
    const size_t day_count = static_cast<size_t>(last_day - first_day + 1);

    const EventRefs mine = sorted(events, device_id);
    const Intervals intervals = blocked_intervals(mine, open_end);

    // Each event's local date is taken once and tallied to its day, rather than walking the whole
    // log once per day and type: the same counts, at one offset lookup per event.
    std::vector<std::array<uint32_t, kCounted.size()>> counts(day_count, std::array<uint32_t, kCounted.size()>{});
    for (const model::Event* e : mine) {
        const auto slot = std::find(kCounted.begin(), kCounted.end(), e->type);
        if (slot == kCounted.end()) continue;
        const int64_t day = local_day_number(clock, e->at);
        if (day < first_day || day > last_day) continue;
        uint32_t& n = counts[static_cast<size_t>(day - first_day)][static_cast<size_t>(slot - kCounted.begin())];
        n = sat_add_u32(n, 1);
    }

    Stats out;
    out.days.reserve(day_count);
    clock::Date d = first;
    // A day ends where the next one starts, so each midnight is looked up once.
    int64_t start = clock::local_midnight(clock, d);
    for (size_t i = 0; i < day_count; ++i) {
        const clock::Date next = clock::next_day(d);
        const int64_t end = clock::local_midnight(clock, next);
        const int64_t blocked = seconds_within(intervals, start, end);
        const auto& c = counts[i];
        DayStat ds;
        ds.day = clock::format_day(d);
        ds.blocked_seconds = static_cast<uint64_t>(blocked);
        ds.emergency_pauses = c[0];
        ds.ended_without_vop = c[1];
        ds.emergency_unlocks = sat_add_u32(sat_add_u32(c[0], c[1]), c[2]);
        ds.auto_ended = c[3];
        out.total_blocked_seconds = sat_add_u64(out.total_blocked_seconds, ds.blocked_seconds);
        out.days.push_back(std::move(ds));
        d = next;
        start = end;
    }
    return out;
}

}  // namespace kivo::stats
