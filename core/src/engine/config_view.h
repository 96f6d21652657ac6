#pragma once
// The configuration as the app sees it, read from the kept parsed document without copying it: the
// live devices, the live profiles with this device's selection of apps and domains, the live vops.
// `Engine::config` copies it into a `Config`; the call interface writes it straight into its result
// buffer, which spares copying every text of a configuration of many profiles twice per call.

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "model/documents.h"
#include "model/records.h"

namespace kivo {

class ConfigView {
public:
    // `doc` null: the document could not be read, and the view holds nothing but the device id.
    ConfigView(std::shared_ptr<const model::ConfigDoc> doc, std::string self_device_id)
        : doc_(std::move(doc)), self_device_id_(std::move(self_device_id)) {}

    const std::string& self_device_id() const { return self_device_id_; }

    // f(const model::DeviceRec&, Platform) for each live device, in stored order.
    template <typename F>
    void devices(F&& f) const {
        if (!doc_) return;
        for (const auto& d : doc_->devices)
            if (!d.deleted) f(d, platform_parse(d.platform));
    }
    std::size_t device_count() const;

    // f(const model::ProfileRec&, Strictness, apps, domains) for each live profile, in stored
    // order; apps and domains are this device's selection, empty when the profile has none for it.
    template <typename F>
    void profiles(F&& f) const {
        if (!doc_) return;
        for (const auto& p : doc_->profiles) {
            if (p.deleted) continue;
            const auto sel = p.per_device.find(self_device_id_);
            const bool has = sel != p.per_device.end();
            f(p, strictness_parse(p.strictness), has ? sel->second.apps : kNone, has ? sel->second.domains : kNone);
        }
    }
    std::size_t profile_count() const;

    // f(const model::VopRec&) for each live vop, in stored order.
    template <typename F>
    void vops(F&& f) const {
        if (!doc_) return;
        for (const auto& v : doc_->vops)
            if (!v.deleted) f(v);
    }
    std::size_t vop_count() const;

    // The view as the interface record.
    Config to_config() const;

private:
    static const std::vector<std::string> kNone;
    std::shared_ptr<const model::ConfigDoc> doc_;
    std::string self_device_id_;
};

}  // namespace kivo
