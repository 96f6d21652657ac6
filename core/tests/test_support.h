#pragma once
// Shared test helpers: a private temporary directory, an in-memory secret store, an observer that counts.

#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>

#include "engine/callbacks.h"

namespace kivo::test {

class TempDir {
public:
    TempDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "kivo-test-XXXXXX").string();
        if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
        path_ = tmpl;
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::string str() const { return path_.string(); }

private:
    std::filesystem::path path_;
};

inline std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline void write_file(const std::filesystem::path& p, const std::string& text) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << text;
}

class MemorySecretStore : public SecretStore {
public:
    std::optional<std::vector<uint8_t>> load(const std::string& key) override {
        std::lock_guard<std::mutex> l(mu_);
        auto it = items_.find(key);
        if (it == items_.end()) return std::nullopt;
        return it->second;
    }
    void save(const std::string& key, const std::vector<uint8_t>& value) override {
        std::lock_guard<std::mutex> l(mu_);
        if (!persist) return;
        items_[key] = value;
    }
    bool persist = true;  // false: a store that silently keeps nothing

private:
    std::mutex mu_;
    std::map<std::string, std::vector<uint8_t>> items_;
};

class CountingObserver : public CoreObserver {
public:
    void on_state_changed() override {
        ++calls;
        if (during) during();
    }
    std::atomic<int> calls{0};
    std::function<void()> during;
};

// How far the process's peak resident memory rose while `f` ran, in KiB: the kernel's high-water
// mark is reset to the memory in use first. Throws when the kernel does not offer the reset.
inline long peak_rss_growth_kib(const std::function<void()>& f) {
    auto hwm_kib = [] {
        std::ifstream in("/proc/self/status");
        std::string line;
        while (std::getline(in, line))
            if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
        throw std::runtime_error("no VmHWM in /proc/self/status");
    };
    auto reset = [] {
        std::ofstream out("/proc/self/clear_refs");
        out << "5";
        out.flush();
        if (!out) throw std::runtime_error("cannot reset the peak memory mark");
    };
    reset();
    const long before = hwm_kib();
    f();
    return hwm_kib() - before;
}

}  // namespace kivo::test
