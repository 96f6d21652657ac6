#include "stats/intervals.h"

#include <algorithm>
#include <map>

namespace kivo::stats {

using model::Event;
using model::EventType;

EventRefs sorted(const std::vector<Event>& events, std::string_view device_id) {
    EventRefs out;
    for (const Event& e : events) {
        if (e.device_id == device_id) out.push_back(&e);
    }
    // std::string compares through char_traits<char>, which orders as unsigned bytes.
    std::stable_sort(out.begin(), out.end(), [](const Event* a, const Event* b) {
        if (a->at != b->at) return a->at < b->at;
        return a->id < b->id;
    });
    return out;
}

Intervals merge_intervals(Intervals intervals) {
    std::stable_sort(intervals.begin(), intervals.end());
    Intervals out;
    out.reserve(intervals.size());
    for (const Interval& iv : intervals) {
        if (!out.empty() && iv.start <= out.back().end) {
            out.back().end = std::max(out.back().end, iv.end);
        } else {
            out.push_back(iv);
        }
    }
    return out;
}

Intervals block_intervals(const EventRefs& sorted, const OpenBlockEnd& open_end) {
    // Keyed by the profile id as bytes, so what is left open is visited in ascending id order.
    std::map<std::string_view, int64_t> open;
    Intervals out;
    for (const Event* e : sorted) {
        if (!e->profile_id) continue;
        const std::string_view profile = *e->profile_id;
        switch (e->type) {
            case EventType::BlockStart:
                // The log is in time order, so an entry already there is the earlier start.
                open.emplace(profile, e->at);
                break;
            case EventType::BlockEnd:
            case EventType::EmergencyUnlock: {
                auto it = open.find(profile);
                if (it == open.end()) break;
                if (e->at > it->second) out.push_back({it->second, e->at});
                open.erase(it);
                break;
            }
            default:
                break;
        }
    }
    for (const auto& [profile, start] : open) {
        const auto end = open_end ? open_end(std::string(profile)) : std::nullopt;
        if (end && *end > start) out.push_back({start, *end});
    }
    return merge_intervals(std::move(out));
}

Intervals pause_intervals(const EventRefs& sorted) {
    // Walking the log backwards, `next_cut` holds for each profile the time of the nearest later
    // event that ends a pause (block_end, emergency_pause, clock_tampered). That finds the same
    // event as a forward search from each pause, without rescanning the rest of the log per pause.
    // Events without a profile share one key: two absent profile ids count as equal.
    std::map<std::optional<std::string_view>, int64_t> next_cut;
    Intervals out;
    for (auto it = sorted.rbegin(); it != sorted.rend(); ++it) {
        const Event* e = *it;
        std::optional<std::string_view> profile;
        if (e->profile_id) profile = *e->profile_id;

        if (e->type == EventType::EmergencyPause && e->until) {
            int64_t end = *e->until;
            if (auto cut = next_cut.find(profile); cut != next_cut.end()) end = std::min(end, cut->second);
            if (end > e->at) out.push_back({e->at, end});
        }
        if (e->type == EventType::BlockEnd || e->type == EventType::EmergencyPause ||
            e->type == EventType::ClockTampered) {
            next_cut[profile] = e->at;
        }
    }
    return merge_intervals(std::move(out));
}

Intervals blocked_intervals(const Intervals& blocks, const Intervals& pauses) {
    // Both lists are sorted and free of overlaps, so their ends ascend as well: a pause that ends
    // at or before the start of one block cannot reach any later block and is never looked at
    // again. A pause that reaches past its block's end stays in view for the next block.
    Intervals out;
    size_t first = 0;
    for (const Interval& block : blocks) {
        while (first < pauses.size() && pauses[first].end <= block.start) ++first;
        int64_t cur = block.start;
        for (size_t k = first; k < pauses.size(); ++k) {
            const Interval& p = pauses[k];
            if (p.start >= block.end) break;
            if (p.end <= cur) continue;
            if (p.start > cur) out.push_back({cur, p.start});
            cur = p.end;
            if (cur >= block.end) break;
        }
        if (cur < block.end) out.push_back({cur, block.end});
    }
    return out;
}

Intervals blocked_intervals(const EventRefs& sorted, const OpenBlockEnd& open_end) {
    return blocked_intervals(block_intervals(sorted, open_end), pause_intervals(sorted));
}

}  // namespace kivo::stats
