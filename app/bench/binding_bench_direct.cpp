/*
 * Runs a real core in-process and passes the benchmark's calls straight to it. The constructor
 * creates the core first and then its account; a failure there, or while adding a profile, is
 * thrown as std::runtime_error. The wait for settled files is separate from the core: it works
 * from file times on disk and blocks the calling thread, so it belongs after the last write and
 * before timing.
 */
#include "binding_bench_direct.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "kivo_core.h"
#include "storage/doc_cache.h"

namespace kivo::bench_direct {

namespace {

// Each DirectCore gets a fresh store, so secrets saved by one core are gone for a later one on the
// same directory.
class MemorySecrets : public SecretStore {
public:
    std::optional<std::vector<uint8_t>> load(const std::string& key) override {
        std::lock_guard lock(mutex_);
        auto it = items_.find(key);
        // Tells a key never saved from one saved with an empty value, which returns an empty
        // vector.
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

void waitUntilDocumentsSettle(const std::vector<std::string>& dirs) {
    int64_t newest = 0;
    for (const auto& dir : dirs) {
        for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
            struct stat st {};
            if (::stat(entry.path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
            const auto id = storage::FileId::of(st);
            // Both times count because mtime can be set back, while ctime still moves when the
            // file changes.
            newest = std::max({newest, id.mtime_ns, id.ctime_ns});
        }
    }
    // A little past the margin, so that the clock's and the file system's granularity cannot matter.
    const int64_t settledAt = newest + storage::DocCache::kSettleMarginNs + 50'000'000;
    // The newest time is taken once, so writes during the wait go unnoticed. For a file written 1
    // s ago, this sleeps the margin minus 0.95 s.
    for (int64_t now = storage::file_clock_now_ns(); now < settledAt; now = storage::file_clock_now_ns()) {
        std::this_thread::sleep_for(std::chrono::nanoseconds(settledAt - now));
    }
}

struct DirectCore::Impl {
    std::shared_ptr<KivoCore> core;
};

DirectCore::DirectCore(const std::string& storageDir) : impl_(std::make_unique<Impl>()) {
    auto created = KivoCore::create(storageDir, "Bench", Platform::Linux, std::make_shared<MemorySecrets>());
    if (!created.ok()) throw std::runtime_error("core: " + created.error().text());
    impl_->core = created.value();
    if (!impl_->core->create_account().ok()) throw std::runtime_error("create_account failed");
}

// Defined here because unique_ptr needs the complete Impl to delete it.
DirectCore::~DirectCore() = default;

void DirectCore::addProfiles(int count) {
    // Numbering restarts at 0 on every call, so a second call repeats the names. Profile 3 gets
    // app-3-0 to app-3-4 and site0.example3.com to site9.example3.com.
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
