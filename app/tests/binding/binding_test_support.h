#pragma once
// Small helpers shared by the binding's tests.

#include <stdlib.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "callbacks.h"
#include "records.h"

namespace kivo::app::testing {

inline Bytes be32(int32_t v) {
    const auto u = static_cast<uint32_t>(v);
    return {static_cast<uint8_t>(u >> 24), static_cast<uint8_t>(u >> 16), static_cast<uint8_t>(u >> 8),
            static_cast<uint8_t>(u)};
}

inline Bytes be64(uint64_t v) {
    Bytes out;
    for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
    return out;
}

inline Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

inline Bytes raw(const std::string& s) { return Bytes(s.begin(), s.end()); }

// The byte form of a text: i32 length, then the bytes.
inline Bytes text(const std::string& s) { return cat({be32(static_cast<int32_t>(s.size())), raw(s)}); }

// A private temporary directory, removed with everything in it.
class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "kivo-binding-XXXXXX").string();
        path_ = mkdtemp(pattern.data());
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// A secret store in memory, for the core's tests and benchmarks that need one; empty, or holding the
// secrets a core stored earlier.
class MemorySecretStore : public SecretStore {
public:
    MemorySecretStore() = default;
    explicit MemorySecretStore(std::map<std::string, Bytes> items) : items_(std::move(items)) {}

    std::optional<Bytes> load(const std::string& key) override {
        std::lock_guard lock(mutex_);
        auto it = items_.find(key);
        if (it == items_.end()) return std::nullopt;
        return it->second;
    }
    void save(const std::string& key, const Bytes& value) override {
        std::lock_guard lock(mutex_);
        items_[key] = value;
    }
    std::size_t size() const {
        std::lock_guard lock(mutex_);
        return items_.size();
    }

private:
    mutable std::mutex mutex_;
    std::map<std::string, Bytes> items_;
};

// Counts the core's notifications.
class CountingObserver : public CoreObserver {
public:
    void onStateChanged() override { ++count; }
    int count = 0;
};

}  // namespace kivo::app::testing
