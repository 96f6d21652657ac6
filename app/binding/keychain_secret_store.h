#pragma once
// The core's secrets in the user's keyring (the Secret Service over D-Bus): one item per secret,
// found by the attributes "service" (the store's service name) and "account" (the secret's name),
// created in the default (persistent) collection. Values are binary and may hold NUL bytes.
//
// There is no fallback of any kind (no file, no environment). When no Secret Service runs or the
// keyring is locked, load gives none and save writes nothing; the core finds out by loading the
// secret back. An item that exists but cannot be read is never overwritten: a dismissed unlock
// prompt must not make the core replace its device key and break every pairing.

#include <optional>
#include <string>

#include "callbacks.h"

namespace kivo::app {

class KeychainSecretStore final : public SecretStore {
public:
    // Touches no keyring item.
    explicit KeychainSecretStore(std::string service) : service_(std::move(service)) {}

    const std::string& service() const { return service_; }

    std::optional<Bytes> load(const std::string& key) override;
    void save(const std::string& key, const Bytes& value) override;

private:
    const std::string service_;
};

}  // namespace kivo::app
