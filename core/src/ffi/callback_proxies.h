#pragma once
// The core's side of the callback interfaces: the registered tables, and the proxies that implement
// the core's SecretStore and CoreObserver by calling the app through them.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "../../include/kivo_core.h"
#include "engine/callbacks.h"

namespace kivo::ffi {

void register_observer_table(const CoreObserverCallbackTable* table);
void register_secret_store_table(const SecretStoreCallbackTable* table);

// One app observer under its callback handle; calls the table's free entry once when destroyed.
class CoreObserverProxy final : public CoreObserver {
public:
    explicit CoreObserverProxy(uint64_t handle) : handle_(handle) {}
    ~CoreObserverProxy() override;
    CoreObserverProxy(const CoreObserverProxy&) = delete;
    CoreObserverProxy& operator=(const CoreObserverProxy&) = delete;

    void on_state_changed() override;

private:
    uint64_t handle_;
};

// The engine's shared holder of the current observer: a notification under way keeps it (and so the
// app's handle) alive even when set_observer replaces it meanwhile.
class BoxedObserver final : public CoreObserver {
public:
    explicit BoxedObserver(std::unique_ptr<CoreObserverProxy> proxy) : proxy_(std::move(proxy)) {}
    void on_state_changed() override { proxy_->on_state_changed(); }

private:
    std::unique_ptr<CoreObserverProxy> proxy_;
};

// One app secret store under its callback handle; calls the table's free entry once when destroyed.
class SecretStoreProxy final : public SecretStore {
public:
    explicit SecretStoreProxy(uint64_t handle) : handle_(handle) {}
    ~SecretStoreProxy() override;
    SecretStoreProxy(const SecretStoreProxy&) = delete;
    SecretStoreProxy& operator=(const SecretStoreProxy&) = delete;

    std::optional<std::vector<uint8_t>> load(const std::string& key) override;
    void save(const std::string& key, const std::vector<uint8_t>& value) override;

private:
    uint64_t handle_;
};

}  // namespace kivo::ffi
