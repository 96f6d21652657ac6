/*
 * Converts ticket kinds and event types to their stored words and back, and finds config records
 * by id. Unknown words give nullopt, which the JSON readers turn into errors.
 */
#include "model/documents.h"

#include <array>

namespace kivo::model {

namespace {
// A word's position is the number of its EventType: "block_end" at index 1 parses to value 1 and
// back. Reordering one side alone would mislabel events; `at` throws beyond the end.
constexpr std::array<std::string_view, 8> kEventTypeTexts = {
    "block_start", "block_end", "emergency_unlock", "bypass_detected",
    "emergency_pause", "emergency_end", "auto_end", "clock_tampered",
};

// Passes over tombstones, so a deleted id looks absent. The pointer leads into the vector and dies
// when that reallocates.
template <typename Rec>
Rec* first_live(std::vector<Rec>& list, std::string_view id) {
    for (auto& r : list)
        if (r.id == id && !r.deleted) return &r;
    return nullptr;
}
}  // namespace

std::string_view ticket_kind_text(TicketKind k) { return k == TicketKind::End ? "end" : "pause"; }

std::optional<TicketKind> ticket_kind_parse(std::string_view t) {
    if (t == "pause") return TicketKind::Pause;
    if (t == "end") return TicketKind::End;
    return std::nullopt;
}

std::string_view event_type_text(EventType t) { return kEventTypeTexts.at(static_cast<size_t>(t)); }

std::optional<EventType> event_type_parse(std::string_view t) {
    for (size_t i = 0; i < kEventTypeTexts.size(); ++i)
        if (kEventTypeTexts[i] == t) return static_cast<EventType>(i);
    return std::nullopt;
}

std::string normal() { return "normal"; }

LocalDoc LocalDoc::make(std::string device_id) {
    LocalDoc d;
    d.device_id = std::move(device_id);
    return d;
}

// Casting const away is harmless here: the lookup changes nothing and the result is const again.
const ProfileRec* ConfigDoc::profile(std::string_view id) const { return const_cast<ConfigDoc*>(this)->profile_mut(id); }
ProfileRec* ConfigDoc::profile_mut(std::string_view id) { return first_live(profiles, id); }
const VopRec* ConfigDoc::vop(std::string_view id) const { return const_cast<ConfigDoc*>(this)->vop_mut(id); }
VopRec* ConfigDoc::vop_mut(std::string_view id) { return first_live(vops, id); }
const DeviceRec* ConfigDoc::device(std::string_view id) const { return first_live(const_cast<ConfigDoc*>(this)->devices, id); }

}  // namespace kivo::model
