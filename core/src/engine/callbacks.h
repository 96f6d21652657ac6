#pragma once
// The two interfaces through which the core calls the app.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kivo {

// Told after every stored change that matters to the app; reads what it needs through queries.
class CoreObserver {
public:
    virtual ~CoreObserver() = default;
    virtual void on_state_changed() = 0;
};

// Keeps the core's secrets. Neither operation reports a failure: where the core depends on a saved
// value it loads it back and decides itself. An empty value is a value, distinct from none.
class SecretStore {
public:
    virtual ~SecretStore() = default;
    virtual std::optional<std::vector<uint8_t>> load(const std::string& key) = 0;
    virtual void save(const std::string& key, const std::vector<uint8_t>& value) = 0;
};

}  // namespace kivo
