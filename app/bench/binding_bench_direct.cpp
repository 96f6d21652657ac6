#include "binding_bench_direct.h"

#include <cstdlib>
#include <map>
#include <mutex>
#include <stdexcept>

#include "kivo_core.h"

namespace kivo::bench_direct {

namespace {

class MemorySecrets : public SecretStore {
public:
    std::optional<std::vector<uint8_t>> load(const std::string& key) override {
        std::lock_guard lock(mutex_);
        auto it = items_.find(key);
        if (it == items_.end()) return std::nullopt;
        return it->second;
    }
    void save(const std::string& key, const std::vector<uint8_t>& value) override {
        std::lock_guard lock(mutex_);
        items_[key] = value;
    }

private:
    std::mutex mutex_;
    std::map<std::string, std::vector<uint8_t>> items_;
};

}  // namespace

struct DirectCore::Impl {
    std::shared_ptr<KivoCore> core;
};

DirectCore::DirectCore(const std::string& storageDir) : impl_(std::make_unique<Impl>()) {
    auto created = KivoCore::create(storageDir, "Bench", Platform::Linux, std::make_shared<MemorySecrets>());
    if (!created.ok()) throw std::runtime_error("core: " + created.error().text());
    impl_->core = created.value();
    if (!impl_->core->create_account().ok()) throw std::runtime_error("create_account failed");
}

DirectCore::~DirectCore() = default;

void DirectCore::addProfiles(int count) {
    for (int i = 0; i < count; ++i) {
        Profile p;
        p.name = "Profile " + std::to_string(i);
        p.icon = "moon";
        p.color = "#336699";
        for (int a = 0; a < 5; ++a) p.apps.push_back("app-" + std::to_string(i) + "-" + std::to_string(a));
        for (int d = 0; d < 10; ++d)
            p.domains.push_back("site" + std::to_string(d) + ".example" + std::to_string(i) + ".com");
        if (!impl_->core->upsert_profile(p).ok()) throw std::runtime_error("upsert_profile failed");
    }
}

bool DirectCore::hasAccount() { return impl_->core->has_account(); }

std::size_t DirectCore::configProfiles() { return impl_->core->config().profiles.size(); }

}  // namespace kivo::bench_direct
