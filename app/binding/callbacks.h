#pragma once
// The two interfaces through which the core calls the app. Neither has an error channel.

#include <optional>
#include <string>

#include "records.h"

namespace kivo::app {

// Told after every change of the core's stored state, on the thread of the core call that made it
// and before that call returns. Must return quickly and must not call back into the core.
class CoreObserver {
public:
    virtual ~CoreObserver() = default;
    virtual void onStateChanged() = 0;
};

// Keeps the core's long-lived secrets. An empty value is a value, distinct from none. A save that
// did not persist is not reported: the core loads the secret back to find out.
class SecretStore {
public:
    virtual ~SecretStore() = default;
    virtual std::optional<Bytes> load(const std::string& key) = 0;
    virtual void save(const std::string& key, const Bytes& value) = 0;
};

}  // namespace kivo::app
