/*
 * Counts and copies the live entries of a configuration document that the view shares but does not
 * change. The copy goes through the header's visitors, so it has their order and their filtering,
 * and the counts apply the same `deleted` test. Keep these in step, or a count will not match the
 * entries visited. A null document gives zero counts and empty lists.
 */
#include "engine/config_view.h"

#include <algorithm>

namespace kivo {

// One lasting empty list, so the profile visitor can pass a reference when this device has no
// selection.
const std::vector<std::string> ConfigView::kNone;

std::size_t ConfigView::device_count() const {
    if (!doc_) return 0;
    return static_cast<std::size_t>(
        std::count_if(doc_->devices.begin(), doc_->devices.end(), [](const auto& d) { return !d.deleted; }));
}

std::size_t ConfigView::profile_count() const {
    if (!doc_) return 0;
    return static_cast<std::size_t>(
        std::count_if(doc_->profiles.begin(), doc_->profiles.end(), [](const auto& p) { return !p.deleted; }));
}

std::size_t ConfigView::vop_count() const {
    if (!doc_) return 0;
    return static_cast<std::size_t>(
        std::count_if(doc_->vops.begin(), doc_->vops.end(), [](const auto& v) { return !v.deleted; }));
}

Config ConfigView::to_config() const {
    Config c;
    c.self_device_id = self_device_id_;
    devices([&](const model::DeviceRec& d, Platform platform) { c.devices.push_back(Device{d.id, d.name, platform}); });
    profiles([&](const model::ProfileRec& p, Strictness strictness, const std::vector<std::string>& apps,
                 const std::vector<std::string>& domains) {
        c.profiles.push_back(Profile{p.id, p.name, p.icon, p.color, p.device_ids, p.max_duration_min, strictness, apps, domains});
    });
    vops([&](const model::VopRec& v) { c.vops.push_back(Vop{v.id, v.label, v.profile_id, v.uid, v.created_at}); });
    return c;
}

}  // namespace kivo
