/*
 * Seeds a store by driving the core object in a fixed order: account, then one mutation adding
 * profiles and events, then activation of the first profile. Secrets the core saves meanwhile
 * collect in an in-memory map, whose copy is the result. A step that reports failure throws
 * std::runtime_error, so the caller gets no secrets for a half-filled store.
 */
#include "agent_tick_bench_seed.h"

#include <mutex>
#include <stdexcept>

#include "kivo_core.h"

namespace kivo::agent_bench {

namespace {

// Its members are public so that seedStore can copy the whole map out under the same mutex that
// load and save take.
class MemorySecrets : public SecretStore {
public:
    std::optional<std::vector<uint8_t>> load(const std::string& key) override {
        std::lock_guard lock(mutex);
        auto it = items.find(key);
        if (it == items.end()) return std::nullopt;
        return it->second;
    }
    void save(const std::string& key, const std::vector<uint8_t>& value) override {
        std::lock_guard lock(mutex);
        items[key] = value;
    }
    std::mutex mutex;
    std::map<std::string, std::vector<uint8_t>> items;
};

}  // namespace

std::map<std::string, std::vector<uint8_t>> seedStore(const std::string& storageDir, int profiles, int events) {
    auto secrets = std::make_shared<MemorySecrets>();
    auto created = KivoCore::create(storageDir, "Bench", Platform::Linux, secrets);
    if (!created.ok()) throw std::runtime_error("core: " + created.error().text());
    auto core = created.value();
    if (!core->create_account().ok()) throw std::runtime_error("create_account failed");

    auto r = core->engine().mutate([&](Engine& e, Snapshot& s) -> CoreResult<Unit> {
        for (int i = 0; i < profiles; ++i) {
            model::ProfileRec p;
            p.id = "profile-" + std::to_string(i);
            p.name = "Profile " + std::to_string(i);
            p.icon = "moon";
            p.color = "#336699";
            p.device_ids = {e.device_id()};
            p.per_device[e.device_id()].apps = {"org.example.App" + std::to_string(i)};
            p.per_device[e.device_id()].domains = {"example" + std::to_string(i) + ".com", "news.example.org"};
            p.updated_at = s.at;
            s.config.profiles.push_back(p);
        }
        // Times rise one unit per event and end just before s.at: with 5000 events, the first lies
        // at s.at - 5000 and the last at s.at - 1.
        for (int i = 0; i < events; ++i)
            e.push_event(s, i % 2 ? model::EventType::BlockEnd : model::EventType::BlockStart,
                         "profile-" + std::to_string(i % profiles), s.at - events + i,
                         i % 2 ? std::optional<std::string>("scan") : std::nullopt);
        return Unit{};
    });
    if (!r.ok()) throw std::runtime_error("seeding the store failed");
    // Has to follow the mutation, which is what creates profile-0.
    if (!core->set_profile_active("profile-0", true).ok()) throw std::runtime_error("activation failed");

    // The returned copy is made before the lock is released.
    std::lock_guard lock(secrets->mutex);
    return secrets->items;
}

}  // namespace kivo::agent_bench
