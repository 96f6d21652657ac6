// Creating, editing and deleting profiles, and the rule that limits edits while one is active.

#include <unicode/ustring.h>

#include <algorithm>
#include <set>

#include "crypto/random.h"
#include "engine/engine.h"
#include "util/saturating.h"
#include "util/text.h"

namespace kivo {

using namespace model;

namespace {

constexpr size_t kMaxNameScalars = 100;
constexpr size_t kMaxIdBytes = 64;
constexpr uint32_t kMaxDurationLimitMin = 10080;  // one week
constexpr const char* kDefaultIcon = "lock";
constexpr const char* kDefaultColor = "#4F46E5";

// Full Unicode lower-case mapping (not per code point, so "İ" becomes "i̇").
std::string to_lower_full(const std::string& s) {
    // Pure ASCII text takes this short path and never reaches ICU; any byte from 0x80 up sends the
    // whole string through the UTF-16 conversion below.
    if (std::all_of(s.begin(), s.end(), [](unsigned char c) { return c < 0x80; })) {
        std::string out = s;
        for (char& c : out)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return out;
    }
    UErrorCode status = U_ZERO_ERROR;
    int32_t len = 0;
    // This call only measures the UTF-16 length. With no destination ICU reports an overflow
    // status, so the status is reset before the call that really converts. Malformed bytes become
    // U+FFFD instead of failing the conversion.
    u_strFromUTF8WithSub(nullptr, 0, &len, s.data(), static_cast<int32_t>(s.size()), 0xfffd, nullptr, &status);
    std::u16string in(static_cast<size_t>(len), u'\0');
    status = U_ZERO_ERROR;
    u_strFromUTF8WithSub(in.data(), len, nullptr, s.data(), static_cast<int32_t>(s.size()), 0xfffd, nullptr, &status);
    if (U_FAILURE(status)) return s;
    // Lower-casing can lengthen text: "İ" is one UTF-16 unit and becomes two. The buffer therefore
    // gets room for three units per input unit, and if ICU still fails the text is returned
    // unchanged.
    std::u16string lower(in.size() * 3 + 1, u'\0');
    status = U_ZERO_ERROR;
    int32_t n = u_strToLower(lower.data(), static_cast<int32_t>(lower.size()), in.data(), len, "", &status);
    if (U_FAILURE(status)) return s;
    // A UTF-16 unit needs at most three UTF-8 bytes, and a surrogate pair needs four for its two
    // units, so this size always suffices. The string is then cut to the length ICU reports.
    std::string out(static_cast<size_t>(n) * 3 + 1, '\0');
    int32_t out_len = 0;
    status = U_ZERO_ERROR;
    u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &out_len, lower.data(), n, &status);
    if (U_FAILURE(status)) return s;
    out.resize(static_cast<size_t>(out_len));
    return out;
}

std::vector<std::string> trimmed_all(const std::vector<std::string>& texts) {
    std::vector<std::string> out;
    out.reserve(texts.size());
    for (const auto& t : texts) out.push_back(trim_white_space(t));
    return out;
}

bool contains(const std::vector<std::string>& list, const std::string& x) {
    return std::find(list.begin(), list.end(), x) != list.end();
}

// True when the new list keeps every old entry. Extra new entries don't matter, and an empty old
// list always passes, so this lets a locked list grow but not shrink.
bool all_in(const std::vector<std::string>& old_list, const std::vector<std::string>& new_list) {
    return std::all_of(old_list.begin(), old_list.end(), [&](const std::string& x) { return contains(new_list, x); });
}

// Flattens a stored record to the view of one device: apps and domains come only from that
// device's selection and stay empty when it has none.
Profile as_profile(const ProfileRec& p, const std::string& device_id) {
    Profile out{p.id, p.name, p.icon, p.color, p.device_ids, p.max_duration_min, strictness_parse(p.strictness), {}, {}};
    if (auto sel = p.per_device.find(device_id); sel != p.per_device.end()) {
        out.apps = sel->second.apps;
        out.domains = sel->second.domains;
    }
    return out;
}

}  // namespace

namespace engine {

std::string normalize_domain(std::string_view text) {
    std::string s = to_lower_full(trim_white_space(text));
    for (const char* prefix : {"https://", "http://"})
        if (s.rfind(prefix, 0) == 0) s.erase(0, std::string_view(prefix).size());
    s = s.substr(0, s.find_first_of("/?#"));
    while (!s.empty() && s.back() == '.') s.pop_back();
    return s;
}

// Keeps the first occurrence of each text in its original order and drops empty ones.
std::vector<std::string> dedupe(const std::vector<std::string>& texts) {
    std::vector<std::string> out;
    std::set<std::string> seen;
    for (const auto& t : texts)
        if (!t.empty() && seen.insert(t).second) out.push_back(t);
    return out;
}

}  // namespace engine

// Creates a profile or replaces the one with the same id. Input is checked and cleaned before
// mutate; whatever depends on the stored documents is checked inside it, against the snapshot
// being changed.
CoreResult<Profile> Engine::upsert_profile(const Profile& in) {
    const std::string name = trim_white_space(in.name);
    if (name.empty()) return err(CoreError::invalid_input("name must not be empty"));
    if (scalar_count(name) > kMaxNameScalars) return err(CoreError::invalid_input("name too long (max 100)"));
    if (in.max_duration_min && (*in.max_duration_min < 1 || *in.max_duration_min > kMaxDurationLimitMin))
        return err(CoreError::invalid_input("max_duration_min must be 1..=" + std::to_string(kMaxDurationLimitMin) + " or null"));
    if (!in.max_duration_min && in.strictness == Strictness::Strict)
        return err(CoreError::invalid_input("unlimited max duration is not allowed for strictness Strict"));
    std::string id = trim_white_space(in.id);
    // An empty id means a new profile. A given id is used as it is, whether or not a profile
    // already has it. Its limit counts bytes, while the name's limit counts scalars.
    if (id.empty()) id = uuid_v4();
    if (id.size() > kMaxIdBytes) return err(CoreError::invalid_input("id too long"));
    std::string icon = trim_white_space(in.icon);
    if (icon.empty()) icon = kDefaultIcon;
    std::string color = trim_white_space(in.color);
    if (color.empty()) color = kDefaultColor;
    const std::vector<std::string> apps = engine::dedupe(trimmed_all(in.apps));
    std::vector<std::string> normalized;
    for (const auto& d : in.domains) normalized.push_back(engine::normalize_domain(d));
    const std::vector<std::string> domains = engine::dedupe(normalized);
    std::vector<std::string> device_ids = engine::dedupe(trimmed_all(in.device_ids));
    if (device_ids.empty()) device_ids.push_back(device_id());

    auto r = mutate([&](Engine& e, Snapshot& s) -> CoreResult<Profile> {
        for (const auto& d : device_ids)
            if (!s.config.device(d)) return err(CoreError::invalid_input("unknown device id " + d));
        const DeviceRec* self = s.config.device(e.device_id());
        const std::string platform = self ? self->platform : std::string();
        const ProfileRec* existing = s.config.profile(id);

        // Checked at trusted time: moving the wall clock forward must not unlock edits.
        if (existing && locked_at(s, id, s.at)) {
            const PerDevice* here = nullptr;
            // Stays null when this device has no stored selection for the profile.
            if (auto it = existing->per_device.find(e.device_id()); it != existing->per_device.end()) here = &it->second;
            // No selection, or an empty one, means the whole screen is blocked, as in
            // desktop_block. Naming apps or domains would then narrow the block, although the list
            // grows.
            const bool locks_screen_here = !here || (here->apps.empty() && here->domains.empty());
            // A locked profile may only get tighter. With stored apps {a}, a change to {a, b}
            // passes and a change to {b} is refused. Devices may be added but not dropped,
            // strictness may rise but not fall, and the duration limit must stay equal. Name, icon
            // and color stay free to change.
            const bool refused =
                (platform_text_listens(platform) && contains(existing->device_ids, e.device_id()) && locks_screen_here &&
                 (!apps.empty() || !domains.empty())) ||
                (here && !all_in(here->apps, apps)) || (here && !all_in(here->domains, domains)) ||
                !all_in(existing->device_ids, device_ids) || in.strictness < strictness_parse(existing->strictness) ||
                in.max_duration_min != existing->max_duration_min;
            if (refused) return err(CoreError::profile_active());
        }

        // Taken now because existing comes from the config, whose profile list is rebuilt below;
        // after the erase the pointer must not be used.
        const bool old_here = existing && contains(existing->device_ids, e.device_id());
        ProfileRec rec;
        rec.id = id;
        rec.name = name;
        rec.icon = icon;
        rec.color = color;
        rec.device_ids = device_ids;
        // The selections of other devices are carried over; only this device's entry is replaced
        // by the caller's apps and domains.
        if (existing) rec.per_device = existing->per_device;
        PerDevice& mine = rec.per_device[e.device_id()];
        mine.apps = apps;
        mine.domains = domains;
        if (platform == "ios" || platform == "ipados") mine.ios_selection_ref = "local";
        rec.max_duration_min = in.max_duration_min;
        rec.strictness = std::string(strictness_as_str(in.strictness));
        // The stamp rises even when the wall clock went back: with a stored 500 and now 400 it
        // becomes 501. The saturating add keeps the largest value from overflowing.
        rec.updated_at = existing ? std::max(s.now, sat_add(existing->updated_at, 1)) : s.now;
        const bool new_here = contains(device_ids, e.device_id());

        // Removes whatever record holds this id, including one that delete_profile left marked as
        // deleted, so that the id stays unique. The profile moves to the end of the list.
        std::erase_if(s.config.profiles, [&](const ProfileRec& p) { return p.id == id; });
        s.config.profiles.push_back(rec);

        // When an active profile gains or loses this device, the block starts or ends here without
        // any change of state, so the event is logged now. A loss gets this far only if the
        // profile is not locked, since the check above refuses to drop devices.
        if (auto st = s.state.profiles.find(id); st != s.state.profiles.end() && st->second.active) {
            if (old_here && !new_here) {
                s.local.emergency.erase(id);
                e.push_event(s, EventType::BlockEnd, id, s.at, std::string("manual"));
            } else if (new_here && !old_here) {
                e.push_event(s, EventType::BlockStart, id, s.at);
            }
        }
        return as_profile(rec, e.device_id());
    });
    if (!r) return err(r.error());
    return std::move(r->value);
}

// Refuses while the profile is locked. Otherwise the record stays, marked as deleted and without
// its selections, rather than being removed from the list.
CoreResult<Unit> Engine::delete_profile(const std::string& profile_id) {
    auto r = mutate([&](Engine& e, Snapshot& s) -> CoreResult<Unit> {
        if (!s.config.profile(profile_id)) return err(CoreError::not_found());
        if (locked_at(s, profile_id, s.at)) return err(CoreError::profile_active());
        // Active but no longer locked: the activation is ended properly before the record is
        // marked.
        if (auto st = s.state.profiles.find(profile_id); st != s.state.profiles.end() && st->second.active)
            e.end_profile(s, profile_id, s.at, "deleted");
        ProfileRec* p = s.config.profile_mut(profile_id);
        p->deleted = true;
        p->updated_at = s.now;
        p->per_device.clear();
        // Vops of the profile survive without a profile. Only those that change get a new stamp.
        for (auto& v : s.config.vops) {
            if (v.deleted || v.profile_id != profile_id) continue;
            v.profile_id.reset();
            v.updated_at = s.now;
        }
        s.local.emergency.erase(profile_id);
        return Unit{};
    });
    if (!r) return err(r.error());
    return Unit{};
}

}  // namespace kivo
